// The UEFI boot order maintenance pass against the emulated core: a variable store with the NV write
// count and attribute rules of the real one, device handles for the devices the options name, and a
// platform device policy of our own. Each case judges the bytes of QV_UefiBootOrder, BootOrder and the
// Boot#### options the pass leaves, then boots again and expects no NV write at all.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "../../drivers/QvCoreBootOrder/BootOrderCore.h"
#include "../../drivers/QvCoreBootOrder/UefiPass.h"
#include "BootDevicePolicy.h"
#include "BootOptionBytes.h"
#include "FakeBootPolicy.h"
#include "StoreCoreFixture.h"
#include "bootlib/Hddp.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

constexpr char kSsd[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr char kNvme[] = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)";
constexpr char kUsb[] = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";
constexpr char kNetwork[] = "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)";
constexpr char kEsp[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
                        "HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)";
constexpr char kSecondPartition[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
                                    "HD(2,GPT,51D5D000-0000-4000-8000-000000000002,0x20800,0x8000)";
constexpr char kShortLoader[] =
    "HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi";

constexpr UINT32 kActive = LOAD_OPTION_ACTIVE;
const Bytes kMarker = AutoCreatedMarker();

constexpr UINT32 Tag(UINT16 Key, UINT8 Class, UINT32 Flags) { return (UINT32)Key << 11 | (UINT32)Class << 3 | Flags; }

std::u16string BackupName(UINT16 Number) {
  const char16_t Hex[] = u"0123456789abcdef";
  std::u16string Name = u"Boot";
  for (int Shift = 28; Shift >= 0; Shift -= 4)
    Name += Hex[(Number >> Shift) & 0xF];
  return Name;
}

Bytes ListBytes(std::initializer_list<UINT16> Items, std::initializer_list<UINT8> Position = {},
                std::initializer_list<UINT8> Enabled = {}, UINT8 Reordered = 0, UINT8 ListEnabled = 1) {
  QV_ORDER_RECORD Record = OrderRecord(Items, Position, Enabled);
  Record.Reordered = Reordered;
  Record.ListEnabled = ListEnabled;
  return OrderRecordBytes(Record);
}

EFI_BLOCK_IO_PROTOCOL gBlockIo{};

class UefiBootOrderPass : public StoreCoreFixture {
protected:
  void SetUp() override {
    StoreCoreFixture::SetUp();
    mBootOrderCore = {};
  }
  void TearDown() override {
    ReleaseUefiPassState();
    for (const PoolProblem &Problem : C->PoolProblems())
      ADD_FAILURE() << Problem.Kind << " of " << Problem.Size << " bytes by " << Problem.Image;
    StoreCoreFixture::TearDown();
  }

  VOID PutOption(UINT16 Number, UINT32 Attributes, const std::u16string &Description, const std::string &Path,
                 const Bytes &Data = {}, std::optional<UINT32> TagData = std::nullopt) {
    Put(OptionName(Number), gEfiGlobalVariableGuid,
        OptionImage(Attributes, Description, PathBytes(Path), Data, TagData));
  }
  // An active loader of its own on the SSD.
  VOID PutLoader(UINT16 Number) {
    std::string Digit(1, char('0' + Number));
    PutOption(Number, kActive, u"Loader " + std::u16string(1, char16_t(u'0' + Number)),
              kSsd + std::string("/\\EFI\\Loader") + Digit + ".efi");
  }
  VOID PutList(Bytes Record) { Put(u"QV_UefiBootOrder", gQvVendorGuid, std::move(Record)); }

  std::optional<Bytes> BootOrder() const { return Stored(u"BootOrder", gEfiGlobalVariableGuid); }
  std::optional<Bytes> List() const { return Stored(u"QV_UefiBootOrder", gQvVendorGuid); }
  std::optional<Bytes> Option(UINT16 Number) const { return Stored(OptionName(Number), gEfiGlobalVariableGuid); }
  std::optional<Bytes> Backup(UINT16 Number) const { return Stored(BackupName(Number), gQvVendorGuid); }

  // A handle carrying Block I/O on Path, so that the option's device is there and a short form on it
  // can be expanded.
  VOID AddDisk(const std::string &Path) {
    Disks.push_back(PathBytes(Path));
    EFI_HANDLE Handle = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Disks.back().data());
    (void)Install(Handle, EFI_BLOCK_IO_PROTOCOL::Guid, &gBlockIo);
  }
  VOID InstallPolicy() { (void)Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Policy.Protocol); }

  VOID Pass() { RunUefiBootOrderMaintenance(); }
  // The next full boot of the same machine: the module state and the refresh start again, the NV
  // write count too.
  VOID PassAgain() {
    ReleaseUefiPassState();
    mBootOrderCore = {};
    for (BOOT_DEVICE_POLICY_NODE &Node : Policy.Nodes)
      Node.OptionNumber = 0;
    Store.BeginBoot();
    RunUefiBootOrderMaintenance();
  }
  // Every variable's bytes, for comparing one boot's end with the next.
  std::vector<Variable> Snapshot() const { return Store.All(); }
  VOID ExpectSteadyOnTheNextBoot() {
    std::vector<Variable> Before = Snapshot();
    PassAgain();
    EXPECT_EQ(Store.NvWrites(), 0u) << "an unchanged machine wrote on its next full boot";
    std::vector<Variable> After = Snapshot();
    ASSERT_EQ(After.size(), Before.size());
    for (size_t Index = 0; Index < Before.size(); ++Index)
      EXPECT_EQ(After[Index].Data, Before[Index].Data)
          << std::string(Before[Index].Name.begin(), Before[Index].Name.end());
  }

  FakePolicy Policy;
  std::deque<Bytes> Disks;
};

