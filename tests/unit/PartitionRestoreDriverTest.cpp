// BootRecoveryPartition against fake volumes, disks, console, drives and legacy BIOS: which target is
// taken, what is launched with which load options, the console mode, the mailbox bytes, and the
// cold reset a locked self-encrypting drive asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "KitFixture.h"
#include "PartitionRestoreDriver.h"
#include "arch/HostMachine.h"
#include "devices/TcgDiscovery.h"
#include "firmware/LegacyBiosService.h"
#include "kit/DevicePathText.h"
#include "runtime/Platform.h"
#include "uefi/BlockIo.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/LegacyBios.h"
#include "uefi/LegacyRegion2.h"
#include "uefi/Pcd.h"
#include "uefi/PciIo.h"
#include "uefi/SimpleFileSystem.h"
#include "uefi/StorageSecurityCommand.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qv::host::test::PathBytes;

// Runs BootRecoveryPartitionSteps on the kit's fake firmware and checks what it leaves behind.
// SetUp replaces some boot and runtime services with shims, and each test then adds volumes,
// disks, drives and boot options before the run. Protocol callbacks find their state by casting
// This back to the record around it; services without such an argument use globals that SetUp
// points at the running test's members. Launches and resets are recorded and return, so the driver
// continues and the test can inspect the result. TearDown checks that the files opened on the
// volumes were closed.
const char16_t kWindowsLoader[] = u"EFI\\Microsoft\\Boot\\bootmgfw.efi";
const char16_t kQvLoader[] = u"EFI\\QV\\SystemRecovery\\bootmgfw.efi";
const char *const kGptVolume = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
                               "HD(1,GPT,11111111-2222-3333-4444-555555555555,0x800,0x10000)";
// The disk that holds kGptVolume: port 0 behind device 0x1F, function 2, the location that the
// fake controller reports.
const char *const kSataDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

// ---- The legacy region as the host machine table reaches it: 256 KiB, writable only while unlocked.
struct LegacyMemory {
  // Indexed by address minus LEGACY_REGION_START.
  uint8_t Bytes[LEGACY_REGION_END - LEGACY_REGION_START];
  bool Unlocked = false;
  // Counts writes tried while locked, so a test can tell "never tried" from "tried and refused".
  int Faults = 0;
};
// Null between tests; the machine table outlives them, and its writer then refuses instead of
// touching a destroyed fixture.
LegacyMemory *gLegacy = nullptr;

// Address is absolute and is turned into an offset into the array; the caller must keep the whole
// range inside the region.
BOOLEAN EFIAPI WriteLegacyShim(UINT32 Address, const UINT8 *Data, UINT32 Length) {
  if (gLegacy == nullptr || !gLegacy->Unlocked) {
    if (gLegacy != nullptr) ++gLegacy->Faults;
    return FALSE;
  }
  std::memcpy(gLegacy->Bytes + (Address - LEGACY_REGION_START), Data, Length);
  return TRUE;
}
// One table for the whole process: the host arch layer keeps the first one it finds.
QV_HOST_MACHINE_TABLE gMachineTable = {3,       0,       nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, WriteLegacyShim};

// ---- Fakes; each protocol first in its record so a shim finds the record from This.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol;
  // Leads a file back to its volume, whose count of open handles goes down on Close.
  struct FakeVolume *Volume;
};

struct FakeVolume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
  std::set<std::u16string> Files;
  int Open = 0; // handles not closed yet
  FakeFile Root;
  // Keeps every opened file until the volume is destroyed, so pointers handed out stay valid after
  // Close.
  std::vector<std::unique_ptr<FakeFile>> Handles;
};

// Serves the root and ordinary files alike, as both are FakeFile records. It frees nothing and
// only lowers the count.
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  --reinterpret_cast<FakeFile *>(This)->Volume->Open;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, const CHAR16 *Name, UINT64 Mode,
                           UINT64 Attributes) {
  FakeVolume *V = reinterpret_cast<FakeFile *>(This)->Volume;
  // The driver is expected to look for loaders read-only, so any other mode fails the test.
  EXPECT_EQ(Mode, EFI_FILE_MODE_READ);
  EXPECT_EQ(Attributes, 0u);
  // The whole path must match exactly, including case and backslashes; nothing is normalized.
  if (V->Files.count(Name) == 0) return EFI_NOT_FOUND;
  auto File = std::make_unique<FakeFile>();
  // Close is the only function given to the file: a successful open is all the evidence of a
  // loader that the driver gets here.
  File->Protocol.Close = FileClose;
  File->Volume = V;
  *New = &File->Protocol;
  // Moving the owner into the vector does not move the record, so the pointer already stored in
  // *New stays good.
  V->Handles.push_back(std::move(File));
  ++V->Open;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FakeVolume *V = reinterpret_cast<FakeVolume *>(This);
  V->Root.Protocol.Open = FileOpen;
  V->Root.Protocol.Close = FileClose;
  V->Root.Volume = V;
  // The root counts as an open handle too, so the driver has to close it as well as the files.
  ++V->Open;
  *Root = &V->Root.Protocol;
  return EFI_SUCCESS;
}

