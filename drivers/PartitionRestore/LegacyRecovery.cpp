// The legacy path: the disk with the labelled NTFS volume (or a non-GPT self-encrypting disk), the
// mailbox the legacy boot code reads, and the boot through the legacy BIOS.
#include "PartitionRestoreDriver.h"
#include "arch/Arch.h"
#include "bootlib/LoadOption.h"
#include "bootlib/LoadOptionVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "uefi/BlockIo.h"
#include "uefi/LegacyBios.h"
#include "uefi/LegacyRegion2.h"
#include "uefi/PciIo.h"
#include "uefi/StorageSecurityCommand.h"

namespace {

// What this driver last wrote as the mailbox LBA; arming reads it instead of the shadow RAM.
UINT32 mMailboxLba = QV_NO_RECOVERY_LBA;

// Length 0 unlocks and locks the window without writing.
EFI_STATUS WriteMailbox(UINT32 Address, const UINT8 *Bytes, UINT32 Length) {
  EFI_LEGACY_REGION2_PROTOCOL *Region = nullptr;
  RETURN_IF_ERROR(LocateProtocol(&Region));
  UINT32 Granularity = 0;
  RETURN_IF_ERROR(Region->Unlock(Region, QV_RECOVERY_MAILBOX_BASE, QV_RECOVERY_MAILBOX_SIZE, &Granularity));
  // Length 0 skips the write but still counts as written, so the caller learns only whether the
  // window could be found and unlocked. The result is kept until after the lock below, so a
  // refused write also leaves the window locked again.
  const BOOLEAN Written = Length == 0 || WriteLegacyRegion(Address, Bytes, Length);
  (void)Region->Lock(Region, QV_RECOVERY_MAILBOX_BASE, QV_RECOVERY_MAILBOX_SIZE, &Granularity);
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Lowest byte first, whatever the alignment of Bytes: 0x12345678 is stored as 78 56 34 12.
VOID PutLe32(UINT8 *Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index)
    Bytes[Index] = static_cast<UINT8>(Value >> (8 * Index));
}

// The Read callback of QV_DISK_READER. Context must be the Block I/O protocol that
// FindLegacyRecoveryHandle put in the reader, with a Media that is not null.
EFI_STATUS ReadDiskBlocks(VOID *Context, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Context);
  return BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Buffer);
}

BOOLEAN HasStorageSecurity(EFI_HANDLE Handle) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security = nullptr;
  return !EFI_ERROR(HandleProtocol(Handle, &Security));
}

// LocateDevicePath moves the pointer it is given past the part it matched, so it gets the local
// copy and the caller's Path stays put. The segment is dropped because QV_PCI_LOCATION has no
// field for it.
BOOLEAN GetControllerLocation(const EFI_DEVICE_PATH_PROTOCOL *Path, QV_PCI_LOCATION *Location) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::Guid, &Remaining, &Controller))) return FALSE;
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Controller, &PciIo))) return FALSE;
  UINTN Segment = 0;
  return !EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Location->Bus, &Location->Device, &Location->Function));
}

// The boot table index sits in the first two optional data bytes, low byte first: 15 00 (hex)
// stands for entry 21.
BOOLEAN IsBbsOptionFor(const QV_LOAD_OPTION &Option, UINT16 Index) {
  if (Option.FilePath == nullptr || Option.OptionalData == nullptr || Option.OptionalDataSize < 2) return FALSE;
  if (Option.FilePath->Type != BBS_DEVICE_PATH || Option.FilePath->SubType != BBS_BBS_DP) return FALSE;
  return static_cast<UINT16>(Option.OptionalData[0] | (Option.OptionalData[1] << 8)) == Index;
}

} // namespace