// ---- The list and BootOrder

TEST_F(UefiBootOrderPass, WithoutAListThePlatformDevicesComeFirstThenTheOtherOptions) {
  Policy.Add(0x10, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 2);
  Policy.Add(0x11, kNvme, QV_DEVICE_CLASS_FIXED_DISK, u"Internal NVMe", 1);
  InstallPolicy();
  PutOption(0, kActive, u"USB Stick", kUsb);
  PutOption(3, kActive, u"Network", kNetwork);
  PutBootOrder({3, 0});

  Pass();
  // The core makes an option for each platform device under the lowest free numbers: no attributes of
  // their own, the auto-created marker, Key << 11 | class << 3 | Bound | CoreCreated.
  EXPECT_EQ(Option(1), OptionImage(0, u"Internal SSD", PathBytes(kSsd), kMarker, Tag(0x10, 2, 3)));
  EXPECT_EQ(Option(2), OptionImage(0, u"Internal NVMe", PathBytes(kNvme), kMarker, Tag(0x11, 2, 3)));
  // NVMe sorts first; the network option goes last.
  EXPECT_EQ(List(), ListBytes({2, 1, 0, 3}));
  EXPECT_EQ(BootOrder(), OrderBytes({2, 1, 0, 3}));
  EXPECT_TRUE(mUefiPass.ListValid);
  ExpectSteadyOnTheNextBoot();
}

// A loader on a platform device's disk is that device's: the platform entry stands for the disk, so
// the loader is not listed beside it (and stays in BootOrder, behind the list). Its short form is
// compared through the partition it names; looking two partitions up every boot must not reorder
// the short-form cache every boot.
TEST_F(UefiBootOrderPass, ALoaderOnAPlatformDeviceIsNotListedBesideIt) {
  Policy.Add(0x10, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1);
  InstallPolicy();
  AddDisk(kSsd);
  AddDisk(kEsp);
  AddDisk(kSecondPartition);
  PutOption(0, kActive, u"Windows Boot Manager", kShortLoader, {'W', 0});
  PutOption(2, kActive, u"USB Stick", kUsb);
  PutOption(3, kActive, u"Other OS", "HD(2,GPT,51D5D000-0000-4000-8000-000000000002,0x20800,0x8000)/\\EFI\\os.efi");
  PutBootOrder({0, 2, 3});

  Pass();
  EXPECT_EQ(List(), ListBytes({1, 2}));
  EXPECT_EQ(BootOrder(), OrderBytes({1, 2, 0, 3}));
  ExpectSteadyOnTheNextBoot();
}

