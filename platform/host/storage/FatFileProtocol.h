// The FAT driver's protocol objects: one mounted volume per controller (its Simple File System
// interface and the handles opened on it) and one EFI_FILE_PROTOCOL instance per open handle, each a
// small host object owning a FatFile of the engine.
#pragma once

#include <map>
#include <memory>

#include "storage/DiskIoAccess.h"
#include "storage/FatFile.h"
#include "storage/FatVolume.h"
#include "storage/StorageDriverBinding.h"
#include "uefi/SimpleFileSystem.h"

namespace qv::host {

class FatDriverVolume;

class FatOpenFile {
public:
  FatOpenFile(FatDriverVolume &Volume, std::unique_ptr<FatFile> File);
  FatOpenFile(const FatOpenFile &) = delete;
  FatOpenFile &operator=(const FatOpenFile &) = delete;

  static FatOpenFile *From(EFI_FILE_PROTOCOL *This) { return SLOT::From(This); }
  EFI_FILE_PROTOCOL *Protocol() { return &mSlot.Protocol; }
  FatDriverVolume &Volume() { return mVolume; }
  FatFile &File() { return *mFile; }

private:
  using SLOT = PROTOCOL_SLOT<EFI_FILE_PROTOCOL, FatOpenFile>;
  SLOT mSlot;
  FatDriverVolume &mVolume;
  std::unique_ptr<FatFile> mFile;
};

class FatDriverVolume {
public:
  // Both protocols must outlive the volume; Clock stamps what the volume writes.
  FatDriverVolume(EFI_BOOT_SERVICES *Bs, EFI_DISK_IO_PROTOCOL *DiskIo, EFI_BLOCK_IO_PROTOCOL *BlockIo, FatClock Clock);
  FatDriverVolume(const FatDriverVolume &) = delete;
  FatDriverVolume &operator=(const FatDriverVolume &) = delete;
  // Open handles go first, then the volume, then the disk under it.
  ~FatDriverVolume();

  // Mounts the medium now in the drive. EFI_SUCCESS; the statuses of FatVolume::Mount;
  // EFI_NO_MEDIA / EFI_MEDIA_CHANGED when the drive says so.
  [[nodiscard]] EFI_STATUS Mount();
  // A new handle on the root directory. EFI_SUCCESS; EFI_MEDIA_CHANGED / EFI_NO_MEDIA when the
  // medium changed while handles on the old one are open; else as Mount (a changed medium with no
  // open handles is mounted afresh).
  [[nodiscard]] EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL *&Root);
  // Publishes an engine handle as an EFI_FILE_PROTOCOL that stays valid until Close.
  EFI_FILE_PROTOCOL *Adopt(std::unique_ptr<FatFile> File);
  void Close(FatOpenFile &File);
  size_t OpenFiles() const { return mFiles.size(); }
  // Writes out what the volume holds. EFI_SUCCESS or EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS Flush();

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem() { return &mFileSystem.Protocol; }
  static FatDriverVolume *From(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This) { return FS_SLOT::From(This); }
  EFI_BOOT_SERVICES *Bs() const { return mBs; }
  // Runs one engine call, reporting a failed transfer caused by the medium (EFI_MEDIA_CHANGED,
  // EFI_NO_MEDIA) as such instead of the engine's EFI_DEVICE_ERROR.
  template <class CALL> EFI_STATUS Run(CALL &&Call) {
    mDisk->ClearError();
    EFI_STATUS Status = Call();
    EFI_STATUS Medium = mDisk->LastError();
    if (Status == EFI_DEVICE_ERROR && (Medium == EFI_MEDIA_CHANGED || Medium == EFI_NO_MEDIA)) return Medium;
    return Status;
  }

private:
  [[nodiscard]] EFI_STATUS CheckMedium() const;
  using FS_SLOT = PROTOCOL_SLOT<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, FatDriverVolume>;
  EFI_BOOT_SERVICES *mBs;
  EFI_DISK_IO_PROTOCOL *mDiskIo;
  EFI_BLOCK_IO_PROTOCOL *mBlockIo;
  FatClock mClock;
  FS_SLOT mFileSystem;
  std::unique_ptr<DiskIoAccess> mDisk;
  std::unique_ptr<FatVolume> mVolume;
  std::map<FatOpenFile *, std::unique_ptr<FatOpenFile>> mFiles;
};

// The member table every FatOpenFile's EFI_FILE_PROTOCOL starts from.
extern const EFI_FILE_PROTOCOL kFatFileProtocolTemplate;

} // namespace qv::host
