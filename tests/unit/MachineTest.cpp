// The emulated machine: CMOS banks through their ports and on disk, the PM timer, unknown ports,
// CPUID/MSR answers and the SMM message record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "machine/Machine.h"
#include "uefi/Status.h"

namespace qv::host {
namespace {

class MachineTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = ::testing::TempDir() + "qv-cmos-XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Directory = Template;
    Path = Directory + "/cmos.bin";
  }
  void TearDown() override { std::filesystem::remove_all(Directory); }

  std::vector<uint8_t> FileBytes() const {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  std::string Directory, Path;
  VirtualClock Clock;
  Machine M{Clock};
};

TEST_F(MachineTest, CmosBanksThroughTheirPortsSurviveSaveAndLoad) {
  M.IoWrite(kCmosIndexPort, 1, 0x80 | 0x40); // NMI disabled: not part of the address
  M.IoWrite(kCmosDataPort, 1, 0xAB);
  M.IoWrite(kCmosExtIndexPort, 1, 0x40); // the same index in the extended bank is another byte
  M.IoWrite(kCmosExtDataPort, 1, 0xCD);
  EXPECT_EQ(M.Cmos[0x40], 0xAB);
  EXPECT_EQ(M.Cmos[0xC0], 0xCD);
  M.IoWrite(kCmosIndexPort, 1, 0x40);
  EXPECT_EQ(M.IoRead(kCmosDataPort, 1), 0xABu);
  M.IoWrite(kCmosExtIndexPort, 1, 0x40);
  EXPECT_EQ(M.IoRead(kCmosExtDataPort, 1), 0xCDu);

  std::string Error;
  ASSERT_TRUE(M.SaveCmos(Path, Error)) << Error;
  Machine Next(Clock);
  ASSERT_TRUE(Next.LoadCmos(Path, Error)) << Error;
  EXPECT_EQ(Next.Cmos, M.Cmos);
}

TEST_F(MachineTest, CmosFileMissingGivesDefaultsDamagedIsRefusedUntouched) {
  std::string Error;
  M.Cmos[0x40] = 0x55;
  ASSERT_TRUE(M.LoadCmos(Path, Error)) << Error;
  EXPECT_EQ(M.Cmos[0x40], 0);
  EXPECT_EQ(M.Cmos[0x0D], 0x80); // RTC valid

  ASSERT_TRUE(M.SaveCmos(Path, Error)) << Error;
  const std::vector<uint8_t> Good = FileBytes();
  const std::vector<std::vector<uint8_t>> Damaged = {
      {Good.begin(), Good.end() - 1}, // short
      [&] {
        auto B = Good;
        B[100] ^= 1;
        return B;
      }(), // CRC
      [&] {
        auto B = Good;
        B[0] = 'X';
        return B;
      }(), // magic
  };
  for (const auto &Bytes : Damaged) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
    M.Cmos[0x40] = 0x77;
    EXPECT_FALSE(M.LoadCmos(Path, Error));
    EXPECT_NE(Error.find("is corrupt"), std::string::npos) << Error;
    EXPECT_EQ(FileBytes(), Bytes);
    EXPECT_EQ(M.Cmos[0x40], 0x77);
  }
}

uint32_t IndependentTicks(uint64_t Ns) {
  const uint64_t Whole = Ns / 1000000000u, Part = Ns % 1000000000u;
  return uint32_t((Whole * kPmTimerHz + Part * kPmTimerHz / 1000000000u) % (1u << 24));
}

TEST_F(MachineTest, PmTimerFollowsTheVirtualClockAndWrapsAt24Bits) {
  const uint64_t Wrap = (1ull << 24) * 1000000000ull / kPmTimerHz + 1; // just past the first wrap
  const uint64_t Cases[] = {0, 1000, 1000000000, Wrap - 2, Wrap, 10 * 86400 * 1000000000ull, ~0ull};
  for (uint64_t Ns : Cases) {
    SCOPED_TRACE(Ns);
    Clock.NowNs = Ns;
    EXPECT_EQ(M.IoRead(kPmTimerPort, 4), IndependentTicks(Ns));
  }
  Clock.NowNs = Wrap - 2;
  EXPECT_GT(M.IoRead(kPmTimerPort, 4), 0xFFFF00u);
  Clock.NowNs = Wrap;
  EXPECT_LT(M.IoRead(kPmTimerPort, 4), 0x10u);
}

TEST_F(MachineTest, UnknownPortsReadAllOnesAndIgnoreWrites) {
  EXPECT_EQ(M.IoRead(0x80, 1), 0xFFu);
  EXPECT_EQ(M.IoRead(0x80, 2), 0xFFFFu);
  EXPECT_EQ(M.IoRead(0xCFC, 4), 0xFFFFFFFFu);
  const auto Before = M.Cmos;
  M.IoWrite(0x80, 1, 0x12);
  EXPECT_EQ(M.IoRead(0x80, 1), 0xFFu);
  EXPECT_EQ(M.Cmos, Before);
}

TEST_F(MachineTest, CpuidAndMsrAnswers) {
  uint32_t R[4];
  M.Cpuid(0, 0, R);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&R[1]), 4) + std::string(reinterpret_cast<char *>(&R[3]), 4) +
                std::string(reinterpret_cast<char *>(&R[2]), 4),
            "GenuineIntel");
  EXPECT_GE(R[0], 1u);
  M.CpuidAnswers[{7, 0}] = {1, 2, 3, 4};
  M.Cpuid(7, 0, R);
  EXPECT_EQ(R[2], 3u);
  M.Cpuid(7, 1, R);
  EXPECT_EQ(R[0], 0u);
}

constexpr EFI_GUID kHandler = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
constexpr const char *kHandlerText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

TEST_F(MachineTest, SmmHandlersAnswerAndEveryMessageIsRecorded) {
  struct Case {
    const char *Name;
    SmmHandler Handler;
    std::vector<uint8_t> Answer;
    uint64_t Status;
  };
  const Case Cases[] = {
      {"overwrite the start", {{7, 8}, false, 0, nullptr}, {7, 8, 3, 4}, EFI_SUCCESS},
      {"replace", {{7}, true, EFI_ACCESS_DENIED, nullptr}, {7}, EFI_ACCESS_DENIED},
      {"code",
       {{},
        false,
        0,
        [](std::vector<uint8_t> &P) {
          P.push_back(5);
          return EFI_SUCCESS;
        }},
       {1, 2, 3, 4, 5},
       EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    M.SmmHandlers[kHandlerText] = C.Handler;
    std::vector<uint8_t> Payload = {1, 2, 3, 4};
    EXPECT_EQ(M.SmmCommunicate(kHandler, Payload), C.Status);
    EXPECT_EQ(Payload, C.Answer);
    ASSERT_FALSE(M.SmmLog.empty());
    EXPECT_EQ(M.SmmLog.back().HandlerGuid, kHandler);
    EXPECT_EQ(M.SmmLog.back().Payload, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(M.SmmLog.back().Answer, C.Answer);
    EXPECT_EQ(M.SmmLog.back().Status, C.Status);
  }

  std::vector<uint8_t> Payload = {9};
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(M.SmmCommunicate(Unknown, Payload), EFI_NOT_FOUND);
  EXPECT_EQ(M.SmmLog.size(), 4u);
  EXPECT_EQ(M.SmmLog.back().Status, EFI_NOT_FOUND);

  M.BeginBoot();
  EXPECT_TRUE(M.SmmLog.empty());
}

} // namespace
} // namespace qv::host
