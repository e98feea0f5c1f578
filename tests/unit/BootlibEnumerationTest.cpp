// Boot candidates and the refresh of the stored Boot#### options on the emulated laptop: its real
// disk images behind the partition and FAT drivers, its network card, and a variable store with the
// attribute rules and the NV write count of the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BootDeviceFilter.h"
#include "BootDevicePolicy.h"
#include "BootOptionBytes.h"
#include "CoreFixture.h"
#include "DevicesFixture.h"
#include "FastBoot.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/Hddp.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionTag.h"
#include "bootlib/OrderVariable.h"
#include "devices/MachineDevicesComponent.h"
#include "devices/NetworkCard.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/String.h"
#include "runtime/VariableStore.h"
#include "storage/FatDriver.h"
#include "storage/PartitionDriver.h"

namespace qv::host::test {
namespace {

// The path starts at the partition node, with no controller or disk in front. The merge tests
// expect it to resolve to the partition at 0x800 on the disk at kSsdPath.
const char *const kOsLoaderShortForm =
    "HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi";
// The optional data the refresh gives the options it creates. Tests put it on an option to make it
// count as the library's own.
const Bytes kMarker = AutoCreatedMarker();
// Optional data that differs from the marker, so an option carrying it counts as written by
// another party.
const Bytes kOsData = {'W', 'I', 'N', 'D', 'O', 'W', 'S', 0, 1, 0, 0, 0, 0x88, 0, 0, 0};

// Paths are compared as text so that a mismatch is readable in the failure output. The pool string
// is copied and freed here; a failed conversion yields "<malformed>", which equals no expected
// path.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, FALSE);
  std::string Out = Text != nullptr ? Utf8FromUtf16(Text) : "<malformed>";
  FreePool(Text);
  return Out;
}

// A Boot#### option in readable form, which PutOption turns into the stored bytes. Tag is optional
// because options from other parties carry none.
struct StoredOption {
  UINT32 Attributes;
  std::string Description;
  std::string Path;
  Bytes Data;
  std::optional<UINT32> Tag;
};

// Copies of what the tests compare, so a result stays valid after Candidates() has freed the
// library's array.
struct Candidate {
  std::string Path;
  UINT8 Class;
};

// Runs the library against a whole emulated machine. Machine describes the hardware and Store
// holds the variables; both survive a Reboot, while the core and the drivers are started anew. A
// test therefore changes Machine or Store, reboots, refreshes and compares what the store holds.
class BootlibLaptop : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Gives the SSD, the NVMe disk and the USB stick their image files; drives of other kinds,
    // such as the optical one, keep their default description.
    for (ControllerDescription &Controller : Machine.Controllers) {
      for (DiskDescription &Disk : Controller.Disks) {
        if (Disk.Kind == DiskKind::Ata) Disk.Image = QV_IMAGES_DIR "/ssd.img";
        if (Disk.Kind == DiskKind::Nvme) Disk.Image = QV_IMAGES_DIR "/nvme.img";
        if (Disk.Kind == DiskKind::Usb) Disk.Image = QV_IMAGES_DIR "/usb.img";
      }
    }
    gStore = &Store;
    // Turns network, CD-ROM and USB on (bytes 0, 4 and 5), so the tests start with every device
    // class allowed.
    SetBootOptions({1, 0, 0, 0, 1, 1});
    StartBoot();
  }
  void TearDown() override {
    // The drivers stop while the core they run on still exists; the base class is torn down after
    // that.
    StopBoot();
    CoreFixture::TearDown();
    gStore = nullptr;
  }

  void StartBoot() {
    // Variables and the kit come first, then the stack from the bottom up: disks, network card,
    // partition driver, FAT driver. StopBoot takes it down in the reverse order.
    RouteVariablesTo(Store, Runtime);
    KitInitialize(C->CoreImageHandle(), St);
    // Hands over Machine as it is now. This is why an edit through Disk() or RemoveDisk() shows up
    // after the next Reboot and not at once.
    Devices.SetDevices(Machine);
    Devices.Start(nullptr, St);
    ASSERT_TRUE(Devices.Errors().empty()) << Devices.Errors().front();
    if (NetworkPresent) Card.Start(C->CreateComponentImage(Card.Name()), St);
    Partitions.Start(C->CreateComponentImage(Partitions.Name()), St);
    Fat.Start(C->CreateComponentImage(Fat.Name()), St);
    // RefreshBootOptions does nothing without this marker. The handle is kept so that a test can
    // uninstall it again.
    Marker = Install(nullptr, gQvFullBootMarkerGuid, nullptr);
    // Comes after the drivers have started, so that the writes a test counts are those of the
    // refresh.
    Store.BeginBoot();
  }
  void StopBoot() {
    Fat.Stop();
    Partitions.Stop();
    Card.Stop();
    Devices.Stop();
    // Takes the kit's image handle and system table away before the core behind them is replaced.
    KitInitialize(nullptr, nullptr);
  }
  // The next boot: a fresh core and the machine as it is described now; the store stays.
  void Reboot() {
    // The old drivers must stop before MakeCore replaces the core. Protocols a test installed by
    // hand, such as a filter or a policy, belong to the old core and would have to be installed
    // again.
    StopBoot();
    MakeCore(BaseConfig());
    StartBoot();
  }
  // Returns a reference into Machine for editing in place; it is void once Machine is assigned
  // anew. If there is no such disk, the exception fails the test.
  DiskDescription &Disk(DiskKind Kind) {
    for (ControllerDescription &Controller : Machine.Controllers)
      for (DiskDescription &Each : Controller.Disks)
        if (Each.Kind == Kind) return Each;
    throw std::logic_error("no such disk");
  }
  void RemoveDisk(DiskKind Kind) {
    for (ControllerDescription &Controller : Machine.Controllers)
      std::erase_if(Controller.Disks, [Kind](const DiskDescription &Each) { return Each.Kind == Kind; });
  }

  void SetBootOptions(const Bytes &Value) { Put(QV_BOOT_OPTIONS_NAME, gQvVendorGuid, Value); }
  // Writes straight into the store rather than through the runtime services. The default
  // attributes, 7, are non-volatile, boot service and runtime access (1 + 2 + 4), as boot options
  // have them.
  void Put(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, uint32_t Attributes = 7) {
    Store.Put({Name, Guid, Attributes, Data});
  }
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) {
    return Store.Find(Name, Guid);
  }
  void PutOption(UINT16 Number, const StoredOption &Option) {
    // The description is widened character by character, which is right for ASCII text.
    Put(OptionName(Number), gEfiGlobalVariableGuid,
        OptionImage(Option.Attributes, std::u16string(Option.Description.begin(), Option.Description.end()),
                    PathBytes(Option.Path), Option.Data, Option.Tag));
  }
  void PutBootOrder(std::initializer_list<UINT16> Numbers) {
    Put(u"BootOrder", gEfiGlobalVariableGuid, OrderBytes(Numbers));
  }
  std::vector<UINT16> BootOrder() {
    const Variable *Order = Find(u"BootOrder");
    std::vector<UINT16> Numbers;
    // The numbers are 16-bit, low byte first: 40 00 00 00 reads as 0x40, 0. A missing variable
    // gives an empty list and an odd last byte is ignored.
    for (size_t At = 0; Order != nullptr && At + 1 < Order->Data.size(); At += 2)
      Numbers.push_back(UINT16(Order->Data[At] | Order->Data[At + 1] << 8));
    return Numbers;
  }
  // Boot#### as the library reads it back; fails the test when it does not parse.
  QV_LOAD_OPTION_VIEW ReadOption(UINT16 Number) {
    const Variable *Stored = Find(OptionName(Number));
    // Zeroed so that a missing or unparsable option leaves null pointers; OptionPath turns a null
    // FilePath into an empty string.
    QV_LOAD_OPTION_VIEW View{};
    EXPECT_NE(Stored, nullptr) << Utf8FromUtf16(OptionName(Number).c_str());
    if (Stored != nullptr) EXPECT_EQ(ParseLoadOption(Stored->Data.data(), Stored->Data.size(), &View), EFI_SUCCESS);
    return View;
  }
  std::string OptionPath(UINT16 Number) {
    QV_LOAD_OPTION_VIEW View = ReadOption(Number);
    return View.FilePath != nullptr ? PathText(View.FilePath) : "";
  }
  std::vector<Variable> NonVolatileVariables() {
    // Full copies, so a snapshot taken after one boot can be compared with the store after the
    // next.
    std::vector<Variable> Out;
    for (const Variable &Each : Store.All())
      if (Each.Attributes & EFI_VARIABLE_NON_VOLATILE) Out.push_back(Each);
    return Out;
  }
  // Compares position by position, so the order in the store counts along with name, GUID,
  // attributes and data.
  static bool Same(const std::vector<Variable> &A, const std::vector<Variable> &B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
      if (A[I].Name != B[I].Name || !(A[I].Guid == B[I].Guid) || A[I].Attributes != B[I].Attributes ||
          A[I].Data != B[I].Data)
        return false;
    return true;
  }

  // Besides collecting paths and classes, checks what holds for every candidate: active, no number
  // yet, no optional data, a description, and a tag with nothing but the class in it. Everything
  // is copied before the array is freed.
  std::vector<Candidate> Candidates() {
    UINTN Count = 0;
    QV_LOAD_OPTION *Found = EnumerateBootCandidates(&Count);
    std::vector<Candidate> Out;
    for (UINTN I = 0; I < Count; ++I) {
      const QV_LOAD_OPTION &Each = Found[I];
      EXPECT_EQ(Each.OptionNumber, QV_OPTION_NUMBER_UNASSIGNED);
      EXPECT_EQ(Each.OptionType, QV_OPTION_TYPE_BOOT);
      EXPECT_EQ(Each.Attributes, LOAD_OPTION_ACTIVE);
      EXPECT_EQ(Each.OptionalDataSize, 0u);
      EXPECT_EQ(Each.TagSignature, QV_OPTION_TAG_SIGNATURE);
      EXPECT_EQ(Each.TagData & ~QV_TAG_DEVICE_CLASS_MASK, 0u) << "a candidate carries its class and nothing else";
      EXPECT_NE(StrLen(Each.Description), 0u);
      Out.push_back({PathText(Each.FilePath), QvTagDeviceClass(Each.TagData)});
    }
    if (Found != nullptr) (void)FreeLoadOptions(Found, Count);
    return Out;
  }

  // Pool bytes the test process (and so the library) holds.
  uint64_t HeldByCore() {
    // Adds up the pool blocks not yet freed that are booked on the "core" image. The absolute
    // figure means little; tests take it before and after a refresh and expect no difference.
    uint64_t Held = 0;
    for (const PoolProblem &Problem : C->PoolProblems())
      if (Problem.Image == "core" && Problem.Kind == "leak") Held += Problem.Size;
    return Held;
  }

  // The network card's Load File device, wherever the card puts it.
  std::string NicPath() {
    // Takes the first handle that offers Load File. Without one the text returned matches no real
    // path, so a comparison fails with a clear message.
    VOID *LoadFile = nullptr;
    for (EFI_HANDLE Handle : C->AllHandles())
      if (!EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_LOAD_FILE_PROTOCOL::Guid, &LoadFile)))
        return PathText(DevicePathFromHandle(Handle));
    return "<no network device>";
  }

  // Not touched by StopBoot, so variables persist across Reboot like those in flash memory.
  VariableStore Store;
  MachineDevices Machine = DefaultLaptopDevices();
  // The description given here is a placeholder for construction; StartBoot replaces it with
  // Machine before the devices start.
  MachineDevicesComponent Devices{DefaultLaptopDevices()};
  bool NetworkPresent = true;
  NetworkCard Card{NetworkCardConfig{}};
  PartitionDriver Partitions;
  FatDriver Fat;
  EFI_HANDLE Marker = nullptr;
};