TEST_F(UefiBootOrderPass, AMissingOrDamagedListIsRebuiltWithUefiBootOn) {
  QV_ORDER_RECORD Count26{};
  Count26.Count = 26;
  Count26.ListEnabled = 0;
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Count26);
  struct Case {
    const char *Name;
    std::optional<Bytes> Stored;
    UINT8 ListEnabled;
  } Cases[] = {
      {"missing", std::nullopt, 1},
      {"50 bytes", Bytes(50, 0), 1},
      {"Count 26, UEFI boot off", Bytes(Raw, Raw + sizeof(Count26)), 1},
      {"read with Count 0, UEFI boot off", ListBytes({}, {}, {}, 0, 0), 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    PutOption(5, kActive, u"Network", kNetwork);
    PutOption(6, kActive, u"USB Stick", kUsb);
    PutBootOrder({5, 6});
    if (Each.Stored) PutList(*Each.Stored);
    Pass();
    EXPECT_EQ(List(), ListBytes({6, 5}, {}, {}, 0, Each.ListEnabled));
    EXPECT_EQ(BootOrder(), OrderBytes({6, 5}));
    ExpectSteadyOnTheNextBoot();
    ReleaseUefiPassState();
    mBootOrderCore = {};
    (void)Store.Remove(u"QV_UefiBootOrder", gQvVendorGuid);
  }
}

TEST_F(UefiBootOrderPass, TheUserOrderIsAppliedOnceAndStandsAgainstTheNetworkMove) {
  PutOption(1, kActive, u"Windows Boot Manager", kSsd);
  PutOption(2, kActive, u"USB Stick", kUsb);
  PutOption(3, kActive, u"Network", kNetwork);
  PutBootOrder({1, 2, 3});
  // In setup the user moved entry 3 to the top and switched entry 2 off.
  PutList(ListBytes({1, 2, 3}, {3, 1, 2}, {1, 0, 1}));

  Pass();
  EXPECT_EQ(List(), ListBytes({3, 1, 2}, {}, {1, 1, 0}, 1));
  EXPECT_EQ(BootOrder(), OrderBytes({3, 1, 2}));
  // On later boots the network entry stays where the user put it.
  ExpectSteadyOnTheNextBoot();
  EXPECT_EQ(List(), ListBytes({3, 1, 2}, {}, {1, 1, 0}, 1));
}

