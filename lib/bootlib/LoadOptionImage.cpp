// The variable image of a load option: EFI_LOAD_OPTION, description, file path list, optional
// data, and the maker's tag. Stored lengths are never trusted.
#include "bootlib/LoadOption.h"

#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

constexpr UINTN HEADER_SIZE = sizeof(EFI_LOAD_OPTION);
constexpr UINTN TAG_SIZE = sizeof(QV_OPTION_TAG);

// Builds the value from single bytes, low byte first, so a field may sit at an odd address: the
// bytes 34 12 give 0x1234. The 32-bit reader and both writers rest on the same byte order, and
// none of them needs an aligned pointer.
UINT16 ReadUint16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
UINT32 ReadUint32(const UINT8 *Bytes) { return (UINT32)ReadUint16(Bytes) | ((UINT32)ReadUint16(Bytes + 2) << 16); }
VOID WriteUint16(UINT8 *Bytes, UINT16 Value) {
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
}
VOID WriteUint32(UINT8 *Bytes, UINT32 Value) {
  WriteUint16(Bytes, (UINT16)Value);
  WriteUint16(Bytes + 2, (UINT16)(Value >> 16));
}

// Bytes of the description with its NUL; 0 when the NUL is missing or nothing follows it.
UINTN MeasureDescription(const UINT8 *Data, UINTN Size) {
  // Size - Offset cannot wrap: ParseLoadOption has already refused a Size not above HEADER_SIZE,
  // and Offset moves on by two only after two bytes were seen to remain.
  for (UINTN Offset = HEADER_SIZE; Size - Offset >= sizeof(CHAR16); Offset += sizeof(CHAR16)) {
    if (ReadUint16(Data + Offset) != 0) continue;
    UINTN DescriptionSize = Offset + sizeof(CHAR16) - HEADER_SIZE;
    // For the text "A" the NUL is the second character, so the result is 4. It becomes 0 if the
    // image ends right there, which leaves the caller at least one byte after the description.
    return HEADER_SIZE + DescriptionSize < Size ? DescriptionSize : 0;
  }
  return 0;
}

// The path up to its first End-Entire node must lie inside the file path list.
UINTN MeasureFilePath(const UINT8 *List, UINTN ListLength) {
  UINTN PathSize = 0;
  if (EFI_ERROR(ValidateDevicePath(List, ListLength, &PathSize))) return 0;
  return PathSize;
}

// The tag counts only when it lies wholly after the file path list, so it never eats into the path.
VOID SplitTrailer(const UINT8 *Trailer, UINTN TrailerSize, QV_LOAD_OPTION_VIEW *View) {
  View->Tagged = FALSE;
  View->Tag = {};
  // With a 20-byte trailer that ends in the signature, TagData is read at 12, the signature at 16,
  // and 12 bytes stay as optional data. Without the signature all 20 bytes are optional data.
  if (TrailerSize >= TAG_SIZE && ReadUint32(Trailer + TrailerSize - 4) == QV_OPTION_TAG_SIGNATURE) {
    View->Tagged = TRUE;
    View->Tag.TagData = ReadUint32(Trailer + TrailerSize - TAG_SIZE);
    View->Tag.TagSignature = QV_OPTION_TAG_SIGNATURE;
    TrailerSize -= TAG_SIZE;
  }
  // A trailer that held nothing but the tag gives null with size 0, the pairing that
  // InitializeLoadOption and GetLoadOptionImageSize also demand.
  View->OptionalData = TrailerSize != 0 ? Trailer : nullptr;
  View->OptionalDataSize = (UINT32)TrailerSize;
}

} // namespace

