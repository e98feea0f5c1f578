// The tables Platform.h hands the core: runtime services (time and variables), SMM Communication,
// the region table, the HOB list, DXE services and the machine table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "SmmMessages.h"
#include "bootlib/MemoryTypeInformation.h"
#include "runtime/Crc32.h"
#include "runtime/HostText.h"
#include "runtime/Platform.h"
#include "runtime/PlatformState.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/SmmCommunication.h"

namespace qv::host {
namespace {

// Drives the tables the platform hands out and checks what reaches the variable store, the machine
// and the virtual clock behind them. The fixture binds a fresh store and machine before a test
// body and unbinds them afterwards, so a test calls a table entry and then looks at Store, M or
// Clock for the effect, or changes those and calls again. A test that needs another machine setup
// unbinds, changes M and binds once more. The CRC and memory type bin tests stand outside the
// fixture; the one that binds must also unbind.
class RuntimePlatformTest : public ::testing::Test {
protected:
  void SetUp() override { BindPlatform(Store, M); }
  void TearDown() override { UnbindPlatform(); }

  VirtualClock Clock;
  // Declared after Clock because members are built in declaration order and M is constructed from
  // Clock.
  Machine M{Clock};
  VariableStore Store;
  // Fetched while the fixture is constructed, before SetUp binds anything, so the table's address
  // has to stay usable across BindPlatform.
  EFI_RUNTIME_SERVICES *Rt = PlatformRuntimeServices();
};

// Recomputes the table's CRC the way UEFI defines it: over all Size bytes of the table, with the
// CRC32 field itself counted as zero. Header must be the first member of a table that has at least
// Size readable bytes, since the bytes after the header are read through its address.
bool HeaderIsValid(const EFI_TABLE_HEADER &Header, uint64_t Signature, uint32_t Size) {
  EFI_TABLE_HEADER Copy = Header;
  Copy.CRC32 = 0;
  // The sum is taken over a private copy, so the live table keeps its stored CRC.
  std::vector<uint8_t> Bytes(reinterpret_cast<const uint8_t *>(&Header),
                             reinterpret_cast<const uint8_t *>(&Header) + Size);
  // Lays the header with the zeroed CRC over the start of the copy; the rest of the table stays as
  // read.
  std::memcpy(Bytes.data(), &Copy, sizeof Copy);
  return Header.Signature == Signature && Header.HeaderSize == Size && ComputeCrc32(Bytes.data(), Size) == Header.CRC32;
}

// HeaderIsValid uses the same ComputeCrc32 as its yardstick, so this fixed value is what ties the
// function to the standard CRC-32 and not merely to itself.
TEST(Crc32Test, MatchesTheStandardCheckValue) { EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u); }

TEST_F(RuntimePlatformTest, TableHeadersCarrySignatureSizeAndCrc) {
  EXPECT_TRUE(HeaderIsValid(Rt->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES)));
  const auto *Dxe = static_cast<DXE_SERVICES *>(PlatformDxeServices());
  EXPECT_TRUE(HeaderIsValid(Dxe->Hdr, DXE_SERVICES_SIGNATURE, sizeof(DXE_SERVICES)));
}

// Builds a time without checking it, so callers can also make invalid ones. Fields not passed in,
// such as Nanosecond and Daylight, are zero.
EFI_TIME Time(uint16_t Year, uint8_t Month, uint8_t Day, uint8_t Hour, uint8_t Minute, uint8_t Second) {
  EFI_TIME T{};
  T.Year = Year;
  T.Month = Month;
  T.Day = Day;
  T.Hour = Hour;
  T.Minute = Minute;
  T.Second = Second;
  T.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return T;
}

