/*
 * Turns the variables of a store into the boot order listing without changing them. BootorderText
 * prints the plain number variables, then the options that OptionsText finds by the shape of their
 * names, then each order record through RecordText, and the backups last. OptionText parses the
 * bytes of one option, or says why they do not parse. For a readable record the pending reordering
 * is worked out on a separate copy, so the reader sees both the stored order and what it would
 * become.
 */
#include "BootorderView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "BootOrderRecords.h"
#include "DevicePathBytes.h"
#include "StatusText.h"
#include "ValueText.h"
#include "bootlib/LoadOption.h"
#include "bootlib/OrderRecord.h"

namespace qv::host::qvsim {
namespace {

struct TagBit {
  uint32_t Bit;
  const char *Name;
};
// The order of this table is the order in which TagText joins the names.
constexpr TagBit kTagBits[] = {
    {QV_TAG_BOUND, "QV_TAG_BOUND"},
    {QV_TAG_CORE_CREATED, "QV_TAG_CORE_CREATED"},
    {QV_TAG_SHORT_FORM, "QV_TAG_SHORT_FORM"},
    {QV_TAG_EXCLUDED, "QV_TAG_EXCLUDED"},
};
constexpr const char *kDeviceClasses[] = {"QV_DEVICE_CLASS_OTHER", "QV_DEVICE_CLASS_REMOVABLE",
                                          "QV_DEVICE_CLASS_FIXED_DISK"};
// Bits 28-31 belong to nobody here; they are shown as a number so a change to them is still seen.
constexpr uint32_t kCarriedBits = 0xF0000000u;

constexpr const char16_t *kOrderRecords[] = {QV_UEFI_BOOT_ORDER_NAME, QV_LEGACY_BOOT_ORDER_NAME};

// Digits is a minimum width: 0x1A with 4 digits gives 001A, while a larger value prints in full.
// The buffer has room for the 16 digits a 64-bit value can need.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// Low byte first, and no alignment needed: the bytes 1A 00 read as 0x001A.
uint16_t ReadU16(const uint8_t *Bytes) { return static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8)); }

// The pointer leads into Variables, so it holds only while that vector stays unchanged; it is null
// when no variable has both the name and the GUID.
const Variable *FindVariable(const std::vector<Variable> &Variables, const std::u16string &Name, const EFI_GUID &Guid) {
  auto It = std::find_if(Variables.begin(), Variables.end(),
                         [&](const Variable &V) { return V.Name == Name && V.Guid == Guid; });
  return It == Variables.end() ? nullptr : &*It;
}

// BootNext and BootCurrent hold one option number, BootOrder a list of them.
std::string NumberVariableLine(const std::vector<Variable> &Variables, const char16_t *Name, bool List) {
  std::string Label = Utf8FromUtf16(Name) + ": ";
  const Variable *V = FindVariable(Variables, Name, gEfiGlobalVariableGuid);
  if (V == nullptr) return Label + "not set\n";
  // A zero-length list is well formed and prints as empty, while a zero-length single number is
  // malformed. The list bytes 01 00 03 00 print as 0001,0003.
  bool SizeOk = List ? V->Data.size() % 2 == 0 : V->Data.size() == 2;
  if (!SizeOk) return Label + "malformed (" + std::to_string(V->Data.size()) + " bytes)\n";
  std::string Numbers;
  for (size_t Offset = 0; Offset < V->Data.size(); Offset += 2)
    Numbers += (Offset == 0 ? "" : ",") + Hex(ReadU16(V->Data.data() + Offset), 4);
  return Label + (Numbers.empty() ? "empty" : Numbers) + "\n";
}

// "Boot" and Digits hexadecimal digits; AnyCase for the backups, whose digits the writers disagree on.
std::optional<uint64_t> OptionNumber(const std::u16string &Name, size_t Digits, bool AnyCase) {
  // The length test keeps four-digit and eight-digit names apart, and the digit test drops other
  // names of the right length, such as BootNext, which fails at its N. Boot001A gives 26.
  if (Name.size() != 4 + Digits || Name.compare(0, 4, u"Boot") != 0) return std::nullopt;
  uint64_t Number = 0;
  for (char16_t C : Name.substr(4)) {
    int Digit = C >= u'0' && C <= u'9'              ? C - u'0'
                : C >= u'A' && C <= u'F'            ? C - u'A' + 10
                : AnyCase && C >= u'a' && C <= u'f' ? C - u'a' + 10
                                                    : -1;
    if (Digit < 0) return std::nullopt;
    Number = Number * 16 + static_cast<uint64_t>(Digit);
  }
  return Number;
}

std::string TagText(const QV_LOAD_OPTION_VIEW &View) {
  if (!View.Tagged) return "no tag";
  uint32_t Data = View.Tag.TagData;
  std::string Text = "0x" + Hex(Data, 8);
  std::string Names;
  for (const TagBit &Bit : kTagBits)
    if ((Data & Bit.Bit) != 0) Names += (Names.empty() ? "" : "|") + std::string(Bit.Name);
  if (!Names.empty()) Text += " " + Names;
  uint8_t Class = QvTagDeviceClass(Data);
  Text += " class ";
  // A class beyond the table prints as a number instead of indexing past the end.
  Text += Class < std::size(kDeviceClasses) ? kDeviceClasses[Class] : "0x" + Hex(Class, 2);
  Text += " id 0x" + Hex(QvTagDeviceId(Data), 4);
  if ((Data & kCarriedBits) != 0) Text += " carried 0x" + Hex(Data & kCarriedBits, 8);
  return Text;
}

