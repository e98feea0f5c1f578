/*
 * Reads a variable into a local buffer, checks it there and hands it over only when it passes, so
 * a failure leaves the caller's text and size untouched.
 */
#include "SavedText.h"

#include "BootOrderRecords.h"
#include "kit/Status.h"
#include "kit/Variable.h"

EFI_STATUS ReadSavedText(const CHAR16 *Name, PoolPtr<CHAR16> *Text, UINTN *Size) {
  if (Text == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<VOID> Value;
  UINTN ValueSize = 0;
  RETURN_IF_ERROR(GetVariable2(Name, &gQvVendorGuid, Value.Receive(), &ValueSize));
  if (ValueSize < sizeof(CHAR16) || ValueSize % sizeof(CHAR16) != 0) return EFI_COMPROMISED_DATA;
  const CHAR16 *Characters = static_cast<const CHAR16 *>(Value.Get());
  // Six bytes are three characters, so index 2 must be NUL.
  if (Characters[ValueSize / sizeof(CHAR16) - 1] != 0) return EFI_COMPROMISED_DATA;
  Text->Reset(static_cast<CHAR16 *>(Value.Release()));
  *Size = ValueSize;
  return EFI_SUCCESS;
}
