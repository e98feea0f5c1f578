/*
 * Serves firmware legacy-boot calls from tables in host memory, and turns a legacy boot into a
 * recorded event followed by the end of the simulated boot. Start rebuilds the shadow region and
 * the BBS table for each boot, then publishes protocol structs whose shims recover the service
 * from This and forward to it. The tables are handed out by pointer, so priorities a boot manager
 * writes are the ones LegacyBoot later reads. Region memory is written in two ways: the service
 * writes host memory directly, while platform code goes through WriteRegion, which honours the
 * lock state. Stop detaches the platform hooks but leaves the region and tables readable.
 */
#include "firmware/LegacyBiosService.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "BootTriggers.h"
#include "PartitionRestore.h"
#include "core/BootControl.h"
#include "runtime/Platform.h"
#include "uefi/PciIo.h"

namespace qv::host {

namespace {

constexpr uint32_t kBiosSegmentsStart = 0xE0000;
// Real-mode segment of the string pointers: shifted left by 4 it gives 0xF0000, so a string at
// 0xF8100 has offset 0x8100.
constexpr uint16_t kStringSegment = 0xF000;
// BBS descriptions, past the recovery mailbox; below the mailbox GetLegacyRegion's area.
constexpr uint32_t kStringAreaStart = 0xF8100;
// Ties the mailbox layout used here to the one the boot code uses, so a change on one side alone
// does not compile. The last term keeps the strings clear of the mailbox, which ends at 0xF8000 +
// 0x85 = 0xF8085.
static_assert(kLegacyMailboxStart == QV_RECOVERY_MAILBOX_BASE && kLegacyMailboxSize == QV_RECOVERY_MAILBOX_SIZE &&
              kLegacyMailboxStart + kLegacyMailboxFlagOffset == QV_RECOVERY_MAILBOX_FLAG &&
              kLegacyMailboxStart + kLegacyMailboxLbaOffset == QV_RECOVERY_MAILBOX_LBA &&
              kLegacyMailboxStart + kLegacyMailboxSize <= kStringAreaStart);

// Half-open range: End is the first address past the area.
struct Area {
  uint32_t Start;
  uint32_t End;
};
// GetLegacyRegion's Region bits 0 and 1.
constexpr Area kAllocationAreas[] = {{0xE0000, 0xF0000}, {0xF0000, kLegacyMailboxStart}};

// The cast holds only while Protocol is the first member of the instance, so that both share one
// address. A null This gives a null owner, which callers test before using it.
LegacyBiosService *Owner(EFI_LEGACY_BIOS_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<LegacyBiosService::BiosInstance *>(This)->Self;
}
LegacyBiosService *Owner(EFI_LEGACY_REGION2_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<LegacyBiosService::RegionInstance *>(This)->Self;
}

// No real-mode BIOS runs here: every thunk fails the way a BIOS reports failure, with CF set.
BOOLEAN EFIAPI Int86Shim(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs) {
  // Regs may be null; the TRUE returned below then carries the failure alone.
  if (Regs != nullptr) Regs->E.EFlags |= EFI_IA32_EFLAGS_CF;
  BootLog("legacy-bios: Int86 0x" + std::to_string(BiosInt) + " refused (no real-mode BIOS)");
  return TRUE;
}

BOOLEAN EFIAPI FarCall86Shim(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET *Regs,
                             VOID *Stack, UINTN StackSize) {
  if (Regs != nullptr) Regs->E.EFlags |= EFI_IA32_EFLAGS_CF;
  BootLog("legacy-bios: FarCall86 refused (no real-mode BIOS)");
  return TRUE;
}

// The emulated machine runs no PCI option ROMs; a scenario may say which functions carry one.
EFI_STATUS EFIAPI CheckPciRomShim(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *RomSize,
                                  UINTN *Flags) {
  // The outputs are optional and are cleared only on success; after an error they keep the
  // caller's values.
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || PciHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = Self->CheckPciRom(PciHandle);
  if (EFI_ERROR(Status)) return Status;
  if (RomImage != nullptr) *RomImage = nullptr;
  if (RomSize != nullptr) *RomSize = 0;
  if (Flags != nullptr) *Flags = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallPciRomShim(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage, UINTN *Flags,
                                    UINT8 *DiskStart, UINT8 *DiskEnd, VOID **RomShadowAddress,
                                    UINT32 *ShadowedRomSize) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBootShim(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                 UINT32 LoadOptionsSize, VOID *LoadOptions) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || BootOption == nullptr) return EFI_INVALID_PARAMETER;
  return Self->LegacyBoot(*BootOption, LoadOptionsSize, LoadOptions);
}

EFI_STATUS EFIAPI UpdateKeyboardLedStatusShim(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds) {
  return Owner(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// Hands out the service's own arrays, not copies. What the caller writes into the BBS table is
// seen by BootEntry and BootGivenEntry, and the pointers go stale when the next Start rebuilds the
// tables.
EFI_STATUS EFIAPI GetBbsInfoShim(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                                 BBS_TABLE **BbsTable) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || HddCount == nullptr || HddInfo == nullptr || BbsCount == nullptr || BbsTable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HddCount = UINT16(Self->HddInfo().size());
  *HddInfo = Self->HddInfo().data();
  *BbsCount = UINT16(Self->BbsTable().size());
  *BbsTable = Self->BbsTable().data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShadowAllLegacyOpromsShim(EFI_LEGACY_BIOS_PROTOCOL *This) {
  // Calls the region's Lock directly rather than through LockShim, so neither the configured
  // LockStatus nor a boot event applies to this call. The range runs up to, but not including,
  // 0xE0000.
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  // Nothing to shadow; what a CSM does last, write-protecting the option-ROM area, still happens.
  return Self->Region()->Lock(LEGACY_REGION_START, kBiosSegmentsStart - LEGACY_REGION_START, nullptr);
}

// Gives out the same live BBS table as GetBbsInfoShim, so priorities can still be changed through
// either pointer.
EFI_STATUS EFIAPI PrepareToBootEfiShim(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || BbsCount == nullptr || BbsTable == nullptr) return EFI_INVALID_PARAMETER;
  *BbsCount = UINT16(Self->BbsTable().size());
  *BbsTable = Self->BbsTable().data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLegacyRegionShim(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region,
                                      UINTN Alignment, VOID **LegacyMemoryAddress) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || LegacyMemoryAddress == nullptr) return EFI_INVALID_PARAMETER;
  return Self->GetLegacyRegion(LegacyMemorySize, Region, Alignment, *LegacyMemoryAddress);
}

EFI_STATUS EFIAPI CopyLegacyRegionShim(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                       VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || LegacyMemoryAddress == nullptr || LegacyMemorySourceAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Self->CopyLegacyRegion(LegacyMemorySize, LegacyMemoryAddress, LegacyMemorySourceAddress);
}

EFI_STATUS EFIAPI BootUnconventionalDeviceShim(EFI_LEGACY_BIOS_PROTOCOL *This, UDC_ATTRIBUTES Attributes,
                                               UINTN BbsEntry, VOID *BeerData, VOID *ServiceAreaData) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DecodeShim(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity,
                             BOOLEAN *On) {
  LegacyBiosService *Self = Owner(This);
  // On is an input here: its value selects the decode state and is not written back.
  if (Self == nullptr || On == nullptr) return EFI_INVALID_PARAMETER;
  return Self->Region()->Decode(Start, Length, *On != FALSE, Granularity);
}

// UnLock and Lock calls are boot events, so a scenario sees that every UnLock was followed by a Lock.
EFI_STATUS RecordRegionCall(const char *Name, UINT32 Start, UINT32 Length, EFI_STATUS Status) {
  // Large enough for full-width values: 8 digits each for start and length, 16 for the status and
  // 28 characters of text make 60, plus the terminator.
  char Detail[80];
  std::snprintf(Detail, sizeof Detail, "start 0x%05X length 0x%X status 0x%llX", Start, Length,
                static_cast<unsigned long long>(Status));
  RecordBootEvent(Name, Detail);
  return Status;
}

EFI_STATUS EFIAPI LockShim(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  // A configured error takes the place of the region call, so no granule changes, yet the attempt
  // is still recorded with that error as its status. A null This returns earlier and records
  // nothing.
  const EFI_STATUS Refused = Self->RegionSwitches().LockStatus;
  const EFI_STATUS Status = EFI_ERROR(Refused) ? Refused : Self->Region()->Lock(Start, Length, Granularity);
  return RecordRegionCall("LegacyRegionLock", Start, Length, Status);
}

EFI_STATUS EFIAPI BootLockShim(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  // Forwards straight to the region: the switches for Lock and UnLock do not affect it and no
  // event is recorded.
  return Self->Region()->BootLock(Start, Length, Granularity);
}

EFI_STATUS EFIAPI UnlockShim(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  // Same order as in LockShim: the configured refusal is looked at first, and the event carries
  // whichever status results.
  const EFI_STATUS Refused = Self->RegionSwitches().UnlockStatus;
  const EFI_STATUS Status = EFI_ERROR(Refused) ? Refused : Self->Region()->Unlock(Start, Length, Granularity);
  return RecordRegionCall("LegacyRegionUnlock", Start, Length, Status);
}

EFI_STATUS EFIAPI GetInfoShim(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 *DescriptorCount,
                              EFI_LEGACY_REGION_DESCRIPTOR **Descriptor) {
  LegacyBiosService *Self = Owner(This);
  if (Self == nullptr || DescriptorCount == nullptr || Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  // The list is kept in the service so that the returned pointer outlives this call; the next
  // GetInfo replaces it.
  Self->Descriptors = Self->Region()->Descriptors();
  *DescriptorCount = UINT32(Self->Descriptors.size());
  *Descriptor = Self->Descriptors.data();
  return EFI_SUCCESS;
}

// Digits is a minimum width, padded with zeros: Hex(5, 2) gives "0x05", while a larger value takes
// the digits it needs.
std::string Hex(unsigned Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%0*X", Digits, Value);
  return Text;
}

} // namespace

// Writes one line of space-separated words that ParseLegacyBootDetail reads back, for example
// "index 3 status 0x0 priorities 1 65535 mailbox 00FF". Index and priorities are decimal, status
// and mailbox hexadecimal. A change of word or order must be made in both functions.
std::string LegacyBootDetail(const LegacyBootRecord &Record) {
  char Status[24];
  std::snprintf(Status, sizeof(Status), "0x%llX", static_cast<unsigned long long>(Record.Status));
  std::string Text = "index " + std::to_string(Record.Index) + " status " + Status + " priorities";
  for (uint16_t Priority : Record.Priorities)
    Text += " " + std::to_string(Priority);
  // An empty mailbox leaves out the word as well, since the parser requires at least one byte
  // after "mailbox".
  if (Record.Mailbox.empty()) return Text;
  // Each byte becomes exactly two digits with the "0x" cut off, so the parser can split the run
  // without separators.
  Text += " mailbox ";
  for (uint8_t Byte : Record.Mailbox)
    Text += Hex(Byte, 2).substr(2);
  return Text;
}

// Inverse of LegacyBootDetail. The three keywords are compared, so the detail of a LegacyBoot
// event in the other wording, which starts with "BBS entry", yields nullopt.
std::optional<LegacyBootRecord> ParseLegacyBootDetail(const std::string &Detail) {
  std::istringstream In(Detail);
  std::string IndexWord, StatusWord, Status, PrioritiesWord;
  LegacyBootRecord Record;
  if (!(In >> IndexWord >> Record.Index >> StatusWord >> Status >> PrioritiesWord) || IndexWord != "index" ||
      StatusWord != "status" || PrioritiesWord != "priorities")
    return std::nullopt;
  Record.Status = EFI_STATUS(std::stoull(Status, nullptr, 16));
  // The loop ends when no number can be read, either at the end of the text or at the word
  // "mailbox", whose first letter cannot start a number and so stays in the stream.
  for (uint16_t Priority; In >> Priority;)
    Record.Priorities.push_back(Priority);
  // End of text means the detail has no mailbox part, and the record is returned with Mailbox
  // empty.
  if (In.eof()) return Record;
  // The failed number read left the stream in its fail state, in which every further read would
  // fail too.
  In.clear();
  std::string MailboxWord, Bytes;
  if (!(In >> MailboxWord >> Bytes) || MailboxWord != "mailbox" || Bytes.size() % 2 != 0) return std::nullopt;
  for (size_t At = 0; At < Bytes.size(); At += 2) {
    const std::string Byte = Bytes.substr(At, 2);
    // Checked before the conversion because stoul throws on text without digits and accepts a sign
    // or a leading blank, neither of which belongs in a byte.
    if (Byte.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return std::nullopt;
    Record.Mailbox.push_back(uint8_t(std::stoul(Byte, nullptr, 16)));
  }
  return Record;
}

// A mailbox too short to hold the flag, the empty one included, reads as 0.
uint8_t MailboxFlag(const std::vector<uint8_t> &Mailbox) {
  return Mailbox.size() > kLegacyMailboxFlagOffset ? Mailbox[kLegacyMailboxFlagOffset] : 0;
}

// The field takes bytes 0x7B to 0x7E, so anything shorter than 0x7F bytes gives 0.
uint32_t MailboxLba(const std::vector<uint8_t> &Mailbox) {
  if (Mailbox.size() < kLegacyMailboxLbaOffset + 4) return 0;
  uint32_t Lba = 0;
  // Assembled byte by byte because the field is unaligned: 78 56 34 12 gives 0x12345678. The
  // widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
  for (uint32_t I = 0; I < 4; ++I)
    Lba |= uint32_t(Mailbox[kLegacyMailboxLbaOffset + I]) << (8 * I);
  return Lba;
}

// Only stores the configuration. The region does not exist until the first Start, so Region() is
// null before it.
LegacyBiosService::LegacyBiosService(LegacyBiosConfig Config) : mConfig(std::move(Config)) {}

// Strings go where a BIOS keeps them, in the 0xF0000 segment; a string that does not fit is absent.
void LegacyBiosService::BuildGivenTable() {
  // The table reaches up to the highest index given: entries 0 and 4 make five rows, and rows 1 to
  // 3 keep the ignore priority set below.
  size_t Count = 0;
  for (const LegacyBbsEntry &Given : mConfig.Entries)
    Count = std::max<size_t>(Count, size_t(Given.Index) + 1);
  mBbs.assign(Count, BBS_TABLE{});
  for (BBS_TABLE &E : mBbs)
    E.BootPriority = BBS_IGNORE_ENTRY;
  uint32_t Next = kStringAreaStart;
  // The string's offset in the string segment; 0 (with segment 0) when it has none.
  auto Place = [&](const std::string &Text) -> uint16_t {
    // Counts the terminator, which Description relies on to find the end of the text.
    const size_t Size = Text.size() + 1;
    // Next stays put when a string does not fit, so a later, shorter one may still find room.
    if (Text.empty() || Next + Size > LEGACY_REGION_END) return 0;
    std::memcpy(mRegion->Host(Next), Text.c_str(), Size);
    // The first string gets 0x8100 and later ones more, so 0 is never a real offset and can stand
    // for "no string".
    const uint16_t Offset = uint16_t(Next - (uint32_t(kStringSegment) << 4));
    Next += uint32_t(Size);
    return Offset;
  };
  for (const LegacyBbsEntry &Given : mConfig.Entries) {
    // If two given entries share an index, the later one overwrites the fields of the earlier.
    BBS_TABLE &E = mBbs[Given.Index];
    E.BootPriority = Given.BootPriority;
    E.Bus = Given.Bus;
    E.Device = Given.Device;
    E.Function = Given.Function;
    E.Class = Given.Class;
    E.SubClass = Given.SubClass;
    E.DeviceType = Given.DeviceType;
    // Boot 1 takes the first value. With three values, boot 5 takes min(5, 3) - 1 = 2, the last
    // one. Without any, the fixed StatusFlags apply on every boot.
    const std::vector<uint16_t> &Flags = Given.StatusFlagsPerBoot;
    E.StatusFlags =
        Flags.empty() ? Given.StatusFlags : Flags[std::min<size_t>(std::max<uint32_t>(mBoots, 1), Flags.size()) - 1];
    E.IBV1 = Given.Ibv1;
    E.IBV2 = Given.Ibv2;
    // The table is packed: its fields are written by value.
    const uint16_t Description = Place(Given.Description);
    E.DescStringOffset = Description;
    E.DescStringSegment = Description != 0 ? kStringSegment : 0;
    // The description has to be placed first, because the manufacturer may reuse its offset. If
    // the description found no room, the shared manufacturer pointer is 0:0 as well.
    const uint16_t Manufacturer = Given.ManufacturerIsDescription ? Description : Place(Given.Manufacturer);
    E.MfgStringOffset = Manufacturer;
    E.MfgStringSegment = Manufacturer != 0 ? kStringSegment : 0;
  }
}

// Given entries replace the device list completely. Needs a fresh mRegion and the current mBoots,
// both set by Start beforehand.
void LegacyBiosService::BuildTables() {
  // Cleared up front because the given-table path may skip BuildHddInfo, and controllers from an
  // earlier boot would otherwise remain.
  mHdd.clear();
  if (!mConfig.Entries.empty()) {
    BuildGivenTable();
    if (mConfig.GivenHddInfo) BuildHddInfo();
    return;
  }
  mBbs.assign(mConfig.Devices.size(), BBS_TABLE{});
  uint32_t Next = kStringAreaStart;
  for (size_t I = 0; I < mConfig.Devices.size(); ++I) {
    const LegacyBbsDevice &D = mConfig.Devices[I];
    BBS_TABLE &E = mBbs[I];
    E.BootPriority = D.BootPriority;
    E.Bus = D.Bus;
    E.Device = D.Device;
    E.Function = D.Function;
    E.Class = D.Class;
    E.SubClass = D.SubClass;
    E.DeviceType = D.DeviceType;
    E.StatusFlags = D.StatusFlags;
    E.BootHandlerSegment = D.BootHandlerSegment;
    E.BootHandlerOffset = D.BootHandlerOffset;
    // An empty description still takes one byte and gets a pointer to an empty string here, while
    // BuildGivenTable leaves that pointer 0:0.
    const size_t Size = D.Description.size() + 1;
    if (Next + Size > LEGACY_REGION_END) continue; // no room left: the entry has no description
    std::memcpy(mRegion->Host(Next), D.Description.c_str(), Size);
    // Set only once the text is in place: Description takes segment 0 to mean that the entry has
    // none.
    E.DescStringSegment = kStringSegment;
    E.DescStringOffset = uint16_t(Next - (uint32_t(kStringSegment) << 4));
    Next += uint32_t(Size);
  }
  BuildHddInfo();
}

void LegacyBiosService::BuildHddInfo() {
  mHdd.assign(mConfig.Hdd.size(), HDD_INFO{});
  for (size_t I = 0; I < mConfig.Hdd.size(); ++I) {
    const LegacyHddController &C = mConfig.Hdd[I];
    mHdd[I].Status = C.Status;
    mHdd[I].Bus = C.Bus;
    mHdd[I].Device = C.Device;
    mHdd[I].Function = C.Function;
    mHdd[I].CommandBaseAddress = C.CommandBase;
    mHdd[I].ControlBaseAddress = C.ControlBase;
    mHdd[I].BusMasterAddress = C.BusMasterBase;
    mHdd[I].HddIrq = C.Irq;
  }
}

void LegacyBiosService::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;
  // Counted before the tables are built, since they choose the status flags by boot number.
  ++mBoots;
  // Releases the old region before the new one is constructed; assigning make_unique directly
  // would have both alive for a moment. Region pointers handed out during the previous boot end
  // here.
  mRegion.reset();
  mRegion = std::make_unique<LegacyRegion>();
  // Strings are copied through host pointers, which take no account of locks or of the mailbox
  // write count.
  BuildTables();
  // Drivers read the BBS strings through lib/arch, which sees the region from here on.
  SetPlatformLowMemory(
      [](void *Context, uint32_t Address, uint8_t *Byte) {
        // The context is the raw region pointer, so this hook has to be registered again whenever
        // mRegion is replaced, as each Start does. An address outside the region reports false.
        const uint8_t *Host = static_cast<LegacyRegion *>(Context)->Host(Address);
        if (Host == nullptr) return false;
        *Byte = *Host;
        return true;
      },
      mRegion.get());
  mMailboxWrites = 0;
  SetPlatformLegacyWriter(
      [](void *Context, uint32_t Address, const uint8_t *Bytes, uint32_t Length) {
        // Platform writes take the checked path, unlike the service's own copies into the region.
        return static_cast<LegacyBiosService *>(Context)->WriteRegion(Address, Bytes, Length);
      },
      this);
  (void)mRegion->Lock(kBiosSegmentsStart, LEGACY_REGION_END - kBiosSegmentsStart, nullptr);
  // Both areas start out empty again, as the region behind them is new.
  for (size_t I = 0; I < 2; ++I)
    mNextFree[I] = kAllocationAreas[I].Start;

  // Filled by position, so the order of the shims must match the order of the protocol's members.
  mBios.Protocol = {Int86Shim,
                    FarCall86Shim,
                    CheckPciRomShim,
                    InstallPciRomShim,
                    LegacyBootShim,
                    UpdateKeyboardLedStatusShim,
                    GetBbsInfoShim,
                    ShadowAllLegacyOpromsShim,
                    PrepareToBootEfiShim,
                    GetLegacyRegionShim,
                    CopyLegacyRegionShim,
                    BootUnconventionalDeviceShim};
  mBios.Self = this;
  mRegion2.Protocol = {DecodeShim, LockShim, BootLockShim, UnlockShim, GetInfoShim};
  mRegion2.Self = this;
  // Null makes the first successful install create the handle; the later ones then add their
  // interface to that same handle. A failed install is logged and Start carries on.
  EFI_HANDLE Handle = nullptr;
  if (mConfig.InstallLegacyRegion2 && mSwitches.Present &&
      EFI_ERROR(mBootServices->InstallProtocolInterface(&Handle, &EFI_LEGACY_REGION2_PROTOCOL::Guid,
                                                        EFI_NATIVE_INTERFACE, &mRegion2.Protocol))) {
    BootLog("legacy-bios: Legacy Region 2 could not be installed");
  }
  if (mConfig.InstallLegacyBios &&
      EFI_ERROR(mBootServices->InstallProtocolInterface(&Handle, &EFI_LEGACY_BIOS_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                                        &mBios.Protocol))) {
    BootLog("legacy-bios: Legacy BIOS could not be installed");
  }
  // A machine described by a given table says it offers legacy boot.
  if (!mConfig.Entries.empty() && EFI_ERROR(mBootServices->InstallProtocolInterface(
                                      &Handle, &gQvLegacySupportGuid, EFI_NATIVE_INTERFACE, &mSupportMarker))) {
    BootLog("legacy-bios: the legacy-support protocol could not be installed");
  }
}

// The hooks hold pointers to the region and to this service, so they are withdrawn here. mRegion
// and the tables stay, and Mailbox and Description still answer after the boot. The null
// mBootServices makes CheckPciRom report unsupported.
void LegacyBiosService::Stop() {
  mBootServices = nullptr;
  SetPlatformLowMemory(nullptr, nullptr);
  SetPlatformLegacyWriter(nullptr, nullptr);
}

// Firmware writes shadow RAM only inside a window it unlocked; a write anywhere else is a fault the
// boot's events keep, and nothing of it is written.
bool LegacyBiosService::WriteRegion(uint32_t Address, const uint8_t *Bytes, uint32_t Length) {
  // An empty write succeeds whatever its address, without an event.
  if (Length == 0) return true;
  // Every byte is checked before any is copied, so a write that runs from an unlocked granule into
  // a locked one leaves both unchanged.
  for (uint32_t Offset = 0; Offset < Length; ++Offset) {
    if (mRegion->Host(Address + Offset) != nullptr && mRegion->State(Address + Offset).WriteEnabled) continue;
    char Detail[96];
    std::snprintf(Detail, sizeof Detail, "write of %u bytes at 0x%05X outside an unlocked window", Length, Address);
    RecordBootEvent("LegacyRegionFault", Detail);
    BootLog(std::string("legacy-region: fault: ") + Detail);
    return false;
  }
  std::memcpy(mRegion->Host(Address), Bytes, Length);
  // Counts a write that overlaps the mailbox even partly: 4 bytes at 0xF7FFE end at 0xF8002 and
  // count, while a write starting at 0xF8085 does not. The sum is 64 bits wide so that it cannot
  // wrap.
  const uint64_t End = uint64_t(Address) + Length;
  if (Address < kLegacyMailboxStart + kLegacyMailboxSize && End > kLegacyMailboxStart) ++mMailboxWrites;
  return true;
}

std::vector<uint8_t> LegacyBiosService::Mailbox() const {
  // Empty before the first Start. Otherwise the result is a copy, which later writes do not
  // change.
  if (mRegion == nullptr || mRegion->Host(kLegacyMailboxStart) == nullptr) return {};
  const uint8_t *Window = mRegion->Host(kLegacyMailboxStart);
  return std::vector<uint8_t>(Window, Window + kLegacyMailboxSize);
}

std::string LegacyBiosService::Description(size_t Index) const {
  if (Index >= mBbs.size() || mBbs[Index].DescStringSegment == 0) return "";
  // Follows the segment and offset in the table, as real-mode code would, so a pointer changed by
  // a client is followed too.
  const uint8_t *Text = mRegion->Host(mBbs[Index].DescStringSegment, mBbs[Index].DescStringOffset);
  return Text == nullptr ? "" : reinterpret_cast<const char *>(Text);
}

// Picks the enabled entry of the type with the lowest priority number: priorities 2, 0, 1 choose
// the second. The comparison is strict, so on a tie the lower index wins.
std::optional<size_t> LegacyBiosService::BootEntry(uint16_t DeviceType) const {
  std::optional<size_t> Best;
  for (size_t I = 0; I < mBbs.size(); ++I) {
    const BBS_TABLE &E = mBbs[I];
    // Values from BBS_DO_NOT_BOOT_FROM up are markers, not ranks. The default
    // BBS_UNPRIORITIZED_ENTRY is one of them, so an entry cannot boot until a boot manager has
    // given it a priority.
    if (E.DeviceType != DeviceType || E.BootPriority >= BBS_DO_NOT_BOOT_FROM) continue;
    if ((E.StatusFlags & BBS_STATUS_ENABLED) == 0) continue;
    if (!Best || E.BootPriority < mBbs[*Best].BootPriority) Best = I;
  }
  return Best;
}

void LegacyBiosService::SignalLegacyBoot() {
  EFI_EVENT Event = nullptr;
  // The event exists only to signal its group; its own notify does nothing.
  if (EFI_ERROR(mBootServices->CreateEventEx(
          EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID *) EFIAPI {}, nullptr, &gEfiEventLegacyBootGuid,
          &Event))) {
    // Without the event the group goes unnotified, but the caller still ends the boot.
    return;
  }
  (void)mBootServices->SignalEvent(Event);
  (void)mBootServices->CloseEvent(Event);
}

