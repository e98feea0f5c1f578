// BBS priorities for a legacy boot and the legacy-boot hook, over a small fake legacy BIOS and the
// variables the priorities come from (BootOrder, the options, setup's switches and legacy list).
#include <cstring>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "KitFixture.h"
#include "LegacyFixture.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/OptionTag.h"

namespace {

using qv::host::test::BbsPath;
using qv::host::test::FakeLegacyBios;
using qv::host::test::OptionImage;
using qv::host::test::OptionName;
using qv::host::test::OrderRecord;
using Bytes = std::vector<UINT8>;

constexpr UINT16 kUnset = 0x1234; // a priority no step writes

class BootlibLegacyPriorities : public KitFixture {
protected:
  void SetUp() override {
    KitFixture::SetUp();
    // The table the tests share: on-board disks at 1 and 2, a CD-ROM at 3, USB entries at 18 to 20
    // and a network entry at 21. Whatever is not set here keeps the fake's own priority.
    Bios.Set(1, BBS_TYPE_HARDDRIVE);
    Bios.Set(2, BBS_TYPE_HARDDRIVE);
    Bios.Set(3, BBS_TYPE_CDROM);
    for (UINT16 Usb : {18, 19, 20})
      Bios.Set(Usb, BBS_TYPE_HARDDRIVE);
    Bios.Set(21, BBS_TYPE_EMBEDDED_NETWORK);
    // Usable, but with a priority no step writes, so that the reset to 0xFFFE shows.
    for (BBS_TABLE &E : Bios.Table)
      if (E.BootPriority == BBS_UNPRIORITIZED_ENTRY) E.BootPriority = kUnset;
    Switches(1, 0);
  }
  // Kept out of SetUp so that LegacyBootHook can first run with no legacy BIOS present.
  VOID Install() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        gBS->InstallProtocolInterface(&Handle, &EFI_LEGACY_BIOS_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &Bios.Protocol),
        EFI_SUCCESS);
  }
  VOID Switches(UINT8 CdRom, UINT8 Usb) {
    Fake.PutVariable(u"QV_BootOptions", gQvVendorGuid, {1, 0, 0, 0, CdRom, Usb});
  }
  // Boot#### for BBS index Index, tagged TagData, appended to BootOrder.
  VOID AddOption(UINT16 Number, UINT16 DeviceType, UINT16 Index, UINT32 TagData = 0) {
    Bytes Data = {(UINT8)Index, (UINT8)(Index >> 8)};
    Fake.PutVariable(OptionName(Number).c_str(), gEfiGlobalVariableGuid,
                     OptionImage(LOAD_OPTION_ACTIVE, u"legacy", BbsPath(DeviceType), Data, TagData));
    // Order grows with each call and BootOrder is rewritten whole, so the options rank in the
    // order they are added: 0x10 then 0x11 is stored as 10 00 11 00.
    Order.push_back((UINT8)Number);
    Order.push_back((UINT8)(Number >> 8));
    Fake.PutVariable(u"BootOrder", gEfiGlobalVariableGuid, Order);
  }
  // The record a launch hands over: Boot#### as stored.
  QV_LOAD_OPTION Record(UINT16 Number, UINT16 DeviceType, UINT16 Index, UINT32 TagData = 0) {
    QV_LOAD_OPTION Option;
    UINT8 Data[2] = {(UINT8)Index, (UINT8)(Index >> 8)};
    Bytes Path = BbsPath(DeviceType);
    // The tag is one 64-bit value, with the signature in the upper half and TagData in the lower.
    UINT64 Tag = (UINT64)QV_OPTION_TAG_SIGNATURE << 32 | TagData;
    EXPECT_EQ(InitializeLoadOption(&Option, Number, 0, LOAD_OPTION_ACTIVE, u"legacy",
                                   reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), Data, 2, &Tag),
              EFI_SUCCESS);
    // The caller takes over the option's allocations and must pass it to FreeLoadOption.
    return Option;
  }
  // Runs one record through the preparation and frees it whatever the outcome; the resulting
  // priorities are read from Bios.
  EFI_STATUS Prepare(UINT16 Number, UINT16 DeviceType, UINT16 Index, UINT32 TagData = 0) {
    QV_LOAD_OPTION Option = Record(Number, DeviceType, Index, TagData);
    EFI_STATUS Status = PrepareBbsPriorities(&Option);
    (void)FreeLoadOption(&Option);
    return Status;
  }
  FakeLegacyBios Bios{24};
  Bytes Order;
};

