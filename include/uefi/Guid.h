// EFI_GUID and the GUIDs that are not tied to one protocol interface.
#pragma once

#include "uefi/Base.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

constexpr bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) return false;
  }
  return true;
}
constexpr bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return GuidEqual(A, B); }

// Event groups (UEFI 2.10, PI 1.8).
constexpr EFI_GUID gEfiEventExitBootServicesGuid = {
    0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
constexpr EFI_GUID gEfiEventVirtualAddressChangeGuid = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};
constexpr EFI_GUID gEfiEventMemoryMapChangeGuid = {
    0x78bee926, 0x692f, 0x48fd, {0x9e, 0xdb, 0x01, 0x42, 0x2e, 0xf0, 0xd7, 0xab}};
constexpr EFI_GUID gEfiEventReadyToBootGuid = {
    0x7ce88fb3, 0x4bd7, 0x4679, {0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b}};
constexpr EFI_GUID gEfiEndOfDxeEventGroupGuid = {
    0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};

// Variable namespace of the architectural variables (BootOrder, Boot####, PlatformLang, ...).
constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// PI architectural protocol with a NULL interface: present once the variable services work.
constexpr EFI_GUID gEfiVariableArchProtocolGuid = {
    0x1e5668e2, 0x8481, 0x11d4, {0xbc, 0xf1, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
