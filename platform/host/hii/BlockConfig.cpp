/*
 * Converts between configuration text and raw bytes, and picks one section out of a multi-section
 * response. Each function parses its text with ParseConfigString and then works from the indexes
 * the parser recorded, so output is cut from the caller's own text and not rebuilt. The two block
 * conversions accept a single section, with or without a header, while the selection requires
 * headers.
 */
#include "hii/BlockConfig.h"

#include <algorithm>

#include "hii/ConfigString.h"

namespace qv::host::hii {
namespace {

// The one section of a single <ConfigRequest>/<ConfigResp>, or the index of what is wrong.
std::optional<size_t> SingleSectionError(const ConfigParse &Parse) {
  if (!Parse.Ok) return Parse.ErrorAt;
  // A later section's Begin is its GUID key, so one less is the '&' before it.
  if (Parse.Sections.size() > 1) return Parse.Sections[1].Begin - 1;
  return std::nullopt;
}

} // namespace

BlockToConfigResult BlockToConfigText(std::u16string_view Request, std::span<const uint8_t> Block) {
  const ConfigParse Parse = ParseConfigString(Request, HeaderRule::Optional);
  if (auto Error = SingleSectionError(Parse)) return {EFI_INVALID_PARAMETER, *Error, {}};
  // A successful parse has at least one section, since empty text is an error, so front() is
  // valid.
  const ConfigSection &Section = Parse.Sections.front();
  BlockToConfigResult Result;
  size_t Copied = 0;
  for (const ConfigElement &E : Section.Elements) {
    if (E.Type != ConfigElement::Kind::Block || E.Value) return {EFI_INVALID_PARAMETER, E.Begin, {}};
    // Comparing Width with what is left after Offset avoids a sum that could wrap.
    if (E.Offset > Block.size() || E.Width > Block.size() - E.Offset) return {EFI_DEVICE_ERROR, E.Begin, {}};
    // Copies the request through the end of this WIDTH, then adds the value. With Block 34 12,
    // OFFSET=0&WIDTH=0002 becomes OFFSET=0&WIDTH=0002&VALUE=1234.
    Result.Config.append(Request.substr(Copied, E.WidthEnd - Copied));
    Result.Config += BlockValueText(Block.subspan(E.Offset, E.Width));
    Copied = E.WidthEnd;
  }
  Result.Config.append(Request.substr(Copied));
  Result.Progress = Request.size();
  return Result;
}

ConfigToBlockResult ConfigToBlockBytes(std::u16string_view Response, std::span<uint8_t> Block) {
  const ConfigParse Parse = ParseConfigString(Response, HeaderRule::Optional);
  if (auto Error = SingleSectionError(Parse)) return {EFI_INVALID_PARAMETER, *Error, 0};
  const ConfigSection &Section = Parse.Sections.front();
  size_t Needed = 0;
  for (const ConfigElement &E : Section.Elements) {
    if (E.Type != ConfigElement::Kind::Block || !E.Value) return {EFI_INVALID_PARAMETER, E.Begin, 0};
    // The parser rejects an OFFSET+WIDTH that overflows, so this sum is exact.
    Needed = std::max<size_t>(Needed, E.Offset + E.Width);
  }
  // The size is settled for all elements before the first copy, so a short Block is left
  // untouched.
  if (Needed > Block.size()) return {EFI_BUFFER_TOO_SMALL, 0, Needed};
  for (const ConfigElement &E : Section.Elements)
    std::copy(E.Value->begin(), E.Value->end(), Block.begin() + E.Offset);
  return {EFI_SUCCESS, Response.size(), Needed};
}

std::optional<std::u16string> SelectAltConfig(std::u16string_view Response, const AltConfigQuery &Query) {
  const ConfigParse Parse = ParseConfigString(Response);
  if (!Parse.Ok) return std::nullopt;
  auto Matches = [&Query](const ConfigSection &S) {
    if (Query.Guid && !(S.Guid == *Query.Guid)) return false;
    if (Query.Name && S.Name != *Query.Name) return false;
    if (Query.Path && S.Path != *Query.Path) return false;
    // Unlike the fields above, an unset AltCfgId is compared too: it matches only a section
    // without ALTCFG.
    return S.AltCfgId == Query.AltCfgId;
  };
  const auto Found = std::find_if(Parse.Sections.begin(), Parse.Sections.end(), Matches);
  if (Found == Parse.Sections.end()) return std::nullopt;
  // HeaderEnd stops after PATH, which drops ALTCFG. The body starts at the '&' of its first
  // element, so the two pieces join without a separator.
  std::u16string Out(Response.substr(Found->Begin, Found->HeaderEnd - Found->Begin));
  if (!Found->Elements.empty()) {
    const size_t BodyBegin = Found->Elements.front().Begin;
    Out.append(Response.substr(BodyBegin, Found->End - BodyBegin));
  }
  return Out;
}

} // namespace qv::host::hii
