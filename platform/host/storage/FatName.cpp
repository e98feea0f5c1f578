// Long and short names, following the alias generation of the Microsoft FAT specification.
#include "storage/FatName.h"

#include <algorithm>

namespace qv::host {
namespace {

// Control characters are refused as well, by a separate range check in NormalizeLongName.
constexpr std::u16string_view LONG_NAME_FORBIDDEN = u"\"*/:<>?\\|";
// The space is not in this list, so FillField turns one inside a name into an underscore.
constexpr std::string_view SHORT_NAME_SPECIALS = "$%'-_@~`!(){}^#&";
constexpr std::u16string_view LABEL_FORBIDDEN = u"\"*+,./:;<=>?[\\]|";

// Folds ASCII and Latin-1 letters and returns other units unchanged. SameName builds on it, so
// names that differ in the case of a Greek letter, for example, count as different.
char16_t UpperUnit(char16_t Unit) {
  if (Unit >= u'a' && Unit <= u'z') return char16_t(Unit - 0x20);
  // Latin-1 lower-case letters, except the division sign and y with diaeresis.
  if (Unit >= 0xE0 && Unit <= 0xFE && Unit != 0xF7) return char16_t(Unit - 0x20);
  return Unit;
}

// Expects a unit that is already upper-cased; a lower-case letter yields false.
bool ShortNameUnit(char16_t Unit) {
  if ((Unit >= u'A' && Unit <= u'Z') || (Unit >= u'0' && Unit <= u'9')) return true;
  // The range check must come before the cast to char: 0x0124 would be cut to 0x24 and pass as
  // '$'.
  return Unit < 0x80 && SHORT_NAME_SPECIALS.find(char(Unit)) != std::string_view::npos;
}

// Widens each stored byte to one unit and drops the space padding at the end. Spaces at the start
// or in the middle stay.
std::u16string TrimmedField(const uint8_t *Bytes, size_t Length, bool Lower) {
  std::u16string Text;
  for (size_t Index = 0; Index < Length; ++Index) {
    char16_t Unit = Bytes[Index];
    Text += Lower && Unit >= u'A' && Unit <= u'Z' ? char16_t(Unit + 0x20) : Unit;
  }
  while (!Text.empty() && Text.back() == u' ')
    Text.pop_back();
  return Text;
}

// Fills Field (space padded) from Text; true when every unit fitted and was a valid short-name unit.
bool FillField(std::u16string_view Text, uint8_t *Field, size_t Width) {
  bool Exact = Text.size() <= Width;
  size_t Out = 0;
  for (char16_t Unit : Text) {
    char16_t Upper = UpperUnit(Unit);
    bool Valid = ShortNameUnit(Upper);
    Exact = Exact && Valid;
    // An invalid unit still takes up a byte, as an underscore: "a+b" is stored as A_B with the
    // result false. BasisName uses the bytes and ignores the result, while ExactShortName depends
    // on it.
    if (Out < Width) Field[Out++] = Valid ? uint8_t(Upper) : uint8_t('_');
  }
  std::fill(Field + Out, Field + Width, uint8_t(' '));
  return Exact;
}

} // namespace

EFI_STATUS NormalizeLongName(std::u16string_view Name, std::u16string &Normalized) {
  while (!Name.empty() && (Name.back() == u' ' || Name.back() == u'.'))
    Name.remove_suffix(1);
  // The length is checked after trimming, so trailing spaces and periods do not count against the
  // limit. "." and ".." have become empty by now and fail here.
  if (Name.empty() || Name.size() > FAT_MAX_NAME_UNITS) return EFI_INVALID_PARAMETER;
  for (char16_t Unit : Name) {
    if (Unit < 0x20 || LONG_NAME_FORBIDDEN.find(Unit) != std::u16string_view::npos) return EFI_INVALID_PARAMETER;
  }
  // Assigned only once every check has passed, so the caller's string is unchanged on failure.
  Normalized = Name;
  return EFI_SUCCESS;
}

bool ExactShortName(std::u16string_view Name, FAT_SHORT_NAME &Short) {
  // Splitting at the first period is enough to refuse a second one: "A.B.C" gives the extension
  // "B.C", and FillField rejects its period.
  size_t Dot = Name.find(u'.');
  std::u16string_view Base = Name.substr(0, Dot);
  std::u16string_view Ext = Dot == std::u16string_view::npos ? std::u16string_view() : Name.substr(Dot + 1);
  // Refuses ".TXT" and "README.", whose period would be lost in the padded 8.3 form.
  if (Base.empty() || (Dot != std::u16string_view::npos && Ext.empty())) return false;
  for (char16_t Unit : Name) {
    // A lower-case letter would be stored upper-cased and its case lost, so such a name needs LFN
    // entries.
    if (Unit != u'.' && UpperUnit(Unit) != Unit) return false;
  }
  FAT_SHORT_NAME Result;
  if (!FillField(Base, Result.data(), 8) || !FillField(Ext, Result.data() + 8, 3)) return false;
  Short = Result;
  return true;
}

// Worked example: "My.Long File.text" loses its space, splits at the last period and drops the
// other one, giving base MyLongFile and extension text. Stored, that is MYLONGFI and TEX, with
// NeedsTail true.
FAT_SHORT_NAME BasisName(std::u16string_view Name, bool &NeedsTail) {
  std::u16string Cleaned;
  for (char16_t Unit : Name) {
    if (Unit != u' ') Cleaned += Unit;
  }
  // Leading periods go first, so ".profile" becomes the base PROFILE and not an empty base with an
  // extension.
  size_t Lead = Cleaned.find_first_not_of(u'.');
  Cleaned.erase(0, Lead == std::u16string::npos ? Cleaned.size() : Lead);
  size_t LastDot = Cleaned.rfind(u'.');
  std::u16string Base = Cleaned.substr(0, LastDot);
  std::u16string Ext = LastDot == std::u16string::npos ? std::u16string() : Cleaned.substr(LastDot + 1);
  std::erase(Base, u'.');

  FAT_SHORT_NAME Basis;
  FillField(Base, Basis.data(), 8);
  FillField(Ext, Basis.data() + 8, 3);
  // After the leading periods are gone, the base can be empty only for a name made of nothing but
  // spaces and periods.
  if (Base.empty()) Basis[0] = '_';
  // A name that differs from a valid 8.3 name only in case keeps that name as its alias.
  std::u16string Upper(Name);
  // The test uses the original name, not the cleaned one, so a removed space forces a tail.
  // "Readme.txt" becomes README.TXT, fits exactly and needs none.
  std::transform(Upper.begin(), Upper.end(), Upper.begin(), UpperUnit);
  FAT_SHORT_NAME Exact;
  NeedsTail = !ExactShortName(Upper, Exact);
  return Basis;
}

// N may have at most seven digits, so that the tail fits the eight-byte base. The extension is
// kept from Basis.
FAT_SHORT_NAME WithNumericTail(const FAT_SHORT_NAME &Basis, uint32_t N) {
  std::string Tail = "~" + std::to_string(N);
  size_t BaseLength = 8;
  while (BaseLength > 0 && Basis[BaseLength - 1] == ' ')
    --BaseLength;
  // For base LONGFILE and N = 12 the tail has three characters, so five are kept: LONGF~12. For
  // base AB and N = 1 both letters stay: AB~1.
  size_t Keep = std::min(BaseLength, 8 - Tail.size());
  FAT_SHORT_NAME Result = Basis;
  std::copy(Tail.begin(), Tail.end(), Result.begin() + Keep);
  std::fill(Result.begin() + Keep + Tail.size(), Result.begin() + 8, uint8_t(' '));
  return Result;
}

std::u16string ShortNameText(const FAT_DIR_ENTRY &Entry) {
  uint8_t Base[8];
  std::copy(Entry.Name.begin(), Entry.Name.begin() + 8, Base);
  // A name that really starts with byte 0xE5 is stored with a substitute, since 0xE5 there marks a
  // deleted entry. The swap is made on the local copy, leaving Entry as read.
  if (Base[0] == FAT_ENTRY_KANJI_E5) Base[0] = FAT_ENTRY_DELETED;
  std::u16string Text = TrimmedField(Base, 8, (Entry.CaseFlags & FAT_CASE_LOWER_BASE) != 0);
  std::u16string Ext = TrimmedField(Entry.Name.data() + 8, 3, (Entry.CaseFlags & FAT_CASE_LOWER_EXT) != 0);
  if (!Ext.empty()) Text += u'.' + Ext;
  return Text;
}

std::vector<FAT_RAW_ENTRY> BuildLfnEntries(std::u16string_view Name, const FAT_SHORT_NAME &Short) {
  // Rounds up. With 13 units per entry, a 20-unit name needs (20 + 12) / 13 = 2 entries; an empty
  // name gives none.
  uint32_t Count = uint32_t((Name.size() + FAT_LFN_UNITS_PER_ENTRY - 1) / FAT_LFN_UNITS_PER_ENTRY);
  // The checksum ties the long name to its short entry, so the entries must be built again when
  // the short name changes.
  uint8_t Checksum = ShortNameChecksum(Short);
  std::vector<FAT_RAW_ENTRY> Entries;
  // The highest order comes first and carries the last-entry flag, as the entries sit on disk in
  // reverse.
  for (uint32_t Order = Count; Order >= 1; --Order) {
    FAT_LFN_PIECE Piece;
    Piece.Order = uint8_t(Order | (Order == Count ? FAT_LFN_LAST : 0));
    Piece.Checksum = Checksum;
    // After the name: one NUL, then 0xFFFF padding.
    for (uint32_t Index = 0; Index < FAT_LFN_UNITS_PER_ENTRY; ++Index) {
      size_t At = size_t(Order - 1) * FAT_LFN_UNITS_PER_ENTRY + Index;
      // For the 20-unit name, the entry of order 2 holds units 13 to 19, then the NUL and five
      // padding units. A 13-unit name fills its entry and gets no NUL.
      Piece.Units[Index] = At < Name.size() ? Name[At] : At == Name.size() ? u'\0' : char16_t(0xFFFF);
    }
    Entries.push_back(StoreLfnEntry(Piece));
  }
  return Entries;
}

bool SameName(std::u16string_view Left, std::u16string_view Right) {
  // The four-iterator form also compares lengths, so a name never equals its own prefix.
  return std::equal(Left.begin(), Left.end(), Right.begin(), Right.end(),
                    [](char16_t A, char16_t B) { return UpperUnit(A) == UpperUnit(B); });
}

// An empty label is accepted and gives eleven spaces, which SetLabel takes as a request to remove
// the label.
EFI_STATUS MakeLabel(std::u16string_view Label, FAT_SHORT_NAME &Stored) {
  if (Label.size() > FAT_LABEL_BYTES) return EFI_INVALID_PARAMETER;
  FAT_SHORT_NAME Result;
  Result.fill(' ');
  for (size_t Index = 0; Index < Label.size(); ++Index) {
    char16_t Unit = UpperUnit(Label[Index]);
    // Nothing is replaced here, unlike in FillField: an e with acute folds to 0xC9, lies above the
    // ASCII range and fails the whole label.
    if (Unit < 0x20 || Unit >= 0x7F || LABEL_FORBIDDEN.find(Unit) != std::u16string_view::npos)
      return EFI_INVALID_PARAMETER;
    Result[Index] = uint8_t(Unit);
  }
  Stored = Result;
  return EFI_SUCCESS;
}

std::u16string LabelText(const uint8_t *Stored) { return TrimmedField(Stored, FAT_LABEL_BYTES, false); }

} // namespace qv::host
