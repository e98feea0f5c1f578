// SMBIOS protocol (PI 1.8) and the SMBIOS 3.x entry point and record header (DMTF SMBIOS).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Configuration-table GUIDs: the 64-bit SMBIOS 3 entry point, and the 32-bit 2.x one.
constexpr EFI_GUID gEfiSmbios3TableGuid = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};
constexpr EFI_GUID gEfiSmbiosTableGuid = {0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;
typedef CHAR8 EFI_SMBIOS_STRING;

// Passed to Add to have a handle assigned, to GetNext to start, and returned by GetNext at the end.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;
// SMBIOS reserves 0xFF00..0xFFFF; records may refer to 0xFFFF as "no such record".
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_RESERVED_FIRST = 0xFF00;
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_NONE = 0xFFFF;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_END_OF_TABLE = 127;
// Longest string a record may carry through the PI protocol, NUL excluded.
constexpr UINTN SMBIOS_STRING_MAX_LENGTH = 64;

constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_BASEBOARD_INFORMATION = 2;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_SYSTEM_ENCLOSURE = 3;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY = 16;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_MEMORY_DEVICE = 17;
constexpr EFI_SMBIOS_TYPE SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION = 32;

// Every record starts with this; Length covers the formatted area only, and the string set
// (NUL-terminated strings, then one more NUL; two NULs when there are none) follows it.
struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Length) == 1);
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Handle) == 2);
typedef EFI_SMBIOS_TABLE_HEADER SMBIOS_STRUCTURE;

// The SMBIOS 3 entry point: the checksum makes the EntryPointLength bytes sum to zero, and
// TableMaximumSize bounds the structure table, which ends with a type 127 record.
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5]; // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength; // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision; // 1
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum) == 5);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointLength) == 6);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, MajorVersion) == 7);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointRevision) == 10);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 12);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16);

struct EFI_SMBIOS_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7}};
  // *SmbiosHandle SMBIOS_HANDLE_PI_RESERVED asks for a fresh handle; any other value asks for that
  // one (EFI_ALREADY_STARTED when taken). The record is copied, strings included; on success
  // *SmbiosHandle holds the record's handle. EFI_INVALID_PARAMETER for a malformed string set.
  EFI_STATUS(EFIAPI *Add)
  (EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
   EFI_SMBIOS_TABLE_HEADER *Record);
  // Replaces string number *StringNumber (1-based) of the record.
  EFI_STATUS(EFIAPI *UpdateString)
  (EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber, CHAR8 *String);
  EFI_STATUS(EFIAPI *Remove)(EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  // Walks the records after *SmbiosHandle (SMBIOS_HANDLE_PI_RESERVED: from the start), of *Type
  // only when Type is given. *Record points into the service's own copy, valid until the next change.
  EFI_STATUS(EFIAPI *GetNext)
  (EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
   EFI_HANDLE *ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, UpdateString) == 8);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, Remove) == 16);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33);
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 40);
