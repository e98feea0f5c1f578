// Reading the file a full device path names, through whichever of a firmware volume, a file system
// or a Load File device the path leads to.
#include "bootlib/BootEnumeration.h"

#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"

namespace {

// Longest file path node name read, in characters.
constexpr UINTN MAX_FILE_NAME = 512;

// Closes a file on every return path.
class FILE_OWNER {
public:
  FILE_OWNER() = default;
  explicit FILE_OWNER(EFI_FILE_PROTOCOL *File) : mFile(File) {}
  FILE_OWNER(const FILE_OWNER &) = delete;
  FILE_OWNER &operator=(const FILE_OWNER &) = delete;
  ~FILE_OWNER() { Reset(); }
  EFI_FILE_PROTOCOL *Get() const { return mFile; }
  // Gives up ownership without closing, so the destructor then finds null and leaves the file open
  // for whoever took it.
  EFI_FILE_PROTOCOL *Release() {
    EFI_FILE_PROTOCOL *File = mFile;
    mFile = nullptr;
    return File;
  }
  // Closes the file held so far before taking the new one, so passing the file already held would
  // keep a closed handle.
  VOID Reset(EFI_FILE_PROTOCOL *File = nullptr) {
    if (mFile != nullptr) (void)mFile->Close(mFile);
    mFile = File;
  }

private:
  EFI_FILE_PROTOCOL *mFile = nullptr;
};

// The handle carrying Protocol nearest the end of Path, and what of Path lies beyond it.
EFI_HANDLE LocateOnPath(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path,
                        EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Handle = nullptr;
  // LocateDevicePath advances Remaining past the nodes that matched the handle. Only the pointer
  // moves; the nodes of the caller's path are not written, which is why the const_cast is
  // acceptable.
  if (EFI_ERROR(gBS->LocateDevicePath(Protocol, Remaining, &Handle))) return nullptr;
  return Handle;
}

// A firmware file node followed by the end: the file's PE32 section is the image.
VOID *ReadFromVolume(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_HANDLE Handle = LocateOnPath(&EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, Path, &Rest);
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (Handle == nullptr || EFI_ERROR(HandleProtocol(Handle, &Volume))) return nullptr;
  // Exactly one firmware file node may be left. The length is checked before FvFileName is read,
  // so a truncated node is refused instead of being read past its end.
  if (Rest->Type != MEDIA_DEVICE_PATH || Rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(Rest) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) ||
      !IsDevicePathEnd(NextDevicePathNode(Rest)))
    return nullptr;
  EFI_GUID File;
  // Copied out because a device path node has no guaranteed alignment, while ReadSection takes a
  // pointer to an aligned GUID.
  CopyMem(&File, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Rest)->FvFileName, sizeof(File));
  VOID *Buffer = nullptr;
  UINTN BufferSize = 0;
  UINT32 Authentication = 0;
  // With Buffer null on entry, ReadSection allocates the pool buffer itself, and the caller ends
  // up owning it.
  if (EFI_ERROR(Volume->ReadSection(Volume, &File, EFI_SECTION_PE32, 0, &Buffer, &BufferSize, &Authentication)))
    return nullptr;
  *Size = BufferSize;
  return Buffer;
}

// Opens the file path nodes one after the other, each relative to the one before.
EFI_STATUS OpenPath(EFI_FILE_PROTOCOL *Root, const EFI_DEVICE_PATH_PROTOCOL *Nodes, FILE_OWNER *File) {
  FILE_OWNER Current;
  EFI_FILE_PROTOCOL *At = Root;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Nodes; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // A node shorter than its header wraps this unsigned subtraction to a huge value, which the
    // limit check below then rejects.
    UINTN Bytes = DevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP || Bytes / 2 > MAX_FILE_NAME)
      return EFI_NOT_FOUND;
    // The name sits unaligned inside the node and need not be terminated there.
    CHAR16 Name[MAX_FILE_NAME + 1];
    // Halving and doubling drops an odd trailing byte: 11 bytes copy 10, giving 5 characters with
    // the terminator at index 5.
    CopyMem(Name, reinterpret_cast<const UINT8 *>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH, Bytes / 2 * 2);
    Name[Bytes / 2] = 0;
    EFI_FILE_PROTOCOL *Next = nullptr;
    RETURN_IF_ERROR(At->Open(At, &Next, Name, EFI_FILE_MODE_READ, 0));
    // The parent is closed only now, after the child was opened through it. Root is never put into
    // Current, so it stays open for the caller that owns it.
    Current.Reset(Next);
    At = Next;
  }
  // Without a single file node the path names only the device, and there is no file to hand over.
  if (Current.Get() == nullptr) return EFI_NOT_FOUND;
  File->Reset(Current.Release());
  return EFI_SUCCESS;
}

