// The legacy boot order maintenance pass against the emulated core: a variable store, a platform
// device policy with a legacy device list, and a legacy BIOS whose BBS table the pass matches
// options by. Each case judges QV_LegacyBootOrder and the Boot#### options the pass leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../../drivers/QvCoreBootOrder/BootOrderCore.h"
#include "../../drivers/QvCoreBootOrder/UefiPass.h"
#include "BootDevicePolicy.h"
#include "BootOptionBytes.h"
#include "BootOrderService.h"
#include "FakeBootPolicy.h"
#include "LegacyFixture.h"
#include "StoreCoreFixture.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionTag.h"
#include "kit/Globals.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

// Each test describes a machine in Policy and Bios, publishes them as protocols, stores Boot####
// options and BootOrder, and runs RunLegacyBootOrderMaintenance; List, Items and BoundTo then read
// the outcome back from the store. One test calls LegacyOptionMatchesNode directly instead, to
// judge the matching rule by itself. The pass keeps state in globals, so running it a second time
// as a new boot needs ReleaseUefiPassState and a cleared mBootOrderCore first.
constexpr char kSataPort2[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)";
constexpr char kSataPort0[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

// Reordered set to 1 marks the order as the user's, which keeps the pass from moving network
// entries to the end.
Bytes ListBytes(std::initializer_list<UINT16> Items, UINT8 Reordered = 0) {
  QV_ORDER_RECORD Record = OrderRecord(Items);
  Record.Reordered = Reordered;
  return OrderRecordBytes(Record);
}

// Global because the event is created without a context; SetUp sets it back to 0 for each test.
int gReadyAnnouncements = 0;
VOID EFIAPI CountReady(EFI_EVENT, VOID *) { ++gReadyAnnouncements; }

class LegacyBootOrderPass : public StoreCoreFixture {
protected:
  void SetUp() override {
    StoreCoreFixture::SetUp();
    mBootOrderCore = {};
    gReadyAnnouncements = 0;
    ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReady, nullptr, &Ready), EFI_SUCCESS);
    VOID *Registration = nullptr;
    // Installing this GUID as a protocol signals Ready, so the registration has to be in place
    // before the pass runs.
    ASSERT_EQ(Bs->RegisterProtocolNotify(&gQvLegacyListReadyGuid, Ready, &Registration), EFI_SUCCESS);
  }
  void TearDown() override {
    (void)Bs->CloseEvent(Ready);
    ReleaseUefiPassState();
    StoreCoreFixture::TearDown();
  }
  // The option's first two data bytes are the index of its BBS table entry, low byte first, so
  // Index must be the one given to Bios.Set. The tag has device id 0 and no flags: the option
  // starts unbound, and any binding found later is the pass's work. Without Device, the BBS path
  // carries no device path of the disk.
  VOID PutBbsOption(UINT16 Number, UINT16 DeviceType, UINT16 Index, const std::string &Text,
                    const std::string &Device = "") {
    Put(OptionName(Number), gEfiGlobalVariableGuid,
        OptionImage(LOAD_OPTION_ACTIVE, std::u16string(Text.begin(), Text.end()),
                    BbsPath(DeviceType, Text, Device.empty() ? Bytes{} : PathBytes(Device)),
                    {uint8_t(Index), uint8_t(Index >> 8)}, QvTagWithDevice(0, DeviceType == 3 ? 1 : 2, 0)));
  }
  VOID InstallAll() {
    (void)Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Policy.Protocol);
    (void)Install(nullptr, EFI_LEGACY_BIOS_PROTOCOL::Guid, &Bios.Protocol);
  }
  // Gives no value for a missing variable or one of another size, so the copy below cannot run
  // past the stored bytes.
  std::optional<QV_ORDER_RECORD> List() const {
    std::optional<Bytes> Raw = Stored(u"QV_LegacyBootOrder", gQvVendorGuid);
    if (!Raw || Raw->size() != sizeof(QV_ORDER_RECORD)) return std::nullopt;
    QV_ORDER_RECORD Record;
    std::memcpy(&Record, Raw->data(), sizeof(Record));
    return Record;
  }
  // An absent list and a list without entries both come back empty; use List to tell them apart.
  std::vector<UINT16> Items() const {
    std::optional<QV_ORDER_RECORD> Record = List();
    if (!Record) return {};
    return std::vector<UINT16>(Record->Items, Record->Items + Record->Count);
  }
  // The options that carry Bound with the device id Key.
  std::vector<QV_LOAD_OPTION> BoundTo(UINT16 Key) {
    // The caller owns the returned options and must pass each to FreeLoadOption; those that do not
    // match are freed here.
    std::vector<QV_LOAD_OPTION> Out;
    // Only Boot0000 to Boot000F are searched, so a test that uses higher numbers has to raise this
    // limit.
    for (UINT16 Number = 0; Number < 16; ++Number) {
      QV_LOAD_OPTION Option;
      if (EFI_ERROR(ReadBootOption(Number, &Option))) continue;
      if ((Option.TagData & QV_TAG_BOUND) != 0 && QvTagDeviceId(Option.TagData) == Key)
        Out.push_back(Option);
      else
        (void)FreeLoadOption(&Option);
    }
    return Out;
  }

  FakePolicy Policy;
  FakeLegacyBios Bios;
  EFI_EVENT Ready = nullptr;
};

