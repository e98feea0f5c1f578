/*
 * Gives kit code that runs in the host process a minimal boot-services table: EnsureHostKit passes
 * a static system table to KitInitialize, and its pool entries lead to malloc and free.
 */
#include "HostKit.h"

#include <cstdlib>

#include "kit/Globals.h"

namespace qv::host::qvsim {
namespace {

EFI_STATUS EFIAPI HostAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // malloc(0) may return null; the pool never does for a successful call.
  VOID *Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES MakeBootServices() {
  EFI_BOOT_SERVICES Services{};
  // Services{} leaves the entries not set here null, so kit code run this way may use only the
  // pool calls.
  Services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Services.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Services.AllocatePool = HostAllocatePool;
  Services.FreePool = HostFreePool;
  return Services;
}

EFI_BOOT_SERVICES mBootServices = MakeBootServices();
EFI_SYSTEM_TABLE mSystemTable = {
    {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_100_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &mBootServices,
    0,
    nullptr};

} // namespace

void EnsureHostKit() {
  // A gBS that is already set wins, so a table installed earlier is not replaced.
  if (gBS != nullptr) return;
  KitInitialize(nullptr, &mSystemTable);
}

} // namespace qv::host::qvsim
