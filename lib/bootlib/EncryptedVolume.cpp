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
#include "kit/Protocol.h"
#include "kit/Variable.h"
#include "uefi/BlockIo.h"
#include "uefi/Pcd.h"

namespace {

// Factory configuration flags (identity namespace); byte 19 asks for the encrypted-volume value.
constexpr EFI_GUID mFactoryConfigGuid = {0x20ab3eb1, 0x3c8f, 0x4a4c, {0xb8, 0x7e, 0x37, 0x24, 0x26, 0x06, 0x6d, 0x97}};
constexpr CHAR16 FACTORY_CONFIG_FLAGS_NAME[] = u"FactoryConfigFlags";
constexpr UINTN FACTORY_ENCRYPTED_VOLUME_BYTE = 19;
constexpr UINTN PCD_ENCRYPTED_VOLUME_BOOT = 0x13B;
constexpr UINTN PCD_USB_CONNECTED = 0x13A;

constexpr UINT8 mVolumeSignature[] = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-'};
constexpr UINTN SIGNATURE_OFFSET = 3;
constexpr UINTN ZERO_RUN_OFFSET = 14; // bytes 14 to 20
constexpr UINTN ZERO_RUN_LENGTH = 7;
constexpr UINTN WORD_22_OFFSET = 22;
constexpr UINTN DWORD_32_OFFSET = 32;
constexpr UINTN MBR_SIZE = 512;
constexpr UINTN MBR_PARTITION_TABLE = 0x1BE;
constexpr UINTN MBR_ENTRY_SIZE = 16;
constexpr UINTN MBR_ENTRY_START_LBA = 8;

UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

BOOLEAN PcdBool(UINTN Token) {
  PCD_PROTOCOL *Pcd = nullptr;
  if (EFI_ERROR(LocateProtocol(&Pcd)) || Pcd->GetBool == nullptr) return FALSE;
  return Pcd->GetBool(Token);
}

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
  if (BlockSize < MBR_SIZE) return FALSE;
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
  if (!IsFastPathBoot() || PcdBool(PCD_USB_CONNECTED)) return;
  if (ConnectUsbHostControllers() != EFI_SUCCESS) return;
  PCD_PROTOCOL *Pcd = nullptr;
  if (!EFI_ERROR(LocateProtocol(&Pcd)) && Pcd->SetBool != nullptr) (void)Pcd->SetBool(PCD_USB_CONNECTED, TRUE);
}

} // namespace

BOOLEAN IsEncryptedVolumeSector(const UINT8 *Sector, UINTN BlockSize) {
  if (Sector == nullptr || BlockSize < DWORD_32_OFFSET + sizeof(UINT32)) return FALSE;
  if (CompareMem(Sector + SIGNATURE_OFFSET, mVolumeSignature, sizeof(mVolumeSignature)) != 0) return FALSE;
  for (UINTN Index = 0; Index < ZERO_RUN_LENGTH; ++Index) {
    if (Sector[ZERO_RUN_OFFSET + Index] != 0) return FALSE;
  }
  if (Sector[WORD_22_OFFSET] != 0 || Sector[WORD_22_OFFSET + 1] != 0) return FALSE;
  return ReadLe32(Sector + DWORD_32_OFFSET) == 0 ? TRUE : FALSE;
}

BOOLEAN ReadMbrPartitionStarts(const UINT8 *Sector, UINTN BlockSize, UINT32 Starts[4]) {
  if (Sector == nullptr || Starts == nullptr || BlockSize < MBR_SIZE) return FALSE;
  for (UINTN Index = 0; Index < 4; ++Index)
    Starts[Index] = ReadLe32(Sector + MBR_PARTITION_TABLE + Index * MBR_ENTRY_SIZE + MBR_ENTRY_START_LBA);
  return TRUE;
}

VOID PrepareEncryptedVolumeBoot(const EFI_DEVICE_PATH_PROTOCOL *Path, QV_ENCRYPTED_VOLUME_STATE *State) {
  State->Changed = FALSE;
  State->Saved = 0;
  if (!TargetsEncryptedInternalDisk(Path)) return;
  if (FactoryAsksForBootValue() && PcdBool(PCD_ENCRYPTED_VOLUME_BOOT)) SetBootValue(State);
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