TEST_F(RuntimePlatformTest, GetTimeAdvancesWithTheVirtualClock) {
  EFI_TIME T{};
  EFI_TIME_CAPABILITIES Caps{};
  ASSERT_EQ(Rt->GetTime(&T, &Caps), EFI_SUCCESS);
  EXPECT_EQ(T.Year, 2024);
  EXPECT_EQ(Caps.Resolution, 1u);

  // 3661 seconds are 1 hour, 1 minute and 1 second, so each of those fields moves by one, and the
  // extra half second must show up as nanoseconds and not be rounded away.
  Clock.NowNs += 3661ull * 1000000000 + 500000000;
  // The capabilities pointer is optional; the time pointer is not, as the last check shows.
  ASSERT_EQ(Rt->GetTime(&T, nullptr), EFI_SUCCESS);
  EXPECT_EQ(T.Day, 1);
  EXPECT_EQ(T.Hour, 1);
  EXPECT_EQ(T.Minute, 1);
  EXPECT_EQ(T.Second, 1);
  EXPECT_EQ(T.Nanosecond, 500000000u);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimePlatformTest, SetTimeRoundTripsThroughTheBcdRegisters) {
  // The last second of February in a common year: one more second has to carry through minute,
  // hour, day and month.
  EFI_TIME Set = Time(2025, 2, 28, 23, 59, 59);
  Set.TimeZone = -60;
  Set.Daylight = 1;
  ASSERT_EQ(Rt->SetTime(&Set), EFI_SUCCESS);
  // The year is split over two registers as decimal digits: 2025 becomes 0x20 for the century and
  // 0x25 for the rest.
  EXPECT_EQ(M.Cmos[0x09], 0x25); // BCD year
  EXPECT_EQ(M.Cmos[0x32], 0x20); // century
  EXPECT_EQ(M.Cmos[0x04], 0x23); // 24-hour

  // One second turns 2025-02-28 23:59:59 into 2025-03-01 00:00:00.
  Clock.NowNs += 1000000000;
  EFI_TIME Got{};
  ASSERT_EQ(Rt->GetTime(&Got, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Got.Year, 2025);
  EXPECT_EQ(Got.Month, 3);
  EXPECT_EQ(Got.Day, 1);
  EXPECT_EQ(Got.Hour, 0);
  EXPECT_EQ(Got.Second, 0);
  // The zone and daylight flag come back exactly as set and do not shift the hour.
  EXPECT_EQ(Got.TimeZone, -60);
  EXPECT_EQ(Got.Daylight, 1);
  // The weekday register counts from Sunday as 1, so Saturday is 7. The date that was set is a
  // Friday, so the register has to follow the clock and not keep the value from SetTime.
  EXPECT_EQ(M.Cmos[0x06], 0x07); // 2025-03-01 is a Saturday

  // The ports show the same registers.
  M.IoWrite(kCmosIndexPort, 1, 0x00);
  // The write to the index port selects register 0, the seconds; 59 plus the elapsed second has
  // wrapped to 0.
  EXPECT_EQ(M.IoRead(kCmosDataPort, 1), 0x00u);
}

TEST_F(RuntimePlatformTest, SetTimeRefusesInvalidFields) {
  struct Case {
    const char *Name;
    EFI_TIME T;
  };
  EFI_TIME Leap = Time(2024, 2, 29, 0, 0, 0);
  // A valid leap day is set first. It shows that 29 February is accepted in 2024, and it gives the
  // final read a known date that the refused calls must not have changed.
  ASSERT_EQ(Rt->SetTime(&Leap), EFI_SUCCESS);
  // Each entry breaks one rule and leaves the other fields valid, so a refusal can be put down to
  // that field. Most values sit just past the limit, such as hour 24 or second 60.
  Case Cases[] = {
      {"29 February of a common year", Time(2025, 2, 29, 0, 0, 0)},
      {"month 13", Time(2025, 13, 1, 0, 0, 0)},
      {"day 0", Time(2025, 1, 0, 0, 0, 0)},
      {"hour 24", Time(2025, 1, 1, 24, 0, 0)},
      {"second 60", Time(2025, 1, 1, 0, 0, 60)},
      {"year 1899", Time(1899, 12, 31, 0, 0, 0)},
      {"nanosecond 1e9",
       [] {
         EFI_TIME T = Time(2025, 1, 1, 0, 0, 0);
         // One more than the largest valid value, 999999999.
         T.Nanosecond = 1000000000;
         return T;
       }()},
      {"time zone 1441",
       [] {
         EFI_TIME T = Time(2025, 1, 1, 0, 0, 0);
         // Offsets are in minutes and may reach 1440, a full day, in either direction.
         T.TimeZone = 1441;
         return T;
       }()},
      {"unknown daylight flag",
       [] {
         EFI_TIME T = Time(2025, 1, 1, 0, 0, 0);
         // The defined daylight flags are the bits 1 and 2, so 4 sets a bit without a meaning.
         T.Daylight = 4;
         return T;
       }()},
  };
  for (Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Rt->SetTime(&C.T), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Rt->SetTime(nullptr), EFI_INVALID_PARAMETER);
  // Still 29 February: a refused SetTime must leave the clock as it was.
  EFI_TIME Got{};
  ASSERT_EQ(Rt->GetTime(&Got, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Got.Month, 2);
  EXPECT_EQ(Got.Day, 29);
}

TEST_F(RuntimePlatformTest, VariableServicesReachTheBoundStore) {
  const EFI_GUID Guid = gEfiGlobalVariableGuid;
  const uint8_t Data[] = {1, 2};
  ASSERT_EQ(Rt->SetVariable(u"Test", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 2, Data),
            EFI_SUCCESS);
  // Asking with a size of 0 is how a caller learns the length: the call fails but writes the
  // needed 2 bytes into Size.
  UINTN Size = 0;
  EXPECT_EQ(Rt->GetVariable(u"Test", &Guid, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2u);
  // An empty name starts the enumeration. The array takes 16 bytes, and "Test" with its terminator
  // needs 10.
  CHAR16 Name[8] = {};
  EFI_GUID Found{};
  UINTN NameSize = sizeof Name;
  ASSERT_EQ(Rt->GetNextVariableName(&NameSize, Name, &Found), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Test");

  // The switch to runtime must reach the bound store, because the rules for variables change
  // there.
  PlatformEnterRuntime();
  EXPECT_TRUE(Store.AtRuntime);
  // A variable without runtime access can no longer be written after the switch, although the
  // write above with both attributes worked.
  EXPECT_EQ(Rt->SetVariable(u"Boot", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, Data), EFI_INVALID_PARAMETER);
}

// Builds a communicate buffer of Capacity bytes: the GUID, the payload length, then the payload,
// with zeros behind it. Capacity must be at least 24 plus the payload size, as the copy does not
// check for room.
std::vector<uint8_t> Message(const EFI_GUID &Guid, std::vector<uint8_t> Payload, size_t Capacity) {
  std::vector<uint8_t> Buffer(Capacity);
  auto *Header = reinterpret_cast<EFI_SMM_COMMUNICATE_HEADER *>(Buffer.data());
  Header->HeaderGuid = Guid;
  Header->MessageLength = Payload.size();
  // The data begins at byte 24, after the 16-byte GUID and the 8-byte length. The size of the
  // header struct is no substitute, since the struct also counts its trailing data member.
  std::copy(Payload.begin(), Payload.end(), Buffer.begin() + 24);
  return Buffer;
}

// The tests register handlers under this GUID's upper-case text, so the two spellings must stay in
// step or the handler is not found.
constexpr EFI_GUID kHandler = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

TEST_F(RuntimePlatformTest, CommunicateAppliesTheHandlerAndChecksTheHeader) {
  M.SmmHandlers["12345678-9ABC-DEF0-0123-456789ABCDEF"] = {{0xAA, 0xBB, 0xCC}, true, EFI_SUCCESS, nullptr};
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = PlatformSmmCommunication();
  std::vector<uint8_t> Buffer = Message(kHandler, {1, 2}, 64);
  // Goes in as the room in the buffer and comes back as the bytes used: 64 in, then 24 + 3 = 27
  // out.
  UINTN CommSize = Buffer.size();

  ASSERT_EQ(Smm->Communicate(Smm, Buffer.data(), &CommSize), EFI_SUCCESS);
  const auto *Header = reinterpret_cast<EFI_SMM_COMMUNICATE_HEADER *>(Buffer.data());
  EXPECT_EQ(Header->MessageLength, 3u);
  EXPECT_EQ(CommSize, 27u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer.begin() + 24, Buffer.begin() + 27), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  ASSERT_EQ(M.SmmLog.size(), 1u);
  // The log keeps the payload as sent, even though the answer has by now overwritten it in the
  // buffer.
  EXPECT_EQ(M.SmmLog[0].Payload, (std::vector<uint8_t>{1, 2}));

  EXPECT_EQ(Smm->Communicate(Smm, nullptr, &CommSize), EFI_INVALID_PARAMETER);
  Buffer = Message(kHandler, {1, 2, 3, 4, 5}, 64);
  CommSize = 28; // four bytes of room after the header, five announced
  EXPECT_EQ(Smm->Communicate(Smm, Buffer.data(), &CommSize), EFI_BAD_BUFFER_SIZE);
  CommSize = 16; // smaller than the header itself
  EXPECT_EQ(Smm->Communicate(Smm, Buffer.data(), &CommSize), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(M.SmmLog.size(), 1u); // refused before reaching SMM

  // The sent message itself fits, 24 + 1 = 25 bytes, so this call does reach the handler and fails
  // on the way back.
  Buffer = Message(kHandler, {1}, 25); // the answer (3 bytes) does not fit the 1 byte of room
  CommSize = Buffer.size();
  EXPECT_EQ(Smm->Communicate(Smm, Buffer.data(), &CommSize), EFI_BAD_BUFFER_SIZE);
  // Unlike the two refusals above, this failure is in the log.
  EXPECT_EQ(M.SmmLog.back().Status, EFI_BAD_BUFFER_SIZE);
}

// Gives the start of a region descriptor's buffer as a pointer that can be written to. It needs a
// bound machine that has a region table, and an Index below the table's entry count; neither is
// checked here.
uint8_t *RegionEntry(UINT32 Index) {
  const auto *Table = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(PlatformSmmRegionTable());
  return reinterpret_cast<uint8_t *>(Table->Entry[Index].PhysicalStart);
}

// The SMM call routine's buffer at descriptor 1, its payload copy wherever the case puts it.
QV_SMM_CALL_BUFFER *CallIn(uint8_t *Memory, const EFI_GUID &Guid, uint8_t *Payload, uint32_t Size) {
  // The message is prefilled with function 7 and EFI_NOT_FOUND, so a test can tell a status
  // written by the handler from one left untouched.
  auto *Call = reinterpret_cast<QV_SMM_CALL_BUFFER *>(Memory);
  *Call = {Guid, sizeof(QV_SMM_CALL_MESSAGE), {reinterpret_cast<UINT64>(Payload), Size, 7, EFI_NOT_FOUND}};
  return Call;
}

TEST_F(RuntimePlatformTest, CommunicateDecodesACallAndAnswersInItsPayloadCopy) {
  // The handler is given two statuses: EFI_ACCESS_DENIED is what Communicate returns,
  // EFI_BUFFER_TOO_SMALL is what goes into the message. They differ so that a mix-up would show.
  M.SmmHandlers["12345678-9ABC-DEF0-0123-456789ABCDEF"] = {
      {0xAA, 0xBB, 0xCC}, true, EFI_ACCESS_DENIED, nullptr, EFI_BUFFER_TOO_SMALL, std::nullopt};
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = PlatformSmmCommunication();
  uint8_t *Copy = RegionEntry(2);
  // Five bytes are written but the call announces four; the fifth is a marker that must be neither
  // read nor changed.
  std::memcpy(Copy, "\x01\x02\x03\x04\x05", 5);
  QV_SMM_CALL_BUFFER *Call = CallIn(RegionEntry(1), kHandler, Copy, 4);
  UINTN CommSize = sizeof *Call;

  EXPECT_EQ(Smm->Communicate(Smm, Call, &CommSize), EFI_ACCESS_DENIED);
  EXPECT_EQ(Call->Message.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Call->Message.PayloadSize, 3u) << "replace sizes the payload to the answer";
  // The three answer bytes replace the first three. The fourth keeps its value although it
  // belonged to the payload, and the marker survives.
  EXPECT_EQ(std::vector<uint8_t>(Copy, Copy + 5), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x04, 0x05}));
  // The outer length covers the call message, not the payload it points to, so a shorter answer
  // leaves it and CommSize alone.
  EXPECT_EQ(Call->MessageLength, sizeof(QV_SMM_CALL_MESSAGE));
  EXPECT_EQ(CommSize, sizeof *Call);
  ASSERT_EQ(M.SmmLog.size(), 1u);
  EXPECT_EQ(M.SmmLog[0].Form, SmmForm::Call);
  EXPECT_EQ(M.SmmLog[0].Function, 7u);
  EXPECT_EQ(M.SmmLog[0].Payload, (std::vector<uint8_t>{1, 2, 3, 4})) << "the payload, not the addresses";
  // For a decoded call the log takes the status from the message, not the one Communicate
  // returned.
  EXPECT_EQ(M.SmmLog[0].Status, EFI_BUFFER_TOO_SMALL);

  // An answer longer than the copy fills the copy and no more.
  Call = CallIn(RegionEntry(1), kHandler, Copy, 2);
  // Here the copy is two bytes long and the third is the marker: of AA BB CC only AA BB may be
  // written.
  std::memcpy(Copy, "\x01\x02\x03", 3);
  (void)Smm->Communicate(Smm, Call, &CommSize);
  EXPECT_EQ(std::vector<uint8_t>(Copy, Copy + 3), (std::vector<uint8_t>{0xAA, 0xBB, 0x03}));
}

TEST_F(RuntimePlatformTest, CommunicateReadsNoPayloadFromOutsideTheRegion) {
  // The last value, 9, is the payload size the handler writes into the message. It differs from
  // the 4 sent, so the check below can tell that the message was answered.
  M.SmmHandlers["12345678-9ABC-DEF0-0123-456789ABCDEF"] = {{0xAA}, false, EFI_SUCCESS, nullptr, EFI_SUCCESS, 9u};
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = PlatformSmmCommunication();
  std::vector<uint8_t> Host = {1, 2, 3, 4};
  // 32 descriptors of 16 KiB, 524288 bytes in all, counted from the start of descriptor 0.
  const size_t RegionSize = 32 * 16 * 1024;
  struct Case {
    const char *Name;
    // With a payload of 4 bytes, the second and third cases have two bytes inside the region and
    // two outside, one at each end.
    uint8_t *Payload;
  } Cases[] = {
      {"host memory", Host.data()},
      {"running past the region's end", RegionEntry(0) + RegionSize - 2},
      {"starting below the region", RegionEntry(0) - 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    QV_SMM_CALL_BUFFER *Call = CallIn(RegionEntry(1), kHandler, C.Payload, 4);
    UINTN CommSize = sizeof *Call;
    EXPECT_EQ(Smm->Communicate(Smm, Call, &CommSize), EFI_SUCCESS);
    // A payload that lies partly inside is dropped as a whole, not cut down to the part that fits.
    EXPECT_TRUE(M.SmmLog.back().Payload.empty());
    EXPECT_EQ(Call->Message.PayloadSize, 9u) << "the message itself is still answered";
  }
  EXPECT_EQ(Host, (std::vector<uint8_t>{1, 2, 3, 4})) << "nothing written outside the region";
}

TEST_F(RuntimePlatformTest, CommunicateDecodesTheDiskMapAndLeavesOtherMessagesRaw) {
  // The handler has an answer byte, 0xEE, yet for a disk map message only the status in the body
  // may change.
  M.SmmHandlers[GuidText(gQvDiskMapSmmHandlerGuid)] = {{0xEE}, true, EFI_SUCCESS, nullptr, EFI_WRITE_PROTECTED};
  EFI_SMM_COMMUNICATION_PROTOCOL *Smm = PlatformSmmCommunication();
  uint8_t *Text = RegionEntry(1);
  // Two characters and the terminator, 6 bytes, which is also the text length given in the body.
  std::memcpy(Text, u"A:", 6);
  auto *Map = reinterpret_cast<DISK_MAP_SMM_MESSAGE *>(RegionEntry(2));
  *Map = {gQvDiskMapSmmHandlerGuid,
          sizeof(DISK_MAP_SMM_BODY),
          {QvDiskMapLegacy, 0, EFI_ACCESS_DENIED, 6, reinterpret_cast<UINT64>(Text)}};
  UINTN CommSize = sizeof *Map;

  // The call itself succeeds; the handler's refusal travels in the body's status.
  EXPECT_EQ(Smm->Communicate(Smm, Map, &CommSize), EFI_SUCCESS);
  EXPECT_EQ(Map->Body.Status, EFI_WRITE_PROTECTED);
  EXPECT_EQ(std::memcmp(Text, u"A:", 6), 0) << "the text is the handler's to read only";
  ASSERT_EQ(M.SmmLog.size(), 1u);
  EXPECT_EQ(M.SmmLog[0].Form, SmmForm::DiskMap);
  EXPECT_EQ(M.SmmLog[0].Function, uint32_t(QvDiskMapLegacy));
  EXPECT_EQ(M.SmmLog[0].Payload, (std::vector<uint8_t>{'A', 0, ':', 0, 0, 0}));
  EXPECT_EQ(M.SmmLog[0].Status, EFI_WRITE_PROTECTED);

  // The disk map handler's GUID with a body of another length is somebody else's message.
  std::vector<uint8_t> Buffer = Message(gQvDiskMapSmmHandlerGuid, {1, 2, 3, 4, 5, 6, 7, 8}, 64);
  // Eight bytes do not match the disk map body, so GUID and length together decide the form, and
  // the answer now replaces the payload as in a plain message.
  CommSize = Buffer.size();
  EXPECT_EQ(Smm->Communicate(Smm, Buffer.data(), &CommSize), EFI_SUCCESS);
  EXPECT_EQ(M.SmmLog.back().Form, SmmForm::Raw);
  EXPECT_EQ(M.SmmLog.back().Payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(M.SmmLog.back().Answer, std::vector<uint8_t>{0xEE});
}

TEST_F(RuntimePlatformTest, SmmRegionTableHasConventionalDescriptorsOneBufferEach) {
  const auto *Table = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(PlatformSmmRegionTable());
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->Version, EFI_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION);
  EXPECT_EQ(Table->DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_EQ(Table->NumberOfEntries, 32u);
  for (UINT32 Index = 0; Index < Table->NumberOfEntries; ++Index) {
    const EFI_MEMORY_DESCRIPTOR &Entry = Table->Entry[Index];
    EXPECT_EQ(Entry.Type, EfiConventionalMemory);
    EXPECT_EQ(Entry.Attribute, 0u) << "a descriptor starts untaken";
    // 16 KiB is four pages of 4096 bytes.
    EXPECT_EQ(Entry.NumberOfPages * EFI_PAGE_SIZE, 16u * 1024);
    EXPECT_EQ(Entry.PhysicalStart % EFI_PAGE_SIZE, 0u);
    // Ascending starts at least 16 KiB apart mean that no two buffers overlap.
    if (Index > 0) EXPECT_GE(Entry.PhysicalStart, Table->Entry[Index - 1].PhysicalStart + 16 * 1024);
    // Each range is real memory a caller can use as a Communicate buffer.
    std::memset(reinterpret_cast<void *>(Entry.PhysicalStart), 0, 16 * 1024);
  }
}

TEST_F(RuntimePlatformTest, AMachineMayHaveFewerRegionDescriptorsOrNone) {
  // The count is changed while nothing is bound, and the new binding then shows it. TearDown
  // undoes the last one.
  UnbindPlatform();
  M.SmmRegionDescriptors = 3;
  BindPlatform(Store, M);
  const auto *Table = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(PlatformSmmRegionTable());
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->NumberOfEntries, 3u);

  UnbindPlatform();
  M.SmmRegionDescriptors = 0;
  BindPlatform(Store, M);
  // Without descriptors there is no table at all, so a caller has to test for null and not just
  // for zero entries.
  EXPECT_EQ(PlatformSmmRegionTable(), nullptr);
}

TEST_F(RuntimePlatformTest, HobListWalksFromThePhitToItsEnd) {
  const auto *Start = static_cast<const uint8_t *>(PlatformHobList());
  ASSERT_NE(Start, nullptr);
  const auto *Phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(Start);
  ASSERT_EQ(Phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Phit->Version, EFI_HOB_HANDOFF_TABLE_VERSION);

  std::vector<uint16_t> Types;
  const uint8_t *Cursor = Start;
  // The limit ends the walk even if the list has no end entry.
  for (int Guard = 0; Guard < 100; ++Guard) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor);
    // These two stop the test instead of just noting a failure, because the next step follows this
    // length: zero would never move on, and an odd one would land inside an entry.
    ASSERT_GE(Header->HobLength, sizeof(EFI_HOB_GENERIC_HEADER));
    ASSERT_EQ(Header->HobLength % 8, 0u);
    Types.push_back(Header->HobType);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    Cursor += Header->HobLength;
  }
  // No bins are set on this machine, so no GUID extension entry appears.
  EXPECT_EQ(Types, (std::vector<uint16_t>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, EFI_HOB_TYPE_CPU,
                                          EFI_HOB_TYPE_END_OF_HOB_LIST}));
  // The cursor rests on the end entry, because the loop leaves before stepping over it. The
  // handoff entry must point there, not past it.
  EXPECT_EQ(Phit->EfiEndOfHobList, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Cursor));
  EXPECT_LE(Phit->EfiMemoryBottom, Phit->EfiFreeMemoryBottom);
  EXPECT_LE(Phit->EfiFreeMemoryBottom, Phit->EfiFreeMemoryTop);
  EXPECT_LE(Phit->EfiFreeMemoryTop, Phit->EfiMemoryTop);
}