void ExpectCandidates(const std::vector<Candidate> &Got, const std::vector<Candidate> &Want) {
  // Stops here on a different count, since the loop indexes both lists. Order is part of the
  // check.
  ASSERT_EQ(Got.size(), Want.size());
  for (size_t I = 0; I < Want.size(); ++I) {
    EXPECT_EQ(Got[I].Path, Want[I].Path) << I;
    EXPECT_EQ(Got[I].Class, Want[I].Class) << Want[I].Path;
  }
}

// ---- The tag's device fields, as the library and the boot order core build and compare them

TEST(BootlibOptionTag, KeysAndClassesStayInTheirBits) {
  // A key beyond 16 bits keeps out of the Excluded and carried bits; the flags keep their own.
  const UINT32 Flags = QV_TAG_BOUND | QV_TAG_CORE_CREATED | (1u << 30);
  // The key is cut to 16 bits and shifted by 11, so 0xFFFF0005 gives 5 << 11; the class takes the
  // 8 bits from bit 3. The two masks among the flags must leave no trace, as those fields come
  // from the key and the class alone.
  const UINT32 Tag = QvBuildTagData(0xFFFF0005, 0xFF, Flags | QV_TAG_DEVICE_ID_MASK | QV_TAG_DEVICE_CLASS_MASK);
  EXPECT_EQ(Tag, Flags | (5u << 11) | (0xFFu << 3));
  // An uncut key would spill into bit 27 and above, where the tag keeps flags.
  EXPECT_EQ(Tag & QV_TAG_EXCLUDED, 0u);
  // The asked key is cut the same way: 0x10005 becomes 5 and matches, 6 does not.
  EXPECT_TRUE(QvTagNamesDevice(Tag, 0x10005));
  EXPECT_FALSE(QvTagNamesDevice(Tag, 6));
  // Classes agree on their low two bits: a policy mask of 0x12 is a fixed disk.
  EXPECT_TRUE(QvDeviceClassMatches(0x12, QvBuildTagData(1, QV_DEVICE_CLASS_FIXED_DISK, 0)));
  // 0x11 has low bits 1, a fixed disk has 2, so they differ; 0x12 has 2 and matches above.
  EXPECT_FALSE(QvDeviceClassMatches(0x11, QvBuildTagData(1, QV_DEVICE_CLASS_FIXED_DISK, 0)));
}