struct FakeDisk {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  Bytes Image;
};

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  FakeDisk *D = reinterpret_cast<FakeDisk *>(This);
  EXPECT_EQ(MediaId, D->Media.MediaId);
  EXPECT_EQ(Size % D->Media.BlockSize, 0u);
  // Refuses a read that ends past the image. With 64 blocks of 512 bytes, one block at LBA 63 ends
  // exactly at the end and succeeds, while LBA 64 fails.
  if ((Lba + Size / D->Media.BlockSize) * D->Media.BlockSize > D->Image.size()) return EFI_DEVICE_ERROR;
  std::memcpy(Buffer, D->Image.data() + Lba * D->Media.BlockSize, Size);
  return EFI_SUCCESS;
}

struct FakeGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  std::vector<std::pair<UINT32, UINT32>> Modes; // 0 x 0: QueryMode fails
  std::vector<UINT32> SetModes;
};

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Number, UINTN *Size,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  FakeGop *G = reinterpret_cast<FakeGop *>(This);
  if (Number >= G->Modes.size() || G->Modes[Number].first == 0) return EFI_DEVICE_ERROR;
  // The caller owns the returned information and must free it; taking it from the pool lets the
  // fixture's pool count catch a leak.
  VOID *Copy = nullptr;
  (void)gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Copy);
  auto *Out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Copy);
  *Out = {};
  Out->HorizontalResolution = G->Modes[Number].first;
  Out->VerticalResolution = G->Modes[Number].second;
  *Size = sizeof(*Out);
  *Info = Out;
  return EFI_SUCCESS;
}

// Records the number without changing Gop.Mode, so SetModes holds the full list of requests in
// order.
EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Number) {
  reinterpret_cast<FakeGop *>(This)->SetModes.push_back(Number);
  return EFI_SUCCESS;
}

struct FakeSecurity {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol;
  // The reply to protocol 0. Cases with ListsTcg false replace it with one that lacks the final
  // 0x01 and has a count of 1 instead of 2.
  Bytes Protocols = {0, 0, 0, 0, 0, 0, 0, 2, 0x00, 0x01};
  // The reply to protocol 1. When empty, the call succeeds but transfers nothing.
  Bytes Discovery;
  EFI_STATUS DiscoveryStatus = EFI_SUCCESS;
  std::vector<std::pair<UINT8, UINT16>> Calls;
};

EFI_STATUS EFIAPI ReceiveData(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32, UINT64, UINT8 Id, UINT16 Specific,
                              UINTN Size, VOID *Buffer, UINTN *Transferred) {
  FakeSecurity *S = reinterpret_cast<FakeSecurity *>(This);
  S->Calls.emplace_back(Id, Specific);
  EXPECT_EQ(Size, 512u);
  // Only the discovery can be made to fail; the list of protocols is still answered, so the driver
  // gets as far as asking.
  if (Id == 1 && S->DiscoveryStatus != EFI_SUCCESS) return S->DiscoveryStatus;
  const Bytes &Reply = Id == 0 ? S->Protocols : S->Discovery;
  // A reply longer than the buffer is cut, and after a shorter one the rest of the buffer stays as
  // the caller left it.
  const size_t N = std::min(Reply.size(), size_t(Size));
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (N != 0) std::memcpy(Buffer, Reply.data(), N);
  *Transferred = N;
  return EFI_SUCCESS;
}

struct FakeRegion {
  EFI_LEGACY_REGION2_PROTOCOL Protocol;
  EFI_STATUS UnlockStatus = EFI_SUCCESS;
  int Unlocks = 0, Locks = 0;
};

EFI_STATUS EFIAPI RegionUnlock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *) {
  FakeRegion *R = reinterpret_cast<FakeRegion *>(This);
  EXPECT_EQ(Start, QV_RECOVERY_MAILBOX_BASE);
  EXPECT_EQ(Length, QV_RECOVERY_MAILBOX_SIZE);
  // Counted before the refusal below, so Unlocks is the number of attempts and not of successes.
  ++R->Unlocks;
  if (R->UnlockStatus != EFI_SUCCESS) return R->UnlockStatus;
  gLegacy->Unlocked = true;
  return EFI_SUCCESS;
}

// Locks again without checking that an unlock came first; the tests compare the two counters
// instead.
EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION2_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *) {
  ++reinterpret_cast<FakeRegion *>(This)->Locks;
  gLegacy->Unlocked = false;
  return EFI_SUCCESS;
}

struct FakeBios {
  EFI_LEGACY_BIOS_PROTOCOL Protocol;
  std::vector<BBS_TABLE> Table;
  HDD_INFO Hdd[1] = {};
  // Makes GetBbsInfo hand out a null disk table while still reporting one disk and success.
  bool NoHdd = false;
};

EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo, UINT16 *BbsCount,
                             BBS_TABLE **BbsTable) {
  FakeBios *B = reinterpret_cast<FakeBios *>(This);
  *HddCount = 1;
  *HddInfo = B->NoHdd ? nullptr : B->Hdd;
  *BbsCount = UINT16(B->Table.size());
  *BbsTable = B->Table.data();
  return EFI_SUCCESS;
}

struct FakePci {
  EFI_PCI_IO_PROTOCOL Protocol;
  // The location GetLocation reports, with segment and bus fixed at 0. It must agree with the
  // controller's device path and with the device and function in SataEntry.
  UINTN Device, Function;
};

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  FakePci *P = reinterpret_cast<FakePci *>(This);
  *Segment = 0, *Bus = 0, *Device = P->Device, *Function = P->Function;
  return EFI_SUCCESS;
}

