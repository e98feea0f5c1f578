// Fuzzes the configuration-string parser and BlockToConfig/ConfigToBlock: any text must parse or fail
// with an error inside it, every range must lie inside the text, and a request that BlockToConfig
// answers must come back through ConfigToBlock as the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "hii/BlockConfig.h"
#include "hii/ConfigString.h"

namespace {

using namespace qv::host::hii;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void CheckParse(std::u16string_view Text, HeaderRule Rule) {
  const ConfigParse P = ParseConfigString(Text, Rule);
  if (!P.Ok) {
    Check(!P.Error.empty() && P.ErrorAt <= Text.size() && P.Sections.empty());
    return;
  }
  size_t Last = 0;
  for (const ConfigSection &S : P.Sections) {
    Check(S.Begin >= Last && S.Begin <= S.End && S.End <= Text.size());
    for (const ConfigElement &E : S.Elements) {
      Check(E.Begin <= E.End && E.End <= S.End);
      if (E.Value) Check(E.Value->size() == E.Width);
    }
    Last = S.End;
  }
}

void CheckBlockRoundTrip(std::u16string_view Text) {
  uint8_t Block[64];
  for (size_t Index = 0; Index < sizeof(Block); ++Index)
    Block[Index] = uint8_t(Index * 37 + 1);
  const BlockToConfigResult Config = BlockToConfigText(Text, Block);
  Check(Config.Progress <= Text.size());
  if (Config.Status != EFI_SUCCESS) return;
  uint8_t Back[64] = {};
  const ConfigToBlockResult Written = ConfigToBlockBytes(Config.Config, Back);
  Check(Written.Status == EFI_SUCCESS);
  const ConfigParse P = ParseConfigString(Text, HeaderRule::Optional);
  for (const ConfigElement &E : P.Sections.front().Elements) {
    // Later elements may overwrite earlier ones with the same source bytes, so every range matches.
    Check(std::memcmp(Back + E.Offset, Block + E.Offset, E.Width) == 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > (1u << 16)) return 0;
  // The bytes as ASCII (to reach the key structure quickly) and as raw UTF-16 units.
  const std::u16string Ascii(Data, Data + Size);
  std::u16string Wide(Size / 2, u'\0');
  std::memcpy(Wide.data(), Data, Wide.size() * 2);
  for (const std::u16string &Text : {Ascii, Wide}) {
    CheckParse(Text, HeaderRule::Required);
    CheckParse(Text, HeaderRule::Optional);
    CheckBlockRoundTrip(Text);
    uint8_t Small[3] = {};
    const ConfigToBlockResult R = ConfigToBlockBytes(Text, Small);
    Check(R.Progress <= Text.size());
    (void)SelectAltConfig(Text, AltConfigQuery{});
  }
  return 0;
}
