// The PCD shim on OVMF: both PCD interfaces are the shim's, the configuration's tokens read and set
// through it as configured, calls for any other token still reach OVMF, and none of OVMF's own
// values changed from what they were before the drivers under test ran.
#include "Checks.h"
#include "EspFile.h"
#include "Markers.h"
#include "PcdShim.h"
#include "RunFiles.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "services/ServicesConfig.h"
#include "services/ServicesConfigFile.h"

namespace {

// A failed lookup counts as zero handles; the handle buffer is released when the function returns.
UINTN HandlesWith(const EFI_GUID *Protocol) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  return EFI_ERROR(LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Handles, &Count)) ? 0 : Count;
}

// Widens the value to 64 bits so that one comparison serves every width. A type outside the four
// integer ones is read as a boolean, so pointer tokens have to be handled before this is called.
UINT64 ReadPlain(PCD_PROTOCOL *Pcd, UINT8 Type, UINTN Number) {
  switch (Type) {
  case EFI_PCD_TYPE_8:
    return Pcd->Get8(Number);
  case EFI_PCD_TYPE_16:
    return Pcd->Get16(Number);
  case EFI_PCD_TYPE_32:
    return Pcd->Get32(Number);
  case EFI_PCD_TYPE_64:
    return Pcd->Get64(Number);
  default:
    return Pcd->GetBool(Number);
  }
}

// The PI counterpart of ReadPlain: the same choice by type, but a token is named by its token
// space GUID together with its number.
UINT64 ReadEx(EFI_PCD_PROTOCOL *Pcd, UINT8 Type, const EFI_GUID *Space, UINTN Number) {
  switch (Type) {
  case EFI_PCD_TYPE_8:
    return Pcd->Get8(Space, Number);
  case EFI_PCD_TYPE_16:
    return Pcd->Get16(Space, Number);
  case EFI_PCD_TYPE_32:
    return Pcd->Get32(Space, Number);
  case EFI_PCD_TYPE_64:
    return Pcd->Get64(Space, Number);
  default:
    return Pcd->GetBool(Space, Number);
  }
}

// The casts drop high bits without notice, so Value must already fit the type; CheckToken masks it
// first.
EFI_STATUS WritePlain(PCD_PROTOCOL *Pcd, UINT8 Type, UINTN Number, UINT64 Value) {
  switch (Type) {
  case EFI_PCD_TYPE_8:
    return Pcd->Set8(Number, static_cast<UINT8>(Value));
  case EFI_PCD_TYPE_16:
    return Pcd->Set16(Number, static_cast<UINT16>(Value));
  case EFI_PCD_TYPE_32:
    return Pcd->Set32(Number, static_cast<UINT32>(Value));
  case EFI_PCD_TYPE_64:
    return Pcd->Set64(Number, Value);
  default:
    return Pcd->SetBool(Number, static_cast<BOOLEAN>(Value));
  }
}

