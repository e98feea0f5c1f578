// What a launch does about the disk and the memory map it boots into: the encrypted-volume boot
// value around an image on an encrypted internal disk (with the USB connect on the fast path), the
// sector tests that recognise such a disk, and the memory-type bins kept for the next boot.
#include <gtest/gtest.h>

#include <cstring>

#include "BootlibLaunchFixture.h"
#include "FastBoot.h"
#include "bootlib/MemoryTypeInformation.h"
#include "uefi/Hob.h"

namespace qv::host::test {
namespace {

// Checks sector parsing and bin arithmetic on plain buffers, then the same rules through whole
// launches with BootLoadOption. EncryptedSector and Mbr build the disk contents for both kinds of
// test. A launch test first arranges sectors, PCDs, CMOS or HOBs, then launches, then reads the
// outcome from the fixture's Log, EncryptedValue or the variable store. Where a table calls Fresh
// for each case, the arrangement has to come after it, because Fresh empties the disk, the PCDs
// and the store.
constexpr EFI_GUID kFactoryGuid = {0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};

// The first sector of an encrypted volume, with the fields the test reads set as it expects them.
Bytes EncryptedSector(size_t Size = 512) {
  // Size must be at least 25, since byte 24 is written without a check; the shortest block used
  // here is 35.
  Bytes Sector(Size, 0);
  Sector[0] = 0xEB;
  Sector[1] = 0x58;
  Sector[2] = 0x90;
  std::memcpy(&Sector[3], "-FVE-FS-", 8);
  Sector[11] = 0x00; // bytes per sector 512
  Sector[12] = 0x02;
  Sector[13] = 0x08;
  Sector[21] = 0xF8; // media descriptor: outside the fields that must be zero
  Sector[24] = 0x3F;
  // A shorter block has no room for the 55 AA ending. The 36-byte case still has to match, so that
  // ending is not part of the recognition.
  if (Size >= 512) {
    Sector[510] = 0x55;
    Sector[511] = 0xAA;
  }
  return Sector;
}

// An MBR whose entries start at the LBAs given (0 leaves an entry empty).
Bytes Mbr(std::initializer_list<UINT32> Starts) {
  Bytes Sector(512, 0);
  // The table begins at byte 446 and holds four 16-byte entries, ending at 510 where the signature
  // starts. Pass at most four starts: a fifth would write its type at 514, past the sector.
  size_t Entry = 0x1BE;
  for (UINT32 Start : Starts) {
    // The type byte of an entry; zero marks it unused.
    Sector[Entry + 4] = Start != 0 ? 0x07 : 0;
    // The start is stored low byte first at offset 8 of the entry: 0x12345678 becomes 78 56 34 12.
    for (int Shift = 0; Shift < 32; Shift += 8)
      Sector[Entry + 8 + Shift / 8] = uint8_t(Start >> Shift);
    Entry += 16;
  }
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  return Sector;
}

TEST(BootlibEncryptedVolumeSector, OnlyTheVolumeSignatureWithItsZeroFieldsMatches) {
  // Each case writes one byte into a sector that otherwise matches, so the verdict hangs on that
  // byte or on the block size. "As written" puts back the 0xEB already there. The cases at 23 and
  // 35 set the high byte of a wider field, which a test of the low byte alone would miss. The last
  // tested field is the dword at 32, ending at byte 35, hence the minimum of 36 bytes.
  struct Case {
    const char *Name;
    size_t At;
    uint8_t Value;
    size_t Size;
    bool Match;
  } Cases[] = {
      {"as written", 0, 0xEB, 512, true},
      {"other signature", 4, 'N', 512, false},
      {"byte 14 set", 14, 1, 512, false},
      {"byte 20 set", 20, 1, 512, false},
      {"byte 21 is not tested", 21, 0xFF, 512, true},
      {"word at 22 set (high byte)", 23, 1, 512, false},
      {"dword at 32 set (high byte)", 35, 1, 512, false},
      {"byte 36 is not tested", 36, 1, 512, true},
      {"block of 36 bytes holds every field", 0, 0xEB, 36, true},
      {"block of 35 bytes is too short", 0, 0xEB, 35, false},
  };
  for (const Case &Each : Cases) {
    Bytes Sector = EncryptedSector(Each.Size);
    // At must lie below Size, as the write is not checked.
    Sector[Each.At] = Each.Value;
    // Exactly the block: a read past it is caught by the sanitizer.
    std::vector<uint8_t> Block(Sector.begin(), Sector.begin() + Each.Size);
    EXPECT_EQ(IsEncryptedVolumeSector(Block.data(), Block.size()) == TRUE, Each.Match) << Each.Name;
  }
  // A null block is refused even when the size given would be enough.
  EXPECT_FALSE(IsEncryptedVolumeSector(nullptr, 512));
}

TEST(BootlibEncryptedVolumeSector, PartitionStartsComeFromTheFourMbrEntries) {
  // The empty third entry must come back as 0 in its own place, not be skipped, and the largest
  // start must survive without being cut or sign-extended.
  Bytes Sector = Mbr({63, 0x12345678, 0, 0xFFFFFFFF});
  UINT32 Starts[4] = {};
  ASSERT_TRUE(ReadMbrPartitionStarts(Sector.data(), Sector.size(), Starts));
  EXPECT_EQ(std::vector<UINT32>(Starts, Starts + 4), (std::vector<UINT32>{63, 0x12345678, 0, 0xFFFFFFFF}));
  // One byte short of a full sector, so the signature's last byte is missing.
  std::vector<uint8_t> Short(Sector.begin(), Sector.begin() + 511);
  EXPECT_FALSE(ReadMbrPartitionStarts(Short.data(), Short.size(), Starts));
}

// Adds to the launch fixture the two settings by which the platform asks for the boot value; a
// test that does not call AskForBootValue launches without that request.
class BootlibLaunchDisk : public LaunchFixture {
public:
  // The platform asks for the value: factory byte 19 and PCD 0x13B.
  void AskForBootValue(uint8_t Byte19 = 1, size_t FlagsSize = 20) {
    // Byte 19 needs a variable of at least 20 bytes. With 19 bytes the index falls outside, which
    // is how a test gets flags too short to hold the request.
    Bytes Flags(FlagsSize, 0);
    if (FlagsSize > 19) Flags[19] = Byte19;
    SetVariable(u"FactoryConfigFlags", kFactoryGuid, Flags);
    // A case that wants this PCD FALSE has to change it after this call.
    Pcds[0x13B] = TRUE;
  }
  // The prefix catches both the get and the set entries, so an empty result means the value was
  // neither read nor written.
  std::vector<std::string> EncryptedCalls() const { return Logged("encrypted"); }
};

TEST_F(BootlibLaunchDisk, TheBootValueIsTwoWhileAnImageOnAnEncryptedInternalDiskRuns) {
  // The partition table in sector 0 leads to sector 63, and the volume signature is found there.
  Sectors[0] = Mbr({63});
  Sectors[63] = EncryptedSector();
  AskForBootValue();
  BootLoadOption(DiskRecord());
  // The old value has to be read before 2 is written, or there would be nothing to restore. The
  // restore comes after the image returns and before the watchdog is switched off.
  const std::vector<std::string> Want = {
      "encrypted get", "encrypted set 2", "watchdog 300", "code 0x00000001 0x03058001",
      "start",         "encrypted set 7", "watchdog 0",   "post-boot hook"};
  // Cuts away what the launch logged before the value was read. If the get never happened, the
  // range is empty and the comparison fails.
  auto From = std::find(Log.begin(), Log.end(), "encrypted get");
  EXPECT_EQ(std::vector<std::string>(From, Log.end()), Want);
  // 7 is the fixture's starting value, so this shows a restore of what was read rather than a
  // reset to zero.
  EXPECT_EQ(EncryptedValue, 7u);
}

TEST_F(BootlibLaunchDisk, OnlyAnEncryptedInternalDiskThatThePlatformFlagsChangesTheValue) {
  // Each Arrange changes one thing on a setup that would otherwise lead to the calls, so a case
  // with Calls false shows that this one condition is enough to stop them.
  struct Case {
    const char *Name;
    std::function<void(BootlibLaunchDisk &)> Arrange;
    bool Calls;
  } Cases[] = {
      {"encrypted partition", [](BootlibLaunchDisk &) {}, true},
      {"volume on the whole disk",
       [](BootlibLaunchDisk &F) {
         // Sector 63 is removed so that sector 0 is the one place left to find the signature.
         F.Sectors.erase(63);
         F.Sectors[0] = EncryptedSector();
       },
       true},
      {"a later entry's partition",
       [](BootlibLaunchDisk &F) {
         // Sector 63 now reads as zeros, so the search has to go on past the first entry to reach
         // 900.
         F.Sectors[0] = Mbr({63, 900});
         F.Sectors.erase(63);
         F.Sectors[900] = EncryptedSector();
       },
       true},
      {"medium changed once", [](BootlibLaunchDisk &F) { F.ChangeMediaOnce = true; }, true},
      {"removable twin",
       [](BootlibLaunchDisk &F) {
         // The knob alone does not reach the Block I/O media; UpdateMedia copies it there.
         F.Removable = true;
         F.UpdateMedia();
       },
       false},
      {"factory byte 19 is 0", [](BootlibLaunchDisk &F) { F.AskForBootValue(0); }, false},
      {"factory flags of 19 bytes", [](BootlibLaunchDisk &F) { F.AskForBootValue(1, 19); }, false},
      {"PCD 0x13B FALSE", [](BootlibLaunchDisk &F) { F.Pcds[0x13B] = FALSE; }, false},
      {"plain partition",
       [](BootlibLaunchDisk &F) {
         F.Sectors[63] = EncryptedSector();
         // Spoils the first signature character and leaves the rest of the volume sector valid.
         F.Sectors[63][3] = 'N';
       },
       false},
      {"partition past the last block",
       [](BootlibLaunchDisk &F) {
         // Block 5000 lies past the disk's last block, 2047, so the entry must be dropped without
         // a read.
         F.Sectors[0] = Mbr({5000});
         F.Sectors.erase(63);
       },
       false},
  };
  for (const Case &Each : Cases) {
    // Comes before the arrangement because it clears Sectors, Pcds and the variable store.
    Fresh();
    Sectors[0] = Mbr({63});
    Sectors[63] = EncryptedSector();
    AskForBootValue();
    Each.Arrange(*this);
    QV_LOAD_OPTION *Option = DiskRecord();
    BootLoadOption(Option);
    // The disk check must not affect the launch: the image succeeds whether or not the value was
    // changed.
    EXPECT_EQ(Option->Status, EFI_SUCCESS) << Each.Name;
    EXPECT_EQ(EncryptedCalls().empty(), !Each.Calls) << Each.Name;
    EXPECT_EQ(EncryptedValue, 7u) << Each.Name << ": the value is back as it was";
    // The fake disk records an LBA before it checks the range, so a read past the end shows up
    // here even though it was refused.
    for (UINT64 Lba : SectorsRead)
      EXPECT_LE(Lba, Media.LastBlock) << Each.Name;
  }
}

TEST_F(BootlibLaunchDisk, ALegacyOptionIsJudgedByTheDeviceAfterItsBbsNode) {
  Sectors[0] = Mbr({63});
  Sectors[63] = EncryptedSector();
  AskForBootValue();
  // The hook stands in for the image start. It captures nothing and logs through gLaunch, and it
  // returns an error to show that the value is restored after a failed boot too.
  SetLegacyBootHook([](QV_LOAD_OPTION *) -> EFI_STATUS {
    gLaunch->Log.push_back("legacy boot");
    return EFI_DEVICE_ERROR;
  });
  // The BBS node comes first and the SATA path after it, so the disk can be recognised only by
  // looking past that first node.
  QV_LOAD_OPTION *Option = Record("BBS(HD,\"Disk\",0x0)/" + std::string(kDiskPath), {0, 0});
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Logged("encrypted"), (std::vector<std::string>{"encrypted get", "encrypted set 2", "encrypted set 7"}));
  auto Boot = std::find(Log.begin(), Log.end(), "legacy boot");
  auto Restore = std::find(Log.begin(), Log.end(), "encrypted set 7");
  // If the hook never ran, Boot is the end of the log and this comparison fails as well.
  EXPECT_LT(Boot, Restore);
}

// A USB host controller and a SATA controller, as PCI functions.
struct FAKE_PCI {
  // Must stay the first member: ReadPciConfig casts the protocol pointer back to the whole
  // FAKE_PCI.
  EFI_PCI_IO_PROTOCOL Io{};
  // In configuration space order: programming interface, subclass, base class. 30 03 0C is thus a
  // USB controller (class 0C, subclass 03) and 01 06 01 a SATA one.
  UINT8 ClassCode[3];
};

EFI_STATUS EFIAPI ReadPciConfig(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 Offset, UINTN Count,
                                VOID *Buffer) {
  const auto *Pci = reinterpret_cast<const FAKE_PCI *>(This);
  // Count is taken as a number of bytes whatever the width. Bytes outside 9 to 11 read as zero, so
  // a read of four from offset 8 gives one zero and then the class code.
  std::memset(Buffer, 0, Count);
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Offset + Index >= 9 && Offset + Index < 12)
      static_cast<UINT8 *>(Buffer)[Index] = Pci->ClassCode[Offset + Index - 9];
  return EFI_SUCCESS;
}

