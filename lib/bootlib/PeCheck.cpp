/*
 * Parses the leading headers of a PE image held in memory and decides from them whether it may
 * boot as a removable-media loader. The parser bounds-checks and copies each header before using
 * its fields, and the yes/no check treats any parse error as a refusal.
 */
#include "bootlib/PeCheck.h"

#include "kit/Memory.h"

namespace {

// The machines a removable-media loader of this platform may be built for.
const UINT16 mLoaderMachines[] = {QV_PE_MACHINE_X64, QV_PE_MACHINE_EBC};

BOOLEAN IsLoaderMachine(UINT16 Machine) {
  for (UINT16 Allowed : mLoaderMachines) {
    if (Machine == Allowed) return TRUE;
  }
  return FALSE;
}

} // namespace

EFI_STATUS ReadPeHeaderInfo(const VOID *Bytes, UINTN Size, QV_PE_HEADER_INFO *Info) {
  if (Bytes == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 *Image = static_cast<const UINT8 *>(Bytes);
  // Copies, so that no header is read at an alignment the image does not promise.
  QV_PE_DOS_HEADER Dos;
  if (Size < sizeof(Dos)) return EFI_UNSUPPORTED;
  CopyMem(&Dos, Image, sizeof(Dos));
  if (Dos.Signature != QV_PE_DOS_SIGNATURE) return EFI_UNSUPPORTED;
  constexpr UINTN HEADERS = sizeof(QV_PE_FILE_HEADER) + sizeof(QV_PE_OPTIONAL_HEADER_START);
  UINTN Offset = Dos.PeHeaderOffset;
  // Testing Offset first keeps the unsigned subtraction from wrapping. HEADERS is 24 + 70 = 94, so
  // with Size 200 an Offset of 106 passes and 107 is refused.
  if (Offset > Size || Size - Offset < HEADERS) return EFI_UNSUPPORTED;
  QV_PE_FILE_HEADER File;
  QV_PE_OPTIONAL_HEADER_START Optional;
  CopyMem(&File, Image + Offset, sizeof(File));
  CopyMem(&Optional, Image + Offset + sizeof(File), sizeof(Optional));
  if (File.Signature != QV_PE_SIGNATURE) return EFI_UNSUPPORTED;
  // With a shorter declared header, the bytes copied as Subsystem would lie beyond the optional
  // header.
  if (File.SizeOfOptionalHeader < sizeof(Optional)) return EFI_UNSUPPORTED;
  if (Optional.Magic != QV_PE_MAGIC_PE32 && Optional.Magic != QV_PE_MAGIC_PE32_PLUS) return EFI_UNSUPPORTED;
  *Info = {File.Machine, Optional.Magic, Optional.Subsystem};
  return EFI_SUCCESS;
}

BOOLEAN IsRemovableMediaLoader(const VOID *Bytes, UINTN Size) {
  QV_PE_HEADER_INFO Info;
  // Info is uninitialised until the parse succeeds, so a failure must return before it is read.
  if (EFI_ERROR(ReadPeHeaderInfo(Bytes, Size, &Info))) return FALSE;
  return IsLoaderMachine(Info.Machine) && Info.Subsystem == QV_PE_SUBSYSTEM_EFI_APPLICATION ? TRUE : FALSE;
}
