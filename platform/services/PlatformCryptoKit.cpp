// The crypto backend of the firmware image: the kit's SHA-256 and no signature check. Fresh bytes
// are SHA-256 of the monotonic count and the time, enough for a stand-in's UUIDs and salts but not
// for real keys.
#include "PlatformCryptoBackend.h"

#include "kit/Globals.h"
#include "kit/Memory.h"

VOID CryptoBackendSha256(const VOID *Data, UINTN Size, UINT8 (&Digest)[SHA256_DIGEST_SIZE]) {
  Sha256(Data, Size, Digest);
}

BOOLEAN CryptoBackendCanVerify() { return FALSE; }

EFI_STATUS CryptoBackendVerify(const VOID *const *, const UINTN *, UINTN, const UINT8 *, const UINT8 *, UINTN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS CryptoBackendRandom(VOID *Buffer, UINTN Size) {
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  while (Size != 0) {
    struct {
      UINT64 Count;
      EFI_TIME Time;
    } Input = {};
    if (gBS == nullptr || EFI_ERROR(gBS->GetNextMonotonicCount(&Input.Count))) return EFI_DEVICE_ERROR;
    if (gRT != nullptr) (void)gRT->GetTime(&Input.Time, nullptr);
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256(&Input, sizeof(Input), Digest);
    UINTN Take = Size < sizeof(Digest) ? Size : sizeof(Digest);
    CopyMem(Out, Digest, Take);
    Out += Take;
    Size -= Take;
  }
  return EFI_SUCCESS;
}