// ---- Candidates

TEST_F(BootlibLaptop, CandidatesComeFixedRemovableThenNetworkWithTheirClasses) {
  // Class 2 marks fixed disks, 1 removable drives and 0 the network card, which comes last.
  const std::vector<Candidate> Want = {{kSsdPath, 2}, {kNvmePath, 2}, {kOpticalPath, 1}, {kUsbPath, 1}, {NicPath(), 0}};
  ExpectCandidates(Candidates(), Want);
  // Partitions carry Block I/O too, and file systems; neither is a candidate of its own.
  for (EFI_HANDLE Handle : C->AllHandles())
    (void)Bs->ConnectController(Handle, nullptr, nullptr, TRUE);
  ExpectCandidates(Candidates(), Want);
}

TEST_F(BootlibLaptop, NetworkCandidatesOnlyWhenSetupAllowsThem) {
  // Byte 0 must be exactly 1: the value 2 and a missing variable both mean no network, while a
  // one-byte value is long enough.
  struct Case {
    const char *Name;
    std::optional<Bytes> BootOptions;
    bool Network;
  } Cases[] = {
      {"byte 0 = 1", Bytes{1, 0, 0, 0, 1, 1}, true},  {"one byte, 1", Bytes{1}, true},
      {"byte 0 = 0", Bytes{0, 0, 0, 0, 1, 1}, false}, {"byte 0 = 2", Bytes{2, 0, 0, 0, 1, 1}, false},
      {"no QV_BootOptions", std::nullopt, false},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    if (Each.BootOptions)
      SetBootOptions(*Each.BootOptions);
    else
      Store.Remove(QV_BOOT_OPTIONS_NAME, gQvVendorGuid);
    std::vector<Candidate> Got = Candidates();
    // Four drives plus, if allowed, the network card. The assertion also guards back() against an
    // empty list.
    ASSERT_EQ(Got.size(), Each.Network ? 5u : 4u);
    EXPECT_EQ(Got.back().Path, Each.Network ? NicPath() : kUsbPath);
  }
}

