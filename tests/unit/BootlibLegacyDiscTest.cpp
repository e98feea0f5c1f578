// The legacy CD-ROM check on a drive: which drive an entry names (SATA port on removable media, or a
// USB optical drive), and the disc read with its media change retried once and a catalog past the
// disc refused. The disc is a small synthetic one; the parsers meet xorriso's discs elsewhere.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "BootOptionBytes.h"
#include "KitCoreFixture.h"
#include "LegacyFixture.h"
#include "bootlib/LegacyBoot.h"
#include "kit/Globals.h"
#include "uefi/BlockIo.h"
#include "uefi/DiskInfo.h"

namespace qv::host::test {
namespace {

constexpr UINT32 kSector = 2048;
constexpr UINT32 kCatalog = 20;

// Sector 17 names the catalog at CatalogAt; the catalog says bootable.
Bytes BootableDisc(UINT32 CatalogAt = kCatalog) {
  // The disc has 40 blocks, 0 to 39, all zero except the fields set below. The catalog is written
  // at sector 20 whatever CatalogAt says, so only the pointer in the record moves.
  Bytes Disc(40 * kSector, 0);
  UINT8 *Record = Disc.data() + 17 * kSector;
  std::memcpy(Record + 1, "CD001", 5);
  std::memcpy(Record + 7, "EL TORITO SPECIFICATION", 23);
  // The pointer sits at the odd offset 71, so it is copied bytewise rather than stored through a
  // UINT32 pointer.
  std::memcpy(Record + 71, &CatalogAt, 4);
  UINT8 *Catalog = Disc.data() + kCatalog * kSector;
  // These are the bytes that make the catalog count: header id 1 and the key 0x55 0xAA at 30 and
  // 31 in the validation entry, then 0x88, bootable, as the first byte of the default entry at 32.
  Catalog[0] = 1;
  Catalog[30] = 0x55;
  Catalog[31] = 0xAA;
  Catalog[32] = 0x88;
  return Disc;
}

struct FakeDrive {
  EFI_BLOCK_IO_PROTOCOL Protocol{}; // first: ReadBlocks turns This back into the drive
  EFI_BLOCK_IO_MEDIA Media{};
  Bytes Disc;
  int MediaChanges = 0; // reads that find a new medium, from the first one on
  int Reads = 0;
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                      VOID *Buffer) {
    auto &Self = *reinterpret_cast<FakeDrive *>(This);
    ++Self.Reads;
    // The id moves before it is compared, so a caller that passes the id it just saw fails. With
    // id 7 and one change pending, the read with 7 finds 8 and gets EFI_MEDIA_CHANGED; a retry
    // with 8 succeeds.
    if (Self.MediaChanges > 0) {
      --Self.MediaChanges;
      ++Self.Media.MediaId;
    }
    if (MediaId != Self.Media.MediaId) return EFI_MEDIA_CHANGED;
    // Exactly one block per read is accepted. Together with the LastBlock check this keeps the
    // copy below inside Disc.
    if (Lba > Self.Media.LastBlock || Size != Self.Media.BlockSize) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, Self.Disc.data() + Lba * Self.Media.BlockSize, Size);
    return EFI_SUCCESS;
  }
  explicit FakeDrive(Bytes Content) : Disc(std::move(Content)) {
    // Protocol points into this same object, so a drive must stay where it was constructed; a copy
    // would still refer to the old Media.
    Protocol.Media = &Media;
    Protocol.ReadBlocks = ReadBlocks;
    Media.MediaId = 7;
    Media.RemovableMedia = TRUE;
    Media.MediaPresent = TRUE;
    Media.BlockSize = kSector;
    Media.LastBlock = Disc.size() / kSector - 1;
  }
};

struct FakeDiskInfo {
  EFI_DISK_INFO_PROTOCOL Protocol{};
  // 5 is the SCSI peripheral type of a CD/DVD device; 0 is a disk. Protocol must stay the first
  // member here too, because Inquiry casts This.
  UINT8 PeripheralType = 5;
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
    auto &Self = *reinterpret_cast<FakeDiskInfo *>(This);
    if (*Size < 1) return EFI_BUFFER_TOO_SMALL;
    std::memset(Data, 0, *Size);
    static_cast<UINT8 *>(Data)[0] = Self.PeripheralType;
    return EFI_SUCCESS;
  }
  FakeDiskInfo() { Protocol.Inquiry = Inquiry; }
};