// Read through both interfaces, then set through the EDK2-style one and read back through the PI
// one: the shim's own store answers both.
VOID CheckToken(const QV_PCD_SHIM_PROTOCOL &Shim, const QV_SERVICES_PCD_SETTING &Token) {
  EFI_PCD_PROTOCOL *Pi = Shim.ShimPi;
  PCD_PROTOCOL *Edk2 = Shim.ShimEdk2;
  UINTN Number = static_cast<UINTN>(Token.TokenNumber);
  if (Token.Type == EFI_PCD_TYPE_PTR) {
    const UINT8 *Plain = static_cast<const UINT8 *>(Edk2->GetPtr(Number));
    const UINT8 *Ex = static_cast<const UINT8 *>(Pi->GetPtr(&Token.TokenSpace, Number));
    // Both interfaces must return the same address, not just equal bytes, which shows that one
    // store is behind them. The null test comes first because CompareMem would otherwise read
    // through a null pointer.
    BOOLEAN Same = Plain != nullptr && Plain == Ex && Edk2->GetSize(Number) == Token.Size &&
                   Pi->GetSize(&Token.TokenSpace, Number) == Token.Size &&
                   CompareMem(Plain, Token.Bytes, Token.Size) == 0;
    Check(Same, u"pcd 0x%lX (pointer, %u bytes) reads as configured through both interfaces", Token.TokenNumber,
          Token.Size);
    UINT8 Byte = 0x5A;
    // One byte over the limit must be refused and the size set back to the limit: with MaxSize 16,
    // Size goes in as 17 and must return as 16 with EFI_INVALID_PARAMETER. Only one byte stands
    // behind the pointer, so the refusal has to come before any copying.
    UINTN Size = Token.MaxSize + 1;
    EFI_STATUS TooLong = Edk2->SetPtr(Number, &Size, &Byte);
    // The write that must succeed has one byte, or none for a token whose maximum is zero. It goes
    // in through the PI interface, and its size and byte are read back through the other one.
    UINTN One = Token.MaxSize != 0 ? 1 : 0;
    EFI_STATUS Status = Pi->SetPtr(&Token.TokenSpace, Number, &One, &Byte);
    Check(TooLong == EFI_INVALID_PARAMETER && Size == Token.MaxSize && Status == EFI_SUCCESS &&
              Edk2->GetSize(Number) == One && (One == 0 || *static_cast<UINT8 *>(Edk2->GetPtr(Number)) == Byte),
          u"pcd 0x%lX (pointer) sets through the shim up to its %u bytes", Token.TokenNumber, Token.MaxSize);
    return;
  }
  UINT64 Plain = ReadPlain(Edk2, Token.Type, Number);
  UINT64 Ex = ReadEx(Pi, Token.Type, &Token.TokenSpace, Number);
  Check(Plain == Token.Value && Ex == Token.Value && Edk2->GetSize(Number) == Pi->GetSize(&Token.TokenSpace, Number),
        u"pcd 0x%lX reads 0x%lX and 0x%lX through the two interfaces, configured 0x%lX", Token.TokenNumber, Plain, Ex,
        Token.Value);
  // Picks a value that differs from the configured one yet fits the type. The constant's lowest
  // bit is set, so even a value cut down to one bit flips; for an 8-bit token, 0x10 becomes 0x10 ^
  // 0x5B = 0x4B. The new value is left in place afterwards.
  UINT64 Changed = (Token.Value ^ 0x5A5A5A5A5A5A5A5Bull) & PcdTypeMax(Token.Type);
  EFI_STATUS Status = WritePlain(Edk2, Token.Type, Number, Changed);
  UINT64 Back = ReadEx(Pi, Token.Type, &Token.TokenSpace, Number);
  Check(Status == EFI_SUCCESS && Back == Changed, u"pcd 0x%lX set to 0x%lX through the shim reads 0x%lX (%r)",
        Token.TokenNumber, Changed, Back, Status);
}

// OVMF's own tokens, read again through its original interface, against the shim's snapshot.
VOID CheckOvmfValues(const QV_PCD_SHIM_PROTOCOL &Shim) {
  // Reads go to the original interface, past the shim. Size and hash are both compared, so a
  // change of content at the same length is found too.
  UINTN Changed = 0;
  for (UINTN Index = 0; Index < Shim.SnapshotCount; ++Index) {
    const QV_PCD_SHIM_SNAPSHOT &Before = Shim.Snapshot[Index];
    QV_PCD_SHIM_SNAPSHOT Now = ReadOriginalPcd(Shim.OriginalEdk2, static_cast<UINTN>(Before.TokenNumber));
    if (Now.Size == Before.Size && Now.Hash == Before.Hash) continue;
    Marker(u"pcd-changed 0x%lX size %lu -> %lu", Before.TokenNumber, Before.Size, Now.Size);
    ++Changed;
  }
  // An empty snapshot fails, since it would otherwise pass with nothing compared.
  Check(Shim.SnapshotCount != 0 && Changed == 0, u"OVMF's own %u PCDs unchanged after the run (%lu changed)",
        Shim.SnapshotCount, Changed);
  // A call for a token the configuration does not have reaches OVMF: the walk and a value agree.
  UINTN Original = 0, Through = 0;
  // Starting from token 0, the original interface and the shim must both name the same next token.
  BOOLEAN Walks = !EFI_ERROR(Shim.OriginalEdk2->GetNextToken(nullptr, &Original)) &&
                  !EFI_ERROR(Shim.ShimEdk2->GetNextToken(nullptr, &Through)) && Original == Through;
  // Taken just before the loop, so the later comparison shows that at least one of the loop's
  // calls was forwarded.
  UINT64 Forwarded = Shim.ForwardedCalls;
  BOOLEAN Sizes = TRUE;
  for (UINTN Index = 0; Index < Shim.SnapshotCount; ++Index) {
    UINTN Number = static_cast<UINTN>(Shim.Snapshot[Index].TokenNumber);
    UINT64 Answered = Shim.AnsweredCalls;
    UINTN Size = Shim.ShimEdk2->GetSize(Number);
    // An unchanged AnsweredCalls means the shim did not answer this call itself, and only then
    // must the size equal OVMF's. A token the shim answers has the configuration's size, which may
    // differ from the snapshot.
    if (Shim.AnsweredCalls == Answered && Size != Shim.Snapshot[Index].Size) Sizes = FALSE;
  }
  Check(Walks && Sizes && Shim.ForwardedCalls > Forwarded,
        u"calls for OVMF's tokens pass through the shim to OVMF (%lu answered, %lu forwarded in all)",
        Shim.AnsweredCalls, Shim.ForwardedCalls);
}

} // namespace