// The answer for token 347: true keeps the driver from resetting for a locked drive. SetUp puts it
// back to false.
bool gPcdSkipReset = false;
BOOLEAN EFIAPI PcdGetBool(UINTN Token) {
  EXPECT_EQ(Token, 347u);
  return gPcdSkipReset;
}

// What the launches saw.
struct Launch {
  std::u16string Description;
  std::string Path;
  Bytes OptionalData;
};
std::vector<Launch> *gLaunches = nullptr;

// Takes the place of the real launch, so no image is started. The option is copied because the
// test reads it after the driver has finished with it.
VOID RecordLaunch(QV_LOAD_OPTION *Option) {
  CHAR16 *Text = ConvertDevicePathToText(Option->FilePath, FALSE, FALSE);
  std::u16string Wide = Text != nullptr ? std::u16string(Text) : u"";
  FreePool(Text);
  // Narrows the path one character at a time, which is exact only for ASCII text such as the paths
  // used here.
  gLaunches->push_back({Option->Description, std::string(Wide.begin(), Wide.end()),
                        Bytes(Option->OptionalData, Option->OptionalData + Option->OptionalDataSize)});
  // Every launch looks failed, so the driver moves on to its next option and the tests see the
  // whole sequence, not just the first loader.
  Option->Status = EFI_NOT_FOUND;
}

struct Reset {
  EFI_RESET_TYPE Type;
  EFI_STATUS Status;
};
std::vector<Reset> *gResets = nullptr;
// Unlike a real reset this returns, so the driver carries on after it; a test must not take later
// launches as proof that no reset was asked for.
VOID EFIAPI RecordReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
  gResets->push_back({Type, Status});
}

std::vector<UINT32> *gSetAttributes = nullptr;
// The kit's own SetVariable, saved by SetUp before the recorder replaces it.
EFI_STATUS(EFIAPI *gFakeSetVariable)(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const VOID *) = nullptr;
kitfake::FakeFirmware *gFake = nullptr;
// Notes the attributes and passes the call on, so the variable is really stored and a refusal set
// in the fake still reaches the driver.
EFI_STATUS EFIAPI RecordSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                    const VOID *Data) {
  gSetAttributes->push_back(Attributes);
  return gFakeSetVariable(Name, Guid, Attributes, Size, Data);
}

class PartitionRestoreDriver : public KitFixture {
protected:
  LegacyMemory Legacy;
  std::vector<Launch> Launches;
  std::vector<Reset> Resets;
  std::vector<UINT32> SetAttributes;
  // Held through unique_ptr so that the addresses given to the firmware stay fixed while these
  // vectors grow.
  std::vector<std::unique_ptr<FakeVolume>> Volumes;
  std::vector<std::unique_ptr<FakeDisk>> Disks;
  std::vector<std::unique_ptr<FakeSecurity>> Drives;
  // The bytes behind the installed device paths; the protocol database only points at them, so
  // they must live as long as the fixture.
  std::vector<std::unique_ptr<Bytes>> Paths;
  FakeGop Gop = {};
  FakeRegion Region = {};
  FakeBios Bios = {};
  FakePci Ahci = {};
  PCD_PROTOCOL Pcd = {};
  EFI_CONFIGURATION_TABLE Config = {QV_HOST_MACHINE_TABLE::Guid, &gMachineTable};

  void SetUp() override {
    // First, because it prepares the fake tables that the lines below patch.
    KitFixture::SetUp();
    gFake = &Fake;
    // A fill that differs from both mailbox states, so an untouched mailbox can be told from a
    // cleared one (0 and 0xFFFFFFFF) and an armed one (1 and an LBA).
    std::memset(Legacy.Bytes, 0xCC, sizeof(Legacy.Bytes));
    gLegacy = &Legacy;
    gLaunches = &Launches;
    gResets = &Resets;
    gSetAttributes = &SetAttributes;
    gPcdSkipReset = false;
    mRecoveryLaunch = RecordLaunch;
    Fake.SystemTable.NumberOfTableEntries = 1;
    Fake.SystemTable.ConfigurationTable = &Config;
    Fake.BootServices.HandleProtocol = HandleProtocolShim;
    Fake.BootServices.LocateDevicePath = LocateDevicePathShim;
    Fake.RuntimeServices.ResetSystem = RecordReset;
    // Saved before the replacement in the next line; the other way round the recorder would call
    // itself without end.
    gFakeSetVariable = Fake.RuntimeServices.SetVariable;
    Fake.RuntimeServices.SetVariable = RecordSetVariable;

    Gop.Protocol.QueryMode = QueryMode;
    Gop.Protocol.SetMode = SetMode;
    Gop.Protocol.Mode = &Gop.Mode;
    // Mode 1 is the widest, so a test that leaves this list alone expects SetModes to hold just 1.
    // MaxMode must follow the list's length.
    Gop.Modes = {{800, 600}, {1024, 768}};
    Gop.Mode.MaxMode = 2;
    EFI_HANDLE Console = nullptr;
    Install(&Console, EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &Gop);
    // The console handle carries the graphics output, which lets the driver reach the fake modes
    // from the system table.
    Fake.SystemTable.ConsoleOutHandle = Console;

    // The legacy protocols are only filled in here; a test without WithLegacy runs on a machine
    // that has neither of them.
    Region.Protocol.Unlock = RegionUnlock;
    Region.Protocol.Lock = RegionLock;
    Bios.Protocol.GetBbsInfo = GetBbsInfo;
    Ahci.Protocol.GetLocation = GetLocation;
    Ahci.Device = 0x1F, Ahci.Function = 2;
    EFI_HANDLE Controller = nullptr;
    Install(&Controller, EFI_PCI_IO_PROTOCOL::Guid, &Ahci);
    // The controller's path is a prefix of the SATA disks' paths, so a search from a disk for PCI
    // I/O ends at this handle.
    InstallPath(Controller, "PciRoot(0x0)/Pci(0x1F,0x2)");
    // Prepared but not installed; a test that wants the PCD protocol installs it itself.
    Pcd.GetBool = PcdGetBool;
  }

