/*
 * Checks, measures and writes HII package lists in plain memory, without calling any protocol.
 * HiiReadPackage decodes one package header and bounds it; the blob and list checks step through
 * their packages with it. To build a list, the caller gets the size from HiiPackageListSize,
 * allocates, and passes the buffer to HiiWritePackageList, which measures again before it writes.
 * Blobs carry a length prefix and no END package, while a list has one header and one closing END.
 */
#include "kit/HiiPackageList.h"

#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

constexpr UINTN PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);

// Copies the bytes because a package may start at an address that isn't aligned for a UINT32.
UINT32 ReadUint32(const UINT8 *Bytes) {
  UINT32 Value;
  CopyMem(&Value, Bytes, sizeof(Value));
  return Value;
}

// Walks packages that must fill Packages[0..Size) exactly; END packages are refused.
EFI_STATUS CheckPackagesFill(const UINT8 *Packages, UINTN Size) {
  UINTN Offset = 0;
  while (Offset < Size) {
    UINT8 Type = 0;
    UINTN Length = 0;
    EFI_STATUS Status = HiiReadPackage(Packages, Size, Offset, &Type, &Length);
    if (EFI_ERROR(Status)) return EFI_INVALID_PARAMETER;
    if (Type == EFI_HII_PACKAGE_END) return EFI_INVALID_PARAMETER;
    // Length is at least a header and at most what remains, so the walk always advances and can't
    // step past Size.
    Offset += Length;
  }
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS HiiReadPackage(const UINT8 *Packages, UINTN Size, UINTN Offset, UINT8 *Type, UINTN *Length) {
  if (Packages == nullptr || Type == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  // Landing exactly on the end is the normal finish of a walk and gets its own status, apart from
  // malformed data.
  if (Offset == Size) return EFI_NOT_FOUND;
  if (Offset > Size || Size - Offset < PACKAGE_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  UINT32 Header = ReadUint32(Packages + Offset);
  // The low 24 bits are the length and the top 8 the type: 0x02000010 is a type 2 package of 16
  // bytes, header included.
  UINTN PackageLength = Header & 0x00FFFFFF;
  if (PackageLength < PACKAGE_HEADER_SIZE || PackageLength > Size - Offset) return EFI_INVALID_PARAMETER;
  *Type = static_cast<UINT8>(Header >> 24);
  *Length = PackageLength;
  return EFI_SUCCESS;
}

// Blob must be non-null with four readable bytes; nothing is checked here.
UINT32 HiiPackageBlobLength(const VOID *Blob) { return ReadUint32(static_cast<const UINT8 *>(Blob)); }

EFI_STATUS HiiCheckPackageBlob(const UINT8 *Blob, UINTN Size) {
  if (Blob == nullptr || Size < sizeof(UINT32)) return EFI_INVALID_PARAMETER;
  if (ReadUint32(Blob) != Size) return EFI_INVALID_PARAMETER;
  return CheckPackagesFill(Blob + sizeof(UINT32), Size - sizeof(UINT32));
}

EFI_STATUS HiiCheckPackageList(const UINT8 *List, UINTN Size) {
  if (List == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PACKAGE_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  // The length stored in the header must match the bytes at hand exactly, so trailing data is
  // refused too.
  if (ReadUint32(List + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)) != Size) return EFI_INVALID_PARAMETER;
  const UINT8 *Packages = List + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  UINTN PackagesSize = Size - sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The END package must be exactly the last four bytes; everything before it must fill its span.
  UINTN EndOffset = PackagesSize - PACKAGE_HEADER_SIZE;
  UINT8 Type = 0;
  UINTN Length = 0;
  if (EFI_ERROR(HiiReadPackage(Packages, PackagesSize, EndOffset, &Type, &Length))) return EFI_INVALID_PARAMETER;
  if (Type != EFI_HII_PACKAGE_END || Length != PACKAGE_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  return CheckPackagesFill(Packages, EndOffset);
}

EFI_STATUS HiiPackageListSize(const VOID *const *Blobs, UINTN Count, UINTN *Size) {
  if (Size == nullptr || (Blobs == nullptr && Count != 0)) return EFI_INVALID_PARAMETER;
  // Summed in 64 bits so that large blobs can't wrap the total before it is compared with the
  // 32-bit length field.
  UINT64 Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PACKAGE_HEADER_SIZE;
  for (UINTN I = 0; I < Count; ++I) {
    if (Blobs[I] == nullptr) return EFI_INVALID_PARAMETER;
    UINT32 BlobLength = HiiPackageBlobLength(Blobs[I]);
    if (EFI_ERROR(HiiCheckPackageBlob(static_cast<const UINT8 *>(Blobs[I]), BlobLength))) return EFI_INVALID_PARAMETER;
    // The prefix stays out of the list: a 24-byte blob adds 20 bytes.
    Total += BlobLength - sizeof(UINT32);
  }
  if (Total > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;
  *Size = static_cast<UINTN>(Total);
  return EFI_SUCCESS;
}

EFI_STATUS HiiWritePackageList(const EFI_GUID *PackageListGuid, const VOID *const *Blobs, UINTN Count, UINT8 *Out,
                               UINTN OutSize) {
  if (PackageListGuid == nullptr || Out == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Needed = 0;
  RETURN_IF_ERROR(HiiPackageListSize(Blobs, Count, &Needed));
  if (OutSize < Needed) return EFI_BUFFER_TOO_SMALL;
  EFI_HII_PACKAGE_LIST_HEADER Header = {*PackageListGuid, static_cast<UINT32>(Needed)};
  CopyMem(Out, &Header, sizeof(Header));
  UINTN Offset = sizeof(Header);
  for (UINTN I = 0; I < Count; ++I) {
    // Can't underflow, as HiiPackageListSize has just refused blobs shorter than their prefix.
    UINTN Payload = HiiPackageBlobLength(Blobs[I]) - sizeof(UINT32);
    CopyMem(Out + Offset, static_cast<const UINT8 *>(Blobs[I]) + sizeof(UINT32), Payload);
    Offset += Payload;
  }
  EFI_HII_PACKAGE_HEADER End = {};
  End.Length = PACKAGE_HEADER_SIZE;
  End.Type = EFI_HII_PACKAGE_END;
  CopyMem(Out + Offset, &End, sizeof(End));
  return EFI_SUCCESS;
}