TEST_F(LegacyBootOrderPass, SataDiskBindsByItsHbaPort) {
  Policy.AddLegacy(0x20, kSataPort2, QV_DEVICE_CLASS_FIXED_DISK, u"SATA HDD");
  // 0x12 is the SATA bit 0x10 plus port 2, the port in kSataPort2.
  Bios.Set(1, BBS_TYPE_HARDDRIVE, 0x12);
  InstallAll();
  PutBbsOption(3, BBS_TYPE_HARDDRIVE, 1, "QV HDD", kSataPort2);
  PutBootOrder({3});

  RunLegacyBootOrderMaintenance();
  EXPECT_TRUE(IsLegacyBootAvailable());
  std::vector<QV_LOAD_OPTION> Bound = BoundTo(0x20);
  ASSERT_EQ(Bound.size(), 1u);
  // The disk's own option took the number of the core's placeholder and stands for the device.
  EXPECT_EQ(std::u16string(Bound[0].Description), u"QV HDD");
  // The BBS index came along with the option when it changed its number.
  EXPECT_EQ(Bound[0].OptionalData[0], 1);
  // The device has a single entry in the list, not one for the placeholder and another for the
  // disk's option.
  EXPECT_EQ(Items(), std::vector<UINT16>{(UINT16)Bound[0].OptionNumber});
  EXPECT_EQ(gReadyAnnouncements, 1);
  for (QV_LOAD_OPTION &Option : Bound)
    (void)FreeLoadOption(&Option);
}