class BootlibLegacyDisc : public KitCoreFixture {
protected:
  FakeDrive &AddDrive(const std::string &Path, Bytes Disc, FakeDiskInfo *Info = nullptr) {
    // The installed interfaces are bare pointers into Paths and Drives. Both are deques because
    // emplace_back on a deque leaves existing elements in place, where a vector could move them
    // when a second drive is added.
    Paths.push_back(PathBytes(Path));
    FakeDrive &Drive = Drives.emplace_back(std::move(Disc));
    EFI_HANDLE Handle = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.back().data());
    (void)Install(Handle, EFI_BLOCK_IO_PROTOCOL::Guid, &Drive.Protocol);
    if (Info != nullptr) (void)Install(Handle, EFI_DISK_INFO_PROTOCOL::Guid, &Info->Protocol);
    return Drive;
  }
  // The default device and function match the Pci(0x1F,0x2) node of kDvdPort1, so a case differs
  // from the drive only in what it passes.
  static BBS_TABLE Entry(UINT32 Ibv1, UINT32 Device = 0x1F, UINT32 Function = 2) {
    BBS_TABLE E{};
    E.DeviceType = BBS_TYPE_CDROM;
    E.IBV1 = Ibv1;
    E.Device = Device;
    E.Function = Function;
    return E;
  }
  std::deque<Bytes> Paths;
  std::deque<FakeDrive> Drives;
};

constexpr char kDvdPort1[] = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";

TEST_F(BootlibLegacyDisc, SataDriveIsTheEntrysPortOnRemovableMedia) {
  FakeDrive &Drive = AddDrive(kDvdPort1, BootableDisc());
  // IBV1 carries the port in its low bits and a SATA mark in bit 4: 0x11 is port 1 and matches
  // Sata(0x1,...), 0x10 is port 0, and 0x01 names port 1 without the mark.
  const struct {
    const char *Name;
    BBS_TABLE E;
    BOOLEAN Bootable;
  } Cases[] = {
      {"port 1 by IBV1 0x11", Entry(0x11), TRUE},
      {"port 0", Entry(0x10), FALSE},
      {"no SATA bit", Entry(0x01), FALSE},
      {"another PCI function", Entry(0x11, 0x1F, 3), FALSE},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(IsElToritoBootable(&Case.E, FALSE), Case.Bootable) << Case.Name;
  // The same entry was accepted above, so each refusal below comes from the one media flag that
  // changed. RemovableMedia is set back before MediaPresent is cleared for that reason.
  Drive.Media.RemovableMedia = FALSE;
  BBS_TABLE Port1 = Entry(0x11);
  EXPECT_FALSE(IsElToritoBootable(&Port1, FALSE)) << "a fixed disk is no CD-ROM drive";
  Drive.Media.RemovableMedia = TRUE;
  Drive.Media.MediaPresent = FALSE;
  EXPECT_FALSE(IsElToritoBootable(&Port1, FALSE)) << "no medium";
}

TEST_F(BootlibLegacyDisc, MediaChangeIsRetriedOnceAndCatalogMustLieOnTheDisc) {
  FakeDrive &Drive = AddDrive(kDvdPort1, BootableDisc());
  BBS_TABLE Port1 = Entry(0x11);
  Drive.MediaChanges = 1;
  EXPECT_TRUE(IsElToritoBootable(&Port1, FALSE));
  EXPECT_EQ(Drive.Reads, 3) << "sector 17 twice, then the catalog";

  Drive.Reads = 0;
  // Both the first read and its retry meet a new id, so the check gives up before it reaches the
  // catalog.
  Drive.MediaChanges = 2;
  EXPECT_FALSE(IsElToritoBootable(&Port1, FALSE));
  EXPECT_EQ(Drive.Reads, 2) << "one retry only";

  Drive.Reads = 0;
  // The new disc is the same size, so LastBlock stays 39, and its record points at block 40, the
  // first one past the end.
  Drive.Disc = BootableDisc(40);
  EXPECT_FALSE(IsElToritoBootable(&Port1, FALSE));
  EXPECT_EQ(Drive.Reads, 1) << "the catalog past the last block is not read";
}

TEST_F(BootlibLegacyDisc, UsbCheckWantsAnOpticalUsbDrive) {
  FakeDiskInfo Optical, Disk;
  // The disc content is bootable on both USB drives, so only the peripheral type tells them apart.
  Disk.PeripheralType = 0;
  AddDrive("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)", BootableDisc(), &Disk);
  BBS_TABLE Usb = Entry(0, 0x14, 0);
  EXPECT_FALSE(IsElToritoBootable(&Usb, TRUE)) << "a USB disk";
  AddDrive("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)", BootableDisc(), &Optical);
  EXPECT_TRUE(IsElToritoBootable(&Usb, TRUE));
  EXPECT_FALSE(IsElToritoBootable(&Usb, FALSE)) << "the SATA check wants a SATA node";
}

} // namespace
} // namespace qv::host::test