TEST_F(BootlibLaunchDisk, OnTheFastPathTheUsbHostControllersAreConnectedOnce) {
  FAKE_PCI Usb{{}, {0x30, 0x03, 0x0C}};
  FAKE_PCI Sata{{}, {0x01, 0x06, 0x01}};
  // Both controllers are present in every case, yet at most one connect is expected, so the SATA
  // controller must be passed over.
  for (FAKE_PCI *Each : {&Usb, &Sata}) {
    Each->Io.Pci.Read = ReadPciConfig;
    Install(nullptr, EFI_PCI_IO_PROTOCOL::Guid, &Each->Io);
  }
  Sectors[0] = Mbr({63});
  Sectors[63] = EncryptedSector();
  // The PCD records that the controllers are connected. It is set after a successful connect;
  // after a failure it stays FALSE.
  struct Case {
    const char *Name;
    bool FastPath;
    BOOLEAN Connected;
    EFI_STATUS Connect;
    std::vector<std::string> Want;
  } Cases[] = {
      {"fast path", true, FALSE, EFI_SUCCESS, {"connect recursive", "pcd set 0x0000013A TRUE"}},
      {"connection fails", true, FALSE, EFI_NOT_FOUND, {"connect recursive"}},
      {"already connected", true, TRUE, EFI_SUCCESS, {}},
      {"full path", false, FALSE, EFI_SUCCESS, {}},
  };
  // Fresh would tear down the core and lose the two PCI handles, so each case resets just the log
  // and the knobs it uses.
  for (const Case &Each : Cases) {
    Log.clear();
    Board.Cmos[128 + QV_CMOS_FAST_BOOT_FLAG] = Each.FastPath ? 1 : 0;
    // Written in each case because the successful connect of the first one leaves it TRUE.
    Pcds[0x13A] = Each.Connected;
    ConnectStatus = Each.Connect;
    BootLoadOption(DiskRecord());
    // Connect entries are gathered before the PCD entries, so Want compares the two groups and not
    // their order in the log.
    std::vector<std::string> Seen = Logged("connect");
    for (const std::string &Pcd : Logged("pcd set"))
      Seen.push_back(Pcd);
    EXPECT_EQ(Seen, Each.Want) << Each.Name;
    // The disk is encrypted here as well, but AskForBootValue was not called.
    EXPECT_TRUE(EncryptedCalls().empty()) << Each.Name << ": the platform did not ask for the value";
  }
}

