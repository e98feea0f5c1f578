// A disk of the simulated machine: a read-only base image file (made by real tools) under a
// block-granular copy-on-write overlay, so a test machine can write to its disks without ever changing
// the fixture. The overlay lives in the machine's state directory and survives across runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/PartitionTable.h"
#include "uefi/Status.h"

namespace qv::host {

struct DiskImageOptions {
  std::string BasePath;
  // Where the overlay files go; empty means writes are kept in memory and lost when the object goes.
  std::string StateDir;
  // Names this disk's overlay in StateDir: files <Name>.<base file name>.cow and .cowmap, so each medium
  // swapped into a removable drive keeps its own writes.
  std::string Name = "disk";
  uint32_t BlockSize = 512;
};

class DiskImage {
public:
  // Opens the base read-only and loads the overlay map if one exists. Returns null with Error set when
  // the base is missing, unreadable or smaller than one block, the block size is unsuitable, or the
  // overlay map is corrupt or was made for another base size or block size; no file is changed then.
  static std::unique_ptr<DiskImage> Open(const DiskImageOptions &Options, std::string &Error);
  ~DiskImage();
  DiskImage(const DiskImage &) = delete;
  DiskImage &operator=(const DiskImage &) = delete;

  // Whole blocks. EFI_SUCCESS; EFI_INVALID_PARAMETER when the range leaves the disk or Out/In is null;
  // EFI_DEVICE_ERROR when a file operation fails (LastError() says which).
  EFI_STATUS Read(uint64_t Lba, uint32_t Blocks, uint8_t *Out);
  EFI_STATUS Write(uint64_t Lba, uint32_t Blocks, const uint8_t *In);
  // fsyncs the overlay files. EFI_SUCCESS, or EFI_DEVICE_ERROR.
  EFI_STATUS Flush();

  // Removable media: another base image goes in; its own overlay is opened and MediaId() changes. On
  // failure (as Open) the current medium stays and false is returned with Error set.
  bool ChangeMedia(const std::string &NewBasePath, std::string &Error);

  uint32_t BlockSize() const { return mOptions.BlockSize; }
  uint64_t BlockCount() const; // base size rounded down to whole blocks
  uint64_t LastLba() const { return BlockCount() - 1; }
  uint32_t MediaId() const { return mMediaId; }
  uint64_t OverlaidBlocks() const;
  const std::string &LastError() const { return mLastError; }
  // A view for the partition-table readers; valid while this object lives.
  BlockReaderDevice Device();

private:
  struct MEDIUM; // the base file and its overlay
  DiskImage() = default;
  static std::unique_ptr<MEDIUM> OpenMedium(const DiskImageOptions &Options, std::string &Error);
  EFI_STATUS Fail(const std::string &Message);

  DiskImageOptions mOptions;
  std::unique_ptr<MEDIUM> mMedium;
  uint32_t mMediaId = 1;
  std::string mLastError;
};

} // namespace qv::host