  void TearDown() override {
    for (const auto &V : Volumes)
      EXPECT_EQ(V->Open, 0) << "a file of a volume left open";
    // The fixture and its Legacy member are about to go, while the process-wide machine table
    // still leads to the writer that uses this pointer.
    gLegacy = nullptr;
    KitFixture::TearDown();
  }

  // A null *Handle makes a new handle and stores it there; an existing one gains another protocol.
  // Several calls on the same variable thus build one device.
  void Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
    ASSERT_EQ(Fake.BootServices.InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
  }
  // Handle is passed by value, so it must already exist: a new one made here would not reach the
  // caller.
  void InstallPath(EFI_HANDLE Handle, const std::string &Text) {
    Paths.push_back(std::make_unique<Bytes>(PathBytes(Text)));
    Install(&Handle, EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.back()->data());
  }
  void WithLegacy() {
    EFI_HANDLE Handle = nullptr;
    Install(&Handle, EFI_LEGACY_REGION2_PROTOCOL::Guid, &Region);
    Install(&Handle, EFI_LEGACY_BIOS_PROTOCOL::Guid, &Bios);
  }

  // A linear search of the fake's protocol list; static because the boot services table needs a
  // plain function, hence gFake instead of this.
  static EFI_STATUS EFIAPI HandleProtocolShim(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
    for (const auto &I : gFake->Protocols) {
      if (I.Handle != Handle || I.Protocol != *Guid) continue;
      *Interface = I.Interface;
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }
  // The handle with Guid whose device path is the longest prefix of *Path.
  static EFI_STATUS EFIAPI LocateDevicePathShim(const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path,
                                                EFI_HANDLE *Device) {
    EFI_HANDLE Best = nullptr;
    UINTN BestSize = 0;
    for (const auto &I : gFake->Protocols) {
      if (I.Protocol != *Guid) continue;
      VOID *Own = nullptr;
      if (HandleProtocolShim(I.Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Own) != EFI_SUCCESS) continue;
      auto *Prefix = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Own);
      // Leaves out the end node, which would otherwise keep a shorter path from matching the start
      // of a longer one.
      const UINTN Size = GetDevicePathSize(Prefix) - END_DEVICE_PATH_LENGTH;
      // The longest match wins, and among equal ones the last installed. For a disk at
      // PciRoot/Pci/Sata the controller at PciRoot/Pci matches, and *Path is moved on to the Sata
      // node.
      if (Size >= BestSize && std::memcmp(*Path, Prefix, Size) == 0) Best = I.Handle, BestSize = Size;
    }
    if (Best == nullptr) return EFI_NOT_FOUND;
    *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*Path) + BestSize);
    *Device = Best;
    return EFI_SUCCESS;
  }

  // The order of the calls is the order of the volumes, which the test for the first usable volume
  // relies on. The returned pointer stays valid until the test ends.
  FakeVolume *AddVolume(const std::string &Path, std::set<std::u16string> Files) {
    auto V = std::make_unique<FakeVolume>();
    V->Protocol.OpenVolume = OpenVolume;
    V->Files = std::move(Files);
    EFI_HANDLE Handle = nullptr;
    Install(&Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &V->Protocol);
    InstallPath(Handle, Path);
    Volumes.push_back(std::move(V));
    return Volumes.back().get();
  }

  EFI_HANDLE AddDisk(const std::string &Path, Bytes Image, FakeSecurity *Security = nullptr) {
    auto D = std::make_unique<FakeDisk>();
    D->Protocol.Media = &D->Media;
    D->Protocol.ReadBlocks = ReadBlocks;
    D->Media.MediaId = 7;
    D->Media.BlockSize = 512;
    D->Media.MediaPresent = TRUE;
    // The last valid address, not a count: 64 blocks give 63. The image must hold at least one
    // block, or the subtraction wraps.
    D->Media.LastBlock = Image.size() / 512 - 1;
    // After the size has been read above, since the move empties Image.
    D->Image = std::move(Image);
    EFI_HANDLE Handle = nullptr;
    Install(&Handle, EFI_BLOCK_IO_PROTOCOL::Guid, &D->Protocol);
    InstallPath(Handle, Path);
    // On the disk's own handle, which is what ties the drive's security commands to this disk.
    if (Security != nullptr) Install(&Handle, EFI_STORAGE_SECURITY_COMMAND_PROTOCOL::Guid, &Security->Protocol);
    Disks.push_back(std::move(D));
    return Handle;
  }

  // Creates the drive only; it becomes visible to the driver when AddDisk installs it on a disk's
  // handle. An empty Discovery gives a drive that has the protocol but reports nothing.
  FakeSecurity *AddDrive(Bytes Discovery) {
    auto S = std::make_unique<FakeSecurity>();
    S->Protocol.ReceiveData = ReceiveData;
    S->Discovery = std::move(Discovery);
    Drives.push_back(std::move(S));
    return Drives.back().get();
  }

  UINT8 MailboxFlag() const { return Legacy.Bytes[QV_RECOVERY_MAILBOX_FLAG - LEGACY_REGION_START]; }
  UINT32 MailboxLba() const {
    UINT32 Lba;
    std::memcpy(&Lba, Legacy.Bytes + (QV_RECOVERY_MAILBOX_LBA - LEGACY_REGION_START), 4);
    return Lba;
  }
  bool HasMarker() { return Fake.Variables.count({u"F11ColdReset", kitfake::FakeFirmware::Key(gQvVendorGuid)}) != 0; }
};

