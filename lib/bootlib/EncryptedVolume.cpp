// An image on an encrypted internal disk runs with the encrypted-volume boot value set to 2, and
// on the fast path with the USB host controllers connected (the unlock may need a USB key). The
// disk is recognised by the "-FVE-FS-" boot sector of a volume on it.
#include "LaunchServices.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/BootLaunchSteps.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/FastPath.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Pcd.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"
#include "uefi/BlockIo.h"

namespace {

// Factory configuration flags (identity namespace); byte 19 asks for the encrypted-volume value.
constexpr EFI_GUID mFactoryConfigGuid = {0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};
constexpr CHAR16 FACTORY_CONFIG_FLAGS_NAME[] = u"FactoryConfigFlags";
constexpr UINTN FACTORY_ENCRYPTED_VOLUME_BYTE = 19;
constexpr UINTN PCD_ENCRYPTED_VOLUME_BOOT = 0x13B;
constexpr UINTN PCD_USB_CONNECTED = 0x13A;

// One block of the disk into Buffer (BlockSize bytes); a medium that changed under us is read
// once more with its new MediaId.
BOOLEAN ReadBlock(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, UINT8 *Buffer) {
  UINTN Size = BlockIo->Media->BlockSize;
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer);
  if (Status == EFI_MEDIA_CHANGED) Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer);
  return !EFI_ERROR(Status);
}

BOOLEAN IsEncryptedVolumeAt(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, UINT8 *Buffer) {
  if (Lba > BlockIo->Media->LastBlock) return FALSE;
  return ReadBlock(BlockIo, Lba, Buffer) && IsEncryptedVolumeSector(Buffer, BlockIo->Media->BlockSize);
}

// A partition's first sector, or the disk's own sector 0 when no partition starts there (a
// volume written to the whole disk).
BOOLEAN HoldsEncryptedVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  UINTN BlockSize = BlockIo->Media->BlockSize;
  PoolPtr<UINT8> Sector(static_cast<UINT8 *>(AllocatePool(BlockSize)));
  UINT32 Starts[4];
  if (!Sector || !ReadBlock(BlockIo, 0, Sector.Get()) || !ReadMbrPartitionStarts(Sector.Get(), BlockSize, Starts))
    return FALSE;
  BOOLEAN SectorZeroTested = FALSE;
  for (UINT32 Start : Starts) {
    if (IsEncryptedVolumeAt(BlockIo, Start, Sector.Get())) return TRUE;
    if (Start == 0) SectorZeroTested = TRUE;
  }
  return !SectorZeroTested && IsEncryptedVolumeAt(BlockIo, 0, Sector.Get());
}

BOOLEAN IsInternalDiskOf(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  const EFI_DEVICE_PATH_PROTOCOL *HandlePath = DevicePathFromHandle(Handle);
  if (HandlePath == nullptr || !DevicePathMatches(HandlePath, Path, FALSE)) return FALSE;
  if (EFI_ERROR(HandleProtocol(Handle, BlockIo)) || (*BlockIo)->Media == nullptr) return FALSE;
  return (*BlockIo)->Media->RemovableMedia ? FALSE : TRUE;
}

BOOLEAN TargetsEncryptedInternalDisk(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (Path == nullptr || EFI_ERROR(LocateHandleBuffer<EFI_BLOCK_IO_PROTOCOL>(&Handles, &Count))) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (IsInternalDiskOf(Handles.Get()[Index], Path, &BlockIo) && HoldsEncryptedVolume(BlockIo)) return TRUE;
  }
  return FALSE;
}

BOOLEAN FactoryAsksForBootValue() {
  PoolPtr<UINT8> Flags;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(FACTORY_CONFIG_FLAGS_NAME, &mFactoryConfigGuid, reinterpret_cast<VOID **>(Flags.Receive()),
                             &Size)))
    return FALSE;
  return Size > FACTORY_ENCRYPTED_VOLUME_BYTE && Flags.Get()[FACTORY_ENCRYPTED_VOLUME_BYTE] != 0;
}

VOID SetBootValue(QV_ENCRYPTED_VOLUME_STATE *State) {
  ENCRYPTED_VOLUME_BOOT_PROTOCOL *Service = nullptr;
  if (EFI_ERROR(LocateProtocol(&Service))) return;
  UINT32 Saved = 0;
  if (EFI_ERROR(Service->GetBootValue(&Saved))) return;
  UINT32 Value = QV_ENCRYPTED_VOLUME_BOOT_VALUE;
  if (EFI_ERROR(Service->SetBootValue(&Value))) return;
  State->Changed = TRUE;
  State->Saved = Saved;
}

VOID ConnectUsbOnFastPath() {
  if (!IsFastPathBoot() || PcdGetBoolOrFalse(PCD_USB_CONNECTED)) return;
  if (ConnectUsbHostControllers() != EFI_SUCCESS) return;
  (void)PcdSetBoolIfPresent(PCD_USB_CONNECTED, TRUE);
}

} // namespace

VOID PrepareEncryptedVolumeBoot(const EFI_DEVICE_PATH_PROTOCOL *Path, QV_ENCRYPTED_VOLUME_STATE *State) {
  State->Changed = FALSE;
  State->Saved = 0;
  if (!TargetsEncryptedInternalDisk(Path)) return;
  if (FactoryAsksForBootValue() && PcdGetBoolOrFalse(PCD_ENCRYPTED_VOLUME_BOOT)) SetBootValue(State);
  ConnectUsbOnFastPath();
}

VOID RestoreEncryptedVolumeBoot(QV_ENCRYPTED_VOLUME_STATE *State) {
  if (!State->Changed) return;
  State->Changed = FALSE;
  ENCRYPTED_VOLUME_BOOT_PROTOCOL *Service = nullptr;
  if (EFI_ERROR(LocateProtocol(&Service))) return;
  UINT32 Saved = State->Saved;
  (void)Service->SetBootValue(&Saved);
}
