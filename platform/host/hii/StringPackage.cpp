/*
 * Turns the bytes of a string package into a model and a model back into bytes. ParseStringPackage
 * checks the header, puts the language fields straight into the model inside a BlockWalker, then
 * has the walker read blocks from StringInfoOffset. The walker moves one cursor and appends one
 * entry per string id, skipped ids included, so position alone gives the id. BuildStringPackage
 * writes a normalised form: whichever block kinds came in, strings leave as single UCS-2 blocks
 * and gaps as skips.
 */
#include "hii/StringPackage.h"

#include <cstring>

#include "runtime/LittleEndian.h"
#include "uefi/HiiPackages.h"

namespace qv::host::hii {
namespace {

constexpr size_t kLanguageOffset = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
constexpr size_t kMaxStringId = 0xFFFF;

// Good for one run, because Run moves the result out. A non-empty error text in mResult is what
// stops the walk.
class BlockWalker {
public:
  explicit BlockWalker(std::span<const uint8_t> Package) : mBytes(Package) {}

  StringPackageParse Run(size_t Start) {
    mAt = Start;
    while (mResult.Error.empty()) {
      if (mAt >= mBytes.size()) {
        Fail("string blocks run past the package without SIBT_END");
        break;
      }
      const size_t BlockAt = mAt;
      const uint8_t Type = mBytes[mAt++];
      if (Type == EFI_HII_SIBT_END) break;
      // The readers return false without a message when data runs out. The cursor then goes back
      // to the block's type byte so that ErrorAt names the block; a more specific message already
      // set by Fail is kept with its own offset.
      if (!Block(Type) && mResult.Error.empty()) {
        mAt = BlockAt;
        Fail("bad or truncated string block");
      }
    }
    mResult.Ok = mResult.Error.empty();
    return std::move(mResult);
  }

  StringPackageModel &Model() { return mResult.Model; }

private:
  void Fail(std::string Why) {
    mResult.ErrorAt = mAt;
    mResult.Error = std::move(Why);
  }

  bool Byte(uint8_t &Out) {
    if (mAt + 1 > mBytes.size()) return false;
    Out = mBytes[mAt++];
    return true;
  }
  bool Word(uint16_t &Out) {
    if (mAt + 2 > mBytes.size()) return false;
    Out = LoadLe16(&mBytes[mAt]);
    mAt += 2;
    return true;
  }
  // False means the bytes ended before a zero unit. Out may then hold part of the text, which
  // Texts discards.
  bool Ucs2(std::u16string &Out) {
    while (mAt + 2 <= mBytes.size()) {
      const char16_t Unit = LoadLe16(&mBytes[mAt]);
      mAt += 2;
      if (Unit == 0) return true;
      Out.push_back(Unit);
    }
    return false;
  }
  bool Scsu(std::u16string &Out) {
    while (mAt < mBytes.size()) {
      const uint8_t B = mBytes[mAt++];
      if (B == 0) return true;
      Out.push_back(B < 0x80 ? char16_t(B) : u'\uFFFD');
    }
    return false;
  }

  // Strings and gaps both enter the model here, so the limit covers them together. Ids are 16 bits
  // wide and 0 is not a valid one, which leaves 65535.
  bool Add(std::optional<StringEntry> Entry) {
    auto &Strings = mResult.Model.Strings;
    if (Strings.size() >= kMaxStringId) {
      Fail("more than 65535 string ids");
      return false;
    }
    Strings.push_back(std::move(Entry));
    return true;
  }

  // The operands are read in block order: font id, then count, then the texts. One font id serves
  // all strings of the block, and a count of 0 adds none.
  bool Texts(bool Wide, bool Font, bool Many) {
    uint8_t FontId = 0;
    uint16_t Count = 1;
    if (Font && !Byte(FontId)) return false;
    if (Many && !Word(Count)) return false;
    for (uint16_t Index = 0; Index < Count; ++Index) {
      StringEntry E{{}, FontId};
      if (!(Wide ? Ucs2(E.Text) : Scsu(E.Text))) return false;
      if (!Add(std::move(E))) return false;
    }
    return true;
  }