TEST_F(BootlibLegacyPriorities, ChosenDiskFirstWhileUsbStorageIsOff) {
  Install();
  // BootOrder ranks entry 2, then 19, then 1, but the launch is for 0x12. Entry 1 therefore gets 0
  // and entry 2 follows with 1, while 19 is a USB entry and gets no rank with USB storage off.
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 2);
  AddOption(0x11, BBS_TYPE_HARDDRIVE, 19);
  AddOption(0x12, BBS_TYPE_HARDDRIVE, 1);
  ASSERT_EQ(Prepare(0x12, BBS_TYPE_HARDDRIVE, 1), EFI_SUCCESS);
  EXPECT_EQ(Bios.Priorities({1, 2}), (std::vector<UINT16>{0, 1}));
  EXPECT_EQ(Bios.Priorities({18, 19, 20}), (std::vector<UINT16>(3, BBS_DO_NOT_BOOT_FROM)));
  // No drive holds a disc, so the CD-ROM is off; unused entries stay as they were.
  EXPECT_EQ(Bios.Priority(3), BBS_DO_NOT_BOOT_FROM);
  EXPECT_EQ(Bios.Priority(0), BBS_IGNORE_ENTRY);
  // Usable entries without an option are unprioritized.
  EXPECT_EQ(Bios.Priority(21), BBS_UNPRIORITIZED_ENTRY);
}

TEST_F(BootlibLegacyPriorities, UsbStorageOnLeavesOnlyTheFirstUsbEntryToItsDiscCheck) {
  Install();
  // With USB on, entry 18 is checked for a disc and, as no drive is installed, turned off. Entry
  // 19 is the chosen one and gets 0, and 20 has no option, so it is only reset to unprioritized.
  Switches(1, 1);
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 19);
  ASSERT_EQ(Prepare(0x10, BBS_TYPE_HARDDRIVE, 19), EFI_SUCCESS);
  EXPECT_EQ(Bios.Priorities({18, 19, 20}), (std::vector<UINT16>{BBS_DO_NOT_BOOT_FROM, 0, BBS_UNPRIORITIZED_ENTRY}));
}

TEST_F(BootlibLegacyPriorities, LegacyListEntryDisabledInSetupIsNotBooted) {
  Install();
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 1);
  AddOption(0x11, BBS_TYPE_HARDDRIVE, 2);
  // The last list runs parallel to the first: 0x10 is enabled, 0x11 is not. Being in BootOrder
  // does not help 0x11, whose entry 2 is turned off.
  QV_ORDER_RECORD List = OrderRecord({0x10, 0x11}, {}, {1, 0});
  const auto *Raw = reinterpret_cast<const UINT8 *>(&List);
  // The variable holds the record as raw bytes at its full size, not just the two numbers in use.
  Fake.PutVariable(u"QV_LegacyBootOrder", gQvVendorGuid, Bytes(Raw, Raw + sizeof(List)));
  ASSERT_EQ(Prepare(0x10, BBS_TYPE_HARDDRIVE, 1), EFI_SUCCESS);
  EXPECT_EQ(Bios.Priorities({1, 2}), (std::vector<UINT16>{0, BBS_DO_NOT_BOOT_FROM}));
  // The chosen entry itself disabled: nothing to boot.
  EXPECT_EQ(Prepare(0x11, BBS_TYPE_HARDDRIVE, 2), EFI_NOT_FOUND);
}

