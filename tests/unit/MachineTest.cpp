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

// Drives an emulated machine through its port, CPUID and SMM calls and compares the answers with
// its public state. The fixture gives each test a fresh temporary directory, a clock that the test
// sets by hand and a machine reading that clock. The CMOS tests go through the ports or the file
// and then look at the bytes in memory. The SMM tests install a handler under a GUID's text, send
// one message, and check both the changed message and the last log record.
class MachineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name is copied to Directory only after
    // the call.
    std::string Template = ::testing::TempDir() + "qv-cmos-XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Directory = Template;
    // Only the name is made here. The file does not exist until a test saves it, which the missing
    // file test needs.
    Path = Directory + "/cmos.bin";
  }
  void TearDown() override { std::filesystem::remove_all(Directory); }

  std::vector<uint8_t> FileBytes() const {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  std::string Directory, Path;
  // Must be declared before M, because members are built in this order and M is given the clock.
  VirtualClock Clock;
  Machine M{Clock};
};

TEST_F(MachineTest, CmosBanksThroughTheirPortsSurviveSaveAndLoad) {
  M.IoWrite(kCmosIndexPort, 1, 0x80 | 0x40); // NMI disabled: not part of the address
  M.IoWrite(kCmosDataPort, 1, 0xAB);
  M.IoWrite(kCmosExtIndexPort, 1, 0x40); // the same index in the extended bank is another byte
  M.IoWrite(kCmosExtDataPort, 1, 0xCD);
  EXPECT_EQ(M.Cmos[0x40], 0xAB);
  // The extended bank follows the first one in memory, so its index 0x40 is byte 0x80 + 0x40 =
  // 0xC0.
  EXPECT_EQ(M.Cmos[0xC0], 0xCD);
  // Selects the index again, so the read does not depend on what the write left selected.
  M.IoWrite(kCmosIndexPort, 1, 0x40);
  EXPECT_EQ(M.IoRead(kCmosDataPort, 1), 0xABu);
  M.IoWrite(kCmosExtIndexPort, 1, 0x40);
  EXPECT_EQ(M.IoRead(kCmosExtDataPort, 1), 0xCDu);

  std::string Error;
  ASSERT_TRUE(M.SaveCmos(Path, Error)) << Error;
  // A second machine starts without these values, so a match can only come from the file.
  Machine Next(Clock);
  ASSERT_TRUE(Next.LoadCmos(Path, Error)) << Error;
  EXPECT_EQ(Next.Cmos, M.Cmos);
}

TEST_F(MachineTest, CmosFileMissingGivesDefaultsDamagedIsRefusedUntouched) {
  std::string Error;
  // A value that is not the default shows that loading a missing file resets the memory and still
  // reports success.
  M.Cmos[0x40] = 0x55;
  ASSERT_TRUE(M.LoadCmos(Path, Error)) << Error;
  EXPECT_EQ(M.Cmos[0x40], 0);
  EXPECT_EQ(M.Cmos[0x0D], 0x80); // RTC valid

  ASSERT_TRUE(M.SaveCmos(Path, Error)) << Error;
  const std::vector<uint8_t> Good = FileBytes();
  // Each copy has one defect: the last byte cut off, one bit flipped at byte 100, or the first
  // byte changed.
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
    // The stream is a temporary, so it is closed at the end of the statement and the bytes are in
    // the file before LoadCmos reads it.
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
    // A fresh marker for each row proves that a refused load leaves the memory alone.
    M.Cmos[0x40] = 0x77;
    EXPECT_FALSE(M.LoadCmos(Path, Error));
    EXPECT_NE(Error.find("is corrupt"), std::string::npos) << Error;
    EXPECT_EQ(FileBytes(), Bytes);
    EXPECT_EQ(M.Cmos[0x40], 0x77);
  }
}

// Converts whole seconds and the rest apart, because Ns * kPmTimerHz would not fit in 64 bits for
// the largest input. One second gives Whole 1 and Part 0, so the result is kPmTimerHz modulo 2^24.
uint32_t IndependentTicks(uint64_t Ns) {
  const uint64_t Whole = Ns / 1000000000u, Part = Ns % 1000000000u;
  return uint32_t((Whole * kPmTimerHz + Part * kPmTimerHz / 1000000000u) % (1u << 24));
}

