/*
 * Provides the storage behind a simulated drive, either a disk image or a zero-filled block of
 * memory, behind one block interface. OpenDiskMedium validates the block size, then chooses by
 * whether the description names an image. The caller owns the result, and a null result means the
 * medium could not be opened.
 */
#include "devices/DiskMedium.h"

#include <cstring>
#include <vector>

#include "storage/DiskImage.h"

namespace qv::host {

namespace {

// Read and write errors of the image all become EFI_DEVICE_ERROR, while the status of Flush passes
// through unchanged.
class ImageMedium : public DiskMedium {
public:
  explicit ImageMedium(std::unique_ptr<DiskImage> Image) : mImage(std::move(Image)) {}
  uint64_t BlockCount() const override { return mImage->BlockCount(); }
  EFI_STATUS Read(uint64_t Lba, uint32_t Blocks, uint8_t *Out) override {
    return EFI_ERROR(mImage->Read(Lba, Blocks, Out)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  EFI_STATUS Write(uint64_t Lba, uint32_t Blocks, const uint8_t *In) override {
    return EFI_ERROR(mImage->Write(Lba, Blocks, In)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  EFI_STATUS Flush() override { return mImage->Flush(); }

private:
  std::unique_ptr<DiskImage> mImage;
};

class MemoryMedium : public DiskMedium {
public:
  // The vector starts as zeros, and its contents last only as long as this object.
  MemoryMedium(uint64_t Bytes, uint32_t BlockSize) : mBytes(Bytes), mBlockSize(BlockSize) {}
  uint64_t BlockCount() const override { return mBytes.size() / mBlockSize; }
  EFI_STATUS Read(uint64_t Lba, uint32_t Blocks, uint8_t *Out) override {
    if (!InRange(Lba, Blocks)) return EFI_DEVICE_ERROR;
    std::memcpy(Out, mBytes.data() + Lba * mBlockSize, size_t(Blocks) * mBlockSize);
    return EFI_SUCCESS;
  }
  EFI_STATUS Write(uint64_t Lba, uint32_t Blocks, const uint8_t *In) override {
    if (!InRange(Lba, Blocks)) return EFI_DEVICE_ERROR;
    std::memcpy(mBytes.data() + Lba * mBlockSize, In, size_t(Blocks) * mBlockSize);
    return EFI_SUCCESS;
  }

private:
  // Two comparisons avoid overflow in Lba + Blocks. With 10 blocks, Lba 8 allows a count of 2 but
  // not 3, and Lba 10 allows only 0.
  bool InRange(uint64_t Lba, uint32_t Blocks) const { return Lba <= BlockCount() && Blocks <= BlockCount() - Lba; }
  std::vector<uint8_t> mBytes;
  uint32_t mBlockSize;
};

} // namespace

std::unique_ptr<DiskMedium> OpenDiskMedium(const DiskDescription &Disk, const std::string &StateDir,
                                           const std::string &Name, std::string &Error) {
  // A power of two has a single bit set: 512 & 511 is 0, but 520 & 519 is 512. Zero would pass
  // that test, so it is checked separately, which also protects the divisions below.
  if (Disk.BlockSize == 0 || (Disk.BlockSize & (Disk.BlockSize - 1)) != 0) {
    Error = "block size " + std::to_string(Disk.BlockSize) + " is not a power of two";
    return nullptr;
  }
  if (Disk.Image.empty()) {
    if (Disk.SizeBytes < Disk.BlockSize) {
      Error = "a blank disk needs at least one block";
      return nullptr;
    }
    // Rounds down to whole blocks, so 1000 bytes with 512-byte blocks become 512. The check above
    // leaves at least one block.
    return std::make_unique<MemoryMedium>(Disk.SizeBytes / Disk.BlockSize * Disk.BlockSize, Disk.BlockSize);
  }
  DiskImageOptions Options;
  Options.BasePath = Disk.Image;
  Options.StateDir = StateDir;
  Options.Name = Name;
  Options.BlockSize = Disk.BlockSize;
  std::unique_ptr<DiskImage> Image = DiskImage::Open(Options, Error);
  if (!Image) return nullptr;
  return std::make_unique<ImageMedium>(std::move(Image));
}

} // namespace qv::host