TEST_F(UefiBootOrderPass, APositionThatIsNoPermutationIsResetAndStored) {
  for (auto Position : {std::initializer_list<UINT8>{2, 2, 1}, {4, 1, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::Message() << "Position " << int(Position.begin()[0]) << int(Position.begin()[1])
                                      << int(Position.begin()[2]));
    for (UINT16 Number : {1, 2, 4})
      PutLoader(Number);
    PutBootOrder({1, 2, 4});
    PutList(ListBytes({1, 2, 4}, Position));
    Store.BeginBoot();
    Pass();
    EXPECT_EQ(List(), ListBytes({1, 2, 4}));
    EXPECT_EQ(BootOrder(), OrderBytes({1, 2, 4}));
    EXPECT_EQ(Store.NvWrites(), 1u) << "only the list changed";
    ExpectSteadyOnTheNextBoot();
    ReleaseUefiPassState();
    mBootOrderCore = {};
  }
}

TEST_F(UefiBootOrderPass, TheListFollowsWhatTheOperatingSystemDidToBootOrder) {
  struct Case {
    const char *Name;
    std::vector<UINT16> Options;
    std::initializer_list<UINT16> BootOrderNow;
    Bytes ListBefore;
    Bytes ListAfter;
  } Cases[] = {
      {"reordered", {1, 2, 3}, {3, 1, 2}, ListBytes({1, 2, 3}), ListBytes({3, 1, 2})},
      // Deleted: the option is gone and its entry with it; the others move up, Position renumbered.
      {"deleted", {1, 3}, {1, 3}, ListBytes({1, 2, 3}, {}, {1, 1, 0}), ListBytes({1, 3}, {}, {1, 0})},
      {"deleted but left in BootOrder", {1, 3}, {1, 2, 3}, ListBytes({1, 2, 3}), ListBytes({1, 3})},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    for (UINT16 Number : {1, 2, 3})
      (void)Store.Remove(OptionName(Number), gEfiGlobalVariableGuid);
    for (UINT16 Number : Each.Options)
      PutLoader(Number);
    Put(u"BootOrder", gEfiGlobalVariableGuid, OrderBytes(Each.BootOrderNow));
    PutList(Each.ListBefore);
    Store.BeginBoot();
    Pass();
    EXPECT_EQ(List(), Each.ListAfter);
    ExpectSteadyOnTheNextBoot();
    ReleaseUefiPassState();
    mBootOrderCore = {};
  }
  // BootOrder already in list order is not written again.
  ASSERT_EQ(BootOrder(), OrderBytes({1, 3}));
}

TEST_F(UefiBootOrderPass, TwoIdenticalShortFormOptionsBecomeOneAtTheEarlierPlace) {
  AddDisk(kSsd);
  AddDisk(kEsp);
  const Bytes OsData = {'W', 'I', 'N', 0};
  PutOption(1, kActive, u"Windows Boot Manager", kShortLoader, OsData);
  PutOption(2, kActive, u"USB Stick", kUsb);
  PutOption(4, kActive, u"Windows Boot Manager", kShortLoader, OsData, Tag(0, 0, QV_TAG_SHORT_FORM));
  Put(BackupName(4), gQvVendorGuid, Bytes{1, 2, 3});
  PutBootOrder({1, 2, 4});
  PutList(ListBytes({1, 2, 4}, {}, {0, 1, 1}));

  Pass();
  // Option 1's data under number 4 with 4's tag, where 1 was; 1 and 4's backup are gone.
  EXPECT_EQ(Option(4), OptionImage(kActive, u"Windows Boot Manager", PathBytes(kShortLoader), OsData,
                                   Tag(0, 0, QV_TAG_SHORT_FORM)));
  EXPECT_FALSE(Option(1).has_value());
  EXPECT_FALSE(Backup(4).has_value());
  EXPECT_EQ(BootOrder(), OrderBytes({4, 2}));
  EXPECT_EQ(List(), ListBytes({4, 2}, {}, {0, 1}));
  ExpectSteadyOnTheNextBoot();
}

// A listener of the review signal may still reorder the stored list; the pass keeps what it stored.
EFI_EVENT gReviewEvent = nullptr;
VOID EFIAPI ReorderOnReview(EFI_EVENT Event, VOID *Context) {
  Bytes Reordered = ListBytes({2, 1});
  (void)gRT->SetVariable(QV_UEFI_BOOT_ORDER_NAME, &gQvVendorGuid, QV_VARIABLE_ATTRIBUTES, Reordered.size(),
                         Reordered.data());
}

TEST_F(UefiBootOrderPass, AReviewListenerHasTheLastWord) {
  PutOption(1, kActive, u"A", kSsd + std::string("/\\EFI\\A.efi"));
  PutOption(2, kActive, u"B", kSsd + std::string("/\\EFI\\B.efi"));
  PutBootOrder({1, 2});
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReorderOnReview, nullptr, &gReviewEvent), EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gQvUefiListReviewGuid, gReviewEvent, &Registration), EFI_SUCCESS);

  Pass();
  EXPECT_EQ(List(), ListBytes({2, 1}));
  const auto *Kept = reinterpret_cast<const uint8_t *>(&mUefiPass.List);
  EXPECT_EQ(Bytes(Kept, Kept + sizeof(QV_ORDER_RECORD)), ListBytes({2, 1})) << "the setup lists see the reviewed order";
  EXPECT_EQ(BootOrder(), OrderBytes({1, 2})) << "the pass does not write again after the review";
  (void)Bs->CloseEvent(gReviewEvent);
}