TEST_F(BootlibLegacyPriorities, SiblingsOfABoundOptionFollowIt) {
  Install();
  // Options that carry the same bound device tag are ranked directly behind the chosen one, ahead
  // of their place in BootOrder.
  const UINT32 Device7 = QvTagWithDevice(QV_TAG_BOUND, 2, 7);
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 1);
  AddOption(0x11, BBS_TYPE_EMBEDDED_NETWORK, 21, Device7);
  AddOption(0x12, BBS_TYPE_HARDDRIVE, 18, Device7 | QV_TAG_CORE_CREATED); // the core's own: no sibling
  AddOption(0x13, BBS_TYPE_HARDDRIVE, 2, Device7);
  AddOption(0x14, BBS_TYPE_HARDDRIVE, 2); // the same entry again keeps its first priority
  Switches(1, 1);
  // Entry 21 is chosen and gets 0. Its sibling 0x13 brings entry 2 forward to 1, and only then
  // does BootOrder continue with 0x10, giving entry 1 priority 2. When 0x14 names entry 2 again,
  // the 1 stays.
  ASSERT_EQ(Prepare(0x11, BBS_TYPE_EMBEDDED_NETWORK, 21, Device7), EFI_SUCCESS);
  EXPECT_EQ(Bios.Priorities({21, 2, 1}), (std::vector<UINT16>{0, 1, 2}));
  EXPECT_EQ(Bios.Priority(18), BBS_DO_NOT_BOOT_FROM) << "no disc in the first USB entry";
}

TEST_F(BootlibLegacyPriorities, RefusedRecordsAndTables) {
  Install();
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 1);
  // Each record differs from the valid pair of hard drive and index 1 in one respect. The table
  // has 24 entries, so 23 is the last index and 24 is the first refused.
  EXPECT_EQ(Prepare(0x10, BBS_TYPE_HARDDRIVE, 0), EFI_NOT_FOUND) << "entry 0 is not usable";
  EXPECT_EQ(Prepare(0x10, BBS_TYPE_CDROM, 1), EFI_NOT_FOUND) << "the node's type is not the entry's";
  EXPECT_EQ(Prepare(0x10, BBS_TYPE_HARDDRIVE, 24), EFI_NOT_FOUND) << "index beyond the table";
  QV_LOAD_OPTION Short = Record(0x10, BBS_TYPE_HARDDRIVE, 1);
  Short.OptionalDataSize = 1;
  EXPECT_EQ(PrepareBbsPriorities(&Short), EFI_NOT_FOUND) << "one byte of optional data";
  // The size is put back so that the option is freed as it was built.
  Short.OptionalDataSize = 2;
  (void)FreeLoadOption(&Short);
  // This case comes last because the fake keeps reporting the bad count from here on.
  Bios.ReportedCount = BBS_DO_NOT_BOOT_FROM;
  EXPECT_EQ(Prepare(0x10, BBS_TYPE_HARDDRIVE, 1), EFI_NOT_FOUND) << "a count of 0xFFFC is a failed GetBbsInfo";
}

TEST_F(BootlibLegacyPriorities, LegacyBootHook) {
  QV_LOAD_OPTION Option = Record(0x10, BBS_TYPE_HARDDRIVE, 1);
  // No legacy BIOS is installed yet. The hook both returns its result and leaves it in
  // Option.Status, so each is checked.
  EXPECT_EQ(LegacyBootOption(&Option), EFI_UNSUPPORTED);
  EXPECT_EQ(Option.Status, EFI_UNSUPPORTED);
  Install();
  AddOption(0x10, BBS_TYPE_HARDDRIVE, 1);
  // The boot count below shows that the boot was really called, so this is the status of a legacy
  // boot that came back.
  EXPECT_EQ(LegacyBootOption(&Option), EFI_DEVICE_ERROR);
  EXPECT_EQ(Option.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Bios.Boots, 1);
  EXPECT_EQ(Bios.BootedType, BBS_TYPE_HARDDRIVE);
  // The BIOS receives the option's optional data unchanged: index 1, low byte first.
  EXPECT_EQ(Bios.BootedData, (Bytes{1, 0}));
  EXPECT_EQ(Bios.Priority(1), 0);
  (void)FreeLoadOption(&Option);

  // Entry 0 is not usable, so the preparation fails and the hook must stop there. Boots still
  // holds the 1 from the launch above.
  QV_LOAD_OPTION Unusable = Record(0x10, BBS_TYPE_HARDDRIVE, 0);
  EXPECT_EQ(LegacyBootOption(&Unusable), EFI_NOT_FOUND);
  EXPECT_EQ(Bios.Boots, 1) << "nothing is booted without priorities";
  (void)FreeLoadOption(&Unusable);
}

} // namespace
