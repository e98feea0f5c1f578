// The byte-addressed device a file-system engine sits on: the shape of EFI_DISK_IO_PROTOCOL, so the
// firmware side can wrap Disk I/O into it and the host side can hand over memory or an image file.
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace qv::host {

class DiskAccess {
public:
  virtual ~DiskAccess() = default;
  virtual uint64_t Size() const = 0;
  // Both return false when the range leaves the device or the device fails; nothing is done partially
  // on a range error.
  virtual bool Read(uint64_t Offset, size_t Length, void *Buffer) = 0;
  virtual bool Write(uint64_t Offset, size_t Length, const void *Buffer) = 0;
  virtual bool ReadOnly() const = 0;
  // Makes earlier writes durable; devices without a cache have nothing to do.
  virtual bool Flush() { return true; }

protected:
  bool InRange(uint64_t Offset, size_t Length) const { return Offset <= Size() && Length <= Size() - Offset; }
};

class MemoryDisk : public DiskAccess {
public:
  explicit MemoryDisk(std::vector<uint8_t> Bytes, bool ReadOnly = false)
      : mBytes(std::move(Bytes)), mReadOnly(ReadOnly) {}
  uint64_t Size() const override { return mBytes.size(); }
  bool Read(uint64_t Offset, size_t Length, void *Buffer) override {
    if (!InRange(Offset, Length)) return false;
    if (Length != 0) std::memcpy(Buffer, mBytes.data() + Offset, Length);
    return true;
  }
  bool Write(uint64_t Offset, size_t Length, const void *Buffer) override {
    if (mReadOnly || !InRange(Offset, Length)) return false;
    if (Length != 0) std::memcpy(mBytes.data() + Offset, Buffer, Length);
    return true;
  }
  bool ReadOnly() const override { return mReadOnly; }
  std::vector<uint8_t> &Bytes() { return mBytes; }

private:
  std::vector<uint8_t> mBytes;
  bool mReadOnly;
};

// A host file used in place, e.g. a test image that real tools check afterwards.
class FileDisk : public DiskAccess {
public:
  // Null when the file cannot be opened as asked.
  static std::unique_ptr<FileDisk> Open(const std::string &Path, bool ReadOnly = false) {
    int Fd = ::open(Path.c_str(), ReadOnly ? O_RDONLY : O_RDWR);
    if (Fd < 0) return nullptr;
    off_t End = ::lseek(Fd, 0, SEEK_END);
    if (End < 0) {
      ::close(Fd);
      return nullptr;
    }
    return std::unique_ptr<FileDisk>(new FileDisk(Fd, uint64_t(End), ReadOnly));
  }
  ~FileDisk() override { ::close(mFd); }
  FileDisk(const FileDisk &) = delete;
  FileDisk &operator=(const FileDisk &) = delete;

  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t Offset, size_t Length, void *Buffer) override {
    return InRange(Offset, Length) && Transfer(Offset, Length, Buffer, false);
  }
  bool Write(uint64_t Offset, size_t Length, const void *Buffer) override {
    return !mReadOnly && InRange(Offset, Length) && Transfer(Offset, Length, const_cast<void *>(Buffer), true);
  }
  bool ReadOnly() const override { return mReadOnly; }
  bool Flush() override { return mReadOnly || ::fsync(mFd) == 0; }

private:
  FileDisk(int Fd, uint64_t Size, bool ReadOnly) : mFd(Fd), mSize(Size), mReadOnly(ReadOnly) {}
  // pread/pwrite may move fewer bytes than asked, so loop until done.
  bool Transfer(uint64_t Offset, size_t Length, void *Buffer, bool Writing) {
    auto *Bytes = static_cast<uint8_t *>(Buffer);
    while (Length != 0) {
      ssize_t Done = Writing ? ::pwrite(mFd, Bytes, Length, off_t(Offset)) : ::pread(mFd, Bytes, Length, off_t(Offset));
      if (Done <= 0) return false;
      Bytes += Done;
      Offset += uint64_t(Done);
      Length -= size_t(Done);
    }
    return true;
  }
  int mFd;
  uint64_t mSize;
  bool mReadOnly;
};

} // namespace qv::host