// Only an answer of "no" removes a device; a filter that fails keeps it.
struct FILTER_FIXTURE {
  // Static because the protocol calls a plain function with no context to carry the answers. The
  // list outlives a test, so a test that uses it must set it first.
  static inline std::vector<std::pair<std::string, EFI_STATUS>> Answers; // path -> status (success = refuse)
  static EFI_STATUS EFIAPI CheckDevice(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Allow) {
    for (const auto &[Text, Status] : Answers) {
      if (PathText(Path) != Text) continue;
      // A listed path with a success status is refused. With an error status, Allow is left alone
      // and the error returned, which plays a filter that could not decide.
      if (Status == EFI_SUCCESS) *Allow = FALSE;
      return Status;
    }
    *Allow = TRUE;
    return EFI_SUCCESS;
  }
};

TEST_F(BootlibLaptop, TheFilterRemovesOnlyWhatItRefuses) {
  // The stick and the network card are refused and the filter fails for the NVMe disk, so three
  // candidates remain, the NVMe disk among them.
  FILTER_FIXTURE::Answers = {{kUsbPath, EFI_SUCCESS}, {kNvmePath, EFI_UNSUPPORTED}, {NicPath(), EFI_SUCCESS}};
  BOOT_DEVICE_FILTER_PROTOCOL Filter{FILTER_FIXTURE::CheckDevice};
  Install(nullptr, BOOT_DEVICE_FILTER_PROTOCOL::Guid, &Filter);
  ExpectCandidates(Candidates(), {{kSsdPath, 2}, {kNvmePath, 2}, {kOpticalPath, 1}});
}

TEST_F(BootlibLaptop, AFileSystemWithoutBlockDeviceIsACandidateOfClass0) {
  // The function pointer is null, so enumeration has to be content with finding the protocol;
  // opening the volume would crash the test.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, nullptr};
  Bytes Path = PathBytes("VenHw(11111111-2222-3333-4444-555555555501)");
  EFI_HANDLE Handle = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Path.data());
  Install(Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &FileSystem);
  UINTN Count = 0;
  QV_LOAD_OPTION *Found = EnumerateBootCandidates(&Count);
  // Four drives, this file system and the network card. The new entry sits at index 4, after the
  // drives and before the network; the assertion guards the indexing below.
  ASSERT_EQ(Count, 6u);
  EXPECT_EQ(PathText(Found[4].FilePath), "VenHw(11111111-2222-3333-4444-555555555501)");
  EXPECT_EQ(std::u16string(Found[4].Description), u"UEFI Non-Block Boot Device");
  EXPECT_EQ(QvTagDeviceClass(Found[4].TagData), 0);
  EXPECT_EQ(PathText(Found[5].FilePath), NicPath());
  (void)FreeLoadOptions(Found, Count);
}

// ---- The refresh