// Returns a pool buffer the caller must free, or null. *Size is written only once the whole file
// has been read.
VOID *ReadWholeFile(EFI_FILE_PROTOCOL *File, UINTN *Size) {
  UINTN InfoSize = 0;
  // The first call passes no buffer and must fail with EFI_BUFFER_TOO_SMALL; that is how it
  // reports the size to allocate, which depends on the length of the file name.
  if (File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocatePool(InfoSize)));
  if (!Info || EFI_ERROR(File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.Get()))) return nullptr;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0 || Info->FileSize == 0) return nullptr;
  UINTN FileSize = Info->FileSize;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(FileSize)));
  if (!Buffer) return nullptr;
  // Read may deliver less than asked and puts the actual count in Chunk. For 10000 bytes with 4096
  // delivered first, the next round asks for 5904. A count of 0 means the file ended early, and
  // without that check the loop would never finish.
  for (UINTN Done = 0; Done < FileSize;) {
    UINTN Chunk = FileSize - Done;
    if (EFI_ERROR(File->Read(File, &Chunk, Buffer.Get() + Done)) || Chunk == 0) return nullptr;
    Done += Chunk;
  }
  *Size = FileSize;
  // Ownership passes to the caller only here; the failure returns above free the partly filled
  // buffer.
  return Buffer.Release();
}

VOID *ReadFromFileSystem(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_HANDLE Handle = LocateOnPath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, Path, &Rest);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (Handle == nullptr || EFI_ERROR(HandleProtocol(Handle, &FileSystem))) return nullptr;
  EFI_FILE_PROTOCOL *RootHandle = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &RootHandle))) return nullptr;
  // Declared before File so that it is destroyed after it: the opened file is closed first, then
  // the volume root.
  FILE_OWNER Root(RootHandle);
  FILE_OWNER File;
  if (EFI_ERROR(OpenPath(Root.Get(), Rest, &File))) return nullptr;
  return ReadWholeFile(File.Get(), Size);
}

VOID *ReadFromLoadFile(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_HANDLE Handle = LocateOnPath(&EFI_LOAD_FILE_PROTOCOL::Guid, Path, &Rest);
  EFI_LOAD_FILE_PROTOCOL *LoadFile = nullptr;
  if (Handle == nullptr || EFI_ERROR(HandleProtocol(Handle, &LoadFile))) return nullptr;
  UINTN BufferSize = 0;
  // Asks for the size with a null buffer. Any answer but EFI_BUFFER_TOO_SMALL, or a size of 0,
  // means there is nothing to load.
  if (LoadFile->LoadFile(LoadFile, Rest, TRUE, &BufferSize, nullptr) != EFI_BUFFER_TOO_SMALL || BufferSize == 0)
    return nullptr;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(BufferSize)));
  // The second call may change BufferSize, so the size handed back is the one reported with the
  // data.
  if (!Buffer || EFI_ERROR(LoadFile->LoadFile(LoadFile, Rest, TRUE, &BufferSize, Buffer.Get()))) return nullptr;
  *Size = BufferSize;
  return Buffer.Release();
}

using READER = VOID *(*)(const EFI_DEVICE_PATH_PROTOCOL *, UINTN *);

// In the order a boot manager asks them.
const READER mReaders[] = {ReadFromVolume, ReadFromFileSystem, ReadFromLoadFile};

} // namespace

// Tries each reader in turn and returns the first buffer one of them delivers. A null result
// covers both a path of another kind and a failed read, so either way the next reader is asked.
// The caller owns the buffer, and *Size is untouched when null is returned.
VOID *ReadBootImageFile(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size) {
  if (Path == nullptr || Size == nullptr || gBS == nullptr || GetDevicePathSize(Path) == 0) return nullptr;
  for (READER Reader : mReaders) {
    UINTN ReadSize = 0;
    VOID *Buffer = Reader(Path, &ReadSize);
    if (Buffer == nullptr) continue;
    *Size = ReadSize;
    return Buffer;
  }
  return nullptr;
}