// Boots by the index in the load options and does not look at the device type. Returns only when
// this boot's configured result is an error.
EFI_STATUS LegacyBiosService::BootGivenEntry(UINT32 LoadOptionsSize, const VOID *LoadOptions) {
  EFI_STATUS Status = EFI_SUCCESS;
  // Plain copies of what is needed after the record has been destroyed.
  uint16_t Index = 0xFFFF;
  {
    // Scoped: EndCurrentBoot below unwinds past this frame, so nothing that owns memory may be alive then.
    LegacyBootRecord Record;
    // The first two bytes are the index, low byte first: 03 00 means entry 3. Shorter or absent
    // options leave it at 0xFFFF.
    if (LoadOptions != nullptr && LoadOptionsSize >= 2) {
      const auto *Bytes = static_cast<const uint8_t *>(LoadOptions);
      Record.Index = uint16_t(Bytes[0] | Bytes[1] << 8);
    }
    // Read from the live table, so the record shows the order the boot manager left, with one
    // priority per row including the unused ones.
    for (const BBS_TABLE &E : mBbs)
      Record.Priorities.push_back(uint16_t(E.BootPriority));
    Record.Mailbox = Mailbox();
    const std::vector<EFI_STATUS> &Results = mConfig.BootResults;
    // Chosen by boot number with the last result repeating: with two results, boot 3 takes the
    // second.
    Record.Status = Results.empty() ? EFI_SUCCESS : Results[std::min<size_t>(mBoots, Results.size()) - 1];
    // Recorded before the status is examined, so refused attempts leave an event as well.
    RecordBootEvent("LegacyBoot", LegacyBootDetail(Record));
    Status = Record.Status;
    Index = Record.Index;
  }
  // On an error the caller gets control back and may try another entry; the legacy-boot group is
  // not signalled.
  if (EFI_ERROR(Status)) return Status;
  SignalLegacyBoot();
  BootEnd End;
  End.Kind = BootEndKind::Returned;
  End.Status = EFI_SUCCESS;
  End.Detail = "legacy boot of BBS entry " + std::to_string(Index);
  EndCurrentBoot(End);
}

