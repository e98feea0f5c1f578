/*
 * Copies strings into boot services pool for callers that free them, and measures incoming ones
 * with a cap so that the protocol shims can work on string views.
 */
#include <cstring>

#include "hii/HiiProtocols.h"

namespace qv::host::hii {

void *PoolBytes(EFI_BOOT_SERVICES *Bs, size_t Size) {
  VOID *Buffer = nullptr;
  // A zero size asks for one byte, so null from here means only that the allocation failed.
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer))) return nullptr;
  return Buffer;
}

CHAR16 *PoolString(EFI_BOOT_SERVICES *Bs, std::u16string_view Text) {
  auto *Out = static_cast<CHAR16 *>(PoolBytes(Bs, (Text.size() + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return nullptr;
  std::memcpy(Out, Text.data(), Text.size() * sizeof(CHAR16));
  Out[Text.size()] = 0;
  return Out;
}

std::u16string_view StringAt(const CHAR16 *Text, size_t Max) {
  if (Text == nullptr) return {};
  size_t Length = 0;
  while (Length < Max && Text[Length] != 0)
    ++Length;
  return {Text, Length};
}

} // namespace qv::host::hii