// Low byte first, with the terminating zero included, as the text appears in a load option's
// optional data.
Bytes Utf16Bytes(const std::u16string &Text) {
  Bytes B;
  for (char16_t C : Text + u'\0')
    B.push_back(UINT8(C)), B.push_back(UINT8(C >> 8));
  return B;
}

TEST_F(PartitionRestoreDriver, OnlyTheWindowsLoaderStartsWithRecoveryOptions) {
  FakeVolume *Esp = AddVolume(kGptVolume, {kWindowsLoader});
  // Mode 1 cannot be queried and must be skipped without ending the search. Modes 3 and 4 tie as
  // the largest, so 3 is expected; the last mode shows that the choice is not simply the final
  // entry.
  Gop.Modes = {{800, 600}, {0, 0}, {1920, 1080}, {1920, 1200}, {1920, 1200}, {1280, 1024}};
  Gop.Mode.MaxMode = UINT32(Gop.Modes.size());

  // The status for a target that was found but whose launches all came back failed.
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_LOAD_ERROR);
  ASSERT_EQ(Launches.size(), 1u);
  EXPECT_EQ(Launches[0].Description, kWindowsLoader);
  EXPECT_EQ(Launches[0].Path, std::string(kGptVolume) + "/EFI\\Microsoft\\Boot\\bootmgfw.efi");
  EXPECT_EQ(Launches[0].OptionalData, Utf16Bytes(u" /RecoveryBCD"));
  // 13 characters and the terminator make 14, at two bytes each.
  EXPECT_EQ(Launches[0].OptionalData.size(), 28u);
  EXPECT_EQ(Gop.SetModes, std::vector<UINT32>{3}) << "widest, then tallest, then the earlier mode";
  EXPECT_TRUE(SetAttributes.empty()) << "no Boot#### or other variable for the launches";
  EXPECT_EQ(Esp->Open, 0);
}

TEST_F(PartitionRestoreDriver, BothLoadersStartOurLoaderFirst) {
  AddVolume(kGptVolume, {kWindowsLoader, kQvLoader});
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_LOAD_ERROR);
  ASSERT_EQ(Launches.size(), 2u);
  EXPECT_EQ(Launches[0].Description, kQvLoader);
  EXPECT_TRUE(Launches[0].OptionalData.empty());
  EXPECT_EQ(Launches[1].Description, kWindowsLoader);
  // Repeated requests find the same target and leave nothing behind (the fixture counts pool).
  Launches.clear();
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_LOAD_ERROR);
  EXPECT_EQ(Launches.size(), 2u);
}

TEST_F(PartitionRestoreDriver, FirstGptVolumeWithALoaderIsTaken) {
  // Has both loaders but sits on an MBR partition, so it must be passed over. The next volume is
  // GPT but empty, the third is the one to take, and the fourth also qualifies but comes too late.
  AddVolume("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x7800)",
            {kWindowsLoader, kQvLoader});
  AddVolume(
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)/HD(1,GPT,AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE,0x800,0x100)", {});
  AddVolume(
      "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(2,GPT,AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEE3,0x800,0x100)",
      {kQvLoader});
  AddVolume(kGptVolume, {kWindowsLoader});
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_LOAD_ERROR);
  ASSERT_EQ(Launches.size(), 1u) << "only our loader is on the chosen volume";
  EXPECT_EQ(Launches[0].Description, kQvLoader);
  EXPECT_NE(Launches[0].Path.find("Sata(0x3,0xFFFF,0x0)"), std::string::npos);
}

TEST_F(PartitionRestoreDriver, NothingToStartIsNotFoundAndClearsTheMailbox) {
  WithLegacy();
  // A loader under another name does not make the volume a target.
  AddVolume(kGptVolume, {u"EFI\\BOOT\\BOOTX64.EFI"});
  AddDisk(kSataDisk, Bytes(64 * 512, 0));
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_NOT_FOUND);
  EXPECT_TRUE(Gop.SetModes.empty()) << "the mode changes only for a target";
  EXPECT_EQ(MailboxFlag(), 0);
  // The fixture filled these bytes with 0xCC, so this value and the flag's 0 prove that the
  // mailbox was written, not just left alone.
  EXPECT_EQ(MailboxLba(), 0xFFFFFFFFu);
  EXPECT_EQ(Region.Unlocks, 1);
  EXPECT_EQ(Region.Locks, 1);
  EXPECT_TRUE(Launches.empty());
  EXPECT_TRUE(SetAttributes.empty());
}

TEST_F(PartitionRestoreDriver, WithoutLegacyRegionNothingIsWritten) {
  AddDisk(kSataDisk, Bytes(64 * 512, 0));
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_NOT_FOUND);
  EXPECT_EQ(MailboxFlag(), 0xCC);
  // Not even an attempt was made: a write to the locked region would have been counted.
  EXPECT_EQ(Legacy.Faults, 0);
}