// ---- Binding the platform's devices

TEST_F(UefiBootOrderPass, TheDevicesOwnOptionIsAdoptedUnderTheBoundNumber) {
  // Key 0x10005 is stored as its low 16 bits.
  Policy.Add(0x10005, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1);
  InstallPolicy();
  PutOption(0, kActive, u"QV SSD MODEL1", kSsd, kMarker, Tag(0, 2, 0));
  PutBootOrder({0});

  Pass();
  // The core's option (1) is kept as a backup, the refresh's option for the device takes its number;
  // its old number leaves BootOrder, its variable stays.
  EXPECT_EQ(Backup(1), OptionImage(0, u"Internal SSD", PathBytes(kSsd), kMarker, Tag(5, 2, 3)));
  EXPECT_EQ(Option(1), OptionImage(kActive, u"QV SSD MODEL1", PathBytes(kSsd), kMarker, Tag(5, 2, QV_TAG_BOUND)));
  EXPECT_TRUE(Option(0).has_value());
  EXPECT_EQ(BootOrder(), OrderBytes({1}));
  EXPECT_EQ(List(), ListBytes({1}));
  EXPECT_EQ(Policy.Nodes[0].OptionNumber, 1);
  ASSERT_EQ(mUefiPass.PlatformOrderCount, 1u);
  EXPECT_EQ(mUefiPass.PlatformOrder[0].OptionNumber, 1);
  ExpectSteadyOnTheNextBoot();
}

TEST_F(UefiBootOrderPass, AForeignBoundOptionWhoseDeviceIsGoneIsDeletedAtTheStart) {
  struct Case {
    const char *Name;
    bool DevicePresent;
    std::vector<uint8_t> BootOrderAfter;
  } Cases[] = {
      {"its device is gone: deleted, and the core makes the device's option", false, OrderBytes({0})},
      {"its device is there: it stays bound", true, OrderBytes({5})},
  };
  const std::string Loader = "PciRoot(0x0)/Pci(0x9,0x0)/Sata(0x0,0xFFFF,0x0)";
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    FakePolicy Own;
    Own.Add(9, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1);
    EFI_HANDLE Handle = Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Own.Protocol);
    if (Each.DevicePresent) AddDisk(Loader);
    // Bound by an earlier boot, not the core's own, and switched off.
    PutOption(5, 0, u"Old loader", Loader, {}, Tag(9, 2, QV_TAG_BOUND));
    PutBootOrder({5});
    Pass();
    EXPECT_EQ(Option(5).has_value(), Each.DevicePresent);
    EXPECT_EQ(BootOrder(), Each.BootOrderAfter);
    EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Own.Protocol), EFI_SUCCESS);
    ReleaseUefiPassState();
    mBootOrderCore = {};
    for (const char16_t *Name : {u"Boot0000", u"Boot0005"})
      (void)Store.Remove(Name, gEfiGlobalVariableGuid);
    (void)Store.Remove(u"QV_UefiBootOrder", gQvVendorGuid);
  }
}

TEST_F(UefiBootOrderPass, BoundOptionsNoDeviceClaimsAreDeletedBeforeTheListIsMade) {
  Policy.Add(0x10, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1);
  InstallPolicy();
  // 7: the core's option for a device the policy no longer lists; 8: another party's, unbound.
  PutOption(7, 0, u"Old device", kNvme, kMarker, Tag(0x12, 2, 3));
  PutOption(8, kActive, u"USB Stick", kUsb);
  PutOption(1, 0, u"Internal SSD", kSsd, kMarker, Tag(0x10, 2, 3));
  PutBootOrder({7, 8, 1});
  PutList(ListBytes({7, 8, 1}));

  Pass();
  EXPECT_FALSE(Option(7).has_value());
  EXPECT_EQ(Backup(7), OptionImage(0, u"Old device", PathBytes(kNvme), kMarker, Tag(0x12, 2, 3)))
      << "the core's own option is backed up before it goes";
  EXPECT_EQ(List(), ListBytes({8, 1}));
  EXPECT_EQ(BootOrder(), OrderBytes({8, 1}));
  ExpectSteadyOnTheNextBoot();
}

