// The Legacy BIOS and Legacy Region 2 stand-ins through the real boot services.
#include <gtest/gtest.h>

#include <cstring>

#include "BootTriggers.h"
#include "CoreFixture.h"
#include "arch/HostMachine.h"
#include "arch/RealModeString.h"
#include "firmware/LegacyBiosService.h"
#include "runtime/Platform.h"

namespace qv::host::test {
namespace {

// Calls a Legacy BIOS service through the protocols it publishes and compares the answers with its
// memory region and with the core's event list. One fixture describes devices and starts the
// service in SetUp. The other gives table entries by index and leaves start and stop to the tests,
// because one of them changes the region's switches between starts. A boot that succeeds does not
// return to its caller, so it runs inside RunGuarded, which reports how the boot ended. A boot
// that fails returns its status and leaves an event whose text can be parsed.
int gLegacyBootNotifies = 0;
// Counts in a global because the event is created with a null context.
VOID EFIAPI CountLegacyBoot(EFI_EVENT, VOID *) { ++gLegacyBootNotifies; }

// The position in this list is the index in the BBS table, and tests rely on it: 0 and 1 are
// disks, 2 is a CD that must not boot, and 3 is a USB entry with its status flags cleared. Fields
// left out take the config's defaults.
LegacyBiosConfig TwoDisks() {
  LegacyBiosConfig Config;
  Config.Devices = {
      LegacyBbsDevice{.Description = "SATA0: first disk"},
      LegacyBbsDevice{.BootPriority = 1, .Description = "SATA1: second disk", .Device = 0x18},
      LegacyBbsDevice{.DeviceType = BBS_TYPE_CDROM, .BootPriority = BBS_DO_NOT_BOOT_FROM, .Description = "CD"},
      LegacyBbsDevice{.DeviceType = BBS_TYPE_USB, .BootPriority = 0, .Description = "USB", .StatusFlags = 0},
  };
  return Config;
}

// A BBS device path node of the given type, with its description and the end node.
std::vector<uint8_t> BbsOption(uint16_t DeviceType, const char *Text) {
  // The node's length covers the fixed part, the text and the text's terminator, but not the end
  // node that follows.
  const size_t Length = sizeof(BBS_BBS_DEVICE_PATH) + std::strlen(Text) + 1;
  // The vector starts zeroed, so bytes not set below, such as the high length byte of the end
  // node, are 0.
  std::vector<uint8_t> Bytes(Length + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  auto *Node = reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Bytes.data());
  // The length is stored low byte first: 0x0123 would become 0x23, 0x01.
  Node->Header = {BBS_DEVICE_PATH, BBS_BBS_DP, {uint8_t(Length), uint8_t(Length >> 8)}};
  Node->DeviceType = DeviceType;
  std::memcpy(Node->String, Text, std::strlen(Text) + 1);
  Bytes[Length] = END_DEVICE_PATH_TYPE;
  Bytes[Length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Bytes[Length + 2] = 4;
  return Bytes;
}

class LegacyBiosTest : public CoreFixture {
protected:
  void SetUp() override {
    // The base comes first because C, St and Bs, used below, belong to it.
    CoreFixture::SetUp();
    // The counter is global and would otherwise carry a count over from an earlier test.
    gLegacyBootNotifies = 0;
    Service.Start(C->CreateComponentImage("legacy-bios"), St);
    // A failed assertion in SetUp keeps the test body from running, so the tests can use Bios and
    // Region without checking them.
    ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Bios)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_REGION2_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Region)),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The service runs on the core, so it stops before the core is torn down.
    Service.Stop();
    CoreFixture::TearDown();
  }
  LegacyBiosService Service{TwoDisks()};
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;
  EFI_LEGACY_REGION2_PROTOCOL *Region = nullptr;
};