  bool Skip(uint16_t Count) {
    for (uint16_t Index = 0; Index < Count; ++Index)
      if (!Add(std::nullopt)) return false;
    return true;
  }

  // Length counts from the block's first type byte, which the cursor has already passed, hence mAt
  // - 1. The callers check that the second type byte and the length field are present before
  // calling.
  bool Extended(size_t HeaderSize, size_t Length) {
    const size_t BlockAt = mAt - 1;
    if (Length < HeaderSize || BlockAt + Length > mBytes.size()) return false;
    // Font blocks are kept only in the EXT2 form. Other extended blocks are stepped over by their
    // length and leave nothing in the model, so a rebuild does not write them.
    if (mBytes[mAt] == EFI_HII_SIBT_FONT && HeaderSize == sizeof(EFI_HII_SIBT_EXT2_BLOCK)) {
      if (Length < sizeof(EFI_HII_SIBT_FONT_BLOCK)) return false;
      mResult.Model.FontBlocks.emplace_back(mBytes.begin() + BlockAt, mBytes.begin() + BlockAt + Length);
    }
    mAt = BlockAt + Length;
    return true;
  }

  bool Block(uint8_t Type) {
    uint8_t B = 0;
    uint16_t W = 0;
    switch (Type) {
    case EFI_HII_SIBT_STRING_SCSU:
      return Texts(false, false, false);
    case EFI_HII_SIBT_STRING_SCSU_FONT:
      return Texts(false, true, false);
    case EFI_HII_SIBT_STRINGS_SCSU:
      return Texts(false, false, true);
    case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      return Texts(false, true, true);
    case EFI_HII_SIBT_STRING_UCS2:
      return Texts(true, false, false);
    case EFI_HII_SIBT_STRING_UCS2_FONT:
      return Texts(true, true, false);
    case EFI_HII_SIBT_STRINGS_UCS2:
      return Texts(true, false, true);
    case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      return Texts(true, true, true);
    case EFI_HII_SIBT_DUPLICATE:
      return Word(W) && Duplicate(W);
    case EFI_HII_SIBT_SKIP1:
      return Byte(B) && Skip(B);
    case EFI_HII_SIBT_SKIP2:
      return Word(W) && Skip(W);
    case EFI_HII_SIBT_EXT1:
      return mAt + 2 <= mBytes.size() && Extended(3, mBytes[mAt + 1]);
    case EFI_HII_SIBT_EXT2:
      return mAt + 3 <= mBytes.size() && Extended(4, LoadLe16(&mBytes[mAt + 1]));
    case EFI_HII_SIBT_EXT4:
      return mAt + 5 <= mBytes.size() && Extended(6, LoadLe32(&mBytes[mAt + 1]));
    default:
      Fail("unknown string block type");
      return false;
    }
  }

  // Only ids already read can be repeated. With three strings held, a duplicate of id 2 copies
  // Strings[1], text and font, and becomes id 4.
  bool Duplicate(uint16_t Id) {
    const auto &Strings = mResult.Model.Strings;
    if (Id == 0 || Id > Strings.size() || !Strings[Id - 1]) {
      Fail("SIBT_DUPLICATE of an id without a string");
      return false;
    }
    return Add(Strings[Id - 1]);
  }