TEST_F(MachineTest, PmTimerFollowsTheVirtualClockAndWrapsAt24Bits) {
  // The division rounds down, so the added nanosecond makes sure that tick 2^24 has been reached.
  // Wrap - 2 is then still before it.
  const uint64_t Wrap = (1ull << 24) * 1000000000ull / kPmTimerHz + 1; // just past the first wrap
  const uint64_t Cases[] = {0, 1000, 1000000000, Wrap - 2, Wrap, 10 * 86400 * 1000000000ull, ~0ull};
  for (uint64_t Ns : Cases) {
    SCOPED_TRACE(Ns);
    Clock.NowNs = Ns;
    EXPECT_EQ(M.IoRead(kPmTimerPort, 4), IndependentTicks(Ns));
  }
  Clock.NowNs = Wrap - 2;
  // These two checks don't use the helper above, so a mistake shared by both formulas would still
  // show: the count is near its top and then near zero.
  EXPECT_GT(M.IoRead(kPmTimerPort, 4), 0xFFFF00u);
  Clock.NowNs = Wrap;
  EXPECT_LT(M.IoRead(kPmTimerPort, 4), 0x10u);
}

TEST_F(MachineTest, UnknownPortsReadAllOnesAndIgnoreWrites) {
  // All ones only fills the width of the read: 0xFF for one byte, 0xFFFF for two.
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
  // The array holds EAX, EBX, ECX and EDX, and the vendor text is spread over EBX, EDX and ECX,
  // hence the order 1, 3, 2.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&R[1]), 4) + std::string(reinterpret_cast<char *>(&R[3]), 4) +
                std::string(reinterpret_cast<char *>(&R[2]), 4),
            "GenuineIntel");
  EXPECT_GE(R[0], 1u);
  M.CpuidAnswers[{7, 0}] = {1, 2, 3, 4};
  M.Cpuid(7, 0, R);
  EXPECT_EQ(R[2], 3u);
  // Answers are keyed by leaf and subleaf. R still holds the values for subleaf 0, so a zero shows
  // that the unknown pair was really written.
  M.Cpuid(7, 1, R);
  EXPECT_EQ(R[0], 0u);
}

constexpr EFI_GUID kHandler = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// Handlers are looked up by this text, so it must match kHandler digit for digit, in upper case.
constexpr const char *kHandlerText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

SmmExchange RawExchange(const EFI_GUID &Guid, std::vector<uint8_t> Payload) {
  SmmExchange Exchange;
  Exchange.Guid = Guid;
  Exchange.Payload = std::move(Payload);
  return Exchange;
}

TEST_F(MachineTest, SmmHandlersAnswerRawMessagesAndEveryMessageIsRecorded) {
  struct Case {
    const char *Name;
    SmmHandler Handler;
    std::vector<uint8_t> Answer;
    uint64_t Status;
  };
  // Without the replace flag the answer covers only the start: {7, 8} over {1, 2, 3, 4} leaves 3
  // and 4. With it the old bytes are dropped. A function edits the payload in place.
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
    SmmExchange Exchange = RawExchange(kHandler, {1, 2, 3, 4});
    EXPECT_EQ(M.SmmCommunicate(Exchange), C.Status);
    EXPECT_EQ(Exchange.Payload, C.Answer);
    ASSERT_FALSE(M.SmmLog.empty());
    const SmmMessage &Recorded = M.SmmLog.back();
    EXPECT_EQ(Recorded.HandlerGuid, kHandler);
    EXPECT_EQ(Recorded.Form, SmmForm::Raw);
    EXPECT_FALSE(Recorded.Function.has_value());
    // The record keeps the bytes as they were sent, although the exchange itself now holds the
    // answer.
    EXPECT_EQ(Recorded.Payload, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Recorded.Answer, C.Answer);
    EXPECT_EQ(Recorded.Status, C.Status);
  }

  SmmExchange Unknown = RawExchange({1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, {9});
  EXPECT_EQ(M.SmmCommunicate(Unknown), EFI_NOT_FOUND);
  // Three rows and this message make 4, so a message that no handler takes is logged too.
  EXPECT_EQ(M.SmmLog.size(), 4u);
  EXPECT_EQ(M.SmmLog.back().Status, EFI_NOT_FOUND);

  M.BeginBoot();
  EXPECT_TRUE(M.SmmLog.empty());
}