EFI_STATUS LegacyBiosService::LegacyBoot(const BBS_BBS_DEVICE_PATH &BootOption, UINT32 LoadOptionsSize,
                                         const VOID *LoadOptions) {
  // The node's type and length are confirmed before its fields are read, for given tables too.
  if (BootOption.Header.Type != BBS_DEVICE_PATH || BootOption.Header.SubType != BBS_BBS_DP ||
      DevicePathNodeLength(&BootOption.Header) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!mConfig.Entries.empty()) return BootGivenEntry(LoadOptionsSize, LoadOptions);
  // Entry stays alive across EndCurrentBoot, which is fine for an optional holding a plain number
  // that owns no memory.
  const std::optional<size_t> Entry = BootEntry(BootOption.DeviceType);
  if (!Entry) {
    BootLog("legacy-bios: LegacyBoot found no bootable BBS entry of type " + Hex(BootOption.DeviceType, 2));
    return EFI_DEVICE_ERROR;
  }
  {
    // Scoped: EndCurrentBoot below unwinds past this frame, and only its BootEnd is taken care of.
    const std::string Option(BootOption.String, strnlen(BootOption.String, DevicePathNodeLength(&BootOption.Header) -
                                                                               sizeof(BBS_BBS_DEVICE_PATH)));
    RecordBootEvent("LegacyBoot", "BBS entry " + std::to_string(*Entry) + " type " + Hex(mBbs[*Entry].DeviceType, 2) +
                                      " \"" + Description(*Entry) + "\", option \"" + Option + "\", " +
                                      std::to_string(LoadOptionsSize) + " bytes of load options");
  }
  SignalLegacyBoot();
  BootEnd End;
  End.Kind = BootEndKind::Returned;
  End.Status = EFI_SUCCESS;
  End.Detail = "legacy boot of " + Description(*Entry);
  EndCurrentBoot(End);
}

