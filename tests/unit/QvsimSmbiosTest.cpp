// `qvsim smbios --dump` after a boot, judged by dmidecode.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "HostFiles.h"

namespace {

namespace fs = std::filesystem;

TEST(QvsimSmbios, DumpOfTheLastBootDecodesWithDmidecode) {
#ifndef QV_QVSIM
  GTEST_SKIP() << "qvsim is not built";
#else
  if (system("command -v dmidecode >/dev/null 2>&1") != 0) GTEST_SKIP() << "dmidecode is not installed";
  fs::path Dir = fs::path(QV_BUILD_DIR) / "qvsim-smbios-test";
  // A failed ASSERT leaves the directory behind, so it is cleared before the run and not only at
  // the end.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  int Status = 0;
  // The run keeps its result in the state directory, and the smbios command below reads it from
  // there, so this has to come first and succeed.
  std::string Run = qv::host::test::Shell(std::string(QV_QVSIM) + " run --state " + (Dir / "state").string(), Status);
  ASSERT_EQ(Status, 0) << Run;

  std::string Dump = (Dir / "dmi.bin").string();
  std::string Wrote = qv::host::test::Shell(
      std::string(QV_QVSIM) + " smbios --state " + (Dir / "state").string() + " --dump " + Dump, Status);
  ASSERT_EQ(Status, 0) << Wrote;
  std::string Decoded = qv::host::test::Shell("dmidecode --from-dump " + Dump, Status);
  EXPECT_EQ(Status, 0) << Decoded;
  // dmidecode exits 0 on a bad entry point or a short table: its text is the verdict.
  EXPECT_EQ(Decoded.find("No SMBIOS nor DMI entry point found"), std::string::npos) << Decoded;
  EXPECT_EQ(Decoded.find("TRUNCATED"), std::string::npos) << Decoded;
  // Besides the version and the structure titles, "End Of Table" shows that decoding got as far as
  // the last structure.
  for (const char *Expected : {"SMBIOS 3.4.0 present", "System Information", "Chassis Information", "Notebook",
                               "Processor Information", "Memory Device", "End Of Table"}) {
    EXPECT_NE(Decoded.find(Expected), std::string::npos) << Expected << "\n" << Decoded;
  }

  // A state directory that does not exist must give exit code 2. Status holds the raw wait status,
  // which is why WEXITSTATUS is applied here, while a plain comparison with 0 is enough above.
  std::string Missing = qv::host::test::Shell(std::string(QV_QVSIM) + " smbios --state " + (Dir / "none").string() +
                                                  " --dump " + (Dir / "x.bin").string(),
                                              Status);
  EXPECT_EQ(WEXITSTATUS(Status), 2) << Missing;
  fs::remove_all(Dir);
#endif
}

} // namespace