// PEI hands on the bins an earlier boot stored, whole entries up to the end entry; without any it
// hands on the machine's.
TEST(MemoryTypeBins, TheStoredBinsComeBeforeTheMachinesUpToTheirEndEntry) {
  using Bins = std::vector<MemoryTypePages>;
  // Differs from all the stored lists, so the result shows which source was used.
  const Bins MachineBins{{6, 0x10}};
  const struct {
    const char *Case;
    // Raw variable bytes, 8 to an entry: a little-endian type, then a little-endian page count.
    // Type 16 marks the end. In the third case 0/4 and 6/0x50 are read, 16 stops the reading, and
    // the 9/9 behind it is ignored. In the fourth, 12 bytes hold one whole entry and half of
    // another, which is dropped.
    std::optional<std::vector<uint8_t>> Stored;
    std::optional<Bins> MachineBins;
    std::optional<Bins> Expected;
  } kCases[] = {
      {"none stored", std::nullopt, MachineBins, MachineBins},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"stored, read to the end entry", std::vector<uint8_t>{0,  0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0, 0x50, 0, 0, 0,
                                                             16, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 9,    0, 0, 0},
       MachineBins, Bins{{0, 4}, {6, 0x50}}},
      {"a cut entry is not read", std::vector<uint8_t>{9, 0, 0, 0, 0x20, 0, 0, 0, 6, 0, 0, 0}, MachineBins,
       Bins{{9, 0x20}}},
      {"stored without an entry", std::vector<uint8_t>{16, 0, 0, 0, 0, 0, 0, 0}, MachineBins, MachineBins},
  };
  for (const auto &Case : kCases) {
    VirtualClock Clock;
    Machine M{Clock};
    M.MemoryTypeBins = Case.MachineBins;
    VariableStore Store;
    if (Case.Stored)
      Store.Put({QV_MEMORY_TYPE_INFORMATION_NAME, gQvMemoryTypeInformationGuid, QV_MEMORY_TYPE_INFORMATION_ATTRIBUTES,
                 *Case.Stored});
    // No bins from either source must give an empty optional, which does not compare equal to a
    // list without entries.
    EXPECT_EQ(MemoryTypeBinsForBoot(Store, M), Case.Expected) << Case.Case;
  }
}

