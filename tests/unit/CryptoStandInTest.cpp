// The platform crypto stand-in in both images: Hash against `openssl dgst -sha256`, Verify against
// signatures `openssl dgst -sha256 -sign` makes with an `openssl genrsa 2048` key made in the build
// tree (the host module; the firmware image has no Verify), the NULL-slot switches, module
// registration and fresh bytes.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "PlatformCrypto.h"
#include "SecurityStandInFixture.h"
#include "qvsim/ValueText.h"

namespace qv::host::test {
namespace {

using qvsim::ServicesTable;

std::string Trim(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r' || Text.back() == ' '))
    Text.pop_back();
  return Text;
}

// One RSA-2048 key for the whole run, made by openssl in the build tree, with its modulus as the
// 256 big-endian bytes the protocol takes.
struct SigningKey {
  std::string Path;
  std::vector<uint8_t> Modulus;
};

const SigningKey &Key() {
  static SigningKey Made = [] {
    SigningKey K;
    std::filesystem::create_directories(QV_BUILD_DIR "/crypto-test");
    K.Path = QV_BUILD_DIR "/crypto-test/signing-key.pem";
    // Made under a name of its own and renamed, so that a test process beside this one never reads
    // half a key.
    if (!std::filesystem::exists(K.Path)) {
      std::string Made = K.Path + "." + std::to_string(getpid());
      Shell("openssl genrsa -out '" + Made + "' 2048");
      std::error_code Ignored;
      std::filesystem::rename(Made, K.Path, Ignored);
    }
    std::string Text = Trim(Shell("openssl rsa -in '" + K.Path + "' -noout -modulus"));
    K.Modulus = qvsim::ParseHex(Text.substr(Text.find('=') + 1)).value_or(std::vector<uint8_t>{});
    return K;
  }();
  return Made;
}

// Each test process gets files of its own: the two images' cases run side by side.
std::string TempPath(const std::string &Name) {
  return testing::TempDir() + "crypto_" + std::to_string(getpid()) + "_" + Name;
}

std::vector<uint8_t> OpensslSign(const std::vector<uint8_t> &Data) {
  std::string In = TempPath("sign_input.bin");
  std::string Out = TempPath("sign_output.bin");
  WriteFile(In, Data);
  Shell("openssl dgst -sha256 -sign '" + Key().Path + "' -out '" + Out + "' '" + In + "'");
  return ReadFile(Out);
}

std::vector<uint8_t> OpensslDigest(const std::vector<uint8_t> &Data) {
  std::string In = TempPath("digest_input.bin");
  WriteFile(In, Data);
  std::string Text = Trim(Shell("openssl dgst -sha256 -r '" + In + "' | cut -d' ' -f1"));
  return qvsim::ParseHex(Text).value_or(std::vector<uint8_t>{});
}

class CryptoStandInTest : public StandInFixture {
protected:
  void Start(qvsim::PlatformCryptoService Crypto = {QvStageEntry, 0}, std::optional<uint64_t> Seed = std::nullopt) {
    ServicesTable S;
    S.PlatformCrypto = Crypto;
    ASSERT_EQ(Boot(S, Seed), EFI_SUCCESS);
    Crypto_ = Find<PLATFORM_CRYPTO_PROTOCOL>();
    ASSERT_NE(Crypto_, nullptr);
  }

  EFI_STATUS Verify(const std::vector<std::vector<uint8_t>> &Parts, const std::vector<uint8_t> &Modulus,
                    const std::vector<uint8_t> &Signature, UINT32 Algorithm = PLATFORM_CRYPTO_SHA256) {
    std::vector<const VOID *> Data;
    std::vector<UINTN> Sizes;
    for (const std::vector<uint8_t> &Part : Parts) {
      Data.push_back(Part.data());
      Sizes.push_back(Part.size());
    }
    return Crypto_->Verify(Data.data(), Sizes.data(), Data.size(), Modulus.data(), Modulus.size(), Signature.data(),
                           Signature.size(), Algorithm);
  }

