// SYSTEM_INFO_STRING_PROTOCOL: every slot text is accepted and recorded; nothing is shown.
#include "StandIns.h"
#include "SystemInfoString.h"
#include "Trace.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/String.h"

namespace {

// Slot texts run over several lines; the record keeps them on one, with "\n" and "\r" written out.
struct ESCAPE {
  CHAR16 Character;
  CHAR16 Letter;
};
const ESCAPE mEscapes[] = {{u'\n', u'n'}, {u'\r', u'r'}};

const ESCAPE *EscapeOf(CHAR16 Character) {
  for (const ESCAPE &Escape : mEscapes) {
    if (Escape.Character == Character) return &Escape;
  }
  return nullptr;
}

// "SLOT: TEXT" in a pool buffer, or an empty owner when the pool is exhausted.
PoolPtr<CHAR16> SlotDetail(UINTN Slot, const CHAR16 *Text) {
  constexpr UINTN kPrefixChars = 24; // a 20-digit slot, ": " and the terminator
  UINTN Chars = kPrefixChars + 2 * StrLen(Text);
  PoolPtr<CHAR16> Detail(static_cast<CHAR16 *>(AllocatePool(Chars * sizeof(CHAR16))));
  if (!Detail) return Detail;
  UINTN Length = UnicodeSPrint(Detail.Get(), Chars * sizeof(CHAR16), u"%lu: ", Slot);
  CHAR16 *Out = Detail.Get() + Length;
  for (const CHAR16 *In = Text; *In != 0; ++In) {
    const ESCAPE *Escape = EscapeOf(*In);
    if (Escape != nullptr) *Out++ = u'\\';
    *Out++ = Escape != nullptr ? Escape->Letter : *In;
  }
  *Out = 0;
  return Detail;
}

// Detail "SLOT: TEXT"; a null text is recorded as "SLOT: (null)" and refused.
EFI_STATUS EFIAPI SetSlotString(UINTN Slot, CHAR16 *Text) {
  if (Text == nullptr) {
    TraceFormat("SetSlotString", u"%lu: (null)", Slot);
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<CHAR16> Detail = SlotDetail(Slot, Text);
  if (Detail) {
    Trace("SetSlotString", Detail.Get());
  } else {
    TraceFormat("SetSlotString", u"%lu: (no pool for the text)", Slot);
  }
  return EFI_SUCCESS;
}

SYSTEM_INFO_STRING_PROTOCOL mSystemInfoString = {SetSlotString};

} // namespace

VOID *SystemInfoStringInterface() { return &mSystemInfoString; }
