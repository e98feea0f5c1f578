// The excluded-volume-label registry and BOOT_ORDER_SERVICE_PROTOCOL over it. Entries live until
// boot services end; duplicates are kept, as callers register without asking first.
#include "BootOrderCore.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

UINTN mLabelCount;
CHAR16 **mLabels;
EFI_HANDLE mServiceHandle;

// At most Length - 1 characters and a NUL, so that a label without its terminator is never read past.
VOID CopyLabel(CHAR16 *Destination, const CHAR16 *Source, UINTN Length) {
  UINTN Index = 0;
  for (; Index + 1 < Length && Source[Index] != 0; ++Index)
    Destination[Index] = Source[Index];
  Destination[Index] = 0;
}

EFI_STATUS EFIAPI ServiceAddExcludedVolumeLabel(CHAR16 *Label, UINTN Length) {
  return AddExcludedVolumeLabel(Label, Length);
}

BOOLEAN EFIAPI ServiceIsExcludedVolumeLabel(CHAR16 *Label) { return IsExcludedVolumeLabel(Label); }

BOOT_ORDER_SERVICE_PROTOCOL mService = {ServiceAddExcludedVolumeLabel, ServiceIsExcludedVolumeLabel};

} // namespace

EFI_STATUS AddExcludedVolumeLabel(const CHAR16 *Label, UINTN Length) {
  if (Label == nullptr || Length == 0 || Length > MAX_UINTN / sizeof(CHAR16)) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16 *> Grown(static_cast<CHAR16 **>(AllocatePool((mLabelCount + 1) * sizeof(CHAR16 *))));
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> Copy(static_cast<CHAR16 *>(AllocatePool(Length * sizeof(CHAR16))));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  CopyLabel(Copy.Get(), Label, Length);
  if (mLabelCount != 0) CopyMem(Grown.Get(), mLabels, mLabelCount * sizeof(CHAR16 *));
  Grown.Get()[mLabelCount] = Copy.Release();
  if (mLabels != nullptr) FreePool(mLabels);
  mLabels = Grown.Release();
  ++mLabelCount;
  return EFI_SUCCESS;
}

BOOLEAN IsExcludedVolumeLabel(const CHAR16 *Label) {
  if (Label == nullptr) return FALSE;
  for (UINTN Index = 0; Index < mLabelCount; ++Index) {
    if (StrCmp(mLabels[Index], Label) == 0) return TRUE;
  }
  return FALSE;
}

EFI_STATUS InstallBootOrderService() {
  return gBS->InstallProtocolInterface(&mServiceHandle, &BOOT_ORDER_SERVICE_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                       &mService);
}