TEST_F(BootlibLaptop, FirstBootCreatesAnOptionPerDeviceAndTheNextWritesNothing) {
  uint64_t Held = HeldByCore();
  RefreshBootOptions();
  EXPECT_EQ(HeldByCore(), Held) << "the refresh frees what it allocates";
  ASSERT_EQ(BootOrder(), (std::vector<UINT16>{0, 1, 2, 3, 4}));
  const Candidate Want[] = {{kSsdPath, 2}, {kNvmePath, 2}, {kOpticalPath, 1}, {kUsbPath, 1}, {NicPath(), 0}};
  for (UINT16 Number = 0; Number < 5; ++Number) {
    QV_LOAD_OPTION_VIEW View = ReadOption(Number);
    EXPECT_EQ(PathText(View.FilePath), Want[Number].Path);
    EXPECT_EQ(View.Attributes, LOAD_OPTION_ACTIVE);
    EXPECT_EQ(Bytes(View.OptionalData, View.OptionalData + View.OptionalDataSize), kMarker);
    EXPECT_TRUE(View.Tagged);
    // The class sits at bit 3 with key and flags zero: a fixed disk gives 2 << 3 = 0x10, a
    // removable drive 8, the network card 0.
    EXPECT_EQ(UINT32(View.Tag.TagData), UINT32(Want[Number].Class) << 3) << Want[Number].Path;
    EXPECT_EQ(Find(OptionName(Number))->Attributes, 7u);
  }
  std::vector<Variable> AfterFirst = NonVolatileVariables();

  Reboot();
  RefreshBootOptions();
  // On an unchanged machine the refresh must not write even identical data, because each
  // non-volatile write wears the flash. Comparing the contents as well shows that nothing differs.
  EXPECT_EQ(Store.NvWrites(), 0u);
  EXPECT_TRUE(Same(NonVolatileVariables(), AfterFirst));
}

TEST_F(BootlibLaptop, NothingHappensWithoutTheFullBootMarker) {
  ASSERT_EQ(Bs->UninstallProtocolInterface(Marker, &gQvFullBootMarkerGuid, nullptr), EFI_SUCCESS);
  RefreshBootOptions();
  // Counts all writes, volatile ones included.
  EXPECT_EQ(Store.Writes().size(), 0u);
}

TEST_F(BootlibLaptop, AVanishedStickLeavesBootOrderAndReturnsAtTheEnd) {
  RefreshBootOptions();
  // A copy of the stick's option, to show later that the same bytes are in place when the stick
  // returns.
  Bytes Stick = Find(OptionName(3))->Data;
  RemoveDisk(DiskKind::Usb);
  Reboot();
  RefreshBootOptions();
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0, 1, 2, 4}));
  ASSERT_NE(Find(OptionName(3)), nullptr) << "leaving BootOrder keeps the variable";

  // Starting again from the defaults brings the stick back but drops the image files SetUp
  // assigned, so they are set again.
  Machine = DefaultLaptopDevices();
  Disk(DiskKind::Ata).Image = QV_IMAGES_DIR "/ssd.img";
  Disk(DiskKind::Nvme).Image = QV_IMAGES_DIR "/nvme.img";
  Disk(DiskKind::Usb).Image = QV_IMAGES_DIR "/usb.img";
  Reboot();
  RefreshBootOptions();
  // The lowest number free in BootOrder is the stick's old one; it comes back last.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0, 1, 2, 4, 3}));
  EXPECT_EQ(Find(OptionName(3))->Data, Stick);
}

// Usb I/O does not say how many bytes a control transfer brought back: a manufacturer descriptor
// whose bLength claims 255 bytes of which the stick sends 4 must count as missing, not as "A"
// followed by whatever the rest of the buffer held.
TEST_F(BootlibLaptop, AUsbStringLongerThanWhatTheDeviceSendsIsMissing) {
  Disk(DiskKind::Usb).Usb.Manufacturer = Bytes{0xFF, 0x03, 'A', 0x00};
  Reboot();
  RefreshBootOptions();
  QV_LOAD_OPTION_VIEW View = ReadOption(3);
  // DescriptionSize is in bytes and includes the terminating null: halved it counts UTF-16 units,
  // and one less leaves the text.
  std::u16string Text(reinterpret_cast<const char16_t *>(View.Description), View.DescriptionSize / 2 - 1);
  EXPECT_EQ(Text, u"USB Flash Disk QVUSB0001");
}

TEST_F(BootlibLaptop, NetworkSwitchedOffTakesTheMarkedNetworkOptionOut) {
  RefreshBootOptions();
  // The card is still in the machine, but its candidate is no longer made, so marked option 4 is
  // treated like one whose device is gone.
  SetBootOptions({0, 0, 0, 0, 1, 1});
  Reboot();
  RefreshBootOptions();
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0, 1, 2, 3}));
}

