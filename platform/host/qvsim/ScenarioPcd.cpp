// `[[pcd]]`: the dynamic PCDs the platform's PCD protocols serve.
#include <string_view>

#include "ScenarioParts.h"
#include "ValueText.h"

namespace qv::host::qvsim {

namespace {

// Turns the [[pcd]] tables into PcdToken values and refuses a list where a token number repeats.
// PcdList runs PcdFields through Entries, and PcdFields settles the type before the value, because
// the type decides whether `hex` or `value` is read and which limit holds.
struct NamedType {
  std::string_view Name;
  PcdType Type;
  uint64_t Max;
};

const NamedType kTypes[] = {
    {"u8", PcdType::U8, UINT8_MAX},    {"u16", PcdType::U16, UINT16_MAX}, {"u32", PcdType::U32, UINT32_MAX},
    {"u64", PcdType::U64, UINT64_MAX}, {"bool", PcdType::Bool, 1},        {"ptr", PcdType::Pointer, 0},
};

const NamedType &TypeField(ScenarioFields &Fields) {
  std::string Name = Fields.String("type");
  for (const NamedType &Type : kTypes) {
    if (Type.Name == Name) return Type;
  }
  Fields.Fail("type", "'" + Name + "' is not a PCD type (u8, u16, u32, u64, bool, ptr)");
}

PcdToken PcdFields(ScenarioFields &Fields) {
  PcdToken Token;
  Token.TokenSpace = GuidField(Fields, "guid");
  auto Number = Fields.OptNumber("token", UINT64_MAX);
  // Zero gets the same error as a missing key, so a parsed token has a non-zero number.
  if (!Number || *Number == 0) Fields.Fail("token", "missing (required): a token number other than 0");
  Token.TokenNumber = *Number;
  Token.Name = Fields.OptString("name").value_or("");
  const NamedType &Type = TypeField(Fields);
  Token.Type = Type.Type;
  if (Type.Type == PcdType::Pointer) {
    auto Hex = Fields.OptString("hex");
    if (!Hex) Fields.Fail("hex", "missing (required for a ptr PCD): the bytes");
    auto Bytes = ParseHex(*Hex);
    if (!Bytes) Fields.Fail("hex", "not hex bytes");
    Token.Bytes = *Bytes;
    Token.MaxSize = Fields.OptNumber("max_size", UINT32_MAX).value_or(0);
    // max_size counts bytes: a 4-byte value passes with 4 and fails with 3. Zero, like a missing
    // key, skips the check.
    if (Token.MaxSize != 0 && Token.MaxSize < Token.Bytes.size()) Fields.Fail("max_size", "smaller than the value");
    return Token;
  }
  if (Type.Type == PcdType::Bool) {
    Token.Value = Fields.OptBool("value").value_or(false) ? 1 : 0;
    return Token;
  }
  // The type's row supplies the limit, so 256 fails for a u8 and passes for a u16.
  Token.Value = Fields.OptNumber("value", Type.Max).value_or(0);
  return Token;
}

} // namespace

std::vector<PcdToken> PcdList(ScenarioFields &Fields) {
  std::vector<PcdToken> Tokens = Entries<PcdToken>(Fields, "pcd", PcdFields);
  for (size_t I = 0; I < Tokens.size(); ++I) {
    // Looking back at the earlier tokens compares each pair once. The GUID plays no part, so token
    // 5 in two token spaces is refused.
    for (size_t J = 0; J < I; ++J) {
      // The EDK2 protocol's plain calls name a token by its number alone.
      if (Tokens[J].TokenNumber == Tokens[I].TokenNumber) {
        Fields.Fail("pcd", "token " + std::to_string(Tokens[I].TokenNumber) + " is given twice");
      }
    }
  }
  return Tokens;
}

} // namespace qv::host::qvsim