// ---- The memory-type bins

using Bins = std::vector<QV_MEMORY_TYPE_INFORMATION>;

TEST(BootlibMemoryTypeBins, ABinGrowsWhenItsUseOutgrewItByHalf) {
  // A bin grows when the use exceeds it by more than half. With 100 pages the limit is 150: 151
  // grows to 151 + 37 = 188, the quarter rounded down. In the last row the use passes the limit of
  // 0xF0000000 and its extra quarter would overflow 32 bits, so the result stops at 0xFFFFFFFF.
  struct Case {
    UINT32 Previous, Used, Next;
  } Cases[] = {
      {100, 150, 100},                                                  // not more than half again
      {100, 151, 188},                                                  // the use plus a quarter
      {100, 20, 100},                                                   // bins do not shrink
      {0, 0, 0},                                                        // an unused type keeps no bin
      {0, 5, 6},       {2, 0, 4},                                       // small bins become four pages
      {3, 3, 4},       {4, 1, 4}, {0xA0000000, 0xFFFFFFFF, 0xFFFFFFFF}, // the bin cannot wrap
  };
  for (const Case &Each : Cases) {
    // An entry of type EfiMaxMemoryType ends each list. The first list is updated in place and is
    // read back below.
    Bins Previous = {{EfiRuntimeServicesData, Each.Previous}, {EfiMaxMemoryType, 0}};
    Bins Current = {{EfiRuntimeServicesData, Each.Used}, {EfiMaxMemoryType, 0}};
    BOOLEAN Changed = UpdateMemoryTypeBins(Previous.data(), Previous.size(), Current.data(), Current.size());
    EXPECT_EQ(Previous[0].NumberOfPages, Each.Next) << Each.Previous << " pages, " << Each.Used << " used";
    // The result reports any difference, including a small bin raised to four pages without more
    // use, as with 2 to 4.
    EXPECT_EQ(Changed == TRUE, Each.Next != Each.Previous);
  }
}