// A small MBR disk: entry Slot of type 0x07 at LBA 64 with an NTFS boot sector whose volume record
// (0xF6: 1024 bytes, MFT at cluster 2 of 8 sectors) carries Label.
Bytes NtfsDisk(const std::u16string &Label, int Slot = 0) {
  Bytes D(512 * 512, 0);
  // Partition entries are 16 bytes each from 0x1BE, so Slot 1 starts at 0x1CE; Slot must be 0 to
  // 3.
  UINT8 *Entry = &D[0x1BE + 16 * Slot];
  Entry[4] = 0x07;
  Entry[8] = 64;
  UINT8 *Boot = &D[64 * 512];
  // 0x00, 0x02 is 512 bytes per sector, low byte first. 0xF6 is -10 as a signed byte, which stands
  // for a record of 2 to the power of 10, or 1024 bytes.
  Boot[0x0B] = 0x00, Boot[0x0C] = 0x02, Boot[0x0D] = 8, Boot[0x30] = 2, Boot[0x40] = 0xF6;
  const Bytes Name = Utf16Bytes(Label);
  // The partition starts at sector 64, the MFT 2 * 8 = 16 sectors later, and record 3, the volume
  // record, another 3 * 1024 bytes or 6 sectors on: sector 86 of the disk.
  std::memcpy(&D[(64 + 16 + 6) * 512 + 0x123], Name.data(), Name.size());
  return D;
}

BBS_TABLE SataEntry(UINT32 Port) {
  BBS_TABLE E = {};
  // Device and function are those of the fake controller, so entries differ only in the port: port
  // 2 gives IBV1 = 0x12.
  E.Device = 0x1F, E.Function = 2, E.Class = 1, E.SubClass = 6, E.IBV1 = 0x10 | Port, E.IBV2 = 0xFFFF;
  return E;
}

// BBS options: index Index each, in BootOrder order.
void PutBbsOptions(kitfake::FakeFirmware &Fake, std::initializer_list<std::pair<UINT16, UINT16>> NumberAndIndex) {
  Bytes Order;
  const Bytes Bbs = {0x05, 0x01, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  for (auto [Number, Index] : NumberAndIndex) {
    Order.push_back(UINT8(Number)), Order.push_back(UINT8(Number >> 8));
    // The index into the BBS table travels as two bytes of optional data, low byte first, so index
    // 2 becomes 02 00.
    const Bytes Image =
        qv::host::test::OptionImage(LOAD_OPTION_ACTIVE, u"Legacy disk", Bbs, {UINT8(Index), UINT8(Index >> 8)}, {});
    Fake.PutVariable(qv::host::test::OptionName(Number).c_str(), gEfiGlobalVariableGuid, Image);
  }
  // Written last, when Order holds all the numbers in the sequence given by the caller.
  Fake.PutVariable(u"BootOrder", gEfiGlobalVariableGuid, Order);
}

TEST_F(PartitionRestoreDriver, LabelledVolumeArmsTheMailboxAndBootsItsBbsEntry) {
  WithLegacy();
  // The table runs against the port numbers, so port 0 is entry 2; a mix-up of index and port
  // would start the wrong option.
  Bios.Table = {SataEntry(2), SataEntry(1), SataEntry(0)};
  // Option 5 belongs to entry 1, the other disk, and must not be launched; 6 and 7 both belong to
  // entry 2.
  PutBbsOptions(Fake, {{5, 1}, {6, 2}, {7, 2}});
  // This disk comes first and could serve as the fallback, yet the labelled volume on the next
  // disk must win.
  AddDisk("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", Bytes(64 * 512, 0), AddDrive({}));
  AddDisk("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", NtfsDisk(u"QV_RECOVERY", 1));

  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_DEVICE_ERROR);
  EXPECT_EQ(MailboxFlag(), 1);
  // The partition's start, as NtfsDisk writes it into the partition entry.
  EXPECT_EQ(MailboxLba(), 64u);
  ASSERT_EQ(Launches.size(), 2u) << "every option of entry 2, in order";
  EXPECT_EQ(Region.Unlocks, Region.Locks);
  EXPECT_EQ(Gop.SetModes, std::vector<UINT32>{1});
}

struct LegacyEnding {
  const char *What;
  std::u16string Label;
  bool Secure; // the disk carries Storage Security (fallback candidate)
  bool NoHdd;  // the legacy BIOS reports no disk information
  UINT32 Port; // the disk's SATA port (entry 2 matches port 0)
  EFI_STATUS Status;
  // The mailbox expected after the run: 0 with 0xFFFFFFFF when cleared, 1 with 64 when armed for
  // the labelled volume.
  UINT8 Flag;
  UINT32 Lba;
  size_t Launched;
};

class PartitionRestoreLegacyEnding : public PartitionRestoreDriver,
                                     public ::testing::WithParamInterface<LegacyEnding> {};

TEST_P(PartitionRestoreLegacyEnding, StatusMailboxAndLaunches) {
  const LegacyEnding &Case = GetParam();
  WithLegacy();
  Bios.Table = {SataEntry(2), SataEntry(1), SataEntry(0)};
  Bios.NoHdd = Case.NoHdd;
  // A single option, for entry 2, which is the disk on port 0; a disk on another port has no
  // option to launch.
  PutBbsOptions(Fake, {{5, 2}});
  AddDisk("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(" + std::to_string(Case.Port) + ",0xFFFF,0x0)", NtfsDisk(Case.Label),
          Case.Secure ? AddDrive({}) : nullptr);
  EXPECT_EQ(BootRecoveryPartitionSteps(), Case.Status);
  EXPECT_EQ(MailboxFlag(), Case.Flag);
  EXPECT_EQ(MailboxLba(), Case.Lba);
  EXPECT_EQ(Launches.size(), Case.Launched);
}