// Options that another party wrote, that are reserved, or that the core bound, are not the
// library's to remove; options with the marker, and unbound USB options, are.
TEST_F(BootlibLaptop, OnlyTheLibrarysOwnOptionsLeaveWhenTheirDeviceIsGone) {
  const std::string GoneDisk = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x4,0xFFFF,0x0)";
  const std::string GoneStick = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x3,0x0)";
  // The rows differ from 0x20, the marked option that leaves, in one respect or another. 0x25 has
  // the same path, data and tag and stays for its reserved description; 0x27 stays for its BBS
  // path. 0x21 and 0x22 lack the marker, and 0x23 lacks it too but leaves because its path is USB.
  struct Case {
    UINT16 Number;
    StoredOption Option;
    bool Stays;
  } Cases[] = {
      {0x20, {1, "Marked, device gone", GoneDisk, kMarker, 0x10}, false},
      {0x21, {1, "Another party's", GoneDisk, kOsData, std::nullopt}, true},
      {0x22, {1, "No optional data", GoneDisk, {}, std::nullopt}, true},
      {0x23, {1, "Unbound USB, other data", GoneStick, kOsData, std::nullopt}, false},
      {0x25, {1, "Reserved text", GoneDisk, kMarker, 0x10}, true},
      {0x27, {1, "BBS", "BBS(HD,Legacy Disk,0x0)", kMarker, 0x10}, true},
  };
  for (const Case &Each : Cases)
    PutOption(Each.Number, Each.Option);
  PutBootOrder({0x20, 0x21, 0x22, 0x23, 0x25, 0x27});
  CHAR16 Reserved[] = u"Reserved text";
  CHAR16 *ReservedList[] = {Reserved};
  BOOT_DEVICE_POLICY_RESERVED_DESCRIPTIONS ReservedDescriptions{ReservedList, 1};
  // An empty circular list is a head linked to itself, so the policy names no devices at all.
  LIST_ENTRY Empty{&Empty, &Empty};
  BOOT_DEVICE_POLICY_PROTOCOL Policy{};
  Policy.LegacyDevices = &Empty;
  Policy.UefiDevices = &Empty;
  Policy.ReservedDescriptions = &ReservedDescriptions;
  Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Policy);

  RefreshBootOptions();
  std::vector<UINT16> Order = BootOrder();
  // Checks membership rather than the whole order, because the refresh also adds options for the
  // devices that are present.
  for (const Case &Each : Cases) {
    bool Listed = std::find(Order.begin(), Order.end(), Each.Number) != Order.end();
    EXPECT_EQ(Listed, Each.Stays) << Each.Option.Description;
    EXPECT_NE(Find(OptionName(Each.Number)), nullptr) << Each.Option.Description << ": only BootOrder changes";
  }
}

// A policy with one present node, key 0x10005: a tag stores and compares it as 5.
class BootlibLaptopWithPolicy : public BootlibLaptop {
protected:
  void SetUp() override {
    BootlibLaptop::SetUp();
    Node.Key = 0x10005;
    Node.Present = 1;
    Node.Enabled = 1;
    Node.ClassMask = QV_DEVICE_CLASS_FIXED_DISK;
    // Builds a circular list by hand: the head points to the node in both directions and the node
    // back to the head. The legacy list stays empty.
    Uefi = {&Node.Link, &Node.Link};
    Node.Link = {&Uefi, &Uefi};
    Legacy = {&Legacy, &Legacy};
    Policy.UefiDevices = &Uefi;
    Policy.LegacyDevices = &Legacy;
    Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Policy);
  }
  void PutBackup(UINT16 Number, const Bytes &Data) {
    char Name[16];
    // Backups use eight hex digits, in lower case, under the vendor GUID: option 0x32 is kept as
    // Boot00000032. The 12 characters are copied without the terminating null.
    std::snprintf(Name, sizeof(Name), "Boot%08x", Number);
    Put(std::u16string(Name, Name + 12), gQvVendorGuid, Data);
  }
  const Variable *Backup(UINT16 Number) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Boot%08x", Number);
    return Find(std::u16string(Name, Name + 12), gQvVendorGuid);
  }

  BOOT_DEVICE_POLICY_NODE Node{};
  LIST_ENTRY Uefi{}, Legacy{};
  BOOT_DEVICE_POLICY_PROTOCOL Policy{};
};