TEST_F(LegacyBiosTest, GetBbsInfoReturnsTheConfiguredTable) {
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Bbs = nullptr;
  ASSERT_EQ(Bios->GetBbsInfo(Bios, &HddCount, &Hdd, &BbsCount, &Bbs), EFI_SUCCESS);
  ASSERT_EQ(BbsCount, 4);
  // There are two disks in the list but one HDD_INFO, so this count does not follow the number of
  // hard disk entries.
  ASSERT_EQ(HddCount, 1);
  EXPECT_EQ(UINT16(Hdd[0].Status), HDD_PRIMARY | HDD_MASTER_IDE);
  EXPECT_EQ(UINT16(Hdd[0].CommandBaseAddress), 0x1F0);
  const char *Descriptions[] = {"SATA0: first disk", "SATA1: second disk", "CD", "USB"};
  for (UINT16 I = 0; I < BbsCount; ++I) {
    EXPECT_EQ(UINT16(Bbs[I].DeviceType), TwoDisks().Devices[I].DeviceType) << I;
    EXPECT_EQ(UINT16(Bbs[I].BootPriority), TwoDisks().Devices[I].BootPriority) << I;
    // The description is a real-mode pointer into the legacy region. Packed fields are read by value.
    const uint32_t Address = (uint32_t(Bbs[I].DescStringSegment) << 4) + Bbs[I].DescStringOffset;
    // The sum above turns a segment and an offset into a linear address: 0xE000 and 0x0010 give
    // 0xE0010. It has to lie in the legacy region before Host can translate it.
    ASSERT_GE(Address, LEGACY_REGION_START) << I;
    const uint8_t *Text = Service.Region()->Host(Address);
    ASSERT_NE(Text, nullptr) << I;
    EXPECT_STREQ(reinterpret_cast<const char *>(Text), Descriptions[I]) << I;
    // Only when the region is mapped at its own addresses is the host pointer equal to the legacy
    // address. Otherwise the text must be reached through Host.
    if (Service.Region()->Identity()) EXPECT_EQ(reinterpret_cast<uintptr_t>(Text), Address);
  }
  EXPECT_EQ(UINT32(Bbs[1].Device), 0x18u);
  EXPECT_EQ(UINT16(Bbs[3].StatusFlags), 0);
  // PrepareToBootEfi hands out the same table.
  BBS_TABLE *Again = nullptr;
  EXPECT_EQ(Bios->PrepareToBootEfi(Bios, &BbsCount, &Again), EFI_SUCCESS);
  // Both calls give the same pointer, so a priority written through one is seen through the other.
  EXPECT_EQ(Again, Bbs);
}

TEST_F(LegacyBiosTest, LegacyBootEndsTheBootWithTheChosenEntry) {
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(
      Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountLegacyBoot, nullptr, &gEfiEventLegacyBootGuid, &Event),
      EFI_SUCCESS);
  // The boot manager's priorities pick the entry: the lower value boots.
  UINT16 HddCount, BbsCount;
  HDD_INFO *Hdd;
  BBS_TABLE *Bbs;
  ASSERT_EQ(Bios->GetBbsInfo(Bios, &HddCount, &Hdd, &BbsCount, &Bbs), EFI_SUCCESS);
  // Writes straight into the service's table. Entry 1 has priority 1, so raising entry 0 to 2
  // makes entry 1 the one to boot.
  Bbs[0].BootPriority = 2;
  std::vector<uint8_t> Option = BbsOption(BBS_TYPE_HARDDRIVE, "Hard disk");
  std::optional<BootEnd> End = C->RunGuarded([&] {
    (void)Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option.data()), 0, nullptr);
    // Runs only if LegacyBoot comes back, which a successful boot must not do.
    ADD_FAILURE() << "LegacyBoot returned";
  });
  ASSERT_TRUE(End.has_value());
  EXPECT_EQ(End->Kind, BootEndKind::Returned);
  EXPECT_EQ(End->Detail, "legacy boot of SATA1: second disk");
  EXPECT_EQ(gLegacyBootNotifies, 1);
  const BootEventRecord *Boot = nullptr;
  // Keeps the last match. The pointer goes into the event list, so nothing may add events before
  // the checks below are done.
  for (const BootEventRecord &E : C->Events)
    if (E.Name == "LegacyBoot") Boot = &E;
  ASSERT_NE(Boot, nullptr);
  EXPECT_NE(Boot->Detail.find("BBS entry 1"), std::string::npos) << Boot->Detail;
  // This text comes from the option path, while the end detail above names the table entry that
  // was picked.
  EXPECT_NE(Boot->Detail.find("\"Hard disk\""), std::string::npos) << Boot->Detail;
}

