// HII services for drivers: registering package lists, reading and writing their strings, finding
// HII handles, the browser's uncommitted data, and replacing the opcodes between two labels of a form.
// Each function locates the protocols it needs through the cached boot services (gBS); results are
// pool allocations the caller frees.
#pragma once

#include "kit/IfrBuilder.h"
#include "uefi/HiiDatabase.h"
#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

// Registers a package list built from package blobs (see kit/HiiPackageList.h: a UINT32 length of
// the whole blob, itself included, then complete packages; what qvstrings and IfrCreateFormPackage
// emit). The variadic arguments are `const VOID *` blobs ending with a null pointer. DeviceHandle
// (may be null) is the driver handle that carries the device path and Config Access protocol.
// Returns the new HII handle, or null when an argument or blob is bad, the HII Database is absent,
// the pool is exhausted, or NewPackageList fails.
EFI_HII_HANDLE HiiAddPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);

// HiiAddPackages with the blobs in an array and a status.
//   EFI_SUCCESS            *HiiHandle written.
//   EFI_INVALID_PARAMETER  a null argument or a malformed blob.
//   EFI_NOT_FOUND          no HII Database protocol.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          NewPackageList's status.
[[nodiscard]] EFI_STATUS HiiAddPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle,
                                           const VOID *const *Blobs, UINTN Count, EFI_HII_HANDLE *HiiHandle);

// Exports HiiHandle's package list into pool and checks it (kit/HiiPackageList.h).
//   EFI_SUCCESS            *List owns *ListSize bytes.
//   EFI_INVALID_PARAMETER  a null argument, or the exported list is malformed.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          ExportPackageLists' status (EFI_NOT_FOUND for an unknown handle).
[[nodiscard]] EFI_STATUS HiiExportPackageList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE HiiHandle,
                                              PoolPtr<UINT8> *List, UINTN *ListSize);

// Removes a package list registered by HiiAddPackages.
//   EFI_SUCCESS            removed.
//   EFI_INVALID_PARAMETER  HiiHandle null.
//   EFI_NOT_FOUND          no HII Database protocol, or no such list.
[[nodiscard]] EFI_STATUS HiiRemovePackages(EFI_HII_HANDLE HiiHandle);

// The text of StringId in Language, or with Language null in the language of "PlatformLang"
// (gEfiGlobalVariableGuid), falling back to "en-US" when PlatformLang is unset or the string is
// missing in it. Returns a pool copy, or null when the string (or the HII String protocol) is absent
// or the pool is exhausted.
EFI_STRING HiiGetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// Sets the text of StringId (>= 1) in Language, or with Language null in every language of the list.
//   EFI_SUCCESS            set.
//   EFI_INVALID_PARAMETER  HiiHandle or String null, or StringId 0.
//   EFI_NOT_FOUND          no HII String protocol.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          GetLanguages' or SetString's status.
[[nodiscard]] EFI_STATUS HiiSetString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                      const CHAR8 *Language);

// The HII handles of the package lists whose GUID is PackageListGuid (null: every list), as a pool
// array ending with a null handle. Returns null when none match, or on any failure.
EFI_HII_HANDLE *HiiGetHiiHandles(const EFI_GUID *PackageListGuid);

// Reads BlockSize bytes of the browser's uncommitted copy of a buffer store, through Form Browser 2
// BrowserCallback and Config Routing ConfigToBlock. VariableGuid and VariableName null select the
// store of the question being called back. Call only from a Config Access Callback.
//   EFI_SUCCESS            Block written.
//   EFI_INVALID_PARAMETER  Block null or BlockSize 0.
//   EFI_NOT_FOUND          no Form Browser 2 or Config Routing protocol, or no such store.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          BrowserCallback's or ConfigToBlock's status.
[[nodiscard]] EFI_STATUS HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                                           UINT8 *Block);

// Writes Block (BlockSize bytes from offset 0 of the store) into the browser's uncommitted copy,
// through BlockToConfig and BrowserCallback. Statuses as HiiGetBrowserData, with BlockToConfig's.
[[nodiscard]] EFI_STATUS HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                                           const UINT8 *Block);

// Replaces, in form FormId of form set FormSetGuid (null: the first that has FormId) of HiiHandle's
// form packages, the opcodes between a start label and an end label, and updates the list. Start
// begins with the start label (IfrAppendLabel) followed by the new opcodes; End (may be null) holds
// just the end label: null replaces everything up to the END of the scope holding the start label.
//   EFI_SUCCESS            updated.
//   EFI_INVALID_PARAMETER  HiiHandle or Start null, Start not starting with a label or unbalanced,
//                          End not a label, or a form package is malformed.
//   EFI_NOT_FOUND          no HII Database protocol, or no such form set, form or labels.
//   EFI_BAD_BUFFER_SIZE    the updated package would exceed the 24-bit package length.
//   EFI_OUT_OF_RESOURCES   the pool is exhausted.
//   anything else          ExportPackageLists' or UpdatePackageList's status.
[[nodiscard]] EFI_STATUS HiiUpdateForm(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                       const IfrOpCodeBuffer *Start, const IfrOpCodeBuffer *End);
