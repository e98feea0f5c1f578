// The boot order core's entry decisions against the emulated core: the consistency of the stored
// lists, the reset rule, the excluded-label registry and the saved texts.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../drivers/QvCoreBootOrder/BootOrderCore.h"
#include "../../drivers/QvCoreBootOrder/ConsistencyCheck.h"
#include "../../drivers/QvCoreBootOrder/SavedText.h"
#include "CoreFixture.h"
#include "FastBoot.h"
#include "kit/Globals.h"
#include "machine/Machine.h"
#include "runtime/Platform.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

// Tests the decisions in two ways. IsBootConsistent gets hand-built inputs and touches no firmware
// state, while the BootOrderCore fixture runs ApplyResetRule, the label registry and ReadSavedText
// on an emulated core with variables and CMOS the test fills in. MakeList builds the order records
// for both and Bytes turns them into variable data, so results are compared as whole records.
// MakeList enables each item, leaves Position slots it is given no value for at zero, and takes
// more places than items, which puts data beyond Count.
QV_ORDER_RECORD MakeList(std::initializer_list<UINT16> Items, std::initializer_list<UINT8> Position,
                         UINT8 Enabled = 1) {
  QV_ORDER_RECORD Record{};
  Record.Count = static_cast<UINT16>(Items.size());
  Record.ListEnabled = Enabled;
  size_t Index = 0;
  for (UINT16 Item : Items) {
    Record.Items[Index] = Item;
    Record.Enabled[Index++] = 1;
  }
  Index = 0;
  for (UINT8 Place : Position)
    Record.Position[Index++] = Place;
  return Record;
}

// Takes the whole record, unused slots included, so a comparison with a stored variable also fails
// when something is left behind beyond Count.
std::vector<uint8_t> Bytes(const QV_ORDER_RECORD &Record) {
  const auto *Start = reinterpret_cast<const uint8_t *>(&Record);
  return {Start, Start + sizeof(Record)};
}