// Binding deletes the bound option of a device the policy switched off (no device claims it). The
// refresh of the next boot makes an option for the device again, unbound. Compared as Present ==
// Bound, the disabled node would not match that option, and the device would be back in the list;
// so the first node whose path and class match decides, whatever the Bound bit.
TEST_F(UefiBootOrderPass, ADeviceSwitchedOffByPolicyDoesNotComeBack) {
  Policy.Add(0x10, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1, /*Enabled=*/0);
  InstallPolicy();
  PutOption(1, 0, u"Internal SSD", kSsd, kMarker, Tag(0x10, 2, 3));
  PutOption(2, kActive, u"USB Stick", kUsb);
  PutBootOrder({1, 2});
  PutList(ListBytes({1, 2}));

  Pass();
  EXPECT_FALSE(Option(1).has_value());
  EXPECT_EQ(List(), ListBytes({2}));

  // The next boot: the refresh has made the device's option again, unbound, and it is listed.
  PutOption(0, kActive, u"QV SSD MODEL1", kSsd, kMarker, Tag(0, 2, 0));
  PutBootOrder({2, 0});
  PutList(ListBytes({2, 0}));
  QV_LOAD_OPTION Remade;
  ASSERT_EQ(ReadBootOption(0, &Remade), EFI_SUCCESS);
  EXPECT_TRUE(IsSwitchedOffByPolicy(&Policy.Protocol, &Remade));
  (void)FreeLoadOption(&Remade);
  PassAgain();
  EXPECT_EQ(List(), ListBytes({2}));
  EXPECT_EQ(Option(0), OptionImage(kActive, u"QV SSD MODEL1", PathBytes(kSsd), kMarker, Tag(0, 2, QV_TAG_EXCLUDED)));
  ExpectSteadyOnTheNextBoot();
}

TEST_F(UefiBootOrderPass, ExcludedFollowsTheDeviceSwitchAndReservedOptionsAreLeftAlone) {
  struct Case {
    const char *Name;
    UINT8 Enabled;
    UINT32 TagBefore;
    bool Listed;
    UINT32 TagAfter;
  } Cases[] = {
      {"switched off", 0, 0, false, QV_TAG_EXCLUDED},
      {"switched on again (the device is not present now)", 1, QV_TAG_EXCLUDED, true, 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    FakePolicy Own;
    Own.Add(0x10, kSsd, QV_DEVICE_CLASS_FIXED_DISK, u"Internal SSD", 1, Each.Enabled, /*Present=*/0);
    Own.Reserve(u"Vendor Diagnostics");
    EFI_HANDLE Handle = Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Own.Protocol);
    const std::string Loader = kSsd + std::string("/\\EFI\\Boot\\bootx64.efi");
    PutOption(3, kActive, u"Loader", Loader, {}, Each.TagBefore);
    PutOption(4, kActive, u"Vendor Diagnostics", Loader, {}, Tag(0, 2, 0));
    PutBootOrder({3, 4});
    (void)Store.Remove(u"QV_UefiBootOrder", gQvVendorGuid);
    Pass();
    EXPECT_EQ(Option(3), OptionImage(kActive, u"Loader", PathBytes(Loader), {}, Each.TagAfter));
    EXPECT_EQ(Option(4), OptionImage(kActive, u"Vendor Diagnostics", PathBytes(Loader), {}, Tag(0, 2, 0)));
    EXPECT_EQ(List(), Each.Listed ? ListBytes({3, 4}) : ListBytes({4}));
    EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Own.Protocol), EFI_SUCCESS);
    ReleaseUefiPassState();
    mBootOrderCore = {};
  }
}

} // namespace
} // namespace qv::host::test