EFI_STATUS ClearRecoveryMailbox() {
  // A failed clear leaves no LBA of an earlier request to arm.
  mMailboxLba = QV_NO_RECOVERY_LBA;
  // Flag and LBA go out in one write: byte 0 is the cleared flag, bytes 1 to 4 the "no LBA" value.
  // That works only while the LBA directly follows the flag, which the assertion below enforces.
  UINT8 Bytes[5] = {0};
  PutLe32(Bytes + 1, QV_NO_RECOVERY_LBA);
  static_assert(QV_RECOVERY_MAILBOX_LBA == QV_RECOVERY_MAILBOX_FLAG + 1);
  return WriteMailbox(QV_RECOVERY_MAILBOX_FLAG, Bytes, sizeof(Bytes));
}

EFI_STATUS SetRecoveryMailboxLba(UINT32 Lba) {
  UINT8 Bytes[4];
  PutLe32(Bytes, Lba);
  RETURN_IF_ERROR(WriteMailbox(QV_RECOVERY_MAILBOX_LBA, Bytes, sizeof(Bytes)));
  // Recorded only after the write went through. If it fails after a clear, the "no LBA" value
  // remains and ArmRecoveryMailbox leaves the flag alone.
  mMailboxLba = Lba;
  return EFI_SUCCESS;
}

EFI_STATUS ArmRecoveryMailbox() {
  const UINT8 Armed = 1;
  return WriteMailbox(QV_RECOVERY_MAILBOX_FLAG, &Armed, mMailboxLba == QV_NO_RECOVERY_LBA ? 0 : 1);
}

EFI_HANDLE FindLegacyRecoveryHandle() {
  (void)ClearRecoveryMailbox();
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_BLOCK_IO_PROTOCOL>(&Handles, &Count))) return nullptr;
  EFI_HANDLE Fallback = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &BlockIo)) || BlockIo->Media == nullptr) continue;
    // Only the first such disk is remembered, and the scan goes on: a labelled volume on this or a
    // later disk still wins over the fallback.
    if (Fallback == nullptr && !HasGptPartitionNode(DevicePathFromHandle(Handle)) && HasStorageSecurity(Handle)) {
      Fallback = Handle;
    }
    const QV_DISK_READER Disk = {BlockIo, BlockIo->Media->BlockSize, BlockIo->Media->LastBlock, ReadDiskBlocks};
    UINT32 Start = 0;
    // An unreadable disk and one without the label are treated alike: the search moves to the next
    // handle.
    if (EFI_ERROR(FindRecoveryVolume(&Disk, &Start))) continue;
    (void)SetRecoveryMailboxLba(Start);
    return Handle;
  }
  // The mailbox stays cleared, so arming leaves the flag at 0.
  return Fallback;
}

EFI_STATUS BootLegacyRecovery(EFI_HANDLE Disk) {
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  RETURN_IF_ERROR(LocateProtocol(&LegacyBios));
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *HddInfo = nullptr;
  BBS_TABLE *BbsTable = nullptr;
  RETURN_IF_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable));
  const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Disk);
  if (Path == nullptr) return EFI_NOT_FOUND;
  if (HddInfo == nullptr) return EFI_NOT_FOUND;
  QV_PCI_LOCATION Location = {};
  const BOOLEAN Located = GetControllerLocation(Path, &Location);
  UINT16 BbsIndex = 0;
  // An unknown controller is passed as null rather than ending the boot here, since the
  // vendor-node case in ChooseBbsIndex needs no PCI location.
  if (!ChooseBbsIndex(Path, GetDevicePathSize(Path), Located ? &Location : nullptr, BbsTable, BbsCount, &BbsIndex)) {
    return EFI_NOT_FOUND;
  }
  UINTN OptionCount = 0;
  QV_LOAD_OPTION *Options = GetAllBootOptions(&OptionCount);
  for (UINTN Index = 0; Options != nullptr && Index < OptionCount; ++Index) {
    // A launch that returns does not end the loop, so each further option with the same index gets
    // its turn.
    if (IsBbsOptionFor(Options[Index], BbsIndex)) mRecoveryLaunch(&Options[Index]);
  }
  if (Options != nullptr) (void)FreeLoadOptions(Options, OptionCount);
  // Reached only when no launch took over the machine, so the result is an error whether or not an
  // option matched.
  return EFI_DEVICE_ERROR;
}
