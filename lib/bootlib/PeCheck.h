// The header check of a removable-media loader: only an EFI application for this machine (x64) or
// for EFI byte code is booted from \EFI\BOOT\BOOTX64.EFI. Pure: bytes in, result out.
#pragma once

#include "uefi/Uefi.h"

constexpr UINT16 QV_PE_DOS_SIGNATURE = 0x5A4D;   // "MZ"
constexpr UINT32 QV_PE_SIGNATURE = 0x00004550;   // "PE\0\0"
constexpr UINT16 QV_PE_MACHINE_X64 = 0x8664;     // IMAGE_FILE_MACHINE_AMD64
constexpr UINT16 QV_PE_MACHINE_EBC = 0x0EBC;     // EFI byte code
constexpr UINT16 QV_PE_MAGIC_PE32 = 0x010B;      // optional header of a PE32 image
constexpr UINT16 QV_PE_MAGIC_PE32_PLUS = 0x020B; // optional header of a PE32+ image
constexpr UINT16 QV_PE_SUBSYSTEM_EFI_APPLICATION = 10;

#pragma pack(push, 1)
// The MS-DOS stub header: only the signature and the offset of the PE header are read.
struct QV_PE_DOS_HEADER {
  UINT16 Signature;
  UINT8 Stub[58];
  UINT32 PeHeaderOffset; // e_lfanew
};
// The PE signature and the COFF file header after it.
struct QV_PE_FILE_HEADER {
  UINT32 Signature;
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
// The optional header up to Subsystem. PE32 and PE32+ differ only in what bytes 24..31 hold
// (BaseOfData and a 32-bit ImageBase, or a 64-bit ImageBase), so Subsystem sits at 68 in both.
struct QV_PE_OPTIONAL_HEADER_START {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase; // PE32: BaseOfData, then a 32-bit ImageBase
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
};
#pragma pack(pop)
static_assert(sizeof(QV_PE_DOS_HEADER) == 64);
static_assert(offsetof(QV_PE_DOS_HEADER, PeHeaderOffset) == 0x3C);
static_assert(sizeof(QV_PE_FILE_HEADER) == 24);
static_assert(offsetof(QV_PE_FILE_HEADER, Machine) == 4);
static_assert(offsetof(QV_PE_FILE_HEADER, SizeOfOptionalHeader) == 20);
static_assert(offsetof(QV_PE_OPTIONAL_HEADER_START, ImageBase) == 24);
static_assert(offsetof(QV_PE_OPTIONAL_HEADER_START, SectionAlignment) == 32);
static_assert(offsetof(QV_PE_OPTIONAL_HEADER_START, CheckSum) == 64);
static_assert(offsetof(QV_PE_OPTIONAL_HEADER_START, Subsystem) == 68);
static_assert(sizeof(QV_PE_OPTIONAL_HEADER_START) == 70);

// What the check reads from a PE image's headers.
struct QV_PE_HEADER_INFO {
  UINT16 Machine;
  UINT16 Magic;
  UINT16 Subsystem;
};

// Reads the headers of a PE image: the DOS signature, a PE header offset that leaves the file header
// and the optional header up to Subsystem inside Size, the PE signature, an optional header that is
// declared at least that long and carries the PE32 or PE32+ magic.
//   EFI_SUCCESS            *Info written.
//   EFI_INVALID_PARAMETER  Bytes or Info null.
//   EFI_UNSUPPORTED        the bytes are not such an image.
[[nodiscard]] EFI_STATUS ReadPeHeaderInfo(const VOID *Bytes, UINTN Size, QV_PE_HEADER_INFO *Info);

// TRUE when Bytes are a PE image for machine x64 or EBC with subsystem EFI application.
BOOLEAN IsRemovableMediaLoader(const VOID *Bytes, UINTN Size);
