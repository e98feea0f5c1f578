// Early return on error, the one shape of status handling that every caller repeats.
#pragma once

#include "uefi/Status.h"

// Evaluates Expression once and returns its status from the calling function when it is an error.
// A macro because only a macro can return from its caller; use it for early return and nothing else.
#define RETURN_IF_ERROR(Expression)                                                                                    \
  do {                                                                                                                 \
    EFI_STATUS ReturnIfErrorStatus_ = (Expression);                                                                    \
    if (EFI_ERROR(ReturnIfErrorStatus_)) return ReturnIfErrorStatus_;                                                  \
  } while (0)
