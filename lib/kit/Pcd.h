// The platform's dynamic PCDs through the PCD protocol (by token number), for callers that treat a
// platform without the protocol as one whose settings are all off.
#pragma once

#include "uefi/Uefi.h"

// Token's Boolean value; FALSE when the PCD protocol or its GetBool is absent.
BOOLEAN PcdGetBoolOrFalse(UINTN Token);

// Sets Token.
//   EFI_NOT_FOUND  the PCD protocol or the Set function is absent; nothing was set.
//   other          what the protocol's SetBool or Set32 returns.
[[nodiscard]] EFI_STATUS PcdSetBoolIfPresent(UINTN Token, BOOLEAN Value);
[[nodiscard]] EFI_STATUS PcdSet32IfPresent(UINTN Token, UINT32 Value);