TEST_F(LegacyBiosTest, LegacyBootRefusesWhatCannotBoot) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Option;
    EFI_STATUS Expected;
  };
  std::vector<uint8_t> NotBbs = BbsOption(BBS_TYPE_HARDDRIVE, "x");
  // Byte 0 is the node's type, so the path differs from a valid one in that field alone.
  NotBbs[0] = MEDIA_DEVICE_PATH;
  // The USB row has priority 0 and is still refused, since its status flags are cleared: a good
  // priority alone does not make an entry bootable.
  const Case Cases[] = {
      {"no device of the type", BbsOption(BBS_TYPE_FLOPPY, "Floppy"), EFI_DEVICE_ERROR},
      {"only a do-not-boot entry", BbsOption(BBS_TYPE_CDROM, "CD"), EFI_DEVICE_ERROR},
      {"only a disabled entry", BbsOption(BBS_TYPE_USB, "USB"), EFI_DEVICE_ERROR},
      {"not a BBS node", NotBbs, EFI_INVALID_PARAMETER},
  };
  for (const Case &Test : Cases) {
    // The rows are const and LegacyBoot takes a mutable node, so each call gets its own copy.
    std::vector<uint8_t> Option = Test.Option;
    EFI_STATUS Status = EFI_SUCCESS;
    std::optional<BootEnd> End = C->RunGuarded(
        [&] { Status = Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option.data()), 0, nullptr); });
    // No value means that the guarded code ran to its end, so the refusal came back as a plain
    // status.
    EXPECT_FALSE(End.has_value()) << Test.Name;
    EXPECT_EQ(Status, Test.Expected) << Test.Name;
  }
  EXPECT_EQ(Bios->LegacyBoot(Bios, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(LegacyBiosTest, RegionTracksDecodeAndLocksPerGranule) {
  UINT32 Granularity = 0;
  BOOLEAN Off = FALSE;
  // The BIOS segments start locked; the option-ROM area starts writable.
  EXPECT_FALSE(Service.Region()->State(0xF0000).WriteEnabled);
  EXPECT_TRUE(Service.Region()->State(0xC0000).WriteEnabled);
  struct Step {
    const char *Name;
    EFI_STATUS Status;
    EFI_STATUS Expected;
  };
  // The calls run while this array is built, from top to bottom, and the loop below only compares
  // their results. The order matters: the unlock across 0xC0000 is refused because the row before
  // it boot-locked 0xC8000. The range that starts at 0xFC000 would end at 0x104000, beyond the
  // region.
  const Step Steps[] = {
      {"unlock E0000", Region->Unlock(Region, 0xE0000, 0x10000, &Granularity), EFI_SUCCESS},
      {"decode off C4000 (one byte: a whole granule)", Region->Decode(Region, 0xC4000, 1, &Granularity, &Off),
       EFI_SUCCESS},
      {"boot lock C8000-CFFFF", Region->BootLock(Region, 0xC8000, 0x8000, &Granularity), EFI_SUCCESS},
      {"unlock across a boot-locked granule", Region->Unlock(Region, 0xC0000, 0x10000, &Granularity),
       EFI_ACCESS_DENIED},
      {"below the region", Region->Lock(Region, 0xBFFFF, 2, &Granularity), EFI_INVALID_PARAMETER},
      {"past the region", Region->Lock(Region, 0xFC000, 0x8000, &Granularity), EFI_INVALID_PARAMETER},
      {"empty range", Region->Lock(Region, 0xC0000, 0, &Granularity), EFI_INVALID_PARAMETER},
      {"decode without On", Region->Decode(Region, 0xC0000, 1, &Granularity, nullptr), EFI_INVALID_PARAMETER},
  };
  for (const Step &S : Steps)
    EXPECT_EQ(S.Status, S.Expected) << S.Name;
  EXPECT_EQ(Granularity, kLegacyRegionGranularity);
  const LegacyRegion &R = *Service.Region();
  // The unlock covered 0xE0000 to 0xEFFFF, so its last byte is writable and the next one, at
  // 0xF0000, is still locked.
  EXPECT_TRUE(R.State(0xEFFFF).WriteEnabled);
  EXPECT_FALSE(R.State(0xF0000).WriteEnabled);
  // Decode was turned off for one byte at 0xC4000, yet the effect reaches 0xC7FFF and stops before
  // 0xC8000.
  EXPECT_FALSE(R.State(0xC7FFF).Decoded);
  EXPECT_TRUE(R.State(0xC8000).Decoded);
  EXPECT_TRUE(R.State(0xCC000).BootLocked);
  // The refused unlock changed nothing, not even the granules before the boot-locked ones.
  EXPECT_TRUE(R.State(0xC0000).WriteEnabled);
  EXPECT_FALSE(R.State(0xC8000).WriteEnabled);

  UINT32 Count = 0;
  EFI_LEGACY_REGION_DESCRIPTOR *List = nullptr;
  ASSERT_EQ(Region->GetInfo(Region, &Count, &List), EFI_SUCCESS);
  // Descriptors come in groups of three for one range. The loop's step and its look at I + 2
  // depend on that.
  ASSERT_EQ(Count % 3, 0u);
  UINT32 Covered = 0;
  bool SawBootLocked = false;
  for (UINT32 I = 0; I < Count; I += 3) {
    // Each range must start where the ones before it ended, so a gap or an overlap shows here.
    EXPECT_EQ(List[I].Start, LEGACY_REGION_START + Covered);
    Covered += List[I].Length;
    SawBootLocked |= List[I + 2].Attribute == LegacyRegionBootLocked && List[I].Start == 0xC8000;
  }
  EXPECT_EQ(Covered, kLegacyRegionSize);
  EXPECT_TRUE(SawBootLocked);
}

TEST_F(LegacyBiosTest, GetAndCopyLegacyRegion) {
  VOID *Address = nullptr;
  ASSERT_EQ(Bios->GetLegacyRegion(Bios, 100, 1, 0x10, &Address), EFI_SUCCESS);
  const uint32_t Legacy = Service.Region()->Address(Address);
  EXPECT_EQ(Legacy, 0xE0000u);
  VOID *Second = nullptr;
  // The first block took 100 bytes, up to 0xE0064. The next address that is a multiple of 0x100 is
  // 0xE0100.
  ASSERT_EQ(Bios->GetLegacyRegion(Bios, 16, 1, 0x100, &Second), EFI_SUCCESS);
  EXPECT_EQ(Service.Region()->Address(Second), 0xE0100u);
  char Source[] = "shadowed";
  EXPECT_EQ(Bios->CopyLegacyRegion(Bios, sizeof(Source), Address, Source), EFI_SUCCESS);
  EXPECT_STREQ(static_cast<char *>(Address), "shadowed");
  char Outside[16];
  // The target is a stack buffer and not part of the legacy region, so the copy is refused.
  EXPECT_EQ(Bios->CopyLegacyRegion(Bios, sizeof(Source), Outside, Source), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bios->GetLegacyRegion(Bios, 0x20000, 3, 1, &Address), EFI_OUT_OF_RESOURCES);
}

// A table given whole: its strings are where the entry's pointers say, as the firmware's one reader
// of them sees them; LegacyBoot records the index and priorities and returns each boot's result.
class LegacyBiosGivenTableTest : public CoreFixture {
protected:
  // Only indexes 1 and 3 are given. The table still has four entries, up to the highest index, and
  // the gaps at 0 and 2 are marked as ignored.
  static LegacyBiosConfig Given() {
    LegacyBiosConfig Config;
    Config.Entries = {
        LegacyBbsEntry{.Index = 1, .Ibv1 = 0x12, .Manufacturer = "QV", .Description = "SATA disk"},
        LegacyBbsEntry{
            .Index = 3, .DeviceType = BBS_TYPE_CDROM, .Description = "DVD", .ManufacturerIsDescription = true},
    };
    // One result is used per boot, in this order, and the position survives a stop and a new start
    // of the service.
    Config.BootResults = {EFI_DEVICE_ERROR, EFI_SUCCESS};
    return Config;
  }
  LegacyBiosService Service{Given()};
};

TEST_F(LegacyBiosGivenTableTest, TableStringsAndPerBootResults) {
  Service.Start(C->CreateComponentImage("legacy-bios"), St);
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Bios)),
            EFI_SUCCESS);
  VOID *Support = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&gQvLegacySupportGuid, nullptr, &Support), EFI_SUCCESS);
  UINT16 HddCount, BbsCount;
  HDD_INFO *Hdd;
  BBS_TABLE *Bbs;
  ASSERT_EQ(Bios->GetBbsInfo(Bios, &HddCount, &Hdd, &BbsCount, &Bbs), EFI_SUCCESS);
  ASSERT_EQ(BbsCount, 4);
  EXPECT_EQ(UINT16(Bbs[0].BootPriority), BBS_IGNORE_ENTRY);
  EXPECT_EQ(UINT32(Bbs[1].IBV1), 0x12u);
  // The lambda captures nothing, so it can serve as a plain callback. It gets the region through
  // the context pointer and returns FALSE for an address that the region does not map.
  QV_REAL_MODE_MEMORY Memory = {[](const VOID *Context, UINT32 Linear, UINT8 *Byte) -> BOOLEAN {
                                  const uint8_t *Host = static_cast<const LegacyRegion *>(Context)->Host(Linear);
                                  if (Host == nullptr) return FALSE;
                                  *Byte = *Host;
                                  return TRUE;
                                },
                                Service.Region()};
  CHAR8 Text[QV_REAL_MODE_STRING_MAX + 1];
  // The returned length leaves out the terminator: 2 for "QV" and 9 for "SATA disk".
  ASSERT_EQ(ReadRealModeString(&Memory, Bbs[1].MfgStringSegment, Bbs[1].MfgStringOffset, Text), 2u);
  EXPECT_STREQ(Text, "QV");
  ASSERT_EQ(ReadRealModeString(&Memory, Bbs[1].DescStringSegment, Bbs[1].DescStringOffset, Text), 9u);
  EXPECT_STREQ(Text, "SATA disk");
  // Compares linear addresses because different pairs can name one byte: 0xE000:0x0010 and
  // 0xE001:0x0000 are both 0xE0010.
  EXPECT_EQ(RealModeLinear(Bbs[3].MfgStringSegment, Bbs[3].MfgStringOffset),
            RealModeLinear(Bbs[3].DescStringSegment, Bbs[3].DescStringOffset));

  Bbs[1].BootPriority = 0;
  Bbs[3].BootPriority = BBS_DO_NOT_BOOT_FROM;
  std::vector<uint8_t> Option = BbsOption(BBS_TYPE_HARDDRIVE, "QV: SATA disk");
  // The option's data is the table index as 16 bits, low byte first, so {1, 0} picks entry 1.
  UINT8 Index[2] = {1, 0};
  // Boot 1 fails and returns.
  EXPECT_EQ(Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option.data()), 2, Index), EFI_DEVICE_ERROR);
  ASSERT_FALSE(C->Events.empty());
  std::optional<LegacyBootRecord> Record = ParseLegacyBootDetail(C->Events.back().Detail);
  ASSERT_TRUE(Record.has_value()) << C->Events.back().Detail;
  EXPECT_EQ(Record->Index, 1);
  EXPECT_EQ(Record->Status, EFI_DEVICE_ERROR);
  // The record lists all four priorities in index order, gaps included, with the values written
  // just before the boot.
  EXPECT_EQ(Record->Priorities, (std::vector<uint16_t>{BBS_IGNORE_ENTRY, 0, BBS_IGNORE_ENTRY, BBS_DO_NOT_BOOT_FROM}));
  Service.Stop();

  // Boot 2 succeeds: the boot ends there.
  Service.Start(C->CreateComponentImage("legacy-bios"), St);
  // The protocol is located again because the old pointer came from the start that has been
  // stopped.
  ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Bios)),
            EFI_SUCCESS);
  std::optional<BootEnd> End = C->RunGuarded([&] {
    (void)Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option.data()), 2, Index);
    ADD_FAILURE() << "LegacyBoot returned";
  });
  ASSERT_TRUE(End.has_value());
  EXPECT_EQ(End->Kind, BootEndKind::Returned);
  Service.Stop();
}

