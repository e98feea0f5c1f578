// The policy devices' names as HII strings of the stand-in's own package list: a string package
// built at run time, because the names come from the configuration. String 1 names the language;
// the names follow from 2 on, in the order given.
#include "StandIns.h"
#include "kit/HiiLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

constexpr EFI_GUID gQvPlatformServicesStringsGuid = {
    0x483bfd26, 0x5c7e, 0x494a, {0xbd, 0xe3, 0x6b, 0x70, 0x61, 0x45, 0x0e, 0x07}};

constexpr CHAR8 mLanguage[] = "en-US";
constexpr CHAR16 mLanguageName[] = u"English";
constexpr UINTN mHeaderSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + sizeof(mLanguage);

// Appends bytes at *At; the caller sized the buffer for everything it appends.
VOID Put(UINT8 *Buffer, UINTN *At, const VOID *Bytes, UINTN Size) {
  CopyMem(Buffer + *At, Bytes, Size);
  *At += Size;
}

VOID PutString(UINT8 *Buffer, UINTN *At, const CHAR16 *Text) {
  UINT8 Block = EFI_HII_SIBT_STRING_UCS2;
  Put(Buffer, At, &Block, 1);
  Put(Buffer, At, Text, StrSize(Text));
}

UINTN BlobSize(const CHAR16 *const *Names, UINTN Count) {
  UINTN Size = sizeof(UINT32) + mHeaderSize + 1 + sizeof(mLanguageName) + 1;
  for (UINTN Index = 0; Index < Count; ++Index)
    Size += 1 + StrSize(Names[Index]);
  return Size;
}

// The blob HiiAddPackages takes: its own length, then one string package.
VOID WriteBlob(const CHAR16 *const *Names, UINTN Count, UINT8 *Blob, UINTN Size) {
  UINTN At = 0;
  UINT32 BlobLength = static_cast<UINT32>(Size);
  Put(Blob, &At, &BlobLength, sizeof(BlobLength));
  EFI_HII_STRING_PACKAGE_HDR Header;
  ZeroMem(&Header, sizeof(Header));
  Header.Header.Length = static_cast<UINT32>(Size - sizeof(UINT32));
  Header.Header.Type = EFI_HII_PACKAGE_STRINGS;
  Header.HdrSize = mHeaderSize;
  Header.StringInfoOffset = mHeaderSize;
  Header.LanguageName = 1;
  Put(Blob, &At, &Header, offsetof(EFI_HII_STRING_PACKAGE_HDR, Language));
  Put(Blob, &At, mLanguage, sizeof(mLanguage));
  PutString(Blob, &At, mLanguageName);
  for (UINTN Index = 0; Index < Count; ++Index)
    PutString(Blob, &At, Names[Index]);
  UINT8 End = EFI_HII_SIBT_END;
  Put(Blob, &At, &End, 1);
}

} // namespace

EFI_STATUS RegisterPolicyNames(const CHAR16 *const *Names, UINTN Count, EFI_HII_HANDLE *Handle) {
  if (Names == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = BlobSize(Names, Count);
  PoolPtr<UINT8> Blob(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Blob) return EFI_OUT_OF_RESOURCES;
  WriteBlob(Names, Count, Blob.Get(), Size);
  const VOID *Blobs[] = {Blob.Get()};
  return HiiAddPackageList(&gQvPlatformServicesStringsGuid, nullptr, Blobs, 1, Handle);
}
