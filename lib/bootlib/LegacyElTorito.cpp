// Whether a legacy CD-ROM entry's drive holds a bootable El Torito disc: the boot record volume
// descriptor in sector 17 names the boot catalog, whose validation entry and default entry must
// say bootable. Disc sectors are outside input: every read stays within one block of the disc.
#include "bootlib/LegacyBoot.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "uefi/BlockIo.h"
#include "uefi/DiskInfo.h"

namespace {

constexpr UINTN kCdSectorSize = 2048;
constexpr UINT32 kBootRecordSector = 17;
constexpr UINTN kCatalogPointerOffset = 71;
constexpr UINT32 kIbv1Sata = 1u << 4;
const CHAR8 kStandardId[] = "CD001";
const CHAR8 kBootSystemId[] = "EL TORITO SPECIFICATION";

BOOLEAN HasBytes(const UINT8 *At, const CHAR8 *Text, UINTN Length) { return CompareMem(At, Text, Length) == 0; }

// ---- Finding the drive of an entry
template <class NODE> const NODE *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (Node->Type == Type && Node->SubType == SubType && DevicePathNodeLength(Node) >= sizeof(NODE))
      return reinterpret_cast<const NODE *>(Node);
  }
  return nullptr;
}

BOOLEAN HasPciFunction(const EFI_DEVICE_PATH_PROTOCOL *Path, const BBS_TABLE &Entry) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (Node->Type != HARDWARE_DEVICE_PATH || Node->SubType != HW_PCI_DP || DevicePathNodeLength(Node) < 6) continue;
    const auto *Pci = reinterpret_cast<const PCI_DEVICE_PATH *>(Node);
    if (Pci->Device == Entry.Device && Pci->Function == Entry.Function) return TRUE;
  }
  return FALSE;
}

// A USB drive that reports itself as a CD/DVD (5) or an optical memory device (7).
BOOLEAN IsUsbOpticalDrive(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *Info = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Info)) || Info->Inquiry == nullptr) return FALSE;
  UINT8 Data[36] = {};
  UINT32 Size = sizeof(Data);
  if (EFI_ERROR(Info->Inquiry(Info, Data, &Size)) || Size < 1) return FALSE;
  UINT8 PeripheralType = Data[0] & 0x1F;
  return PeripheralType == 5 || PeripheralType == 7;
}

BOOLEAN IsEntryDrive(EFI_HANDLE Handle, const EFI_BLOCK_IO_PROTOCOL &BlockIo, const BBS_TABLE &Entry, BOOLEAN Usb) {
  if (BlockIo.Media == nullptr || BlockIo.Media->LogicalPartition) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  if (Path == nullptr || GetDevicePathSizeBounded(Path, 0x10000) == 0 || !HasPciFunction(Path, Entry)) return FALSE;
  if (Usb)
    return FindNode<USB_DEVICE_PATH>(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP) != nullptr && IsUsbOpticalDrive(Handle);
  if ((Entry.IBV1 & kIbv1Sata) == 0 || !BlockIo.Media->RemovableMedia) return FALSE;
  const auto *Sata = FindNode<SATA_DEVICE_PATH>(Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  return Sata != nullptr && Sata->HBAPortNumber == (UINT16)(Entry.IBV1 & ~kIbv1Sata);
}

// ---- Reading the disc
// One CD sector's first block; a medium change is retried once with the new MediaId.
EFI_STATUS ReadSector(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 Sector, UINT8 *Block) {
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  UINT32 BlockSize = Media.BlockSize;
  EFI_LBA Lba = (EFI_LBA)Sector * (kCdSectorSize / BlockSize);
  if (Lba > Media.LastBlock) return EFI_NOT_FOUND;
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, Media.MediaId, Lba, BlockSize, Block);
  if (Status == EFI_MEDIA_CHANGED)
    Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, BlockSize, Block);
  return Status;
}

BOOLEAN HoldsBootableDisc(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  // Blocks of 512 to 2048 bytes that tile a CD sector; anything else is not a disc drive we read.
  if (!Media.MediaPresent || Media.BlockSize < 512 || Media.BlockSize > kCdSectorSize ||
      kCdSectorSize % Media.BlockSize != 0)
    return FALSE;
  PoolPtr<UINT8> Block(static_cast<UINT8 *>(AllocateZeroPool(Media.BlockSize)));
  if (!Block) return FALSE;
  UINT32 Catalog = 0;
  if (EFI_ERROR(ReadSector(BlockIo, kBootRecordSector, Block.Get())) ||
      !ParseElToritoBootRecord(Block.Get(), Media.BlockSize, &Catalog))
    return FALSE;
  // A catalog past the disc's last block is no catalog (ReadSector refuses it).
  if (EFI_ERROR(ReadSector(BlockIo, Catalog, Block.Get()))) return FALSE;
  return IsBootableCatalog(Block.Get(), Media.BlockSize);
}

} // namespace

BOOLEAN ParseElToritoBootRecord(const UINT8 *Descriptor, UINTN Size, UINT32 *CatalogSector) {
  if (Descriptor == nullptr || CatalogSector == nullptr || Size < kCatalogPointerOffset + 4) return FALSE;
  if (!HasBytes(Descriptor + 1, kStandardId, sizeof(kStandardId) - 1) ||
      !HasBytes(Descriptor + 7, kBootSystemId, sizeof(kBootSystemId) - 1))
    return FALSE;
  const UINT8 *Pointer = Descriptor + kCatalogPointerOffset;
  *CatalogSector = (UINT32)Pointer[0] | (UINT32)Pointer[1] << 8 | (UINT32)Pointer[2] << 16 | (UINT32)Pointer[3] << 24;
  return TRUE;
}

BOOLEAN IsBootableCatalog(const UINT8 *Catalog, UINTN Size) {
  if (Catalog == nullptr || Size < 33) return FALSE;
  // Validation entry: header id 1 and the 55 AA key; then the default entry's boot indicator.
  return Catalog[0] == 1 && Catalog[30] == 0x55 && Catalog[31] == 0xAA && Catalog[32] == 0x88;
}

BOOLEAN IsElToritoBootable(const BBS_TABLE *Entry, BOOLEAN Usb) {
  if (Entry == nullptr || gBS == nullptr) return FALSE;
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_BLOCK_IO_PROTOCOL>(&Handles, &Count))) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handles.Get()[Index], &BlockIo)) || BlockIo->ReadBlocks == nullptr) continue;
    if (!IsEntryDrive(Handles.Get()[Index], *BlockIo, *Entry, Usb)) continue;
    return HoldsBootableDisc(BlockIo);
  }
  return FALSE;
}