TEST_F(BootlibLaptopWithPolicy, BoundOptionsOfAbsentDevicesLeaveOrComeBackFromTheirBackup) {
  const std::string Gone = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x5,0xFFFF,0x0)";
  // Key 5 is the policy's present node, and no node has key 6. The path names a disk the machine
  // lacks, so what happens to an option depends on its tag and its backup.
  const UINT32 Present = QvBuildTagData(5, QV_DEVICE_CLASS_FIXED_DISK, QV_TAG_BOUND);
  const UINT32 Absent = QvBuildTagData(6, QV_DEVICE_CLASS_FIXED_DISK, QV_TAG_BOUND);
  // Carries the present key even when used as the backup of 0x33. That option leaves all the same,
  // so the tag of the stored option decides, not the backup's.
  const Bytes Restorable = OptionImage(0, u"Restored", PathBytes(Gone), kMarker, Present);
  PutOption(0x30, {0, "Core's, present", Gone, kMarker, Present | QV_TAG_CORE_CREATED});
  PutOption(0x31, {0, "Core's, absent", Gone, kMarker, Absent | QV_TAG_CORE_CREATED});
  PutOption(0x32, {0, "Adopted, backup, present", Gone, kMarker, Present});
  PutBackup(0x32, Restorable);
  PutOption(0x33, {0, "Adopted, backup, absent", Gone, kMarker, Absent});
  PutBackup(0x33, Restorable);
  PutOption(0x34, {0, "Adopted, malformed backup", Gone, kMarker, Present});
  // Six bytes: attributes 1, then a path length of 0x40 with neither description nor path behind
  // it.
  PutBackup(0x34, Bytes{1, 0, 0, 0, 0x40, 0});
  PutOption(0x35, {0, "Adopted, no backup", Gone, kMarker, Present});
  PutBootOrder({0x30, 0x31, 0x32, 0x33, 0x34, 0x35});

  RefreshBootOptions();
  std::vector<UINT16> Order = BootOrder();
  auto Listed = [&](UINT16 Number) { return std::find(Order.begin(), Order.end(), Number) != Order.end(); };
  EXPECT_TRUE(Listed(0x30)) << "its key 5 is the present node's 0x10005";
  EXPECT_FALSE(Listed(0x31));
  EXPECT_TRUE(Listed(0x32));
  EXPECT_EQ(Find(OptionName(0x32))->Data, Restorable);
  EXPECT_EQ(Backup(0x32), nullptr) << "a restored backup is deleted";
  EXPECT_FALSE(Listed(0x33));
  EXPECT_NE(Backup(0x33), nullptr);
  EXPECT_FALSE(Listed(0x34));
  EXPECT_EQ(Backup(0x34), nullptr) << "a malformed backup is deleted, not restored";
  // An adopted option with neither the core's flag nor a backup leaves even though its device is
  // present, whereas 0x30 stays because the core created it.
  EXPECT_FALSE(Listed(0x35));
}

// A bound option that the core did not create comes back from its backup while its device is
// present, then takes the description its device has now; its stored attributes stay, and no second
// option is made for the device.
TEST_F(BootlibLaptopWithPolicy, ARestoredBoundOptionTakesItsDevicesNewDescription) {
  const UINT32 Tag = QvBuildTagData(5, QV_DEVICE_CLASS_FIXED_DISK, QV_TAG_BOUND);
  PutOption(9, {0, "Old model name", kSsdPath, kMarker, Tag});
  // The backup is a copy of the option itself, old name included, so the new description can only
  // come from the step after the restore.
  PutBackup(9, Find(OptionName(9))->Data);
  PutBootOrder({9});
  RefreshBootOptions();
  QV_LOAD_OPTION_VIEW View = ReadOption(9);
  UINTN Count = 0;
  QV_LOAD_OPTION *Found = EnumerateBootCandidates(&Count);
  ASSERT_GT(Count, 0u);
  // The first candidate is the SSD, the device option 9 points to.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(View.Description)), std::u16string(Found[0].Description));
  (void)FreeLoadOptions(Found, Count);
  EXPECT_EQ(View.Attributes, 0u);
  EXPECT_EQ(UINT32(View.Tag.TagData), Tag);
  EXPECT_EQ(Backup(9), nullptr);
  // Option 9 keeps its place, and numbers 0 to 3 go to the NVMe disk, the optical drive, the stick
  // and the network card.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{9, 0, 1, 2, 3}));
}

// ---- The short-form merge

TEST_F(BootlibLaptop, AnOsShortFormOptionTakesThePlaceOfItsDisksCandidate) {
  PutOption(0x40, {1, "OS Boot Manager", kOsLoaderShortForm, kOsData, std::nullopt});
  PutBootOrder({0x40});
  uint64_t Held = HeldByCore();
  RefreshBootOptions();
  EXPECT_EQ(HeldByCore(), Held) << "the merge frees what it allocates";
  // The OS option stays first and keeps its number; the four other devices take 0 to 3.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0x40, 0, 1, 2, 3}));
  EXPECT_EQ(OptionPath(0), kNvmePath) << "no option of its own for the SSD";
  QV_LOAD_OPTION_VIEW View = ReadOption(0x40);
  EXPECT_EQ(PathText(View.FilePath), kOsLoaderShortForm);
  EXPECT_EQ(Bytes(View.OptionalData, View.OptionalData + View.OptionalDataSize), kOsData);
  // The option had no tag before. The merge adds one with the short-form flag alone and leaves
  // path and data as the OS wrote them.
  EXPECT_EQ(UINT32(View.Tag.TagData), QV_TAG_SHORT_FORM);
  const Variable *Cache = Find(QV_HDDP_VARIABLE_NAME, gQvHddpVariableGuid);
  ASSERT_NE(Cache, nullptr);
  EXPECT_EQ(Cache->Attributes, QV_HDDP_ATTRIBUTES);
  // The cached path is the disk's full path joined with the partition node; the file name from the
  // option is left out.
  EXPECT_EQ(PathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Cache->Data.data())),
            std::string(kSsdPath) + "/HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)");
  std::vector<Variable> AfterFirst = NonVolatileVariables();
  Bytes OsOption = Find(OptionName(0x40))->Data;

  Reboot();
  RefreshBootOptions();
  EXPECT_EQ(Store.NvWrites(), 0u);
  EXPECT_TRUE(Same(NonVolatileVariables(), AfterFirst));

  // Without its disk, another party's option stays, variable and place.
  RemoveDisk(DiskKind::Ata);
  Reboot();
  RefreshBootOptions();
  EXPECT_EQ(BootOrder()[0], 0x40);
  ASSERT_NE(Find(OptionName(0x40)), nullptr);
  // Not a byte changes, the short-form tag included.
  EXPECT_EQ(Find(OptionName(0x40))->Data, OsOption);
}