  PLATFORM_CRYPTO_PROTOCOL *Crypto_ = nullptr;
};

TEST_P(CryptoStandInTest, HashAgreesWithOpensslDgst) {
  Start();
  ASSERT_NE(Crypto_->Hash, nullptr);
  for (size_t Size : {0u, 55u, 56u, 64u, 100000u}) {
    std::vector<uint8_t> Data = RandomBytes(Size, static_cast<uint32_t>(Size));
    UINT8 Digest[40] = {};
    UINTN DigestSize = sizeof(Digest);
    ASSERT_EQ(Crypto_->Hash(PLATFORM_CRYPTO_SHA256, Data.data(), Data.size(), Digest, &DigestSize), EFI_SUCCESS);
    EXPECT_EQ(DigestSize, 32u);
    EXPECT_EQ(std::vector<uint8_t>(Digest, Digest + 32), OpensslDigest(Data)) << Size << " bytes";
  }
  EXPECT_NE(LastDetail("Crypto").find("Hash algorithm 2, 100000 bytes -> 0x0"), std::string::npos)
      << LastDetail("Crypto");
}

TEST_P(CryptoStandInTest, HashRefusesWhatItCannotAnswer) {
  Start();
  UINT8 Digest[32];
  UINTN DigestSize = 31;
  EXPECT_EQ(Crypto_->Hash(PLATFORM_CRYPTO_SHA256, "abc", 3, Digest, &DigestSize), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DigestSize, 32u);
  EXPECT_EQ(Crypto_->Hash(1, "abc", 3, Digest, &DigestSize), EFI_UNSUPPORTED);
  EXPECT_EQ(Crypto_->Hash(PLATFORM_CRYPTO_SHA256, nullptr, 3, Digest, &DigestSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Crypto_->Hash(PLATFORM_CRYPTO_SHA256, "abc", 3, nullptr, &DigestSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Crypto_->Hash(PLATFORM_CRYPTO_SHA256, "abc", 3, Digest, nullptr), EFI_INVALID_PARAMETER);
}

// A good signature, a tampered signature and message, the message in two buffers, a wrong key, a
// wrong key size and algorithm. The firmware image has no Verify at all.
TEST_P(CryptoStandInTest, VerifyAgreesWithOpensslSignatures) {
  Start();
  if (IsFirmwareImage()) {
    EXPECT_EQ(Crypto_->Verify, nullptr);
    return;
  }
  ASSERT_NE(Crypto_->Verify, nullptr);
  ASSERT_EQ(Key().Modulus.size(), 256u) << "openssl made no key";
  std::vector<uint8_t> Message = RandomBytes(5000, 11);
  std::vector<uint8_t> Signature = OpensslSign(Message);
  ASSERT_EQ(Signature.size(), 256u);
  EXPECT_EQ(Verify({Message}, Key().Modulus, Signature), EFI_SUCCESS);
  std::vector<uint8_t> Head(Message.begin(), Message.begin() + 1234);
  std::vector<uint8_t> Tail(Message.begin() + 1234, Message.end());
  EXPECT_EQ(Verify({Head, {}, Tail}, Key().Modulus, Signature), EFI_SUCCESS) << "one message in three buffers";

  std::vector<uint8_t> BadSignature = Signature;
  BadSignature[100] ^= 0x01;
  EXPECT_EQ(Verify({Message}, Key().Modulus, BadSignature), EFI_SECURITY_VIOLATION);
  std::vector<uint8_t> BadMessage = Message;
  BadMessage[4999] ^= 0x80;
  EXPECT_EQ(Verify({BadMessage}, Key().Modulus, Signature), EFI_SECURITY_VIOLATION);
  std::vector<uint8_t> OtherKey = Key().Modulus;
  OtherKey[128] ^= 0x10;
  EXPECT_EQ(Verify({Message}, OtherKey, Signature), EFI_SECURITY_VIOLATION);
  std::vector<uint8_t> ShortKey(Key().Modulus.begin(), Key().Modulus.begin() + 128);
  EXPECT_EQ(Verify({Message}, ShortKey, Signature), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> ShortSignature(Signature.begin(), Signature.begin() + 255);
  EXPECT_EQ(Verify({Message}, Key().Modulus, ShortSignature), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify({Message}, Key().Modulus, Signature, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Verify({Message}, std::vector<uint8_t>(256, 0), Signature), EFI_INVALID_PARAMETER) << "no key";
  EXPECT_EQ(Crypto_->Verify(nullptr, nullptr, 1, Key().Modulus.data(), 256, Signature.data(), 256, 2),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(LastDetail("Crypto"), "Verify 1 buffers, key 256, signature 256, algorithm 2 -> 0x8000000000000002");
}

TEST_P(CryptoStandInTest, NullSlotsAreNull) {
  Start({QvStageEntry, QV_CRYPTO_SLOT_HASH | QV_CRYPTO_SLOT_FILL});
  EXPECT_EQ(Crypto_->Hash, nullptr);
  EXPECT_EQ(Crypto_->FillRandom, nullptr);
  EXPECT_NE(Crypto_->RegisterModule, nullptr);
  EXPECT_EQ(Crypto_->Verify == nullptr, IsFirmwareImage());
}

TEST_P(CryptoStandInTest, RegistrationIsRecordedWithTheModuleName) {
  Start();
  EXPECT_EQ(Crypto_->RegisterModule(PLATFORM_CRYPTO_REGISTER_MODULE, "FprResetPrompt", 14), EFI_SUCCESS);
  EXPECT_EQ(LastDetail("Crypto"), "RegisterModule 7 FprResetPrompt -> 0x0");
  EXPECT_EQ(Crypto_->RegisterModule(7, "FprResetPromptAndMore", 14), EFI_SUCCESS) << "the length bounds the name";
  EXPECT_EQ(LastDetail("Crypto"), "RegisterModule 7 FprResetPrompt -> 0x0");
  EXPECT_EQ(Crypto_->RegisterModule(7, nullptr, 4), EFI_INVALID_PARAMETER);
}

// Sixteen fresh bytes per call: different from call to call, and from a seed the same in every run.
TEST_P(CryptoStandInTest, FillGivesFreshBytesReproducibleUnderASeed) {
  auto TwoFills = [&](std::optional<uint64_t> Seed) {
    Start({QvStageEntry, 0}, Seed);
    std::vector<uint8_t> First(16, 0), Second(16, 0);
    EXPECT_EQ(Crypto_->FillRandom(First.data(), First.size()), EFI_SUCCESS);
    EXPECT_EQ(Crypto_->FillRandom(Second.data(), Second.size()), EFI_SUCCESS);
    EXPECT_NE(First, Second);
    EXPECT_NE(First, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(Crypto_->FillRandom(nullptr, 16), EFI_INVALID_PARAMETER);
    First.insert(First.end(), Second.begin(), Second.end());
    return First;
  };
  std::vector<uint8_t> Seeded = TwoFills(42);
  TearDown();
  SetUp();
  EXPECT_EQ(TwoFills(42), Seeded);
  TearDown();
  SetUp();
  EXPECT_NE(TwoFills(std::nullopt), Seeded);
}

QV_INSTANTIATE_STAND_IN_IMAGES(CryptoStandInTest);

} // namespace
} // namespace qv::host::test
