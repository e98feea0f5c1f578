// The fast path: no device is enumerated; what the last full boot saved is published again.
#include "BootOrderCore.h"
#include "BootTriggers.h"
#include "SavedText.h"
#include "dialoglib/DiskMapSend.h"
#include "kit/Protocol.h"

namespace {

SYSTEM_INFO_STRING_PROTOCOL *SystemInfoString() {
  if (mBootOrderCore.SystemInfoString == nullptr) (void)LocateProtocol(&mBootOrderCore.SystemInfoString);
  return mBootOrderCore.SystemInfoString;
}

VOID RepublishListText(const CHAR16 *Name, UINTN Slot) {
  PoolPtr<CHAR16> Text;
  UINTN Size = 0;
  if (EFI_ERROR(ReadSavedText(Name, &Text, &Size))) return;
  SYSTEM_INFO_STRING_PROTOCOL *Slots = SystemInfoString();
  if (Slots != nullptr) (void)Slots->SetSlotString(Slot, Text.Get());
}

// An empty map tells the SMM side nothing, so it is not sent.
VOID ResendDiskMap(const CHAR16 *Name, QV_DISK_MAP_KIND Kind) {
  PoolPtr<CHAR16> Map;
  UINTN Size = 0;
  if (EFI_ERROR(ReadSavedText(Name, &Map, &Size)) || Size <= sizeof(CHAR16)) return;
  (void)SendDiskMap(Kind, Map.Get(), Size);
}

} // namespace

VOID RunFastPath() {
  RepublishListText(QV_UEFI_STRING_MARSHAL_NAME, QV_SLOT_UEFI_BOOT_LIST);
  if (IsProtocolPresent(&gQvLegacySupportGuid))
    RepublishListText(QV_LEGACY_STRING_MARSHAL_NAME, QV_SLOT_LEGACY_BOOT_LIST);
  ResendDiskMap(QV_LEGACY_DISK_MAP_NAME, QvDiskMapLegacy);
  ResendDiskMap(QV_UEFI_DISK_MAP_NAME, QvDiskMapUefi);
  (void)AnnounceProtocol(&gQvUefiListReadyGuid);
  (void)AnnounceProtocol(&gQvLegacyListReadyGuid);
}