// Starts from an input that is in step and varies it case by case, so that each condition is seen
// to change the answer.
TEST(BootOrderConsistency, EveryConditionCounts) {
  const QV_ORDER_RECORD Uefi = MakeList({1, 2, 3}, {1, 2, 3});
  const QV_ORDER_RECORD Legacy = MakeList({7}, {1});
  // An empty list that is still enabled is normally inconsistent. The legacy list is excused only
  // when the security options were read and say legacy boot is off; the UEFI list is refused even
  // then. Empty and disabled passes for both.
  const QV_ORDER_RECORD EmptyEnabled = MakeList({}, {});
  const QV_ORDER_RECORD EmptyDisabled = MakeList({}, {}, 0);
  const QV_ORDER_RECORD UserOrder = MakeList({1, 2, 3}, {3, 1, 2});
  const QV_ORDER_RECORD JunkBeyondCount = MakeList({1, 2, 3}, {1, 2, 3, 9, 4});
  // 3 and 1 are in the UEFI list and 7 in the legacy one. Option 2 is listed but not named here,
  // and the input still counts as consistent: BootOrder may name only listed options, but need not
  // name them all. A count of 2 drops the 7 for cases with an empty legacy list, and Listed + 2
  // leaves only the 7 for those with an empty UEFI list.
  const UINT16 Listed[] = {3, 1, 7};
  const UINT16 Unlisted[] = {1, 5};
  struct Case {
    const char *Name;
    const QV_ORDER_RECORD *Uefi;
    const QV_ORDER_RECORD *Legacy;
    // Null stands for a BootOrder that could not be read, which is inconsistent; a valid pointer
    // with OrderCount 0 is an empty BootOrder, which is fine.
    const UINT16 *Order;
    UINTN OrderCount;
    bool BootNext;
    bool SecurityRead;
    UINT8 LegacyBoot;
    bool Consistent;
  } Cases[] = {
      {"all in step", &Uefi, &Legacy, Listed, 3, false, true, 0, true},
      {"BootNext set", &Uefi, &Legacy, Listed, 3, true, true, 0, false},
      {"UEFI list unreadable", nullptr, &Legacy, Listed, 3, false, true, 0, false},
      {"legacy list unreadable", &Uefi, nullptr, Listed, 3, false, true, 0, false},
      {"BootOrder unreadable", &Uefi, &Legacy, nullptr, 0, false, true, 0, false},
      {"BootOrder names an unlisted option", &Uefi, &Legacy, Unlisted, 2, false, true, 0, false},
      {"empty BootOrder", &Uefi, &Legacy, Listed, 0, false, true, 0, true},
      {"empty enabled legacy list, no security options", &Uefi, &EmptyEnabled, Listed, 2, false, false, 0, false},
      {"empty enabled legacy list, legacy boot off", &Uefi, &EmptyEnabled, Listed, 2, false, true, 0, true},
      {"empty enabled legacy list, legacy boot on", &Uefi, &EmptyEnabled, Listed, 2, false, true, 1, false},
      {"empty disabled legacy list", &Uefi, &EmptyDisabled, Listed, 2, false, false, 0, true},
      {"empty enabled UEFI list", &EmptyEnabled, &Legacy, Listed + 2, 1, false, true, 0, false},
      {"empty disabled UEFI list", &EmptyDisabled, &Legacy, Listed + 2, 1, false, true, 0, true},
      {"pending UEFI reordering", &UserOrder, &Legacy, Listed, 3, false, true, 0, false},
      {"pending legacy reordering", &Legacy, &UserOrder, Listed + 2, 1, false, true, 0, false},
      {"Position differs only beyond Count", &JunkBeyondCount, &Legacy, Listed, 3, false, true, 0, true},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    BOOT_CONSISTENCY_INPUT Input{};
    Input.UefiList = Each.Uefi;
    Input.LegacyList = Each.Legacy;
    Input.BootOrder = Each.Order;
    Input.BootOrderCount = Each.OrderCount;
    Input.BootNextExists = Each.BootNext;
    Input.SecurityOptionsRead = Each.SecurityRead;
    Input.LegacyBootEnabled = Each.LegacyBoot;
    EXPECT_EQ(IsBootConsistent(Input) == TRUE, Each.Consistent);
  }
}

// A Position answer that is no permutation of 1..Count is no reordering, so it does not stop the
// fast path (the next full boot rewrites it).
TEST(BootOrderConsistency, CorruptPositionsAreNoReordering) {
  const QV_ORDER_RECORD Legacy = MakeList({7}, {1});
  const UINT16 Order[] = {1, 2, 3};
  // The three answers break the permutation in different ways: a place used twice, a place below 1
  // and a place above Count. All differ from 1, 2, 3, so a plain comparison with the identity
  // order would wrongly report a pending reordering.
  for (auto Position : {std::vector<UINT8>{2, 2, 1}, {0, 1, 2}, {4, 1, 2}}) {
    QV_ORDER_RECORD Uefi = MakeList({1, 2, 3}, {});
    std::copy(Position.begin(), Position.end(), Uefi.Position);
    BOOT_CONSISTENCY_INPUT Input{&Uefi, &Legacy, Order, 3, FALSE, TRUE, 0};
    EXPECT_TRUE(IsBootConsistent(Input)) << int(Position[0]) << int(Position[1]) << int(Position[2]);
  }
}