EFI_STATUS ParseLoadOption(const VOID *Data, UINTN Size, QV_LOAD_OPTION_VIEW *View) {
  if (Data == nullptr || View == nullptr || Size <= HEADER_SIZE) return EFI_INVALID_PARAMETER;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  UINTN DescriptionSize = MeasureDescription(Bytes, Size);
  if (DescriptionSize == 0) return EFI_INVALID_PARAMETER;
  UINTN ListOffset = HEADER_SIZE + DescriptionSize;
  UINTN ListLength = ReadUint16(Bytes + 4);
  // The subtraction is sound because MeasureDescription guarantees that ListOffset lies below
  // Size. Comparing this way round also avoids adding an unchecked length to an offset.
  if (ListLength == 0 || Size - ListOffset < ListLength) return EFI_INVALID_PARAMETER;
  UINTN PathSize = MeasureFilePath(Bytes + ListOffset, ListLength);
  if (PathSize == 0) return EFI_INVALID_PARAMETER;
  // The trailer starts after the whole list, not after the first path. If ListLength is 60 and the
  // first path takes 40, the other 20 bytes are skipped and do not turn up as optional data.
  UINTN TrailerSize = Size - ListOffset - ListLength;
  // OptionalDataSize has 32 bits, but a tag may still come off the trailer, so the limit here is
  // looser by TAG_SIZE. The check after SplitTrailer applies the strict limit when no tag was
  // found.
  if (TrailerSize > 0xFFFFFFFFull + TAG_SIZE) return EFI_INVALID_PARAMETER;

  // Filled locally because a check below can still fail; the caller's view is written only on
  // success.
  QV_LOAD_OPTION_VIEW Result{};
  Result.Attributes = ReadUint32(Bytes);
  Result.Description = Bytes + HEADER_SIZE;
  Result.DescriptionSize = DescriptionSize;
  Result.FilePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + ListOffset);
  Result.FilePathSize = PathSize;
  SplitTrailer(Bytes + ListOffset + ListLength, TrailerSize, &Result);
  if (!Result.Tagged && TrailerSize > 0xFFFFFFFFull) return EFI_INVALID_PARAMETER;
  *View = Result;
  return EFI_SUCCESS;
}

UINTN GetLoadOptionImageSize(const QV_LOAD_OPTION *Option) {
  if (Option == nullptr || Option->FilePath == nullptr) return 0;
  if (Option->OptionalData == nullptr && Option->OptionalDataSize != 0) return 0;
  UINTN PathSize = GetDevicePathSize(Option->FilePath);
  if (PathSize == 0 || PathSize > 0xFFFF) return 0;
  UINTN DescriptionSize = Option->Description != nullptr ? StrSize(Option->Description) : sizeof(CHAR16);
  // A description "Disk" (10 bytes), a 30-byte path and 4 bytes of data give 6 + 10 + 30 + 4 + 8 =
  // 58. SerializeLoadOption advances by the same amounts, so a change here needs the same change
  // there.
  return HEADER_SIZE + DescriptionSize + PathSize + Option->OptionalDataSize + TAG_SIZE;
}

EFI_STATUS SerializeLoadOption(const QV_LOAD_OPTION *Option, VOID *Buffer, UINTN BufferSize) {
  UINTN ImageSize = GetLoadOptionImageSize(Option);
  // A nonzero size also proves that Option and its path are not null and that the path length fits
  // the 16-bit field written below.
  if (ImageSize == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize < ImageSize) return EFI_BUFFER_TOO_SMALL;
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  UINTN PathSize = GetDevicePathSize(Option->FilePath);
  WriteUint32(Out, Option->Attributes);
  WriteUint16(Out + 4, (UINT16)PathSize);
  UINTN Offset = HEADER_SIZE;
  if (Option->Description != nullptr) {
    UINTN DescriptionSize = StrSize(Option->Description);
    CopyMem(Out + Offset, Option->Description, DescriptionSize);
    Offset += DescriptionSize;
  } else {
    WriteUint16(Out + Offset, 0);
    Offset += sizeof(CHAR16);
  }
  CopyMem(Out + Offset, Option->FilePath, PathSize);
  Offset += PathSize;
  CopyMem(Out + Offset, Option->OptionalData, Option->OptionalDataSize);
  Offset += Option->OptionalDataSize;
  WriteUint32(Out + Offset, Option->TagData);
  // Written whatever Option->TagSignature holds, so ParseLoadOption finds a tag in every image
  // produced here.
  WriteUint32(Out + Offset + 4, QV_OPTION_TAG_SIGNATURE);
  return EFI_SUCCESS;
}
