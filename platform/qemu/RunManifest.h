// The run manifest, \qv\run.txt on the run's ESP: which drivers the first boot turns into Driver####
// options, and what the result application checks on the boot after. The run script writes it.
//
// One entry a line, fields separated by spaces or tabs; '#' starts a comment, blank lines are skipped.
//   driver NAME STATUS       \qv\drivers\NAME, loaded through a Driver#### option in file order; its
//                            entry point must return STATUS
//   app NAME STATUS          \qv\apps\NAME, started by the result application; it must return STATUS
//   handles GUID COUNT       exactly COUNT handles carry the protocol GUID at the end
//   protocol GUID present|absent   some handle carries it at the end, or none does
//   variable GUID NAME present|absent
//   variable GUID NAME =HEX  present, and its data is exactly these bytes (=00, up to 16 bytes)
// STATUS and COUNT are hexadecimal with 0x or decimal; GUID is the registry format
// (8BE4DF61-93CA-11D2-AA0D-00E098032B8C), or "global" for the EFI global variable namespace.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN QV_MANIFEST_MAX_ENTRIES = 32;
constexpr UINTN QV_MANIFEST_NAME_CHARS = 64; // terminator included

struct QV_MANIFEST_IMAGE {
  CHAR16 Name[QV_MANIFEST_NAME_CHARS];
  EFI_STATUS Status;
};

// Count handles carry Protocol; with AtLeastOne, Count is ignored and any nonzero count holds.
struct QV_MANIFEST_HANDLES {
  EFI_GUID Protocol;
  UINTN Count;
  BOOLEAN AtLeastOne;
};

constexpr UINTN QV_MANIFEST_DATA_BYTES = 16;

struct QV_MANIFEST_VARIABLE {
  EFI_GUID Namespace;
  CHAR16 Name[QV_MANIFEST_NAME_CHARS];
  BOOLEAN Present;
  UINTN DataSize; // 0: only presence is checked
  UINT8 Data[QV_MANIFEST_DATA_BYTES];
};

struct QV_RUN_MANIFEST {
  UINTN DriverCount;
  QV_MANIFEST_IMAGE Drivers[QV_MANIFEST_MAX_ENTRIES];
  UINTN AppCount;
  QV_MANIFEST_IMAGE Apps[QV_MANIFEST_MAX_ENTRIES];
  UINTN HandlesCount;
  QV_MANIFEST_HANDLES Handles[QV_MANIFEST_MAX_ENTRIES];
  UINTN VariableCount;
  QV_MANIFEST_VARIABLE Variables[QV_MANIFEST_MAX_ENTRIES];
};

// Parses Size bytes of manifest text. Pure: no service calls.
//   EFI_SUCCESS            *Manifest written.
//   EFI_INVALID_PARAMETER  Text (with a nonzero Size), Manifest or ErrorLine null.
//   EFI_COMPROMISED_DATA   line *ErrorLine (from 1) is no entry: an unknown kind, a missing or extra
//                          field, a bad number or GUID, a name too long, or a non-ASCII byte.
//   EFI_OUT_OF_RESOURCES   line *ErrorLine is one entry too many of its kind.
[[nodiscard]] EFI_STATUS ParseRunManifest(const CHAR8 *Text, UINTN Size, QV_RUN_MANIFEST *Manifest, UINTN *ErrorLine);
