// Form Browser 2 protocol (UEFI 2.10): shows registered form sets and lets a driver's callback
// read or change the browser's uncommitted question values.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/HiiConfigAccess.h"
#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};
  // FormSetGuid null shows the first form set of the lists; FormId 0 its first form. ScreenDimensions
  // and ActionRequest are optional.
  EFI_STATUS(EFIAPI *SendForm)
  (const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount, const EFI_GUID *FormSetGuid,
   EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // RetrieveData TRUE reads the store's <ConfigResp> (without the GUID/NAME/PATH header) into
  // ResultsData, FALSE writes ResultsData's OFFSET/WIDTH/VALUE triples into it. ResultsDataSize is
  // in bytes; EFI_BUFFER_TOO_SMALL reports the size needed. VariableGuid and VariableName null
  // select the store of the question being called back.
  EFI_STATUS(EFIAPI *BrowserCallback)
  (const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
   const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
static_assert(offsetof(EFI_FORM_BROWSER2_PROTOCOL, BrowserCallback) == 8);