EFI_STATUS LegacyBiosService::CheckPciRom(EFI_HANDLE PciHandle) {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  // mBootServices is tested first because it is null before Start and after Stop. With no
  // functions configured, the handle is not even queried.
  if (mBootServices == nullptr || mConfig.PciRoms.empty() ||
      EFI_ERROR(
          mBootServices->HandleProtocol(PciHandle, &EFI_PCI_IO_PROTOCOL::Guid, reinterpret_cast<VOID **>(&PciIo))) ||
      PciIo->GetLocation == nullptr)
    return EFI_UNSUPPORTED;
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) return EFI_UNSUPPORTED;
  for (const LegacyBiosConfig::PciFunction &Rom : mConfig.PciRoms) {
    // Matching uses bus, device and function; the segment is fetched only because GetLocation
    // returns it with them.
    if (Rom.Bus != Bus || Rom.Device != Device || Rom.Function != Function) continue;
    RecordBootEvent("CheckPciRom", std::to_string(Bus) + ":" + std::to_string(Device) + "." + std::to_string(Function));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// Hands out memory by moving mNextFree upwards. Nothing is given back until the next Start resets
// both areas.
EFI_STATUS LegacyBiosService::GetLegacyRegion(UINTN Size, UINTN Region, UINTN Alignment, VOID *&Address) {
  if (Size == 0) return EFI_INVALID_PARAMETER;
  // The lowest set bit of Alignment is the alignment.
  const uint32_t Align = Alignment == 0 ? 1 : uint32_t(Alignment & (~Alignment + 1));
  // Bit 0 is tried before bit 1, so Region 3 uses the 0xF0000 area only when the first has no
  // room. With neither bit set, the result is EFI_OUT_OF_RESOURCES.
  for (size_t I = 0; I < 2; ++I) {
    if ((Region & (UINTN(1) << I)) == 0) continue;
    // Rounds up to the alignment: a next free address of 0xE0010 with alignment 0x100 gives
    // 0xE0100.
    const uint32_t Start = (mNextFree[I] + Align - 1) & ~(Align - 1);
    // Compares Size with the room left instead of adding it to Start, so a huge Size cannot wrap
    // around and appear to fit. The first test keeps the subtraction from going below zero.
    if (Start > kAllocationAreas[I].End || Size > kAllocationAreas[I].End - Start) continue;
    mNextFree[I] = Start + uint32_t(Size);
    // The caller receives a host pointer into the region, which CopyLegacyRegion translates back
    // to an address.
    Address = mRegion->Host(Start);
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS LegacyBiosService::CopyLegacyRegion(UINTN Size, VOID *Destination, const VOID *Source) {
  // Address 0 is taken to mean that Destination lies outside the region. The size is then checked
  // against the room up to the region's end, so the whole copy stays inside.
  const uint32_t Start = mRegion->Address(Destination);
  if (Start == 0 || Size > LEGACY_REGION_END - Start) return EFI_ACCESS_DENIED;
  // A CSM unlocks the shadow RAM around the copy: the write protection is not in the way.
  std::memmove(Destination, Source, Size);
  return EFI_SUCCESS;
}

} // namespace qv::host
