// Package lists, strings and handles; the browser data and form updates are in HiiForm.cpp.
#include "kit/HiiLib.h"

#include <stdarg.h>

#include "kit/HiiPackageList.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "kit/Variable.h"
#include "uefi/HiiDatabase.h"
#include "uefi/HiiString.h"

namespace {

// More blobs than any driver registers; keeps HiiAddPackages free of a second pass over va_list.
constexpr UINTN MAX_PACKAGE_BLOBS = 16;
// The language HiiGetString falls back to when the caller names none.
constexpr CHAR8 DEFAULT_LANGUAGE[] = "en-US";

// Size query, allocation, read: the protocol may report a larger size once more if the string
// changed in between, so one retry.
EFI_STRING GetStringIn(EFI_HII_STRING_PROTOCOL *Hii, EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  // The zero size turns this into a query: a string that exists answers EFI_BUFFER_TOO_SMALL and
  // leaves its size in Size.
  EFI_STATUS Status = Hii->GetString(Hii, Language, Handle, Id, &Probe, &Size, nullptr);
  for (UINTN Attempt = 0; Attempt < 2 && Status == EFI_BUFFER_TOO_SMALL; ++Attempt) {
    PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocateZeroPool(Size)));
    if (!Text) return nullptr;
    // If the text has outgrown the buffer, this call updates Size and the next round allocates
    // afresh; the old buffer is freed as Text goes out of scope. Any other failure ends the loop
    // and gives null.
    Status = Hii->GetString(Hii, Language, Handle, Id, Text.Get(), &Size, nullptr);
    if (Status == EFI_SUCCESS) return Text.Release();
  }
  return nullptr;
}

// PlatformLang as a terminated pool string; the variable itself need not be terminated.
PoolPtr<CHAR8> ReadPlatformLang() {
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  // An unset, unreadable or empty variable gives an empty owner, which HiiGetString takes as a
  // reason to go straight to the default language.
  if (EFI_ERROR(GetEfiGlobalVariable2(u"PlatformLang", Value.Receive(), &Size)) || Size == 0) return {};
  PoolPtr<CHAR8> Language(static_cast<CHAR8 *>(AllocateZeroPool(Size + 1)));
  if (Language) CopyMem(Language.Get(), Value.Get(), Size);
  return Language;
}

// GetLanguages into a pool string ("en-US;fr-FR").
EFI_STATUS ReadLanguages(EFI_HII_STRING_PROTOCOL *Hii, EFI_HII_HANDLE Handle, PoolPtr<CHAR8> *Languages) {
  UINTN Size = 0;
  CHAR8 Probe = 0;
  EFI_STATUS Status = Hii->GetLanguages(Hii, Handle, &Probe, &Size);
  // Success with no room at all would mean there are no languages to read, so it is reported as
  // EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<CHAR8> Buffer(static_cast<CHAR8 *>(AllocateZeroPool(Size + 1)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Hii->GetLanguages(Hii, Handle, Buffer.Get(), &Size));
  *Languages = static_cast<PoolPtr<CHAR8> &&>(Buffer);
  return EFI_SUCCESS;
}

// Exports the whole list just to compare its GUID, the first field of the list header. A list that
// can't be exported or is malformed counts as no match, so one bad list doesn't fail
// HiiGetHiiHandles.
BOOLEAN ListHasGuid(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, const EFI_GUID &Guid) {
  PoolPtr<UINT8> List;
  UINTN Size = 0;
  if (EFI_ERROR(HiiExportPackageList(Database, Handle, &List, &Size))) return FALSE;
  EFI_GUID ListGuid;
  CopyMem(&ListGuid, List.Get(), sizeof(ListGuid));
  return ListGuid == Guid;
}

} // namespace

// ---- Package lists

EFI_STATUS HiiExportPackageList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE HiiHandle, PoolPtr<UINT8> *List,
                                UINTN *ListSize) {
  if (Database == nullptr || HiiHandle == nullptr || List == nullptr || ListSize == nullptr)
    return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  EFI_STATUS Status = Database->ExportPackageLists(Database, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Database->ExportPackageLists(Database, HiiHandle, &Size,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.Get())));
  // Callers such as BuildUpdatedFormList subtract header sizes and walk packages relying on this
  // check; without it a short list would make those sizes wrap.
  if (EFI_ERROR(HiiCheckPackageList(Buffer.Get(), Size))) return EFI_INVALID_PARAMETER;
  *List = static_cast<PoolPtr<UINT8> &&>(Buffer);
  *ListSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS HiiAddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, const VOID *const *Blobs,
                             UINTN Count, EFI_HII_HANDLE *HiiHandle) {
  if (PackageListGuid == nullptr || HiiHandle == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  // Checks each blob as well as adding up the lengths, so bad input is refused before the protocol
  // lookup and the allocation.
  RETURN_IF_ERROR(HiiPackageListSize(Blobs, Count, &Size));
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database))) return EFI_NOT_FOUND;
  PoolPtr<UINT8> List(static_cast<UINT8 *>(AllocatePool(Size)));
  if (!List) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(HiiWritePackageList(PackageListGuid, Blobs, Count, List.Get(), Size));
  EFI_HII_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.Get()),
                                           DeviceHandle, &Handle));
  *HiiHandle = Handle;
  return EFI_SUCCESS;
}