// The scenario's switches: Legacy Region 2 left out beside the Legacy BIOS, then UnLock and Lock
// refusing. Writes through lib/arch land only in an unlocked window; any other is a fault event and
// writes nothing. LegacyBoot's record carries the mailbox as it was at the call.
TEST_F(LegacyBiosGivenTableTest, RegionSwitchesFaultsAndMailbox) {
  // Events pile up across restarts of the service, so the counts expected below are totals for the
  // whole test.
  auto Count = [&](const std::string &Name) {
    return std::count_if(C->Events.begin(), C->Events.end(), [&](const auto &E) { return E.Name == Name; });
  };
  QV_HOST_MACHINE_TABLE *Table = PlatformMachineTable();
  const UINT32 Flag = kLegacyMailboxStart + kLegacyMailboxFlagOffset;
  // The first byte is the flag. The other four are the LBA, low byte first: 00 08 00 00 is 0x800.
  const UINT8 Armed[5] = {1, 0x00, 0x08, 0x00, 0x00};
  EFI_LEGACY_REGION2_PROTOCOL *Region = nullptr;
  EFI_LEGACY_BIOS_PROTOCOL *Bios = nullptr;

  // Switches are set before Start, which decides then whether to publish the region protocol.
  Service.SetRegionSwitches({.Present = false});
  Service.Start(C->CreateComponentImage("legacy-bios"), St);
  EXPECT_EQ(Bs->LocateProtocol(&EFI_LEGACY_REGION2_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Region)),
            EFI_NOT_FOUND);
  ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Bios)),
            EFI_SUCCESS);
  EXPECT_FALSE(Table->WriteLegacyRegion(Flag, Armed, sizeof(Armed)));
  EXPECT_EQ(Count("LegacyRegionFault"), 1);
  EXPECT_EQ(Service.Mailbox(), std::vector<uint8_t>(kLegacyMailboxSize, 0));
  EXPECT_EQ(Service.MailboxWrites(), 0u);
  // Calls the region object directly, since no protocol is published in this run.
  ASSERT_EQ(Service.Region()->Unlock(kLegacyMailboxStart, kLegacyMailboxSize, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Table->WriteLegacyRegion(Flag, Armed, sizeof(Armed)));
  // Counts write calls and not bytes: five bytes give 1, and the refused attempt before is not
  // counted.
  EXPECT_EQ(Service.MailboxWrites(), 1u);
  EXPECT_EQ(MailboxFlag(Service.Mailbox()), 1);
  EXPECT_EQ(MailboxLba(Service.Mailbox()), 0x800u);
  std::vector<uint8_t> Option = BbsOption(BBS_TYPE_HARDDRIVE, "QV: SATA disk");
  UINT8 Index[2] = {1, 0};
  ASSERT_EQ(Bios->LegacyBoot(Bios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option.data()), 2, Index), EFI_DEVICE_ERROR);
  std::optional<LegacyBootRecord> Record = ParseLegacyBootDetail(C->Events.back().Detail);
  ASSERT_TRUE(Record.has_value()) << C->Events.back().Detail;
  EXPECT_EQ(Record->Mailbox, Service.Mailbox());
  EXPECT_EQ(Record->Priorities.size(), 4u);
  Service.Stop();

  // The shadow RAM starts again at each boot.
  Service.SetRegionSwitches({.UnlockStatus = EFI_DEVICE_ERROR, .LockStatus = EFI_ACCESS_DENIED});
  Service.Start(C->CreateComponentImage("legacy-bios"), St);
  // The new start has cleared the count, though the same service object is used again.
  EXPECT_EQ(Service.MailboxWrites(), 0u);
  ASSERT_EQ(Bs->LocateProtocol(&EFI_LEGACY_REGION2_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Region)),
            EFI_SUCCESS);
  EXPECT_EQ(Region->Unlock(Region, kLegacyMailboxStart, kLegacyMailboxSize, nullptr), EFI_DEVICE_ERROR);
  // A refused unlock must return the configured status and also leave the window locked, so the
  // next write fails.
  EXPECT_FALSE(Service.Region()->State(kLegacyMailboxStart).WriteEnabled);
  EXPECT_FALSE(Table->WriteLegacyRegion(Flag, Armed, sizeof(Armed)));
  EXPECT_EQ(Count("LegacyRegionFault"), 2);
  // A refused Lock leaves the window writable.
  ASSERT_EQ(Service.Region()->Unlock(kLegacyMailboxStart, kLegacyMailboxSize, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Region->Lock(Region, kLegacyMailboxStart, kLegacyMailboxSize, nullptr), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Table->WriteLegacyRegion(Flag, Armed, sizeof(Armed)));
  // Only calls through the protocol are recorded, refused ones included. The direct unlocks on the
  // region object add no event, which keeps this total at 1.
  EXPECT_EQ(Count("LegacyRegionUnlock"), 1);
  EXPECT_EQ(Count("LegacyRegionLock"), 1);
  Service.Stop();
}

} // namespace
} // namespace qv::host::test