// A call or disk map message: the handler's result goes into the message and is what the record
// shows, while Communicate's own return is the entry's status.
TEST_F(MachineTest, SmmHandlersAnswerDecodedMessagesInTheirStatusField) {
  struct Case {
    const char *Name;
    SmmForm Form;
    std::optional<SmmHandler> Handler; // none: no handler for the GUID
    uint64_t Returned;                 // by Communicate
    uint64_t Result;                   // in the message, and recorded
    std::vector<uint8_t> Answer;
    uint32_t PayloadSize;
  };
  const std::vector<uint8_t> Sent = {1, 2, 3, 4};
  // The sender puts this in the result field before the call. If it is still there afterwards, no
  // handler answered.
  const uint64_t Preset = EFI_NOT_FOUND;
  // The third row keeps the two statuses apart: Communicate returns EFI_ACCESS_DENIED while the
  // message carries EFI_BUFFER_TOO_SMALL and size 100. The disk map row gives an answer and a
  // size, but only its result, 9, reaches the message.
  const Case Cases[] = {
      {"no handler leaves the preset", SmmForm::Call, std::nullopt, EFI_NOT_FOUND, Preset, Sent, 4},
      {"the result defaults to success", SmmForm::Call, SmmHandler{}, EFI_SUCCESS, EFI_SUCCESS, Sent, 4},
      {"result and size, apart from Communicate's status", SmmForm::Call,
       SmmHandler{{}, false, EFI_ACCESS_DENIED, nullptr, EFI_BUFFER_TOO_SMALL, 100u}, EFI_ACCESS_DENIED,
       EFI_BUFFER_TOO_SMALL, Sent, 100},
      {"answer over the copy keeps its size",
       SmmForm::Call,
       SmmHandler{{7, 8}},
       EFI_SUCCESS,
       EFI_SUCCESS,
       {7, 8, 3, 4},
       4},
      {"replace sizes the copy to the answer", SmmForm::Call, SmmHandler{{7}, true}, EFI_SUCCESS, EFI_SUCCESS, {7}, 1},
      {"code returns the result",
       SmmForm::Call,
       SmmHandler{{},
                  false,
                  0,
                  [](std::vector<uint8_t> &P) {
                    P.push_back(5);
                    // For a decoded message the function's return value goes into the result
                    // field, and Communicate still returns success.
                    return EFI_DEVICE_ERROR;
                  }},
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       {1, 2, 3, 4, 5},
       5},
      {"a disk map's text is not answered in", SmmForm::DiskMap, SmmHandler{{7, 8}, true, 0, nullptr, 9, 2u},
       EFI_SUCCESS, 9, Sent, 0},
      {"no disk map handler leaves the preset", SmmForm::DiskMap, std::nullopt, EFI_NOT_FOUND, Preset, Sent, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A handler left from the row before would answer in the rows that expect none.
    M.SmmHandlers.clear();
    if (C.Handler) M.SmmHandlers[kHandlerText] = *C.Handler;
    // Only the call form carries a payload size; a disk map message is sent with 0 and keeps it.
    const uint32_t SentSize = C.Form == SmmForm::Call ? 4 : 0;
    SmmExchange Exchange{kHandler, C.Form, 0x42u, Sent, Preset, SentSize};
    EXPECT_EQ(M.SmmCommunicate(Exchange), C.Returned);
    EXPECT_EQ(Exchange.Result, C.Result);
    EXPECT_EQ(Exchange.Payload, C.Answer);
    EXPECT_EQ(Exchange.PayloadSize, C.PayloadSize);
    const SmmMessage &Recorded = M.SmmLog.back();
    EXPECT_EQ(Recorded.Form, C.Form);
    EXPECT_EQ(Recorded.Function, 0x42u);
    EXPECT_EQ(Recorded.Payload, Sent);
    EXPECT_EQ(Recorded.Answer, C.Answer);
    EXPECT_EQ(Recorded.Status, C.Result) << "the record shows what the caller reads";
  }
}

} // namespace
} // namespace qv::host