std::string OptionText(const std::string &Label, const std::vector<uint8_t> &Data) {
  QV_LOAD_OPTION_VIEW View{};
  EFI_STATUS Status = ParseLoadOption(Data.data(), Data.size(), &View);
  if (EFI_ERROR(Status))
    return Label + " malformed: " + StatusName(Status) + " (" + std::to_string(Data.size()) + " bytes)\n";
  // The description sits unaligned right after the header.
  std::u16string Description((View.DescriptionSize / 2) - 1, u'\0');
  // DescriptionSize is in bytes and counts the terminator, which is left off: 10 bytes give four
  // characters. The view must hold at least the terminator, or the length computed above would
  // wrap.
  std::memcpy(Description.data(), View.Description, Description.size() * 2);
  const auto *Path = reinterpret_cast<const uint8_t *>(View.FilePath);
  std::string Text = Label + ((View.Attributes & LOAD_OPTION_ACTIVE) != 0 ? "* " : "  ") + Utf8FromUtf16(Description) +
                     "\t" + DevicePathText(std::vector<uint8_t>(Path, Path + View.FilePathSize)) + "\n";
  if (View.OptionalDataSize != 0)
    Text += "    data " +
            HexSpaced(std::vector<uint8_t>(View.OptionalData, View.OptionalData + View.OptionalDataSize)) + "\n";
  return Text + "    tag " + TagText(View) + "\n";
}

// The options of one namespace whose names have Digits digits, in number order.
std::string OptionsText(const std::vector<Variable> &Variables, const EFI_GUID &Guid, size_t Digits, bool AnyCase) {
  std::vector<std::pair<uint64_t, const Variable *>> Options;
  for (const Variable &V : Variables) {
    if (!(V.Guid == Guid)) continue;
    // Pointers are kept instead of copies, which works because Variables does not change while
    // they are in use.
    if (auto Number = OptionNumber(V.Name, Digits, AnyCase)) Options.emplace_back(*Number, &V);
  }
  std::sort(Options.begin(), Options.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  std::string Text;
  for (const auto &[Number, V] : Options)
    Text += OptionText(Utf8FromUtf16(V->Name), V->Data);
  return Text;
}

// Count bounds the array reads, so the record must have passed ValidateOrderRecord or come out of
// ApplyPendingReordering.
std::string ItemsText(const QV_ORDER_RECORD &Record, const std::string &Indent, bool WithPosition) {
  std::string Text;
  for (size_t I = 0; I < Record.Count; ++I) {
    Text += Indent + "[" + std::to_string(I) + "] Boot" + Hex(Record.Items[I], 4) + " Enabled " +
            std::to_string(Record.Enabled[I]);
    if (WithPosition) Text += " Position " + std::to_string(Record.Position[I]);
    Text += "\n";
  }
  return Text;
}

// What the boot order core would make of the setup browser's answer on its next pass.
std::string PendingText(const QV_ORDER_RECORD &Record) {
  // The result goes into After, so Record stays as stored. The new list is printed without
  // positions, since its order already shows the outcome.
  QV_ORDER_RECORD After{};
  BOOLEAN Changed = FALSE;
  EFI_STATUS Status = ApplyPendingReordering(&Record, &After, &Changed);
  if (EFI_ERROR(Status)) return "  pending reordering refused: " + StatusName(Status) + "\n";
  if (!Changed) return "  no pending reordering\n";
  return "  pending reordering becomes:\n" + ItemsText(After, "    ", false);
}

// The validator only says no; the two ways a record can be refused are told apart for the reader.
std::string UnreadableReason(const std::vector<uint8_t> &Data) {
  // The size is tested first, so the two bytes of Count at the start of the record are there to
  // read.
  if (Data.size() != sizeof(QV_ORDER_RECORD))
    return std::to_string(Data.size()) + " bytes, not " + std::to_string(sizeof(QV_ORDER_RECORD));
  return "Count " + std::to_string(ReadU16(Data.data())) + " above " + std::to_string(QV_ORDER_MAX_ENTRIES);
}

std::string RecordText(const std::vector<Variable> &Variables, const char16_t *Name) {
  std::string Label = Utf8FromUtf16(Name) + ":";
  const Variable *V = FindVariable(Variables, Name, gQvVendorGuid);
  if (V == nullptr) return Label + " not set\n";
  QV_ORDER_RECORD Record{};
  // On success the validator has also filled Record, which the text below is built from.
  if (EFI_ERROR(ValidateOrderRecord(V->Data.data(), V->Data.size(), &Record)))
    return Label + " unreadable: " + UnreadableReason(V->Data) + "\n";
  return Label + " Count " + std::to_string(Record.Count) + " ListEnabled " + std::to_string(Record.ListEnabled) +
         " Reordered " + std::to_string(Record.Reordered) + "\n" + ItemsText(Record, "  ", true) + PendingText(Record);
}

} // namespace

std::string BootorderText(const std::vector<Variable> &Variables) {
  // Options in the global namespace need four upper-case digits, backups eight digits of either
  // case, so a Boot0001 under the vendor GUID is not listed as a backup.
  std::string Text = NumberVariableLine(Variables, EFI_BOOT_NEXT_NAME, false) +
                     NumberVariableLine(Variables, u"BootCurrent", false) +
                     NumberVariableLine(Variables, EFI_BOOT_ORDER_NAME, true) +
                     OptionsText(Variables, gEfiGlobalVariableGuid, 4, false);
  for (const char16_t *Record : kOrderRecords)
    Text += RecordText(Variables, Record);
  std::string Backups = OptionsText(Variables, gQvVendorGuid, 8, true);
  return Text + "Backups:" + (Backups.empty() ? " none\n" : "\n" + Backups);
}

} // namespace qv::host::qvsim