TEST(MemoryTypeBins, TheHobAndTheUseTableEndWithTheEndEntry) {
  VirtualClock Clock;
  Machine M{Clock};
  // Bins and use get different page counts, so neither table can pass for the other.
  M.MemoryTypeBins = std::vector<MemoryTypePages>{{6, 0x10}, {9, 0x20}};
  M.MemoryTypeUse = std::vector<MemoryTypePages>{{6, 0x40}};
  VariableStore Store;
  BindPlatform(Store, M);
  const auto *Cursor = static_cast<const uint8_t *>(PlatformHobList());
  const EFI_HOB_GUID_TYPE *Found = nullptr;
  for (auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor);
       Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Cursor += Hob->HobLength)) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) Found = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
  }
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Name, gQvMemoryTypeInformationGuid);
  const QV_MEMORY_TYPE_INFORMATION HobBins[] = {{6, 0x10}, {9, 0x20}, {EfiMaxMemoryType, 0}};
  // The length must count the end entry as well as the two bins.
  ASSERT_EQ(Found->Header.HobLength, sizeof(EFI_HOB_GUID_TYPE) + sizeof(HobBins));
  // The entries follow directly after the GUID header.
  EXPECT_EQ(std::memcmp(Found + 1, HobBins, sizeof(HobBins)), 0);
  const QV_MEMORY_TYPE_INFORMATION Use[] = {{6, 0x40}, {EfiMaxMemoryType, 0}};
  ASSERT_NE(PlatformMemoryTypeUse(), nullptr);
  EXPECT_EQ(std::memcmp(PlatformMemoryTypeUse(), Use, sizeof(Use)), 0);
  // There is no TearDown here, and Store and M are locals, so the platform has to let go of them
  // before they are destroyed.
  UnbindPlatform();
}

