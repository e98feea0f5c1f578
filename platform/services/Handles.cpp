/*
 * Finds the first handle whose device path equals the given one, walking the handles that carry
 * the device path protocol; *Found is written only on a match.
 */
#include "StandIns.h"
#include "kit/DevicePathLib.h"
#include "kit/Protocol.h"

EFI_STATUS FindHandleByPath(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Found) {
  if (Path == nullptr || Found == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  RETURN_IF_ERROR(LocateHandleBuffer<EFI_DEVICE_PATH_PROTOCOL>(&Handles, &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!CompareDevicePath(DevicePathFromHandle(Handles.Get()[Index]), Path)) continue;
    *Found = Handles.Get()[Index];
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
