// `qvsim bootorder`: the text made of a store's boot variables, and the command run on a state
// directory a boot left behind.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BootOrderRecords.h"
#include "HostFiles.h"
#include "qvsim/BootorderView.h"
#include "uefi/Guid.h"

namespace {

using qv::host::Variable;
using qv::host::qvsim::BootorderText;
using Bytes = std::vector<uint8_t>;

// Builds boot variables byte by byte and compares the report BootorderText makes of them with
// fixed text. Le16, Le32, Utf16z and Tag make single fields, Option and Record join such fields
// into a load option or an order record, and Global and Vendor wrap the bytes as a Variable in one
// of two namespaces. The last test leaves these helpers aside: it runs the built qvsim once to
// fill a state directory and again to show what is in it.
constexpr uint32_t kNvBsRt = QV_VARIABLE_ATTRIBUTES;
// Pci(0x1F,0x0) and the end node.
const Bytes kPciPath = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts)
    All.insert(All.end(), Part.begin(), Part.end());
  return All;
}
Bytes Le16(uint16_t Value) { return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)}; }
// The low half goes first, so 0x10001813 becomes 13 18 00 10.
Bytes Le32(uint32_t Value) {
  return Cat({Le16(static_cast<uint16_t>(Value)), Le16(static_cast<uint16_t>(Value >> 16))});
}
// Writes each unit low byte first and closes with a zero unit: "A" becomes 41 00 00 00, and an
// empty text still gives two zero bytes.
Bytes Utf16z(const std::u16string &Text) {
  Bytes Out;
  for (char16_t C : Text)
    Out.insert(Out.end(), {static_cast<uint8_t>(C), static_cast<uint8_t>(C >> 8)});
  return Cat({Out, {0, 0}});
}
// The 16-bit length counts the device path alone, 10 bytes here; what follows the path is the
// option's optional data. "Shell" without a trailer takes 4 + 2 + 12 + 10 = 28 bytes.
Bytes Option(uint32_t Attributes, const std::u16string &Description, const Bytes &Trailer) {
  return Cat({Le32(Attributes), Le16(static_cast<uint16_t>(kPciPath.size())), Utf16z(Description), kPciPath, Trailer});
}
// The data stands before the four letters, so a tag is the last eight bytes of an option that
// carries one.
Bytes Tag(uint32_t TagData) { return Cat({Le32(TagData), {'I', 'S', 'V', 'Q'}}); }

struct RecordFields {
  // Given apart from Items, so that a record can claim more entries than it fills.
  uint16_t Count;
  std::vector<uint16_t> Items;
  // Counted from 1: {2, 1} sends the first item to the second place and the second to the first.
  std::vector<uint8_t> Position;
  std::vector<uint8_t> Enabled;
  uint8_t ListEnabled = 1;
  uint8_t Reordered = 0;
};
Bytes Record(const RecordFields &F) {
  // Zeroed first, so that slots the vectors do not reach have a known value.
  QV_ORDER_RECORD R{};
  R.Count = F.Count;
  // The loops run to the length of each vector, not to Count, so a vector must not be longer than
  // the array it fills.
  for (size_t I = 0; I < F.Items.size(); ++I)
    R.Items[I] = F.Items[I];
  for (size_t I = 0; I < F.Position.size(); ++I)
    R.Position[I] = F.Position[I];
  for (size_t I = 0; I < F.Enabled.size(); ++I)
    R.Enabled[I] = F.Enabled[I];
  R.ListEnabled = F.ListEnabled;
  R.Reordered = F.Reordered;
  const auto *Raw = reinterpret_cast<const uint8_t *>(&R);
  return Bytes(Raw, Raw + sizeof(R));
}

Variable Global(const std::u16string &Name, Bytes Data) { return {Name, gEfiGlobalVariableGuid, kNvBsRt, Data}; }
Variable Vendor(const std::u16string &Name, Bytes Data) { return {Name, gQvVendorGuid, kNvBsRt, Data}; }

