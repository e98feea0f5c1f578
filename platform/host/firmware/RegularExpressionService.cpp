/*
 * Lets other images run regular expressions over NUL-terminated UTF-16 strings through a protocol
 * that Start installs. The shims find the service behind the protocol pointer and refuse the null
 * arguments a call cannot do without, then pass on to the member functions. MatchString picks a
 * syntax from the configured list, has RegexMatch do the matching and turns its groups into a pool
 * array. GetInfo reports that same list.
 */
#include "firmware/RegularExpressionService.h"

#include <algorithm>
#include <string_view>

#include "core/BootControl.h"
#include "firmware/RegexMatch.h"

namespace qv::host {

namespace {

RegularExpressionService *Owner(EFI_REGULAR_EXPRESSION_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<RegularExpressionService::Instance *>(This)->Self;
}

EFI_STATUS EFIAPI MatchStringShim(EFI_REGULAR_EXPRESSION_PROTOCOL *This, CHAR16 *String, CHAR16 *Pattern,
                                  EFI_REGEX_SYNTAX_TYPE *SyntaxType, BOOLEAN *Result, EFI_REGEX_CAPTURE **Captures,
                                  UINTN *CapturesCount) {
  RegularExpressionService *Self = Owner(This);
  if (Self == nullptr || String == nullptr || Pattern == nullptr || Result == nullptr) return EFI_INVALID_PARAMETER;
  if (Captures != nullptr && CapturesCount == nullptr) return EFI_INVALID_PARAMETER;
  return Self->MatchString(String, Pattern, SyntaxType, *Result, Captures, CapturesCount);
}

EFI_STATUS EFIAPI GetInfoShim(EFI_REGULAR_EXPRESSION_PROTOCOL *This, UINTN *RegExSyntaxTypeListSize,
                              EFI_REGEX_SYNTAX_TYPE *RegExSyntaxTypeList) {
  RegularExpressionService *Self = Owner(This);
  if (Self == nullptr || RegExSyntaxTypeListSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*RegExSyntaxTypeListSize != 0 && RegExSyntaxTypeList == nullptr) return EFI_INVALID_PARAMETER;
  return Self->GetInfo(*RegExSyntaxTypeListSize, RegExSyntaxTypeList);
}

} // namespace

void RegularExpressionService::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;
  mInstance.Protocol = {MatchStringShim, GetInfoShim};
  mInstance.Self = this;
  EFI_HANDLE Handle = nullptr;
  // Self and the function pointers are set before this call, because a client may call in as soon
  // as the interface is installed.
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(&Handle, &EFI_REGULAR_EXPRESSION_PROTOCOL::Guid,
                                                              EFI_NATIVE_INTERFACE, &mInstance.Protocol);
  if (EFI_ERROR(Status)) BootLog("regular-expression: the protocol could not be installed");
}

void RegularExpressionService::Stop() { mBootServices = nullptr; }

EFI_STATUS RegularExpressionService::MatchString(const CHAR16 *String, const CHAR16 *Pattern,
                                                 const EFI_REGEX_SYNTAX_TYPE *SyntaxType, BOOLEAN &Result,
                                                 EFI_REGEX_CAPTURE **Captures, UINTN *CapturesCount) {
  if (mConfig.Syntaxes.empty()) return EFI_UNSUPPORTED;
  RegexSyntax Syntax = mConfig.Syntaxes.front();
  if (SyntaxType != nullptr) {
    const RegexSyntaxInfo *Info = FindRegexSyntax(*SyntaxType);
    // A syntax that RegexMatch knows is still refused unless the configuration offers it, so
    // MatchString accepts exactly what GetInfo lists.
    if (Info == nullptr ||
        std::find(mConfig.Syntaxes.begin(), mConfig.Syntaxes.end(), Info->Syntax) == mConfig.Syntaxes.end()) {
      return EFI_UNSUPPORTED;
    }
    Syntax = Info->Syntax;
  }
  const std::u16string_view Subject(String);
  RegexMatchResult Match = RegexMatch(Subject, std::u16string_view(Pattern), Syntax);
  if (EFI_ERROR(Match.Status)) return Match.Status;
  // Outputs are written only from here on, so a failed match call leaves them untouched. If the
  // allocation below fails, the count is 0, the array null and Result unwritten.
  if (CapturesCount != nullptr) *CapturesCount = 0;
  if (Captures != nullptr) *Captures = nullptr;
  if (!Match.Matched || Captures == nullptr) {
    Result = Match.Matched;
    return EFI_SUCCESS;
  }

  VOID *Buffer = nullptr;
  EFI_STATUS Status =
      mBootServices->AllocatePool(EfiBootServicesData, Match.Groups.size() * sizeof(EFI_REGEX_CAPTURE), &Buffer);
  if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
  auto *Array = static_cast<EFI_REGEX_CAPTURE *>(Buffer);
  for (size_t I = 0; I < Match.Groups.size(); ++I) {
    const std::optional<RegexGroup> &G = Match.Groups[I];
    // Entries point into the caller's String and last no longer than it does. Pattern "a(b)|(c)"
    // on "xab" gives group 0 at String + 1 with length 2, group 1 at String + 2 with length 1, and
    // a null entry for group 2, so indexes still equal group numbers.
    Array[I] = G ? EFI_REGEX_CAPTURE{String + G->Offset, G->Length} : EFI_REGEX_CAPTURE{nullptr, 0};
  }
  *Captures = Array;
  *CapturesCount = Match.Groups.size();
  Result = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS RegularExpressionService::GetInfo(UINTN &Size, EFI_REGEX_SYNTAX_TYPE *List) const {
  const UINTN Needed = mConfig.Syntaxes.size() * sizeof(EFI_REGEX_SYNTAX_TYPE);
  // Three syntaxes of 16 bytes each need 48: a first call with Size 0 and a null List learns that
  // number, a second fills the list.
  if (Size < Needed) {
    Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (size_t I = 0; I < mConfig.Syntaxes.size(); ++I)
    List[I] = *RegexSyntaxInfoOf(mConfig.Syntaxes[I]).Guid;
  Size = Needed;
  return EFI_SUCCESS;
}

} // namespace qv::host
