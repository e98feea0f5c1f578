// What the PCD shim keeps for the result application: OVMF's own two PCD interfaces, which the shim
// replaced on their handle, the values of OVMF's own tokens as they were before any driver under
// test ran, and how many calls the shim answered itself or passed on.
#pragma once

#include "uefi/Pcd.h"
#include "uefi/Uefi.h"

constexpr UINTN QV_PCD_SHIM_SNAPSHOT_MAX = 256;

// One of OVMF's plain tokens: its size and a hash (FNV-1a, 64 bits) of its value's bytes.
struct QV_PCD_SHIM_SNAPSHOT {
  UINT64 TokenNumber;
  UINT64 Size;
  UINT64 Hash;
};
static_assert(sizeof(QV_PCD_SHIM_SNAPSHOT) == 24);

// A data-only protocol on a handle of its own.
struct QV_PCD_SHIM_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x3b1f6c2e, 0x8d47, 0x4a95, {0xb3, 0x0e, 0x6f, 0x21, 0xc9, 0x7a, 0x54, 0xd8}};
  EFI_PCD_PROTOCOL *OriginalPi;
  PCD_PROTOCOL *OriginalEdk2;
  EFI_PCD_PROTOCOL *ShimPi; // what the handle carries now
  PCD_PROTOCOL *ShimEdk2;
  UINT32 TokenCount;     // the configuration's tokens the shim answers
  UINT32 SnapshotCount;  // OVMF's tokens in Snapshot, the first of its walk
  UINT64 AnsweredCalls;  // calls for the configuration's tokens
  UINT64 ForwardedCalls; // calls passed on to OVMF's interfaces
  QV_PCD_SHIM_SNAPSHOT Snapshot[QV_PCD_SHIM_SNAPSHOT_MAX];
};
static_assert(offsetof(QV_PCD_SHIM_PROTOCOL, TokenCount) == 32);
static_assert(offsetof(QV_PCD_SHIM_PROTOCOL, AnsweredCalls) == 40);
static_assert(offsetof(QV_PCD_SHIM_PROTOCOL, Snapshot) == 56);

// FNV-1a over Size bytes, continuing from Hash (start with QV_PCD_HASH_START).
constexpr UINT64 QV_PCD_HASH_START = 0xcbf29ce484222325ull;
inline UINT64 PcdHash(UINT64 Hash, const VOID *Bytes, UINTN Size) {
  const UINT8 *Byte = static_cast<const UINT8 *>(Bytes);
  for (UINTN Index = 0; Index < Size; ++Index)
    Hash = (Hash ^ Byte[Index]) * 0x100000001b3ull;
  return Hash;
}

// OVMF's value of its plain token Number read through Pcd (its original interface): the typed Get
// for the sizes 1, 2, 4 and 8, the pointer's bytes otherwise, hashed.
inline QV_PCD_SHIM_SNAPSHOT ReadOriginalPcd(PCD_PROTOCOL *Pcd, UINTN Number) {
  QV_PCD_SHIM_SNAPSHOT Entry = {Number, Pcd->GetSize(Number), QV_PCD_HASH_START};
  UINT64 Value = 0;
  switch (Entry.Size) {
  case 1:
    Value = Pcd->Get8(Number);
    break;
  case 2:
    Value = Pcd->Get16(Number);
    break;
  case 4:
    Value = Pcd->Get32(Number);
    break;
  case 8:
    Value = Pcd->Get64(Number);
    break;
  default: {
    const VOID *Bytes = Pcd->GetPtr(Number);
    if (Bytes != nullptr) Entry.Hash = PcdHash(Entry.Hash, Bytes, Entry.Size);
    return Entry;
  }
  }
  Entry.Hash = PcdHash(Entry.Hash, &Value, Entry.Size);
  return Entry;
}