// Adds the platform layer and the kit to the emulated core. Both are given pointers to objects of
// this fixture, so TearDown detaches them, in the reverse order of SetUp, before the core goes
// away.
class BootOrderCore : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    BindPlatform(Store, Board);
    ASSERT_EQ(Bs->InstallConfigurationTable(&QV_HOST_MACHINE_TABLE::Guid, PlatformMachineTable()), EFI_SUCCESS);
    KitInitialize(C->CoreImageHandle(), St);
  }
  void TearDown() override {
    KitInitialize(nullptr, nullptr);
    UnbindPlatform();
    CoreFixture::TearDown();
  }

  // Writes straight into the fixture's variable map, keyed by name alone, without a runtime
  // service call. Store below is a different object that is only handed to BindPlatform, so a
  // variable put there would not be seen by the checks on Variables.Values.
  void SetVariable(const std::u16string &Name, const std::vector<uint8_t> &Data) { Variables.Values[Name] = Data; }
  // A minimal active option: attributes, path length, a one-letter description, the end node.
  void SetBootOption(UINT16 Number) {
    // Builds the four upper-case digits from the highest down: number 10 gives "Boot000A".
    const char16_t Hex[] = u"0123456789ABCDEF";
    std::u16string Text = u"Boot";
    for (int Shift = 12; Shift >= 0; Shift -= 4)
      Text += Hex[(Number >> Shift) & 0xF];
    SetVariable(Text, {1, 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0});
  }
  void ArmFastPath() { Board.Cmos[128 + QV_CMOS_FAST_BOOT_FLAG] = QV_CMOS_FAST_BOOT_FLAG_BIT; }

  VariableStore Store;
  Machine Board{Clock};
};

TEST_F(BootOrderCore, ResetRuleWritesTheUserOrderAndRestarts) {
  ArmFastPath();
  for (UINT16 Number : {10, 11, 12})
    SetBootOption(Number);
  SetVariable(u"BootOrder", {10, 0, 11, 0, 12, 0});
  // Position names, for each new place, the old place whose entry goes there: 3, 1, 2 takes the
  // third entry first, so 10, 11, 12 becomes 12, 10, 11. Read the other way round, as the new
  // place of each entry, it would give 11, 12, 10, so these numbers tell the two readings apart.
  QV_ORDER_RECORD List = MakeList({10, 11, 12}, {3, 1, 2});
  List.Enabled[1] = 0;
  SetVariable(u"QV_UefiBootOrder", Bytes(List));

  // The rule ends in a reset and does not return to its caller; RunGuarded catches that and
  // reports how the boot ended. It gives no value when the function simply returns, which the next
  // test relies on.
  std::optional<BootEnd> End = C->RunGuarded([] { ApplyResetRule(); });
  ASSERT_TRUE(End.has_value());
  EXPECT_EQ(End->Kind, BootEndKind::ResetCold);
  QV_ORDER_RECORD Expected = MakeList({12, 10, 11}, {1, 2, 3});
  // The switched-off state belongs to option 11 and travels with it from the second slot to the
  // third. Position is back to 1, 2, 3, so the next boot finds nothing pending.
  Expected.Enabled[2] = 0;
  Expected.Reordered = 1;
  EXPECT_EQ(Variables.Values[u"QV_UefiBootOrder"], Bytes(Expected));
  // BootOrder follows the new order too and still names 11, although its entry is switched off.
  EXPECT_EQ(Variables.Values[u"BootOrder"], (std::vector<uint8_t>{12, 0, 10, 0, 11, 0}));
}

TEST_F(BootOrderCore, ResetRuleLeavesEverythingAloneOtherwise) {
  struct Case {
    const char *Name;
    bool Armed;
    bool Marker;
    // The first two cases carry a genuine reordering, so only the flag or the marker can hold the
    // rule back; the last two are armed and have no usable reordering.
    QV_ORDER_RECORD List;
  } Cases[] = {
      {"full path armed", false, false, MakeList({10, 11, 12}, {3, 1, 2})},
      {"marker installed", true, true, MakeList({10, 11, 12}, {3, 1, 2})},
      {"no reordering", true, false, MakeList({10, 11, 12}, {1, 2, 3})},
      {"repeated place", true, false, MakeList({10, 11, 12}, {2, 2, 1})},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Board.Cmos[128 + QV_CMOS_FAST_BOOT_FLAG] = Each.Armed ? 1 : 0;
    EFI_HANDLE Marker = Each.Marker ? Install(nullptr, gQvFullBootMarkerGuid, nullptr) : nullptr;
    SetVariable(u"QV_UefiBootOrder", Bytes(Each.List));
    std::optional<BootEnd> End = C->RunGuarded([] { ApplyResetRule(); });
    EXPECT_FALSE(End.has_value());
    EXPECT_EQ(Variables.Values[u"QV_UefiBootOrder"], Bytes(Each.List));
    // Nothing in this test sets BootOrder, so its mere presence would mean the rule wrote it.
    // Looking it up with [] would create the entry.
    EXPECT_EQ(Variables.Values.count(u"BootOrder"), 0u);
    // The cases share one core, and a marker left installed would stop the later ones for the
    // wrong reason.
    if (Marker != nullptr)
      EXPECT_EQ(Bs->UninstallProtocolInterface(Marker, &gQvFullBootMarkerGuid, nullptr), EFI_SUCCESS);
  }
}