TEST_F(RuntimePlatformTest, DxeServicesMapsCoverTheAddressSpacesWithoutGaps) {
  auto *Dxe = static_cast<DXE_SERVICES *>(PlatformDxeServices());
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Memory = nullptr;
  ASSERT_EQ(Dxe->GetMemorySpaceMap(&Count, &Memory), EFI_SUCCESS);
  // Next is where the following range must begin. Comparing it with each base catches gaps and
  // overlaps alike, and its final value is the size of the space covered.
  uint64_t Next = 0;
  bool SawSystemMemory = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EXPECT_EQ(Memory[Index].BaseAddress, Next);
    EXPECT_GT(Memory[Index].Length, 0u);
    Next = Memory[Index].BaseAddress + Memory[Index].Length;
    SawSystemMemory = SawSystemMemory || Memory[Index].GcdMemoryType == EfiGcdMemoryTypeSystemMemory;
  }
  EXPECT_EQ(Next, 1ull << 48);
  EXPECT_TRUE(SawSystemMemory);
  std::free(Memory); // no boot services bound: the map is malloc memory

  EFI_GCD_IO_SPACE_DESCRIPTOR *Io = nullptr;
  ASSERT_EQ(Dxe->GetIoSpaceMap(&Count, &Io), EFI_SUCCESS);
  Next = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EXPECT_EQ(Io[Index].BaseAddress, Next);
    Next = Io[Index].BaseAddress + Io[Index].Length;
  }
  // 0x10000 is the 64 Ki ports of the x86 I/O space.
  EXPECT_EQ(Next, 0x10000u);
  std::free(Io);

  // The pointer check and the services that merely report a refusal still need real entries in the
  // table, since callers reach them through it.
  EXPECT_EQ(Dxe->GetMemorySpaceMap(nullptr, &Memory), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dxe->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 4096, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Dxe->Dispatch(), EFI_NOT_FOUND);
}

TEST_F(RuntimePlatformTest, MachineTableReachesTheBoundMachine) {
  QV_HOST_MACHINE_TABLE *Table = PlatformMachineTable();
  EXPECT_EQ(Table->Revision, QV_HOST_MACHINE_TABLE::CurrentRevision);
  // After exactly one second the timer must have counted its own frequency, which spares the test
  // a conversion.
  Clock.NowNs = 1000000000;
  EXPECT_EQ(Table->IoRead(kPmTimerPort, 4), uint32_t(kPmTimerHz));
  Table->WriteMsr(0x1B, 0xFEE00900);
  EXPECT_EQ(Table->ReadMsr(0x1B), 0xFEE00900u);
  // A register this test has not written reads as zero and does not pick up the value written to
  // another.
  EXPECT_EQ(Table->ReadMsr(0x10), 0u);
  uint32_t R[4] = {};
  Table->Cpuid(1, 0, R);
  // R starts as zeros, so a nonzero value proves that the call filled it in.
  EXPECT_NE(R[0], 0u);
}

} // namespace
} // namespace qv::host