// Gathers the arguments up to the null pointer into an array for HiiAddPackageList. The closing
// null is required, as nothing else ends the list. With no blobs at all, a list of just a header
// and an END package is registered.
EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  const VOID *Blobs[MAX_PACKAGE_BLOBS];
  UINTN Count = 0;
  va_list Marker;
  va_start(Marker, DeviceHandle);
  for (const VOID *Blob = va_arg(Marker, const VOID *); Blob != nullptr; Blob = va_arg(Marker, const VOID *)) {
    // Reached only with a 17th blob in hand; exactly 16 followed by the null pass. Too many blobs
    // fail the whole call instead of being dropped silently.
    if (Count == MAX_PACKAGE_BLOBS) {
      va_end(Marker);
      return nullptr;
    }
    Blobs[Count++] = Blob;
  }
  va_end(Marker);
  EFI_HII_HANDLE Handle = nullptr;
  if (EFI_ERROR(HiiAddPackageList(PackageListGuid, DeviceHandle, Blobs, Count, &Handle))) return nullptr;
  return Handle;
}

EFI_STATUS HiiRemovePackages(EFI_HII_HANDLE HiiHandle) {
  if (HiiHandle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database))) return EFI_NOT_FOUND;
  return Database->RemovePackageList(Database, HiiHandle);
}

EFI_HII_HANDLE *HiiGetHiiHandles(const EFI_GUID *PackageListGuid) {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database))) return nullptr;
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  // No room is offered, so anything but EFI_BUFFER_TOO_SMALL means there are no handles or the
  // query failed.
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  // One spare slot for the terminating null handle.
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocateZeroPool(Size + sizeof(EFI_HII_HANDLE))));
  if (!Handles) return nullptr;
  if (EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.Get())))
    return nullptr;
  // Uses the size from the second call, which tells how many bytes were really written.
  UINTN Count = Size / sizeof(EFI_HII_HANDLE);
  UINTN Kept = 0;
  // Matches are packed to the front of the same array. Kept never exceeds I, so no handle is
  // overwritten before it has been read.
  for (UINTN I = 0; I < Count; ++I) {
    if (PackageListGuid == nullptr || ListHasGuid(Database, Handles.Get()[I], *PackageListGuid))
      Handles.Get()[Kept++] = Handles.Get()[I];
  }
  // No match gives null, not an empty array; the buffer is freed by its owner.
  if (Kept == 0) return nullptr;
  // Needed after filtering: if the last two of three handles match, they move to slots 0 and 1
  // while slot 2 still holds the old third handle.
  Handles.Get()[Kept] = nullptr;
  return Handles.Release();
}

// ---- Strings

EFI_STRING HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  if (HiiHandle == nullptr || StringId == 0) return nullptr;
  EFI_HII_STRING_PROTOCOL *Hii = nullptr;
  if (EFI_ERROR(LocateProtocol(&Hii))) return nullptr;
  // A language named by the caller is final: there is no fallback to another one.
  if (Language != nullptr) return GetStringIn(Hii, HiiHandle, StringId, Language);
  PoolPtr<CHAR8> Platform = ReadPlatformLang();
  if (Platform) {
    EFI_STRING Text = GetStringIn(Hii, HiiHandle, StringId, Platform.Get());
    // When PlatformLang is already the default, a second lookup would only repeat the first, so
    // its null is returned as it is.
    if (Text != nullptr || AsciiStrCmp(Platform.Get(), DEFAULT_LANGUAGE) == 0) return Text;
  }
  return GetStringIn(Hii, HiiHandle, StringId, DEFAULT_LANGUAGE);
}

EFI_STATUS HiiSetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String, const CHAR8 *Language) {
  if (HiiHandle == nullptr || String == nullptr || StringId == 0) return EFI_INVALID_PARAMETER;
  EFI_HII_STRING_PROTOCOL *Hii = nullptr;
  if (EFI_ERROR(LocateProtocol(&Hii))) return EFI_NOT_FOUND;
  if (Language != nullptr) return Hii->SetString(Hii, HiiHandle, StringId, Language, String, nullptr);
  PoolPtr<CHAR8> Languages;
  RETURN_IF_ERROR(ReadLanguages(Hii, HiiHandle, &Languages));
  // Split "en-US;fr-FR" in place.
  for (CHAR8 *Next = Languages.Get(); *Next != '\0';) {
    CHAR8 *End = Next;
    while (*End != '\0' && *End != ';')
      ++End;
    // Has to be noted before the separator is overwritten, since afterwards both cases look the
    // same.
    BOOLEAN Last = *End == '\0';
    *End = '\0';
    // Empty entries, as in "en-US;;fr-FR", are skipped. A failure returns at once, and the
    // languages already handled keep the new text.
    if (End != Next) RETURN_IF_ERROR(Hii->SetString(Hii, HiiHandle, StringId, Next, String, nullptr));
    if (Last) break;
    Next = End + 1;
  }
  return EFI_SUCCESS;
}