TEST(BootlibMemoryTypeBins, TypesMissingFromTheUseAndEntriesAfterTheEndStayAsTheyAre) {
  Bins Previous = {
      {EfiACPIReclaimMemory, 10}, {EfiRuntimeServicesCode, 10}, {EfiMaxMemoryType, 0}, {EfiRuntimeServicesData, 1}};
  // The use lists code past its own end entry: that entry is not the use of code.
  Bins Current = {{EfiACPIReclaimMemory, 40}, {EfiMaxMemoryType, 0}, {EfiRuntimeServicesCode, 90}};
  EXPECT_TRUE(UpdateMemoryTypeBins(Previous.data(), Previous.size(), Current.data(), Current.size()));
  // 40 pages exceed 10 by more than half, so the bin becomes 40 + 10 = 50.
  EXPECT_EQ(Previous[0].NumberOfPages, 50u);
  // Taking the 90 after the end entry as use would have given 112.
  EXPECT_EQ(Previous[1].NumberOfPages, 10u);
  // Entries after the end are not touched at all: even the four-page minimum is not applied.
  EXPECT_EQ(Previous[3].NumberOfPages, 1u);
}

// Gives a launch its two inputs, the previous bins in a HOB and the current use in a configuration
// table, and reads the result from the variable store.
class BootlibLaunchMemory : public LaunchFixture {
public:
  // A HOB list of the hand-off table (BootMode), the previous bins, and the end marker.
  void SetHobs(UINT32 BootMode, const Bins &Previous) {
    // 512 bytes of 64-bit words, which give the HOB structures their alignment. The lists used
    // here fit easily; a much longer one would need more room, as nothing checks the size.
    Hobs.assign(64, 0);
    auto *Bytes8 = reinterpret_cast<uint8_t *>(Hobs.data());
    auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Bytes8);
    Handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
    Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    Handoff->BootMode = BootMode;
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Bytes8 + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
    UINT16 DataSize = UINT16(Previous.size() * sizeof(QV_MEMORY_TYPE_INFORMATION));
    // The length covers header, name and data, because a reader steps from one HOB to the next by
    // it. A wrong sum would hide the end marker.
    Guid->Header = {EFI_HOB_TYPE_GUID_EXTENSION, UINT16(sizeof(EFI_HOB_GUID_TYPE) + DataSize), 0};
    Guid->Name = gQvMemoryTypeInformationGuid;
    std::memcpy(Guid + 1, Previous.data(), DataSize);
    auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(Guid + 1) + DataSize);
    *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  }
  // Call it after SetHobs and again after Fresh. The tables keep raw pointers into Hobs and Use,
  // the first SetHobs allocates the buffer, and Fresh rebuilds the table list without these
  // entries.
  void Publish() {
    SetConfigurationTables({{gEfiHobListGuid, Hobs.data()}, {gQvMemoryTypeInformationGuid, Use.data()}});
  }
  const Variable *Stored() const { return Find(QV_MEMORY_TYPE_INFORMATION_NAME, gQvMemoryTypeInformationGuid); }
  size_t Writes() const {
    size_t Count = 0;
    for (const VariableWrite &Each : Store.Writes())
      Count += Each.Name == QV_MEMORY_TYPE_INFORMATION_NAME;
    return Count;
  }

  std::vector<uint64_t> Hobs;
  Bins Use = {{EfiRuntimeServicesData, 300}, {EfiACPIMemoryNVS, 8}, {EfiMaxMemoryType, 0}};
};

