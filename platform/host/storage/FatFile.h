// An open file or directory on a FatVolume, with the members and statuses of EFI_FILE_PROTOCOL, so the
// protocol layer is a thin shim over it. A handle must be destroyed before its volume.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "storage/FatVolume.h"

namespace qv::host {

class FatFile {
public:
  FatFile(FatVolume &Volume, std::shared_ptr<FAT_NODE> Node, bool Writable)
      : mVolume(Volume), mNode(std::move(Node)), mWritable(Writable) {}

  // Path is relative to this directory unless it starts with '\'; "." and ".." are allowed.
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a mode other than READ, READ|WRITE, READ|WRITE|CREATE,
  // attributes outside EFI_FILE_VALID_ATTR on create, or a name FAT cannot hold; EFI_NOT_FOUND when
  // the file (without CREATE) or a directory on the way is missing, or this handle is a file and Path
  // is relative; EFI_WRITE_PROTECTED for WRITE on a read-only disk; EFI_ACCESS_DENIED for WRITE on a
  // read-only file; EFI_VOLUME_FULL; EFI_VOLUME_CORRUPTED; EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS Open(std::u16string_view Path, uint64_t OpenMode, uint64_t Attributes,
                                std::unique_ptr<FatFile> &NewFile);
  // Files: up to BufferSize bytes from the position, BufferSize set to what was read (0 at the end);
  // EFI_DEVICE_ERROR when the position is past the end. Directories: one EFI_FILE_INFO per call, and
  // BufferSize 0 after the last; EFI_BUFFER_TOO_SMALL with BufferSize set to the size needed.
  // EFI_VOLUME_CORRUPTED; EFI_ACCESS_DENIED once the file has been deleted through another handle.
  [[nodiscard]] EFI_STATUS Read(size_t &BufferSize, void *Buffer);
  // All BufferSize bytes at the position, growing the file (a gap before the position reads as
  // zeros), or nothing. EFI_SUCCESS; EFI_UNSUPPORTED on a directory; EFI_ACCESS_DENIED on a handle
  // opened read-only or past the 4 GiB - 1 FAT file size; EFI_WRITE_PROTECTED; EFI_VOLUME_FULL (with
  // BufferSize 0 and no cluster taken); EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS Write(size_t &BufferSize, const void *Buffer);
  // EFI_SUCCESS; EFI_UNSUPPORTED on a directory.
  [[nodiscard]] EFI_STATUS GetPosition(uint64_t &Position) const;
  // Files take any position, 0xFFFFFFFFFFFFFFFF meaning the end; directories only 0 (EFI_UNSUPPORTED).
  [[nodiscard]] EFI_STATUS SetPosition(uint64_t Position);
  // EFI_FILE_INFO, EFI_FILE_SYSTEM_INFO or EFI_FILE_SYSTEM_VOLUME_LABEL. EFI_SUCCESS;
  // EFI_BUFFER_TOO_SMALL with BufferSize set to the size needed; EFI_UNSUPPORTED for other types.
  [[nodiscard]] EFI_STATUS GetInfo(const EFI_GUID &Type, size_t &BufferSize, void *Buffer);
  // EFI_FILE_INFO changes size (truncating or zero-extending), attributes, times, and name (a rename,
  // or a move when the name holds '\'); the volume types set the label. EFI_SUCCESS;
  // EFI_BAD_BUFFER_SIZE for a record shorter than it says; EFI_INVALID_PARAMETER for bad attributes,
  // times or name; EFI_ACCESS_DENIED on a read-only handle, for the root, a directory bit change, a
  // size change of a directory, a name that exists already, or a directory moved into itself;
  // EFI_NOT_FOUND for a missing target directory; EFI_WRITE_PROTECTED; EFI_VOLUME_FULL;
  // EFI_UNSUPPORTED for other types.
  [[nodiscard]] EFI_STATUS SetInfo(const EFI_GUID &Type, size_t BufferSize, const void *Buffer);
  // EFI_SUCCESS; EFI_ACCESS_DENIED on a read-only handle; EFI_DEVICE_ERROR.
  [[nodiscard]] EFI_STATUS Flush();
  // Removes the file, or the directory when empty, freeing its clusters; the handle is closed either
  // way (only destruction is left). EFI_SUCCESS, or EFI_WARN_DELETE_FAILURE when nothing was deleted
  // (root, read-only handle, a directory with entries, a read-only disk, an I/O error).
  [[nodiscard]] EFI_STATUS Delete();

  bool IsDirectory() const { return mNode->IsDirectory(); }
  bool Writable() const { return mWritable; }

private:
  [[nodiscard]] EFI_STATUS ReadDirectory(size_t &BufferSize, void *Buffer);
  [[nodiscard]] EFI_STATUS ResizeFile(uint64_t NewSize);
  [[nodiscard]] EFI_STATUS SetFileInfo(size_t BufferSize, const void *Buffer);
  [[nodiscard]] EFI_STATUS Rename(std::u16string_view NewName);
  [[nodiscard]] EFI_STATUS CheckUsable(bool ForWrite) const;
  void Touch(bool Written);

  FatVolume &mVolume;
  std::shared_ptr<FAT_NODE> mNode;
  bool mWritable;
  bool mClosed = false;
  uint64_t mPosition = 0;
};

// The EFI_FILE_INFO record of a node or of a directory item, as one byte vector. EFI_SUCCESS or
// EFI_VOLUME_CORRUPTED (a directory whose chain is broken).
[[nodiscard]] EFI_STATUS BuildFileInfo(FatVolume &Volume, const FAT_NODE &Node, std::vector<uint8_t> &Info);

} // namespace qv::host
