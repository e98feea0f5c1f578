// The five HII protocol tables of one database, side by side with what their shims need: each shim
// finds this record from its This pointer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hii/HiiStore.h"
#include "uefi/HiiConfigRouting.h"
#include "uefi/HiiDatabase.h"
#include "uefi/HiiFont.h"
#include "uefi/HiiImage.h"
#include "uefi/HiiString.h"
#include "uefi/SystemTable.h"

namespace qv::host::hii {

struct HiiContext {
  EFI_HII_DATABASE_PROTOCOL Database;
  EFI_HII_STRING_PROTOCOL String;
  EFI_HII_FONT_PROTOCOL Font;
  EFI_HII_IMAGE_PROTOCOL Image;
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing;
  EFI_BOOT_SERVICES *Bs;
  HiiStore *Store;
};

template <class Protocol> HiiContext *ContextOf(const Protocol *This, size_t Offset) {
  return reinterpret_cast<HiiContext *>(reinterpret_cast<uintptr_t>(This) - Offset);
}
inline HiiContext *ContextOf(const EFI_HII_DATABASE_PROTOCOL *This) {
  return ContextOf(This, offsetof(HiiContext, Database));
}
inline HiiContext *ContextOf(const EFI_HII_STRING_PROTOCOL *This) {
  return ContextOf(This, offsetof(HiiContext, String));
}
inline HiiContext *ContextOf(const EFI_HII_FONT_PROTOCOL *This) { return ContextOf(This, offsetof(HiiContext, Font)); }
inline HiiContext *ContextOf(const EFI_HII_IMAGE_PROTOCOL *This) {
  return ContextOf(This, offsetof(HiiContext, Image));
}
inline HiiContext *ContextOf(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  return ContextOf(This, offsetof(HiiContext, Routing));
}

void FillDatabaseProtocol(EFI_HII_DATABASE_PROTOCOL &P);
void FillStringProtocol(EFI_HII_STRING_PROTOCOL &P);
void FillFontProtocol(EFI_HII_FONT_PROTOCOL &P);
void FillImageProtocol(EFI_HII_IMAGE_PROTOCOL &P);
void FillConfigRoutingProtocol(EFI_HII_CONFIG_ROUTING_PROTOCOL &P);

// Pool copies for strings handed to the caller (who frees them); null when the pool is exhausted.
CHAR16 *PoolString(EFI_BOOT_SERVICES *Bs, std::u16string_view Text);
void *PoolBytes(EFI_BOOT_SERVICES *Bs, size_t Size);
// The terminated string at Text, at most Max units; null gives "".
std::u16string_view StringAt(const CHAR16 *Text, size_t Max = 1u << 20);

} // namespace qv::host::hii