TEST_F(BootlibLaunchMemory, TheGrownBinsAreWrittenBeforeABootOptionStarts) {
  const Bins Previous = {{EfiRuntimeServicesData, 100}, {EfiACPIMemoryNVS, 8}, {EfiMaxMemoryType, 0}};
  SetHobs(BOOT_WITH_FULL_CONFIGURATION, Previous);
  Publish();
  // The bins are kept only when this PCD is TRUE, and a PCD that is not set reads as FALSE.
  Pcds[0x15] = TRUE;
  BootLoadOption(DiskRecord());
  const Variable *Written = Stored();
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(Written, nullptr);
  EXPECT_EQ(Written->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // The use of 300 is more than 150, so the bin becomes 300 + 75 = 375. The second type uses
  // exactly its 8 pages and stays.
  Bins Want = {{EfiRuntimeServicesData, 375}, {EfiACPIMemoryNVS, 8}, {EfiMaxMemoryType, 0}};
  ASSERT_EQ(Written->Data.size(), Want.size() * sizeof(QV_MEMORY_TYPE_INFORMATION));
  EXPECT_EQ(std::memcmp(Written->Data.data(), Want.data(), Written->Data.size()), 0);
  EXPECT_EQ(Writes(), 1u);
}

TEST_F(BootlibLaunchMemory, TheBinsAreLeftAloneWhenNothingChangedOrTheBootMustNotTouchThem) {
  // Against a use of 300 this bin would grow to 375, so in the cases that use it the missing write
  // is due to the boot mode, the PCD or the attributes.
  const Bins Grown = {{EfiRuntimeServicesData, 100}, {EfiMaxMemoryType, 0}};
  struct Case {
    const char *Name;
    UINT32 BootMode;
    Bins Previous;
    BOOLEAN Pcd;
    // 1 is an active boot option; 0x101 adds the category bit that marks an application.
    UINT32 Attributes;
  } Cases[] = {
      {"use fits the bins",
       BOOT_WITH_FULL_CONFIGURATION,
       {{EfiRuntimeServicesData, 300}, {EfiMaxMemoryType, 0}},
       TRUE,
       1},
      {"recovery boot mode", 0x20, Grown, TRUE, 1},
      {"PCD 0x15 FALSE", BOOT_WITH_FULL_CONFIGURATION, Grown, FALSE, 1},
      {"application, not a boot option", BOOT_WITH_FULL_CONFIGURATION, Grown, TRUE, 0x101},
  };
  for (const Case &Each : Cases) {
    Fresh();
    SetHobs(Each.BootMode, Each.Previous);
    Publish();
    Pcds[0x15] = Each.Pcd;
    // Built with Record because DiskRecord has no parameter for the attributes.
    QV_LOAD_OPTION *Option =
        Record(std::string(kDiskPath) + "/" + kLoaderFile, {}, QV_OPTION_NUMBER_UNASSIGNED, Each.Attributes);
    BootLoadOption(Option);
    EXPECT_EQ(Option->Status, EFI_SUCCESS) << Each.Name;
    EXPECT_EQ(Writes(), 0u) << Each.Name;
  }
  // Without the HOB or the use table there is nothing to compare.
  Fresh();
  Pcds[0x15] = TRUE;
  SetHobs(BOOT_WITH_FULL_CONFIGURATION, Grown);
  // Replaces the table list with one that has the HOBs but not the current use.
  SetConfigurationTables({{gEfiHobListGuid, Hobs.data()}});
  BootLoadOption(DiskRecord());
  EXPECT_EQ(Writes(), 0u);
}

} // namespace
} // namespace qv::host::test
