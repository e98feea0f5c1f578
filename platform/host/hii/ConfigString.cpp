// Configuration-string parsing: the text is split at '&' into key=value pairs first, then a small
// state walk groups the pairs into sections and elements, so every error names the pair it is in.
#include "hii/ConfigString.h"

#include <cstring>

namespace qv::host::hii {
namespace {

// Key and Value are views into the parsed text, which must outlive the pairs. An unset Value means
// there was no '=', while KEY= gives an empty one.
struct Pair {
  size_t Begin = 0; // first character of the key
  size_t End = 0;   // one past the value
  std::u16string_view Key;
  std::optional<std::u16string_view> Value;
};

int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Hex text of whole bytes, first byte first.
std::optional<std::vector<uint8_t>> HexBytes(std::u16string_view Text) {
  // An odd digit count cannot form whole bytes. Empty text passes and gives no bytes, so callers
  // that need data check for that themselves.
  if (Text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Text.size() / 2);
  for (size_t At = 0; At < Text.size(); At += 2) {
    const int High = HexDigit(Text[At]), Low = HexDigit(Text[At + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Bytes.push_back(uint8_t(High << 4 | Low));
  }
  return Bytes;
}

std::optional<uint64_t> HexNumber(std::u16string_view Text) {
  if (Text.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char16_t C : Text) {
    const int Digit = HexDigit(C);
    // A set bit in the top four would be lost by the next shift, so this is the overflow test. It
    // looks at the value and not the digit count, so leading zeros are accepted in any number.
    if (Digit < 0 || Value >> 60 != 0) return std::nullopt;
    Value = Value << 4 | uint64_t(Digit);
  }
  return Value;
}

// Returns at least one pair, even for empty text. A doubled or trailing '&' gives a pair with an
// empty key, which Step reports as an error.
std::vector<Pair> SplitPairs(std::u16string_view Text) {
  std::vector<Pair> Pairs;
  size_t Begin = 0;
  while (true) {
    const size_t Amp = Text.find(u'&', Begin);
    const size_t End = Amp == std::u16string_view::npos ? Text.size() : Amp;
    Pair P{Begin, End, Text.substr(Begin, End - Begin), std::nullopt};
    // Only the first '=' separates, so A=B=C has the key A and the value B=C.
    const size_t Eq = P.Key.find(u'=');
    if (Eq != std::u16string_view::npos) {
      P.Value = P.Key.substr(Eq + 1);
      P.Key = P.Key.substr(0, Eq);
    }
    Pairs.push_back(P);
    if (Amp == std::u16string_view::npos) return Pairs;
    Begin = Amp + 1;
  }
}

// Walks the pairs with mNext as the cursor. Each Step must either consume a pair or record an
// error, otherwise Run would not end. mPairs does not change after construction, so references to
// its elements stay valid throughout.
class Walker {
public:
  Walker(std::u16string_view Text, HeaderRule Header) : mPairs(SplitPairs(Text)), mHeader(Header) {}

  ConfigParse Run() {
    while (mNext < mPairs.size() && mResult.Error.empty())
      Step();
    mResult.Ok = mResult.Error.empty();
    // Sections read before the error are dropped, so a failed parse never hands out a partial
    // result.
    if (!mResult.Ok) mResult.Sections.clear();
    // The result is moved out, so a Walker can run only once.
    return std::move(mResult);
  }

private:
  const Pair *Peek() const { return mNext < mPairs.size() ? &mPairs[mNext] : nullptr; }
  bool PeekIs(std::u16string_view Key) const { return Peek() != nullptr && Peek()->Key == Key; }
  // Errors and elements are placed at the '&' before the pair; the first pair has none and uses 0.
  static size_t PairStart(const Pair &P) { return P.Begin == 0 ? 0 : P.Begin - 1; }

  void Fail(const Pair &At, std::string Why) {
    mResult.ErrorAt = PairStart(At);
    mResult.Error = std::move(Why);
  }
  // A key that is missing where it must come: the error points where it was expected.
  void FailMissing(const Pair &After, std::string Why) {
    const Pair *P = Peek();
    // With no pair left there is no '&' to point at, so the error goes to the end of the last pair
    // read.
    mResult.ErrorAt = P != nullptr ? PairStart(*P) : After.End;
    mResult.Error = std::move(Why);
  }

  // The value of the next pair when its key is Key, else an error naming what is missing.
  std::optional<std::u16string_view> Expect(std::u16string_view Key, const Pair &After, const char *Missing) {
    if (!PeekIs(Key)) {
      FailMissing(After, Missing);
      return std::nullopt;
    }
    // On success the cursor has moved past the pair, which is why callers find it again at mNext -
    // 1.
    const Pair &P = mPairs[mNext++];
    if (!P.Value) {
      Fail(P, std::string(Missing) + " (no '=')");
      return std::nullopt;
    }
    return P.Value;
  }

  void Step() {
    const Pair &P = mPairs[mNext];
    if (P.Key.empty()) return Fail(P, "empty element");
    // GUID is tested before the section check because it opens a section itself, also after
    // elements that had no header.
    if (P.Key == u"GUID") return Header();
    if (mResult.Sections.empty()) {
      if (mHeader == HeaderRule::Required) return Fail(P, "missing GUID= at the start of a section");
      // Without a required header, leading elements go into a section with default fields, so
      // Append has a section to add to.
      mResult.Sections.push_back(ConfigSection{});
    }
    // Header consumes these keys in their proper order, so meeting one here means it is misplaced
    // or repeated. Without this test it would be taken for an ordinary name/value element.
    if (P.Key == u"NAME" || P.Key == u"PATH" || P.Key == u"ALTCFG") return Fail(P, "header key outside a header");
    if (P.Key == u"WIDTH") return Fail(P, "WIDTH without OFFSET");
    if (P.Key == u"VALUE") return Fail(P, "VALUE without OFFSET and WIDTH");
    if (P.Key == u"OFFSET") return Block();
    NameValue();
  }

  void Header() {
    const Pair &GuidPair = mPairs[mNext++];
    ConfigSection Section;
    Section.HasHeader = true;
    Section.Begin = GuidPair.Begin;
    const auto GuidBytes = GuidPair.Value ? HexBytes(*GuidPair.Value) : std::nullopt;
    if (!GuidBytes || GuidBytes->size() != sizeof(EFI_GUID)) return Fail(GuidPair, "GUID needs 32 hex digits");
    // The digits are the GUID's bytes in memory order, as ConfigHeaderText writes them, so no
    // field is swapped.
    std::memcpy(&Section.Guid, GuidBytes->data(), sizeof(EFI_GUID));

    const auto Name = Expect(u"NAME", GuidPair, "missing NAME= after GUID");
    if (!Name) return;
    const Pair &NamePair = mPairs[mNext - 1];
    if (Name->size() % 4 != 0) return Fail(NamePair, "NAME needs 4 hex digits per character");
    for (size_t At = 0; At < Name->size(); At += 4) {
      // Each group of four digits is one UTF-16 unit, high digit first: 0041 becomes 'A'.
      const auto Unit = HexNumber(Name->substr(At, 4));
      if (!Unit) return Fail(NamePair, "NAME is not hex");
      Section.Name.push_back(char16_t(*Unit));
    }

    const auto Path = Expect(u"PATH", NamePair, "missing PATH= after NAME");
    if (!Path) return;
    const Pair &PathPair = mPairs[mNext - 1];
    const auto PathBytes = HexBytes(*Path);
    if (!PathBytes) return Fail(PathPair, "PATH needs hex digits in whole bytes");
    Section.Path = *PathBytes;
    // HeaderEnd stays at the end of PATH while End moves on over ALTCFG and the elements.
    // SelectAltConfig relies on the difference to leave ALTCFG out.
    Section.HeaderEnd = PathPair.End;
    Section.End = PathPair.End;

    if (PeekIs(u"ALTCFG")) {
      const Pair &Alt = mPairs[mNext++];
      // Exactly four digits are required, so the value fits the 16-bit cast below.
      const auto Id = Alt.Value && Alt.Value->size() == 4 ? HexNumber(*Alt.Value) : std::nullopt;
      if (!Id) return Fail(Alt, "ALTCFG needs 4 hex digits");
      Section.AltCfgId = uint16_t(*Id);
      Section.End = Alt.End;
    }
    mResult.Sections.push_back(std::move(Section));
  }

  void Block() {
    const Pair &OffsetPair = mPairs[mNext++];
    ConfigElement E;
    E.Begin = PairStart(OffsetPair);
    const auto Offset = OffsetPair.Value ? HexNumber(*OffsetPair.Value) : std::nullopt;
    if (!Offset) return Fail(OffsetPair, "OFFSET is not a hex number");
    E.Offset = *Offset;
    const auto WidthText = Expect(u"WIDTH", OffsetPair, "missing WIDTH= after OFFSET");
    if (!WidthText) return;
    const Pair &WidthPair = mPairs[mNext - 1];
    const auto Width = HexNumber(*WidthText);
    if (!Width) return Fail(WidthPair, "WIDTH is not a hex number");
    if (*Width == 0) return Fail(WidthPair, "WIDTH is zero");
    // This guarantees that Offset + Width does not wrap, which ConfigToBlockBytes counts on when
    // it adds them.
    if (*Width > UINT32_MAX || E.Offset > UINT64_MAX - *Width) return Fail(WidthPair, "OFFSET+WIDTH out of range");
    E.Width = *Width;
    // WidthEnd keeps this position even if a VALUE follows and moves End; BlockToConfigText
    // inserts its value text there.
    E.WidthEnd = E.End = WidthPair.End;
    if (PeekIs(u"VALUE")) {
      const Pair &ValuePair = mPairs[mNext++];
      const auto Bytes = ValuePair.Value ? HexBytes(*ValuePair.Value) : std::nullopt;
      if (!Bytes || Bytes->empty()) return Fail(ValuePair, "VALUE needs hex digits in whole bytes");
      if (Bytes->size() > E.Width) return Fail(ValuePair, "VALUE is longer than WIDTH");
      // The text is the number most significant byte first; short values are zero-extended.
      std::vector<uint8_t> Memory(E.Width, 0);
      // Reverses the bytes into memory order: VALUE=1234 with WIDTH=4 is stored as 34 12 00 00.
      for (size_t Index = 0; Index < Bytes->size(); ++Index)
        Memory[Index] = (*Bytes)[Bytes->size() - 1 - Index];
      E.Value = std::move(Memory);
      E.End = ValuePair.End;
    }
    Append(std::move(E));
  }

  // Takes any key that Step did not recognise. A key without '=' is still accepted and leaves Text
  // at its default.
  void NameValue() {
    const Pair &P = mPairs[mNext++];
    ConfigElement E;
    E.Type = ConfigElement::Kind::NameValue;
    E.Begin = PairStart(P);
    E.End = P.End;
    E.Label = std::u16string(P.Key);
    if (P.Value) E.Text = std::u16string(*P.Value);
    Append(std::move(E));
  }

  void Append(ConfigElement E) {
    ConfigSection &Section = mResult.Sections.back();
    // The section grows with each element, so End always covers the last one added.
    Section.End = E.End;
    Section.Elements.push_back(std::move(E));
  }

  std::vector<Pair> mPairs;
  HeaderRule mHeader;
  size_t mNext = 0;
  ConfigParse mResult;
};

constexpr char16_t kHex[] = u"0123456789abcdef";

void AppendHexByte(std::u16string &Out, uint8_t Byte) {
  Out.push_back(kHex[Byte >> 4]);
  Out.push_back(kHex[Byte & 15]);
}

std::u16string NumberText(uint64_t Value, int MinDigits) {
  std::u16string Text;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    const unsigned Digit = unsigned(Value >> Shift) & 15;
    // Skips leading zeros only above the last MinDigits positions. With a minimum of 4, 0x10 gives
    // 0010 and 0x12345 gives 12345; with a minimum of 1, zero gives 0.
    if (Text.empty() && Digit == 0 && Shift >= 4 * MinDigits) continue;
    Text.push_back(kHex[Digit]);
  }
  return Text;
}

} // namespace

ConfigParse ParseConfigString(std::u16string_view Text, HeaderRule Header) {
  // Handled apart because splitting empty text would give one empty pair and the less helpful
  // message "empty element".
  if (Text.empty()) {
    ConfigParse Empty;
    Empty.Error = "empty configuration string";
    return Empty;
  }
  return Walker(Text, Header).Run();
}

std::u16string HexText(std::span<const uint8_t> Bytes) {
  std::u16string Out;
  for (uint8_t Byte : Bytes)
    AppendHexByte(Out, Byte);
  return Out;
}

std::u16string ConfigHeaderText(const EFI_GUID &Guid, std::u16string_view Name, std::span<const uint8_t> Path) {
  std::u16string Out = u"GUID=";
  Out += HexText({reinterpret_cast<const uint8_t *>(&Guid), sizeof(Guid)});
  Out += u"&NAME=";
  for (char16_t Unit : Name) {
    // High byte first, the order in which Header reads each group of four digits back.
    AppendHexByte(Out, uint8_t(Unit >> 8));
    AppendHexByte(Out, uint8_t(Unit));
  }
  Out += u"&PATH=";
  Out += HexText(Path);
  return Out;
}

std::u16string BlockRequestText(uint64_t Offset, uint64_t Width) {
  // The leading '&' means this text is meant to follow a header.
  return u"&OFFSET=" + NumberText(Offset, 1) + u"&WIDTH=" + NumberText(Width, 4);
}

std::u16string BlockValueText(std::span<const uint8_t> Bytes) {
  std::u16string Out = u"&VALUE=";
  // Runs from the last byte to the first, the reverse of what Block does when parsing: the bytes
  // 34 12 give &VALUE=1234.
  for (size_t Index = Bytes.size(); Index > 0; --Index)
    AppendHexByte(Out, Bytes[Index - 1]);
  return Out;
}

} // namespace qv::host::hii
