// Pure helpers for HII package lists and the package blobs drivers hand to HiiAddPackages: every
// length is checked against the span it lives in before anything is read behind it.
//
// A package blob is what the build emits (qvstrings, IfrCreateFormPackage) and what EDK2-built
// packages look like: a UINT32 holding the length of the whole blob, itself included, followed by
// one or more complete packages that fill the rest exactly. No END package inside a blob.
//
// "Malformed" below means a length that runs past its span, a package shorter than its header, or
// packages that do not fill their span exactly; malformed input returns EFI_INVALID_PARAMETER.
#pragma once

#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

// Reads the header of the package at Offset in Packages[0..Size).
//   EFI_SUCCESS            *Type and *Length (header included, >= 4, within the span) written.
//   EFI_NOT_FOUND          Offset == Size: no package left.
//   EFI_INVALID_PARAMETER  a null argument, or the package is malformed.
[[nodiscard]] EFI_STATUS HiiReadPackage(const UINT8 *Packages, UINTN Size, UINTN Offset, UINT8 *Type, UINTN *Length);

// Checks a package blob whose self-declared length is Size.
//   EFI_SUCCESS            well formed.
//   EFI_INVALID_PARAMETER  null, Size below 4 or different from the blob's UINT32, malformed, or it
//                          holds an END package.
[[nodiscard]] EFI_STATUS HiiCheckPackageBlob(const UINT8 *Blob, UINTN Size);

// Length a blob declares for itself (its first UINT32), read without alignment assumptions.
UINT32 HiiPackageBlobLength(const VOID *Blob);

// Checks a package list of Size bytes: header, PackageLength == Size, packages up to an END package
// (length 4) that ends the list exactly.
//   EFI_SUCCESS            well formed.
//   EFI_INVALID_PARAMETER  null, or malformed.
[[nodiscard]] EFI_STATUS HiiCheckPackageList(const UINT8 *List, UINTN Size);

// Bytes of the package list that holds Count blobs: header, their packages, END.
//   EFI_SUCCESS            *Size written.
//   EFI_INVALID_PARAMETER  a null argument, a malformed blob, or a total beyond UINT32.
[[nodiscard]] EFI_STATUS HiiPackageListSize(const VOID *const *Blobs, UINTN Count, UINTN *Size);

// Writes that package list into Out (OutSize bytes, as HiiPackageListSize computed).
//   EFI_SUCCESS            written.
//   EFI_INVALID_PARAMETER  as HiiPackageListSize.
//   EFI_BUFFER_TOO_SMALL   OutSize is below the size needed; nothing written.
[[nodiscard]] EFI_STATUS HiiWritePackageList(const EFI_GUID *PackageListGuid, const VOID *const *Blobs, UINTN Count,
                                             UINT8 *Out, UINTN OutSize);
