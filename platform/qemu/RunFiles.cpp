/*
 * Reads the run's manifest from the image's volume and parses it, logging a failure of either
 * step, and joins directory and file names into paths.
 */
#include "RunFiles.h"

#include "EspFile.h"
#include "Markers.h"
#include "kit/Status.h"
#include "kit/String.h"

namespace {

constexpr UINTN kManifestMaxBytes = 64 * 1024;

} // namespace

EFI_STATUS LoadRunManifest(EFI_HANDLE ImageHandle, QV_RUN_MANIFEST *Manifest) {
  PoolPtr<UINT8> Text;
  UINTN Size = 0;
  EFI_STATUS Status = ReadImageVolumeFile(ImageHandle, QV_RUN_MANIFEST_PATH, kManifestMaxBytes, &Text, &Size);
  if (EFI_ERROR(Status)) {
    Marker(u"manifest %s unreadable: %r", QV_RUN_MANIFEST_PATH, Status);
    return Status;
  }
  UINTN ErrorLine = 0;
  Status = ParseRunManifest(reinterpret_cast<const CHAR8 *>(Text.Get()), Size, Manifest, &ErrorLine);
  // ErrorLine is still 0 here if the parser refused its arguments rather than a line.
  if (EFI_ERROR(Status)) Marker(u"manifest %s line %lu: %r", QV_RUN_MANIFEST_PATH, ErrorLine, Status);
  return Status;
}

EFI_STATUS RunFilePath(const CHAR16 *Directory, const CHAR16 *Name, CHAR16 *Path, UINTN Chars) {
  // No separator is added, so Directory has to end in a backslash, as QV_RUN_DRIVERS_DIR does.
  RETURN_IF_ERROR(StrCpyS(Path, Chars, Directory));
  return StrCatS(Path, Chars, Name);
}
