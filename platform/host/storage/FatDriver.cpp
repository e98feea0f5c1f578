// The FAT driver's binding: probing a controller by its boot sector, mounting and publishing the
// volume, and refusing to let it go while files are open on it.
#include "storage/FatDriver.h"

namespace qv::host {

FatDriver::FatDriver() : StorageDriverBinding(u"FAT File System Driver", 0x10) {}

FatDriver::~FatDriver() = default;

void FatDriver::Forget() { mVolumes.clear(); }

// Entries are stamped with the platform's clock; a table without one keeps the engine's fixed instant.
FatClock FatDriver::Clock() const {
  EFI_RUNTIME_SERVICES *Rt = St()->RuntimeServices;
  return [Rt] {
    EFI_TIME Now{};
    if (Rt != nullptr && Rt->GetTime != nullptr && !EFI_ERROR(Rt->GetTime(&Now, nullptr))) return Now;
    return FatDefaultTime();
  };
}

EFI_STATUS FatDriver::Supported(EFI_HANDLE Controller) {
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  EFI_STATUS Status = Open(Controller, DiskIo, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_UNSUPPORTED || Status == EFI_NOT_FOUND) return EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) return Status;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  Status = Open(Controller, BlockIo, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status) && BlockIo->Media->MediaPresent) {
    // The boot sector alone answers: connecting probes every controller, and a mount here would be
    // thrown away and made again by Start.
    DiskIoAccess Probe(DiskIo, BlockIo);
    uint8_t BootSector[FAT_BOOT_SECTOR_BYTES];
    FAT_GEOMETRY Geometry;
    Status = Probe.Size() >= sizeof(BootSector) && Probe.Read(0, sizeof(BootSector), BootSector)
                 ? ParseFatBpb(BootSector, Probe.Size(), Geometry)
                 : EFI_UNSUPPORTED;
  } else {
    Status = EFI_UNSUPPORTED;
  }
  Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
  Close<EFI_DISK_IO_PROTOCOL>(Controller, Controller);
  return EFI_ERROR(Status) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS FatDriver::StartController(EFI_HANDLE Controller) {
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;
  EFI_STATUS Status = Open(Controller, DiskIo, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  Status = Open(Controller, BlockIo, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  auto Volume = std::make_unique<FatDriverVolume>(Bs(), DiskIo, BlockIo, Clock());
  if (!EFI_ERROR(Status)) Status = Volume->Mount();
  EFI_HANDLE Handle = Controller;
  if (!EFI_ERROR(Status)) {
    Status = Bs()->InstallProtocolInterface(&Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                            Volume->FileSystem());
  }
  if (EFI_ERROR(Status)) {
    Volume.reset();
    Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
    Close<EFI_DISK_IO_PROTOCOL>(Controller, Controller);
    return Status;
  }
  mVolumes[Controller] = std::move(Volume);
  return EFI_SUCCESS;
}

EFI_STATUS FatDriver::StopController(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  auto Found = mVolumes.find(Controller);
  if (Found == mVolumes.end()) {
    Close<EFI_DISK_IO_PROTOCOL>(Controller, Controller);
    return EFI_SUCCESS;
  }
  FatDriverVolume &Volume = *Found->second;
  if (Volume.OpenFiles() != 0) return EFI_ACCESS_DENIED;
  EFI_STATUS Status =
      Bs()->UninstallProtocolInterface(Controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, Volume.FileSystem());
  if (EFI_ERROR(Status)) return Status;
  // Every change was written through already; this only makes the disk flush its cache.
  (void)Volume.Flush();
  mVolumes.erase(Found);
  Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
  Close<EFI_DISK_IO_PROTOCOL>(Controller, Controller);
  return EFI_SUCCESS;
}

size_t FatDriver::OpenFiles(EFI_HANDLE Controller) const {
  auto Found = mVolumes.find(Controller);
  return Found != mVolumes.end() ? Found->second->OpenFiles() : 0;
}

} // namespace qv::host