TEST_F(LegacyBootOrderPass, EntriesThatMustNotBindStayUnbound) {
  Policy.AddLegacy(0x20, kSataPort2, QV_DEVICE_CLASS_FIXED_DISK, u"SATA HDD");
  const BOOT_DEVICE_POLICY_NODE &Node = Policy.Nodes.back();
  // The first case matches, and each later one changes a single field of it, so a refusal can be
  // put down to that field.
  const struct {
    const char *Name;
    UINT16 DeviceType;
    UINT32 Ibv1;
    UINT16 Index;
    const char *Device;
    BOOLEAN Matches;
  } Cases[] = {
      {"SATA port 2 by IBV1 0x12", BBS_TYPE_HARDDRIVE, 0x12, 1, kSataPort2, TRUE},
      {"DeviceType 0xFF", BBS_TYPE_UNKNOWN, 0x12, 1, kSataPort2, FALSE},
      {"DeviceType 0", 0, 0x12, 1, kSataPort2, FALSE},
      {"a CD-ROM on a fixed-disk node", BBS_TYPE_CDROM, 0x12, 1, kSataPort2, FALSE},
      {"another SATA port", BBS_TYPE_HARDDRIVE, 0x10, 1, kSataPort2, FALSE},
      {"no SATA bit and no ATAPI node", BBS_TYPE_HARDDRIVE, 0x02, 1, kSataPort2, FALSE},
      {"the node's path not in the option's", BBS_TYPE_HARDDRIVE, 0x12, 1, kSataPort0, FALSE},
      {"an index outside the ranges", BBS_TYPE_HARDDRIVE, 0x12, 10, kSataPort2, FALSE},
  };
  for (const auto &Case : Cases) {
    // The table entry and the option get the same DeviceType, so a refusal is due to the type
    // itself and not to a disagreement between the two.
    Bios.Set(Case.Index, Case.DeviceType, Case.Ibv1);
    Bytes Path = BbsPath(Case.DeviceType, "QV HDD", PathBytes(Case.Device));
    UINT8 Data[2] = {(UINT8)Case.Index, 0};
    QV_LOAD_OPTION Option;
    ASSERT_EQ(InitializeLoadOption(&Option, 3, 0, LOAD_OPTION_ACTIVE, u"QV HDD",
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), Data, 2, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(LegacyOptionMatchesNode(Node, Option, Bios.Table.data(), (UINT16)Bios.Table.size(), nullptr),
              Case.Matches)
        << Case.Name;
    (void)FreeLoadOption(&Option);
  }
}

// BootOrder names the network option first, so the order 2, 1 can only come from the pass moving
// it. The second run starts from a list marked Reordered, and there the same entry keeps the first
// place.
TEST_F(LegacyBootOrderPass, NetworkGoesLastUnlessTheUserMovedIt) {
  Bios.Set(1, BBS_TYPE_HARDDRIVE);
  Bios.Set(21, BBS_TYPE_EMBEDDED_NETWORK);
  InstallAll();
  PutBbsOption(1, BBS_TYPE_EMBEDDED_NETWORK, 21, "PXE");
  PutBbsOption(2, BBS_TYPE_HARDDRIVE, 1, "HDD");
  PutBootOrder({1, 2});
  RunLegacyBootOrderMaintenance();
  EXPECT_EQ(Items(), (std::vector<UINT16>{2, 1}));

  // Setup put the network entry first: it stays there on later boots.
  Put(u"QV_LegacyBootOrder", gQvVendorGuid, ListBytes({1, 2}, 1));
  // Stands in for a restart: the module's state is dropped while the variables stay in the store.
  ReleaseUefiPassState();
  mBootOrderCore = {};
  RunLegacyBootOrderMaintenance();
  EXPECT_EQ(Items(), (std::vector<UINT16>{1, 2}));
  // The mark must survive the pass, or the following boot would move the network entry after all.
  EXPECT_EQ(List()->Reordered, 1);
  EXPECT_EQ(gReadyAnnouncements, 2);
}

TEST_F(LegacyBootOrderPass, WithoutLegacyBiosTheListIsLeftAsStored) {
  (void)Install(nullptr, BOOT_DEVICE_POLICY_PROTOCOL::Guid, &Policy.Protocol);
  // Options 7 and 9 do not exist and option 1 is not listed, so a pass that rebuilt the list would
  // change these bytes.
  const Bytes Stale = ListBytes({7, 9});
  const Bytes Marshal = {1, 2, 3};
  Put(u"QV_LegacyBootOrder", gQvVendorGuid, Stale);
  Put(u"LEGACY_STRING_MARSHAL", gQvVendorGuid, Marshal);
  PutBbsOption(1, BBS_TYPE_HARDDRIVE, 1, "HDD");
  PutBootOrder({1});
  RunLegacyBootOrderMaintenance();
  EXPECT_EQ(Stored(u"QV_LegacyBootOrder", gQvVendorGuid), Stale);
  EXPECT_EQ(Stored(u"LEGACY_STRING_MARSHAL", gQvVendorGuid), Marshal);
  EXPECT_FALSE(IsLegacyBootAvailable());
  // The ready signal is given even though no list was made, so its listeners still run.
  EXPECT_EQ(gReadyAnnouncements, 1);
}

} // namespace
} // namespace qv::host::test