TEST_F(BootOrderCore, ExcludedLabelsMatchWholeStringsOnly) {
  CHAR16 Abc[] = u"ABC";
  EXPECT_EQ(AddExcludedVolumeLabel(nullptr, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddExcludedVolumeLabel(Abc, 0), EFI_INVALID_PARAMETER);
  // Length counts CHAR16s, and this one doubled to bytes wraps round to 0, so it has to be refused
  // before a buffer is sized from it.
  EXPECT_EQ(AddExcludedVolumeLabel(Abc, MAX_UINTN / 2 + 1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(IsExcludedVolumeLabel(u"ABC"));

  ASSERT_EQ(AddExcludedVolumeLabel(Abc, 4), EFI_SUCCESS);
  // Adding a label again is a success, not an error.
  ASSERT_EQ(AddExcludedVolumeLabel(Abc, 4), EFI_SUCCESS);
  // A Length shorter than the text keeps Length - 1 characters: nothing is read past it.
  CHAR16 Long[] = {u'Q', u'V', u'R', u'E', u'C'};
  ASSERT_EQ(AddExcludedVolumeLabel(Long, 3), EFI_SUCCESS);

  // The comparison is exact and case-sensitive, and a label matches neither its own prefix nor a
  // longer text that starts with it. A null label is simply not excluded.
  EXPECT_TRUE(IsExcludedVolumeLabel(u"ABC"));
  EXPECT_FALSE(IsExcludedVolumeLabel(u"AB"));
  EXPECT_FALSE(IsExcludedVolumeLabel(u"ABCD"));
  EXPECT_FALSE(IsExcludedVolumeLabel(u"abc"));
  EXPECT_TRUE(IsExcludedVolumeLabel(u"QV"));
  EXPECT_FALSE(IsExcludedVolumeLabel(u"QVREC"));
  EXPECT_FALSE(IsExcludedVolumeLabel(nullptr));
}

TEST_F(BootOrderCore, SavedTextsMustBeTerminatedText) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Data;
    EFI_STATUS Status;
  } Cases[] = {
      {"text", {'A', 0, '\n', 0, 0, 0}, EFI_SUCCESS},
      {"only the terminator", {0, 0}, EFI_SUCCESS},
      {"odd size", {'A', 0, 0}, EFI_COMPROMISED_DATA},
      {"one byte", {0}, EFI_COMPROMISED_DATA},
      {"no terminator", {'A', 0, 'B', 0}, EFI_COMPROMISED_DATA},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SetVariable(u"UEFI_STRING_MARSHAL", Each.Data);
    PoolPtr<CHAR16> Text;
    UINTN Size = 0;
    // Size comes back in bytes with the terminator counted: "A" and a newline give 6.
    EXPECT_EQ(ReadSavedText(u"UEFI_STRING_MARSHAL", &Text, &Size), Each.Status);
    if (Each.Status == EFI_SUCCESS) EXPECT_EQ(Size, Each.Data.size());
  }
  PoolPtr<CHAR16> Text;
  UINTN Size = 0;
  // A missing variable keeps its own status, so callers can tell it from damaged data.
  EXPECT_EQ(ReadSavedText(u"QV_Disk0MapForUefiBootOrder", &Text, &Size), EFI_NOT_FOUND);
}

} // namespace
} // namespace qv::host::test
