// Simple file system and file protocols, file information types (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

struct EFI_FILE_PROTOCOL;

constexpr UINT64 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION = 0x00010000;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

// ---- Open modes: the only valid combinations are READ, READ|WRITE and READ|WRITE|CREATE.
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// ---- File attributes
constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_HIDDEN = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_SYSTEM = 0x0000000000000004ULL;
constexpr UINT64 EFI_FILE_RESERVED = 0x0000000000000008ULL;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x0000000000000020ULL;
constexpr UINT64 EFI_FILE_VALID_ATTR = 0x0000000000000037ULL;

constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;
constexpr UINT64 EFI_FILE_PROTOCOL_LATEST_REVISION = EFI_FILE_PROTOCOL_REVISION2;

struct EFI_FILE_IO_TOKEN {
  // NULL makes the *Ex call synchronous.
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // FileName is relative to This unless it starts with '\'; "." and ".." are allowed.
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle even when it fails with EFI_WARN_DELETE_FAILURE.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // On a directory, each call returns one EFI_FILE_INFO; a returned size of 0 ends the listing.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  // 0xFFFFFFFFFFFFFFFF seeks to end of file; on directories only 0 (rewind) is valid.
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  EFI_STATUS(EFIAPI *GetInfo)
  (EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)
  (EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2 and later.
  EFI_STATUS(EFIAPI *OpenEx)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes,
   EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *ReadEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *WriteEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
  EFI_STATUS(EFIAPI *FlushEx)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == 0x78);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x40);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 0x50);
static_assert(offsetof(EFI_FILE_PROTOCOL, OpenEx) == 0x58);
static_assert(offsetof(EFI_FILE_PROTOCOL, FlushEx) == 0x70);
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;

// ---- Information types for GetInfo/SetInfo
constexpr EFI_GUID gEfiFileInfoGuid = {0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID gEfiFileSystemInfoGuid = {
    0x09576e93, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = {
    0xdb47d7d3, 0xfe81, 0x11d3, {0x9a, 0x35, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// Size is the whole record including the NUL-terminated FileName; sizeof() excludes the name.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[];
};
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 0x18);
static_assert(offsetof(EFI_FILE_INFO, LastAccessTime) == 0x28);
static_assert(offsetof(EFI_FILE_INFO, ModificationTime) == 0x38);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 0x48);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 0x50);
static_assert(sizeof(EFI_FILE_INFO) == 0x50);
constexpr UINTN SIZE_OF_EFI_FILE_INFO = offsetof(EFI_FILE_INFO, FileName);

// sizeof() is 40 because of tail padding; the label starts at 36, so size records with SIZE_OF_EFI_FILE_SYSTEM_INFO.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[];
};
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, ReadOnly) == 8);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace) == 24);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);
static_assert(sizeof(EFI_FILE_SYSTEM_INFO) == 40);
constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel);

// Just the NUL-terminated label; a flexible array cannot be a struct's only member, hence [1].
struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};
static_assert(sizeof(EFI_FILE_SYSTEM_VOLUME_LABEL) == 2);
