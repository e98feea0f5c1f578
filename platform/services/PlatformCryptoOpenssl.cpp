// The crypto backend of the host image: OpenSSL's SHA-256, RSA verification and generator. Hosted
// code, built apart from the freestanding stand-in and linked into its host module only.
#include "PlatformCryptoBackend.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "PlatformCrypto.h"

namespace {

// The public key of a big-endian modulus and exponent 65537, or null.
EVP_PKEY *PublicKey(const UINT8 *Modulus) {
  BIGNUM *N = BN_bin2bn(Modulus, static_cast<int>(PLATFORM_CRYPTO_RSA_KEY_SIZE), nullptr);
  BIGNUM *E = BN_new();
  OSSL_PARAM_BLD *Build = OSSL_PARAM_BLD_new();
  OSSL_PARAM *Params = nullptr;
  EVP_PKEY_CTX *Context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY *Key = nullptr;
  if (N != nullptr && E != nullptr && Build != nullptr && Context != nullptr && BN_set_word(E, 65537) == 1 &&
      OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_N, N) == 1 &&
      OSSL_PARAM_BLD_push_BN(Build, OSSL_PKEY_PARAM_RSA_E, E) == 1 &&
      (Params = OSSL_PARAM_BLD_to_param(Build)) != nullptr && EVP_PKEY_fromdata_init(Context) == 1) {
    if (EVP_PKEY_fromdata(Context, &Key, EVP_PKEY_PUBLIC_KEY, Params) != 1) Key = nullptr;
  }
  EVP_PKEY_CTX_free(Context);
  OSSL_PARAM_free(Params);
  OSSL_PARAM_BLD_free(Build);
  BN_free(E);
  BN_free(N);
  return Key;
}

} // namespace

VOID CryptoBackendSha256(const VOID *Data, UINTN Size, UINT8 (&Digest)[SHA256_DIGEST_SIZE]) {
  static const UINT8 kEmpty = 0;
  unsigned int Length = 0;
  (void)EVP_Digest(Data != nullptr ? Data : &kEmpty, Size, Digest, &Length, EVP_sha256(), nullptr);
}

BOOLEAN CryptoBackendCanVerify() { return TRUE; }

// A modulus OpenSSL refuses (zero, even, below the exponent) is no key; a signature that does not
// check out, whatever the reason, is a violation.
EFI_STATUS CryptoBackendVerify(const VOID *const *Data, const UINTN *DataSizes, UINTN Count, const UINT8 *Modulus,
                               const UINT8 *Signature, UINTN SignatureSize) {
  EVP_PKEY *Key = PublicKey(Modulus);
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  EVP_MD_CTX *Context = EVP_MD_CTX_new();
  EFI_STATUS Status = EFI_SECURITY_VIOLATION;
  if (Context != nullptr && EVP_DigestVerifyInit(Context, nullptr, EVP_sha256(), nullptr, Key) == 1) {
    bool Fed = true;
    for (UINTN Index = 0; Index < Count && Fed; ++Index)
      Fed = DataSizes[Index] == 0 || EVP_DigestVerifyUpdate(Context, Data[Index], DataSizes[Index]) == 1;
    if (Fed && EVP_DigestVerifyFinal(Context, Signature, SignatureSize) == 1) Status = EFI_SUCCESS;
  }
  EVP_MD_CTX_free(Context);
  EVP_PKEY_free(Key);
  return Status;
}

EFI_STATUS CryptoBackendRandom(VOID *Buffer, UINTN Size) {
  if (Size > 0x7fffffff) return EFI_DEVICE_ERROR;
  return RAND_bytes(static_cast<unsigned char *>(Buffer), static_cast<int>(Size)) == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