// Neither option bound: the short form stays and the marked copy of the SSD's candidate goes, kept
// as a backup under its own number.
TEST_F(BootlibLaptop, TheShortFormOptionAbsorbsAMarkedOptionOfItsDisk) {
  RefreshBootOptions();
  Bytes SsdOption = Find(OptionName(0))->Data;
  // Added after the first refresh, the way an OS installed later would add it, when option 0
  // already stands for the same disk.
  PutOption(0x40, {1, "OS Boot Manager", kOsLoaderShortForm, kOsData, std::nullopt});
  PutBootOrder({0, 1, 2, 3, 4, 0x40});
  Reboot();
  RefreshBootOptions();
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 2, 3, 4, 0x40}));
  // Unlike an option whose device vanished, an absorbed one loses its variable too, not just its
  // place in BootOrder.
  EXPECT_EQ(Find(OptionName(0)), nullptr);
  const Variable *Backup = Find(u"Boot00000000", gQvVendorGuid);
  ASSERT_NE(Backup, nullptr);
  EXPECT_EQ(Backup->Data, SsdOption);
}

// Two short-form options on one disk: the first takes the disk's candidate, and the second, which
// finds none left, still stands for that disk rather than counting as vanished.
TEST_F(BootlibLaptop, ASecondShortFormOptionOfTheSameDiskStays) {
  PutOption(0x40, {1, "OS Boot Manager", kOsLoaderShortForm, kOsData, std::nullopt});
  PutOption(0x41, {1, "OS Boot Manager", kOsLoaderShortForm, kOsData, std::nullopt});
  PutBootOrder({0x40, 0x41});
  uint64_t Held = HeldByCore();
  RefreshBootOptions();
  EXPECT_EQ(HeldByCore(), Held) << "the merge frees what it allocates";
  // Both keep their places, and just four new options follow.
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{0x40, 0x41, 0, 1, 2, 3}));
  EXPECT_EQ(OptionPath(0), kNvmePath) << "no option of its own for the SSD";
  for (UINT16 Number : {0x40, 0x41})
    EXPECT_EQ(UINT32(ReadOption(Number).Tag.TagData), QV_TAG_SHORT_FORM) << Number;
}

// The library's own short-form option without its disk: restored when its backup is bound,
// deleted with the backup otherwise.
TEST_F(BootlibLaptop, TheLibrarysShortFormOptionWithoutItsDiskIsRestoredOrDeleted) {
  RemoveDisk(DiskKind::Ata);
  Reboot();
  // The backup is bound to key 2 and has other attributes, text and path than the option, so a
  // restore is plain to see in the bytes.
  const Bytes BoundBackup = OptionImage(0, u"Bound copy", PathBytes(kSsdPath), kMarker,
                                        QvBuildTagData(2, QV_DEVICE_CLASS_FIXED_DISK, QV_TAG_BOUND));
  PutOption(0x50, {1, "Own short form", kOsLoaderShortForm, kMarker, QV_TAG_SHORT_FORM});
  Put(u"Boot00000050", gQvVendorGuid, BoundBackup);
  PutOption(0x51, {1, "Own short form, no backup", kOsLoaderShortForm, kMarker, QV_TAG_SHORT_FORM});
  PutBootOrder({0x50, 0x51});
  RefreshBootOptions();
  EXPECT_EQ(Find(OptionName(0x50))->Data, BoundBackup);
  // The backup is used up by the restore, so it cannot be applied a second time.
  EXPECT_EQ(Find(u"Boot00000050", gQvVendorGuid), nullptr);
  // Without a backup the variable itself goes. An OS option in the same position stays, because it
  // lacks the marker.
  EXPECT_EQ(Find(OptionName(0x51)), nullptr);
  std::vector<UINT16> Order = BootOrder();
  EXPECT_NE(std::find(Order.begin(), Order.end(), 0x50), Order.end());
  EXPECT_EQ(std::find(Order.begin(), Order.end(), 0x51), Order.end());
}

} // namespace
} // namespace qv::host::test
