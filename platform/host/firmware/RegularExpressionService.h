// EFI_REGULAR_EXPRESSION_PROTOCOL as a boot component, over RegexMatch (PCRE2, UTF-16).
#pragma once

#include <vector>

#include "core/Boot.h"
#include "firmware/RegexMatch.h"
#include "uefi/RegularExpression.h"
#include "uefi/SystemTable.h"

namespace qv::host {

struct RegularExpressionConfig {
  // The syntax types offered, in GetInfo's order; the first is the default of a null SyntaxType.
  std::vector<RegexSyntax> Syntaxes = {RegexSyntax::Perl, RegexSyntax::PosixExtended, RegexSyntax::Ecma262};
};

class RegularExpressionService : public BootComponent {
public:
  explicit RegularExpressionService(RegularExpressionConfig Config = {}) : mConfig(std::move(Config)) {}
  const char *Name() const override { return "regular-expression"; }
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  // MatchString after the shim checked its pointers. EFI_SUCCESS: *Result says whether it matched,
  // and on a match with Captures given, *Captures is a pool array of *CapturesCount entries.
  // EFI_UNSUPPORTED: a syntax type not offered (or none offered). EFI_INVALID_PARAMETER: the pattern does not compile.
  // EFI_OUT_OF_RESOURCES: no pool for the captures. EFI_DEVICE_ERROR: the engine failed.
  EFI_STATUS MatchString(const CHAR16 *String, const CHAR16 *Pattern, const EFI_REGEX_SYNTAX_TYPE *SyntaxType,
                         BOOLEAN &Result, EFI_REGEX_CAPTURE **Captures, UINTN *CapturesCount);
  // EFI_BUFFER_TOO_SMALL (Size set to what is needed) when List cannot hold every syntax type.
  EFI_STATUS GetInfo(UINTN &Size, EFI_REGEX_SYNTAX_TYPE *List) const;

  struct Instance {
    EFI_REGULAR_EXPRESSION_PROTOCOL Protocol; // first: the shims turn This back into the instance
    RegularExpressionService *Self;
  };

private:
  RegularExpressionConfig mConfig;
  Instance mInstance{};
  EFI_BOOT_SERVICES *mBootServices = nullptr;
};

} // namespace qv::host