// The first case shows that the label must match in full, as one extra character loses it. A
// fallback drive is launched with the mailbox cleared. In the last two cases the volume is found
// but cannot be matched to a BBS entry, and the mailbox is armed all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionRestoreLegacyEnding,
    ::testing::Values(LegacyEnding{"RelabelledNoFallback", u"QV_RECOVERY1", false, false, 0, EFI_NOT_FOUND, 0,
                                   0xFFFFFFFF, 0},
                      LegacyEnding{"FallbackDrive", u"DATA", true, false, 0, EFI_DEVICE_ERROR, 0, 0xFFFFFFFF, 1},
                      LegacyEnding{"NoDiskInformation", u"QV_RECOVERY", false, true, 0, EFI_NOT_FOUND, 1, 64, 0},
                      LegacyEnding{"NoMatchingEntry", u"QV_RECOVERY", false, false, 5, EFI_NOT_FOUND, 1, 64, 0}),
    [](const ::testing::TestParamInfo<LegacyEnding> &Info) { return std::string(Info.param.What); });

TEST_F(PartitionRestoreDriver, RefusedUnlockIsTheLegacyPathsStatus) {
  WithLegacy();
  Region.UnlockStatus = EFI_ACCESS_DENIED;
  Bios.Table = {SataEntry(0)};
  AddDisk(kSataDisk, NtfsDisk(u"QV_RECOVERY"));
  // The refusal itself must come back, not a general "not found", although the labelled volume
  // exists.
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_ACCESS_DENIED);
  EXPECT_EQ(Region.Locks, 0) << "Lock only after a successful UnLock";
  EXPECT_EQ(MailboxFlag(), 0xCC);
}

Bytes Level0(UINT8 LockingFlags, UINT16 Ssc = 0x0203) {
  qv::host::TcgFeatures F;
  F.LockingFlags = LockingFlags;
  Bytes Reply = qv::host::BuildTcgLevel0Discovery(F);
  // Descriptors start at byte 48, each with a 4-byte header whose last byte is the length of the
  // data after it. A descriptor with 16 bytes of data thus moves Offset on by 20.
  for (size_t Offset = 48; Offset + 4 <= Reply.size(); Offset += 4 + Reply[Offset + 3]) {
    // Swaps the subsystem's feature code, high byte first, and leaves the rest of the reply
    // intact. With the default Ssc the same code is written back.
    if (Reply[Offset] == 0x02 && Reply[Offset + 1] == 0x03)
      Reply[Offset] = UINT8(Ssc >> 8), Reply[Offset + 1] = UINT8(Ssc);
  }
  return Reply;
}

TEST_F(PartitionRestoreDriver, LockedDriveResetsOnceThenBoots) {
  AddVolume(kGptVolume, {kWindowsLoader});
  FakeSecurity *Drive = AddDrive(Level0(0x07));
  AddDisk("PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)", Bytes(64 * 512, 0), Drive);
  EFI_HANDLE PcdHandle = nullptr;
  // The protocol is present but answers false, so it does not hold back the reset.
  Install(&PcdHandle, PCD_PROTOCOL::Guid, &Pcd);

  (void)BootRecoveryPartitionSteps();
  ASSERT_EQ(Resets.size(), 1u);
  EXPECT_EQ(Resets[0].Type, EfiResetCold);
  EXPECT_TRUE(HasMarker());
  // Non-volatile with boot service access: the marker has to survive the reset it announces.
  EXPECT_EQ(SetAttributes, std::vector<UINT32>{0x3});
  // IF-RECV protocol 0 first, then protocol 1 with ComID 0x0001 in the command's byte order.
  ASSERT_EQ(Drive->Calls.size(), 2u);
  EXPECT_EQ(Drive->Calls[0], std::make_pair(UINT8(0), UINT16(0)));
  EXPECT_EQ(Drive->Calls[1], std::make_pair(UINT8(1), UINT16(0x0100)));

  // The next run plays the boot after the reset. Launches is cleared too, because the recorded
  // reset returned and the first run went on.
  Resets.clear(), Launches.clear();
  // The drive still reports the same state, so the marker alone keeps the driver from resetting
  // again; it is used up in the process.
  EXPECT_EQ(BootRecoveryPartitionSteps(), EFI_LOAD_ERROR);
  EXPECT_TRUE(Resets.empty());
  EXPECT_FALSE(HasMarker());
  EXPECT_EQ(Launches.size(), 1u);
}

struct ColdResetCase {
  const char *What;
  Bytes Discovery;
  EFI_STATUS DiscoveryStatus;
  // In order: whether the drive lists protocol 1, whether the PCD protocol is installed, what
  // token 347 answers, and whether variable writes fail.
  bool ListsTcg, Pcd, PcdTrue, WriteRefused;
  Bytes Marker; // empty: none
  // Expected after one run: whether a reset was asked for, and whether the marker exists.
  bool Reset, MarkerAfter;
};

