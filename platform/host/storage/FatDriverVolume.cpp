// A FAT volume as the FAT driver publishes it: the Simple File System interface, the mounted engine
// volume over the controller's Disk I/O, and the file handles opened on it.
#include "storage/FatFileProtocol.h"

namespace qv::host {

namespace {

// Root is written only on success, so a failed call leaves the caller's pointer untouched.
EFI_STATUS EFIAPI OpenVolumeShim(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FatDriverVolume *Volume = FatDriverVolume::From(This);
  if (Volume == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EFI_STATUS Status = Volume->OpenVolume(Opened);
  if (!EFI_ERROR(Status)) *Root = Opened;
  return Status;
}

} // namespace

// Does no I/O: Mount must succeed, directly or through OpenVolume, before there is a volume to
// open. Owner holds this object's address, so the object has to stay where it was built while the
// interface is in use.
FatDriverVolume::FatDriverVolume(EFI_BOOT_SERVICES *Bs, EFI_DISK_IO_PROTOCOL *DiskIo, EFI_BLOCK_IO_PROTOCOL *BlockIo,
                                 FatClock Clock)
    : mBs(Bs), mDiskIo(DiskIo), mBlockIo(BlockIo), mClock(std::move(Clock)) {
  mFileSystem.Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolumeShim};
  mFileSystem.Owner = this;
}

// Teardown runs from user to used: open files hold a reference to the volume, and the volume was
// mounted on the disk object.
FatDriverVolume::~FatDriverVolume() {
  mFiles.clear();
  mVolume.reset();
  mDisk.reset();
}

// The new disk and volume are built in locals and replace the old pair only once mounting worked,
// so a failure leaves the members as they were. Files open on the old volume would dangle, hence
// OpenVolume mounts again only when mFiles is empty.
EFI_STATUS FatDriverVolume::Mount() {
  if (!mBlockIo->Media->MediaPresent) return EFI_NO_MEDIA;
  auto Disk = std::make_unique<DiskIoAccess>(mDiskIo, mBlockIo);
  std::unique_ptr<FatVolume> Volume;
  EFI_STATUS Status = FatVolume::Mount(*Disk, Volume, mClock);
  EFI_STATUS Medium = Disk->LastError();
  // The engine's general device error gives way to the disk's more precise one, so callers can
  // tell a changed or missing medium from a failed transfer.
  if (Status == EFI_DEVICE_ERROR && (Medium == EFI_MEDIA_CHANGED || Medium == EFI_NO_MEDIA)) return Medium;
  if (EFI_ERROR(Status)) return Status;
  // The old volume goes before the assignment below destroys the disk it was mounted on.
  mVolume.reset();
  mDisk = std::move(Disk);
  mVolume = std::move(Volume);
  return EFI_SUCCESS;
}

// An empty read still checks the medium, so a changed one shows before anything cached is handed out.
EFI_STATUS FatDriverVolume::CheckMedium() const {
  // The null test comes first because mDisk is set only together with mVolume.
  if (mVolume == nullptr || mBlockIo->Media->MediaId != mDisk->MediaId()) return EFI_MEDIA_CHANGED;
  UINT8 Unused = 0;
  EFI_STATUS Status = mDiskIo->ReadDisk(mDiskIo, mDisk->MediaId(), 0, 0, &Unused);
  // Other errors are passed over here, as no data was asked for.
  return Status == EFI_MEDIA_CHANGED || Status == EFI_NO_MEDIA ? Status : EFI_SUCCESS;
}

EFI_STATUS FatDriverVolume::OpenVolume(EFI_FILE_PROTOCOL *&Root) {
  EFI_STATUS Status = CheckMedium();
  // Open handles still refer to the old volume, so it can't be replaced under them; the caller
  // gets the medium error until they are closed.
  if (EFI_ERROR(Status) && !mFiles.empty()) return Status;
  if (EFI_ERROR(Status)) {
    Status = Mount();
    if (EFI_ERROR(Status)) return Status;
  }
  std::unique_ptr<FatFile> File;
  Status = Run([&] { return mVolume->OpenRoot(File); });
  if (EFI_ERROR(Status)) return Status;
  Root = Adopt(std::move(File));
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *FatDriverVolume::Adopt(std::unique_ptr<FatFile> File) {
  auto Open = std::make_unique<FatOpenFile>(*this, std::move(File));
  // Both pointers are taken before the move below empties Open.
  EFI_FILE_PROTOCOL *Protocol = Open->Protocol();
  FatOpenFile *Key = Open.get();
  mFiles.emplace(Key, std::move(Open));
  return Protocol;
}

// Destroys File, so the caller must not touch it afterwards.
void FatDriverVolume::Close(FatOpenFile &File) { mFiles.erase(&File); }

EFI_STATUS FatDriverVolume::Flush() {
  if (mVolume == nullptr) return EFI_SUCCESS;
  return Run([&] { return mVolume->Flush(); });
}

} // namespace qv::host