  std::span<const uint8_t> mBytes;
  size_t mAt = 0;
  StringPackageParse mResult;
};

StringPackageParse Failed(size_t At, std::string Why) {
  StringPackageParse P;
  P.ErrorAt = At;
  P.Error = std::move(Why);
  return P;
}

void AppendUcs2(std::vector<uint8_t> &Out, const std::u16string &Text) {
  for (char16_t Unit : Text)
    AppendLe16(Out, Unit);
  AppendLe16(Out, 0);
}

} // namespace

StringPackageParse ParseStringPackage(std::span<const uint8_t> Package) {
  if (Package.size() < sizeof(EFI_HII_STRING_PACKAGE_HDR)) return Failed(0, "string package shorter than its header");
  const uint32_t HdrSize = LoadLe32(&Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize)]);
  const uint32_t InfoOffset = LoadLe32(&Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset)]);
  if (HdrSize <= kLanguageOffset || HdrSize > Package.size()) return Failed(4, "HdrSize outside the package");
  if (InfoOffset < HdrSize || InfoOffset >= Package.size()) return Failed(8, "StringInfoOffset outside the package");
  const auto *Language = reinterpret_cast<const char *>(&Package[kLanguageOffset]);
  // The search stays within HdrSize, so the terminator must lie in the header itself and not among
  // the string blocks.
  const size_t LanguageLength = strnlen(Language, HdrSize - kLanguageOffset);
  if (LanguageLength == HdrSize - kLanguageOffset) return Failed(kLanguageOffset, "Language is not terminated");
  if (LanguageLength == 0) return Failed(kLanguageOffset, "Language is empty");

  BlockWalker Walker(Package);
  // Refers into the walker's own result, so these fields must be filled before Run moves it out.
  StringPackageModel &Model = Walker.Model();
  Model.Language.assign(Language, LanguageLength);
  for (size_t Index = 0; Index < Model.LanguageWindow.size(); ++Index)
    Model.LanguageWindow[Index] = LoadLe16(&Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + 2 * Index]);
  Model.LanguageName = LoadLe16(&Package[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)]);
  return Walker.Run(InfoOffset);
}

std::vector<uint8_t> BuildStringPackage(const StringPackageModel &Model) {
  std::vector<uint8_t> Out(kLanguageOffset, 0);
  // The language starts at offset 46, so "en-US" gives 46 + 5 + 1 = 52. The blocks follow at once,
  // which is why the same value serves as StringInfoOffset.
  const uint32_t HdrSize = uint32_t(kLanguageOffset + Model.Language.size() + 1);
  StoreLe32(&Out[offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize)], HdrSize);
  StoreLe32(&Out[offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset)], HdrSize);
  for (size_t Index = 0; Index < Model.LanguageWindow.size(); ++Index) {
    const size_t At = offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + 2 * Index;
    Out[At] = uint8_t(Model.LanguageWindow[Index]);
    Out[At + 1] = uint8_t(Model.LanguageWindow[Index] >> 8);
  }
  Out[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)] = uint8_t(Model.LanguageName);
  Out[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) + 1] = uint8_t(Model.LanguageName >> 8);
  Out.insert(Out.end(), Model.Language.begin(), Model.Language.end());
  Out.push_back(0);
  // Font blocks take no string id, so writing them first leaves the numbering alone and puts them
  // ahead of the strings that name a font.
  for (const auto &Block : Model.FontBlocks)
    Out.insert(Out.end(), Block.begin(), Block.end());
  size_t Index = 0;
  while (Index < Model.Strings.size()) {
    const auto &Entry = Model.Strings[Index];
    if (!Entry) {
      size_t Run = 0;
      // A run is capped at what SKIP2's 16-bit count can hold; a longer gap would continue in
      // another skip block. Empty ids 3 to 5 become one skip of 3.
      while (Index + Run < Model.Strings.size() && !Model.Strings[Index + Run] && Run < 0xFFFF)
        ++Run;
      Out.push_back(EFI_HII_SIBT_SKIP2);
      AppendLe16(Out, uint16_t(Run));
      Index += Run;
      continue;
    }
    Out.push_back(Entry->FontId != 0 ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2);
    if (Entry->FontId != 0) Out.push_back(Entry->FontId);
    AppendUcs2(Out, Entry->Text);
    ++Index;
  }
  Out.push_back(EFI_HII_SIBT_END);
  // Written last because the package length is known only now. It shares this word with the type
  // in the top byte.
  StoreLe32(&Out[0], uint32_t(Out.size()) | uint32_t(EFI_HII_PACKAGE_STRINGS) << 24);
  return Out;
}

} // namespace qv::host::hii