class PartitionRestoreColdReset : public PartitionRestoreDriver, public ::testing::WithParamInterface<ColdResetCase> {};

TEST_P(PartitionRestoreColdReset, MarkerAndReset) {
  const ColdResetCase &Case = GetParam();
  AddVolume(kGptVolume, {kWindowsLoader});
  FakeSecurity *Drive = AddDrive(Case.Discovery);
  Drive->DiscoveryStatus = Case.DiscoveryStatus;
  // Without protocol 1 in the list the discovery reply must not count, even though the fake would
  // still give one.
  if (!Case.ListsTcg) Drive->Protocols = {0, 0, 0, 0, 0, 0, 0, 1, 0x00};
  AddDisk(kSataDisk, Bytes(64 * 512, 0), Drive);
  gPcdSkipReset = Case.PcdTrue;
  EFI_HANDLE PcdHandle = nullptr;
  if (Case.Pcd) Install(&PcdHandle, PCD_PROTOCOL::Guid, &Pcd);
  if (!Case.Marker.empty()) Fake.PutVariable(u"F11ColdReset", gQvVendorGuid, Case.Marker);
  // Makes the driver's attempt to store the marker fail; the reset must then not happen.
  if (Case.WriteRefused) Fake.SetVariableStatus = EFI_WRITE_PROTECTED;
  (void)BootRecoveryPartitionSteps();
  EXPECT_EQ(Resets.size(), Case.Reset ? 1u : 0u);
  EXPECT_EQ(HasMarker(), Case.MarkerAfter);
}

// Opal2Locked is the base case and most others change one thing in it. LockingOff differs only in
// the flags, 0x01 instead of 0x03. FourByteMarker shows that an existing marker stops the reset
// and is removed. WriteRefused must not reset: with no marker stored, the next boot would find the
// drive locked and reset again, without end.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionRestoreColdReset,
    ::testing::Values(
        ColdResetCase{"Opal2Locked", Level0(0x03), EFI_SUCCESS, true, true, false, false, {}, true, true},
        ColdResetCase{"Pyrite2Locked", Level0(0x03, 0x0303), EFI_SUCCESS, true, true, false, false, {}, true, true},
        ColdResetCase{"Pcd347True", Level0(0x03), EFI_SUCCESS, true, true, true, false, {}, false, false},
        ColdResetCase{"NoPcdProtocol", Level0(0x03), EFI_SUCCESS, true, false, false, false, {}, true, true},
        ColdResetCase{"LockingOff", Level0(0x01), EFI_SUCCESS, true, true, false, false, {}, false, false},
        ColdResetCase{"TcgProtocolUnlisted", Level0(0x03), EFI_SUCCESS, false, true, false, false, {}, false, false},
        ColdResetCase{"DiscoveryFailing", Level0(0x03), EFI_DEVICE_ERROR, true, true, false, false, {}, false, false},
        ColdResetCase{"NoSubsystem", Level0(0x03, 0x0100), EFI_SUCCESS, true, true, false, false, {}, false, false},
        ColdResetCase{
            "FourByteMarker", Level0(0x03), EFI_SUCCESS, true, true, false, false, {0, 0, 0, 0}, false, false},
        ColdResetCase{"WriteRefused", Level0(0x03), EFI_SUCCESS, true, true, false, true, {}, false, false}),
    [](const ::testing::TestParamInfo<ColdResetCase> &Info) { return std::string(Info.param.What); });

} // namespace

namespace {

// The host's way to the mailbox: lib/arch's writer reaches the Legacy BIOS stand-in's region, and
// only inside a window that is unlocked.
TEST_F(PartitionRestoreDriver, MailboxWritesReachTheEmulatedRegionOnlyWhileUnlocked) {
  qv::host::LegacyBiosService Service;
  Service.Start(reinterpret_cast<EFI_HANDLE>(0x1), &Fake.SystemTable);
  // The emulator's own table, not gMachineTable, so the write goes to the service's region and not
  // to the fixture's array.
  QV_HOST_MACHINE_TABLE *Table = qv::host::PlatformMachineTable();
  // The flag 1 followed by LBA 64, low byte first: the bytes of an armed mailbox.
  const UINT8 Bytes[5] = {1, 0x40, 0, 0, 0};
  // A direct view of the emulated memory, which lets the test check the bytes without going
  // through the writer.
  UINT8 *Host = Service.Region()->Host(QV_RECOVERY_MAILBOX_FLAG);
  ASSERT_NE(Host, nullptr);
  const UINT8 Before = *Host;
  EXPECT_FALSE(Table->WriteLegacyRegion(QV_RECOVERY_MAILBOX_FLAG, Bytes, sizeof(Bytes)))
      << "the BIOS segment is locked";
  EXPECT_EQ(*Host, Before);
  ASSERT_EQ(Service.Region()->Unlock(QV_RECOVERY_MAILBOX_BASE, QV_RECOVERY_MAILBOX_SIZE, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Table->WriteLegacyRegion(QV_RECOVERY_MAILBOX_FLAG, Bytes, sizeof(Bytes)));
  EXPECT_EQ(std::memcmp(Host, Bytes, sizeof(Bytes)), 0);
  // The window was not locked again, so the refusal that follows comes from the stopped service
  // and not from the lock.
  Service.Stop();
  EXPECT_FALSE(Table->WriteLegacyRegion(QV_RECOVERY_MAILBOX_FLAG, Bytes, sizeof(Bytes))) << "no region once stopped";
}

} // namespace
