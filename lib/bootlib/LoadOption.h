// The boot library's in-memory load option and its variable image (EFI_LOAD_OPTION followed by the
// maker's option tag). Everything here is pure apart from the pool buffers a record owns.
#pragma once

#include "BootOrderRecords.h"
#include "uefi/Uefi.h"

constexpr UINT32 QV_OPTION_TYPE_BOOT = 0;   // Boot####, BootOrder
constexpr UINT32 QV_OPTION_TYPE_DRIVER = 1; // Driver####, DriverOrder
constexpr UINT64 QV_OPTION_NUMBER_UNASSIGNED = 0x10000;
constexpr UINT64 QV_OPTION_NUMBER_MAX = 0xFFFF;

// Each pointer owns a pool buffer of its own; FreeLoadOption releases them.
struct QV_LOAD_OPTION {
  UINT64 OptionNumber; // QV_OPTION_NUMBER_UNASSIGNED until a variable exists
  UINT32 OptionType;   // QV_OPTION_TYPE_BOOT or QV_OPTION_TYPE_DRIVER
  UINT32 Attributes;   // LOAD_OPTION_ACTIVE ...
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8 *OptionalData; // null when there is none
  UINT32 OptionalDataSize;
  // The tag last, so one 64-bit copy moves all of it.
  UINT32 TagData;
  UINT32 TagSignature; // QV_OPTION_TAG_SIGNATURE once initialised or written
  // What the last launch of the record left; the loaders read nothing else back.
  BOOLEAN BootNextOption; // came from BootNext: launching it deletes BootNext
  EFI_STATUS Status;      // outcome of the last launch
  CHAR16 *ExitData;       // owned: the exit data StartImage returned
  UINTN ExitDataSize;     // bytes
};
static_assert(sizeof(QV_LOAD_OPTION) == 80);
static_assert(offsetof(QV_LOAD_OPTION, OptionType) == 8);
static_assert(offsetof(QV_LOAD_OPTION, Description) == 16);
static_assert(offsetof(QV_LOAD_OPTION, FilePath) == 24);
static_assert(offsetof(QV_LOAD_OPTION, OptionalData) == 32);
static_assert(offsetof(QV_LOAD_OPTION, OptionalDataSize) == 40);
static_assert(offsetof(QV_LOAD_OPTION, TagData) == 44);
static_assert(offsetof(QV_LOAD_OPTION, TagSignature) == 48);
static_assert(offsetof(QV_LOAD_OPTION, BootNextOption) == 52);
static_assert(offsetof(QV_LOAD_OPTION, Status) == 56);
static_assert(offsetof(QV_LOAD_OPTION, ExitData) == 64);
static_assert(offsetof(QV_LOAD_OPTION, ExitDataSize) == 72);

// A validated variable image, pointing into the bytes it was parsed from.
struct QV_LOAD_OPTION_VIEW {
  UINT32 Attributes;
  const UINT8 *Description; // NUL-terminated CHAR16 text
  UINTN DescriptionSize;    // bytes, terminator included
  const EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINTN FilePathSize; // up to and including the first End-Entire node
  const UINT8 *OptionalData;
  UINT32 OptionalDataSize; // tag excluded
  BOOLEAN Tagged;
  QV_OPTION_TAG Tag; // zero when not tagged
};

// Validates the data of a Boot####/Driver#### variable.
//   EFI_SUCCESS            *View written.
//   EFI_INVALID_PARAMETER  Data or View null, or the data is malformed.
[[nodiscard]] EFI_STATUS ParseLoadOption(const VOID *Data, UINTN Size, QV_LOAD_OPTION_VIEW *View);

// Bytes of the variable image of Option, tag included; 0 when Option cannot be written (no or a
// malformed file path, a path too long for FilePathListLength, optional data size without data).
UINTN GetLoadOptionImageSize(const QV_LOAD_OPTION *Option);

// Writes the variable image of Option; a null Description is written as "".
//   EFI_SUCCESS            Buffer holds GetLoadOptionImageSize(Option) bytes.
//   EFI_INVALID_PARAMETER  Option or Buffer null, or Option cannot be written.
//   EFI_BUFFER_TOO_SMALL   BufferSize is below the image size; nothing written.
[[nodiscard]] EFI_STATUS SerializeLoadOption(const QV_LOAD_OPTION *Option, VOID *Buffer, UINTN BufferSize);

// Fills a record with pool copies; OptionalData may be null only with size 0. Tag (the 8 stored tag
// bytes, TagData low) is copied when given; TagSignature is set in any case.
//   EFI_SUCCESS            *Option written.
//   EFI_INVALID_PARAMETER  Option, Description or FilePath null, FilePath malformed, or OptionalData
//                          null with a nonzero size or given with size 0.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted; *Option untouched.
[[nodiscard]] EFI_STATUS InitializeLoadOption(QV_LOAD_OPTION *Option, UINT64 OptionNumber, UINT32 OptionType,
                                              UINT32 Attributes, const CHAR16 *Description,
                                              const EFI_DEVICE_PATH_PROTOCOL *FilePath, const UINT8 *OptionalData,
                                              UINT32 OptionalDataSize, const UINT64 *Tag);

// As InitializeLoadOption from a parsed view (the description may sit at any alignment).
//   EFI_SUCCESS            *Option written.
//   EFI_INVALID_PARAMETER  Option or View null.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted; *Option untouched.
[[nodiscard]] EFI_STATUS InitializeLoadOptionFromView(QV_LOAD_OPTION *Option, UINT64 OptionNumber, UINT32 OptionType,
                                                      const QV_LOAD_OPTION_VIEW *View);

// Frees Description, FilePath, OptionalData and ExitData and clears the pointers; null is ignored.
//   EFI_SUCCESS            always.
EFI_STATUS FreeLoadOption(QV_LOAD_OPTION *Option);
// Frees every record and the array.
//   EFI_SUCCESS            freed.
//   EFI_NOT_FOUND          Options is null.
EFI_STATUS FreeLoadOptions(QV_LOAD_OPTION *Options, UINTN Count);
// Frees the record at Index, moves the following ones down and zeroes the slot left at the end;
// an Index at or beyond Count changes nothing. The caller's count drops by one.
VOID RemoveLoadOptionAt(QV_LOAD_OPTION *Options, UINTN Count, UINTN Index);

// Index of the first record equal to Key in type, description, file path, optional data and, when
// asked, attributes; -1 when there is none or Key or Options is null.
INTN FindLoadOption(const QV_LOAD_OPTION *Key, const QV_LOAD_OPTION *Options, UINTN Count, BOOLEAN CompareAttributes);
