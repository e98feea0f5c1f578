// The Boot#### number a launch runs under (what BootCurrent says while the image runs). An option
// that is already stored keeps its number, so that repeated launches of one option never pile up
// copies; a new one is written under a free number but left out of BootOrder.
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootLaunchSteps.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OrderVariable.h"
#include "bootlib/ShortFormMerge.h"
#include "kit/Status.h"

namespace {

// The record's own number, when its Boot#### holds the same option (attributes aside).
BOOLEAN IsStoredUnderOwnNumber(const QV_LOAD_OPTION &Option) {
  if (Option.OptionNumber > QV_OPTION_NUMBER_MAX || Option.OptionType != QV_OPTION_TYPE_BOOT) return FALSE;
  QV_LOAD_OPTION Stored{};
  if (EFI_ERROR(ReadBootOption((UINT16)Option.OptionNumber, &Stored))) return FALSE;
  BOOLEAN Same = IsSameOption(&Stored, &Option, FALSE);
  (void)FreeLoadOption(&Stored);
  return Same;
}

// Writes a shallow copy under Number: the caller's record keeps its OptionNumber (and its tag
// signature), and nothing of it is freed here.
EFI_STATUS WriteUnderFreeNumber(const QV_LOAD_OPTION &Option, UINT16 *Number) {
  UINT16 Free = 0;
  RETURN_IF_ERROR(FindFreeOptionNumber(EFI_BOOT_ORDER_NAME, &Free));
  QV_LOAD_OPTION Copy = Option;
  Copy.OptionNumber = Free;
  Copy.OptionType = QV_OPTION_TYPE_BOOT;
  RETURN_IF_ERROR(WriteLoadOption(&Copy));
  *Number = Free;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ResolveLaunchNumber(const QV_LOAD_OPTION *Option, UINT16 *Number) {
  if (Option == nullptr || Number == nullptr) return EFI_INVALID_PARAMETER;
  if (IsStoredUnderOwnNumber(*Option)) {
    *Number = (UINT16)Option->OptionNumber;
    return EFI_SUCCESS;
  }
  UINT16 Found = 0;
  if (FindStoredBootOption(*Option, FALSE, FALSE, &Found)) {
    *Number = Found;
    return EFI_SUCCESS;
  }
  return WriteUnderFreeNumber(*Option, Number);
}