// One of each: tagged, untagged and malformed options (created out of number order), a backup, a
// record whose setup answer swaps its two entries and a record cut short.
TEST(QvsimBootorder, SmallStoreReadsLikeEfibootmgr) {
  // The last operand is a bit the report has no name for; it must come back as "carried
  // 0x10000000" and not be dropped.
  const uint32_t TagData =
      QV_TAG_BOUND | QV_TAG_CORE_CREATED | QvTagWithDevice(0, QV_DEVICE_CLASS_FIXED_DISK, 3) | 0x10000000u;
  // Two bytes of ordinary optional data precede the tag, so the report has to split the trailer
  // into its "data" and "tag" lines.
  Bytes Tagged = Option(LOAD_OPTION_ACTIVE, u"Disk", Cat({{0xAA, 0xBB}, Tag(TagData)}));
  std::vector<Variable> Store = {
      Global(u"BootOrder", Cat({Le16(0x000A), Le16(0x0001), Le16(0x0002)})),
      Global(u"Boot000A", Option(0, u"Shell", {})),
      Global(u"Boot0001", Tagged),
      // The description never ends.
      Global(u"Boot0002", Cat({Le32(LOAD_OPTION_ACTIVE), Le16(10), {'A', 0}})),
      Global(u"BootNext", Le16(0x0002)),
      Global(u"BootCurrent", {0x01, 0x00, 0x00}),
      // Not option names: lower-case digits in the global namespace, a four-digit name among the backups.
      Global(u"Boot000b", Option(0, u"Ignored", {})),
      Vendor(u"Boot0001", Option(0, u"Ignored", {})),
      Vendor(u"Boot00000001", Tagged),
      Vendor(QV_UEFI_BOOT_ORDER_NAME, Record({2, {0x0001, 0x0002}, {2, 1}, {1, 0}})),
      Vendor(QV_LEGACY_BOOT_ORDER_NAME, Bytes(103, 0)),
  };
  // Options are listed by number, while the BootOrder line keeps the stored order with 000A first.
  // The star marks an active option. Boot0002 is 4 + 2 + 2 = 8 bytes. Positions {2, 1} swap the
  // two entries, and each Enabled value moves with its own entry.
  EXPECT_EQ(BootorderText(Store),
            "BootNext: 0002\n"
            "BootCurrent: malformed (3 bytes)\n"
            "BootOrder: 000A,0001,0002\n"
            "Boot0001* Disk\tPci(0x1F,0x0)\n"
            "    data aa bb\n"
            "    tag 0x10001813 QV_TAG_BOUND|QV_TAG_CORE_CREATED class QV_DEVICE_CLASS_FIXED_DISK "
            "id 0x0003 carried 0x10000000\n"
            "Boot0002 malformed: EFI_INVALID_PARAMETER (8 bytes)\n"
            "Boot000A  Shell\tPci(0x1F,0x0)\n"
            "    tag no tag\n"
            "QV_UefiBootOrder: Count 2 ListEnabled 1 Reordered 0\n"
            "  [0] Boot0001 Enabled 1 Position 2\n"
            "  [1] Boot0002 Enabled 0 Position 1\n"
            "  pending reordering becomes:\n"
            "    [0] Boot0002 Enabled 0\n"
            "    [1] Boot0001 Enabled 1\n"
            "QV_LegacyBootOrder: unreadable: 103 bytes, not 104\n"
            "Backups:\n"
            "Boot00000001* Disk\tPci(0x1F,0x0)\n"
            "    data aa bb\n"
            "    tag 0x10001813 QV_TAG_BOUND|QV_TAG_CORE_CREATED class QV_DEVICE_CLASS_FIXED_DISK "
            "id 0x0003 carried 0x10000000\n");
}

TEST(QvsimBootorder, EmptyStoreSaysWhatIsMissing) {
  EXPECT_EQ(BootorderText({}), "BootNext: not set\n"
                               "BootCurrent: not set\n"
                               "BootOrder: not set\n"
                               "QV_UefiBootOrder: not set\n"
                               "QV_LegacyBootOrder: not set\n"
                               "Backups: none\n");
}

// Each record beside what its section says: the reordering the boot order core would refuse, none
// pending, and a count the record cannot hold.
TEST(QvsimBootorder, RecordStatesAreToldApart) {
  struct Case {
    const char *What;
    Bytes Data;
    std::string Section;
  };
  // With Count 2 a position of 3 is out of range, so the reordering is refused. Positions {1, 2}
  // leave the order as it is and count as nothing pending, even with Reordered set to 1.
  const Case Cases[] = {
      {"position outside the list", Record({2, {1, 2}, {3, 1}, {1, 1}}),
       "QV_UefiBootOrder: Count 2 ListEnabled 1 Reordered 0\n"
       "  [0] Boot0001 Enabled 1 Position 3\n"
       "  [1] Boot0002 Enabled 1 Position 1\n"
       "  pending reordering refused: EFI_INVALID_PARAMETER\n"},
      {"order as it stands", Record({2, {1, 2}, {1, 2}, {0, 1}, 0, 1}),
       "QV_UefiBootOrder: Count 2 ListEnabled 0 Reordered 1\n"
       "  [0] Boot0001 Enabled 0 Position 1\n"
       "  [1] Boot0002 Enabled 1 Position 2\n"
       "  no pending reordering\n"},
      {"count beyond the entries", Record({26, {}, {}, {}}), "QV_UefiBootOrder: unreadable: Count 26 above 25\n"},
  };
  for (const Case &C : Cases) {
    std::string Text = BootorderText({Vendor(QV_UEFI_BOOT_ORDER_NAME, C.Data)});
    // The BootOrder line in front pins the section to its place in the report, so its first line
    // is compared from its start.
    EXPECT_NE(Text.find("BootOrder: not set\n" + C.Section), std::string::npos) << C.What << "\n" << Text;
  }
}

TEST(QvsimBootorder, CommandReadsTheStateARunLeft) {
#ifndef QV_QVSIM
  GTEST_SKIP() << "qvsim is not built";
#else
  namespace fs = std::filesystem;
  fs::path Dir = fs::path(QV_BUILD_DIR) / "qvsim-bootorder-test";
  // A state left by an earlier, broken-off test run would no longer be new, and the scenario would
  // start from old variables.
  fs::remove_all(Dir);
  std::string State = (Dir / "state").string();
  int Status = 0;
  std::string Run = qv::host::test::Shell(
      std::string(QV_QVSIM) + " run " + QV_TEST_DATA_DIR + "/scenarios/expect-pass.toml --state " + State, Status);
  ASSERT_EQ(Status, 0) << Run;
  std::string Shown = qv::host::test::Shell(std::string(QV_QVSIM) + " bootorder --state " + State, Status);
  EXPECT_EQ(Status, 0) << Shown;
  // The stored bytes 01 00 00 00 read as the two numbers 0001 and 0000.
  EXPECT_NE(Shown.find("BootOrder: 0001,0000\n"), std::string::npos) << Shown;

  std::string Missing =
      qv::host::test::Shell(std::string(QV_QVSIM) + " bootorder --state " + (Dir / "none").string(), Status);
  EXPECT_EQ(WEXITSTATUS(Status), 2) << Missing;
  fs::remove_all(Dir);
#endif
}

} // namespace