VOID CheckPcdShim(EFI_HANDLE ImageHandle) {
  QV_PCD_SHIM_PROTOCOL *Shim = nullptr;
  if (EFI_ERROR(LocateProtocol(&Shim))) {
    Check(FALSE, u"the PCD shim is loaded");
    return;
  }
  EFI_PCD_PROTOCOL *Pi = nullptr;
  PCD_PROTOCOL *Edk2 = nullptr;
  // Each located interface must be the shim's own pointer, and a count of one rules out a second
  // handle still carrying another instance.
  BOOLEAN Replaced = !EFI_ERROR(LocateProtocol(&Pi)) && !EFI_ERROR(LocateProtocol(&Edk2)) && Pi == Shim->ShimPi &&
                     Edk2 == Shim->ShimEdk2 && HandlesWith(&EFI_PCD_PROTOCOL::Guid) == 1 &&
                     HandlesWith(&PCD_PROTOCOL::Guid) == 1;
  Check(Replaced, u"both PCD interfaces are the shim's, on one handle each");
  CHAR16 Path[128];
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  PoolPtr<QV_SERVICES_SETTINGS> Settings(
      static_cast<QV_SERVICES_SETTINGS *>(AllocateZeroPool(sizeof(QV_SERVICES_SETTINGS))));
  EFI_STATUS Status = RunFilePath(QV_RUN_DRIVERS_DIR, QV_SERVICES_CONFIG_FILE_NAME, Path, ARRAY_SIZE(Path));
  // Each step runs only if the one before succeeded, so Status keeps the first failure, except
  // that a failed settings allocation replaces it.
  if (!EFI_ERROR(Status)) Status = ReadImageVolumeFile(ImageHandle, Path, QV_SERVICES_MAX_TOTAL_SIZE, &Bytes, &Size);
  if (!Settings) Status = EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(Status)) Status = ParseServicesConfig(Bytes.Get(), Size, Settings.Get());
  // A missing configuration file is no failure; Count is then 0 and the shim must report zero
  // tokens as well.
  if (Status != EFI_NOT_FOUND)
    Check(!EFI_ERROR(Status), u"configuration %s read for the PCD checks (%r)", Path, Status);
  // Settings is read only on success, which also means its allocation succeeded.
  UINTN Count = EFI_ERROR(Status) ? 0 : Settings->PcdTokenCount;
  Check(Shim->TokenCount == Count, u"the shim answers %u tokens, the configuration has %lu", Shim->TokenCount, Count);
  for (UINTN Index = 0; Index < Count; ++Index)
    CheckToken(*Shim, Settings->PcdTokens[Index]);
  // Runs after CheckToken has set values, so a set that wrongly reached one of OVMF's snapshot
  // tokens shows up here as a change.
  CheckOvmfValues(*Shim);
}
