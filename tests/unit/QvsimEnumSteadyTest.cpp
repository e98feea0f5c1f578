// The steady state of the boot options: an unchanged machine's second full boot, run by the built
// qvsim, writes nothing and ends with the boot variables the first boot left.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HostFiles.h"

namespace {

// The boot variables of a boot's store: every variable of the global namespace whose name starts
// with "Boot", QV_UefiBootOrder, and the short-form cache.
nlohmann::json BootVariables(const nlohmann::json &Boot) {
  nlohmann::json Picked = nlohmann::json::object();
  for (const nlohmann::json &Variable : Boot["variables"]) {
    std::string Name = Variable["name"];
    std::string Guid = Variable["guid"];
    bool Global = Guid == "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" && Name.rfind("Boot", 0) == 0 && Name != "BootCurrent";
    bool Listed = Guid == "FB3B9ECE-4ABA-4933-B49D-B4D67D892351" && Name == "QV_UefiBootOrder";
    bool Cache = Name == "HDDP";
    if (Global || Listed || Cache) Picked[Guid + ":" + Name] = Variable;
  }
  return Picked;
}

TEST(QvsimEnumSteady, SecondBootOfAnUnchangedMachineWritesNothing) {
#ifndef QV_QVSIM
  GTEST_SKIP() << "qvsim is not built";
#else
  namespace fs = std::filesystem;
  fs::path Dir = fs::path(QV_BUILD_DIR) / "qvsim-enum-steady-test";
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  std::string Json = (Dir / "r.json").string();
  int Status = 0;
  std::string Run = qv::host::test::Shell(std::string(QV_QVSIM) + " run " + QV_TEST_DATA_DIR +
                                              "/scenarios/enum-steady.toml --boots 2 --json " + Json,
                                          Status);
  ASSERT_EQ(WEXITSTATUS(Status), 0) << Run;

  std::ifstream File(Json);
  nlohmann::json Report = nlohmann::json::parse(File);
  ASSERT_EQ(Report["boots"].size(), 2u);
  const nlohmann::json &First = Report["boots"][0];
  const nlohmann::json &Second = Report["boots"][1];

  // The first boot does the work, so a steady second boot is not a pass that did nothing at all.
  EXPECT_GT(First["nv_writes"].get<int>(), 0);
  EXPECT_EQ(Second["nv_writes"].get<int>(), 0) << Second["variables_written"].dump(1);

  nlohmann::json Before = BootVariables(First);
  nlohmann::json After = BootVariables(Second);
  EXPECT_TRUE(Before.contains("8BE4DF61-93CA-11D2-AA0D-00E098032B8C:BootOrder"));
  EXPECT_TRUE(Before.contains("FB3B9ECE-4ABA-4933-B49D-B4D67D892351:QV_UefiBootOrder"));
  EXPECT_EQ(Before, After);
  fs::remove_all(Dir);
#endif
}

} // namespace
