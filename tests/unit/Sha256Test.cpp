// The kit's SHA-256, HMAC-SHA256 and PBKDF2 against OpenSSL's command-line tools, on inputs that
// cross the padding boundaries (55, 56 and 64 bytes), split updates and a buffer of several MiB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "kit/Sha256.h"

namespace qv::host::test {
namespace {

// Runs the kit's hash, MAC and key derivation on seeded random inputs and compares the results, as
// lower-case hex, with what the openssl tool prints. Input reaches the tool in a temporary file or
// as hex on the command line, and LastWord reduces its output to the bare digest. Split updates,
// refused arguments, constant-time comparison and seeded bytes are checked without the tool.
std::string Hex(const uint8_t *Bytes, size_t Size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string Text;
  for (size_t Index = 0; Index < Size; ++Index) {
    Text += kDigits[Bytes[Index] >> 4];
    Text += kDigits[Bytes[Index] & 15];
  }
  return Text;
}
std::string Hex(const std::vector<uint8_t> &Bytes) { return Hex(Bytes.data(), Bytes.size()); }

// The process id keeps test processes that run at the same time apart. Within one process the same
// Name gives the same path, so the tool must have read a file before that Name is written again.
std::string TempFile(const std::string &Name, const std::vector<uint8_t> &Bytes) {
  std::string Path = testing::TempDir() + "sha256_" + std::to_string(getpid()) + "_" + Name;
  WriteFile(Path, Bytes);
  return Path;
}

// The last whitespace-separated word of the tool's output, lower case ("SHA2-256(stdin)= ab..").
std::string LastWord(const std::string &Output) {
  size_t End = Output.find_last_not_of(" \r\n");
  if (End == std::string::npos) return "";
  size_t Start = Output.find_last_of(" \t\n", End);
  // With a single word there is no separator and Start is npos; End - Start then wraps to End + 1,
  // the full length. For "AB\n", End is 1 and the length is 2.
  std::string Word = Output.substr(Start == std::string::npos ? 0 : Start + 1, End - Start);
  for (char &C : Word)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Word;
}

// With -r the tool prints the digest before the file name, so cut keeps the first field; LastWord
// alone would return the name.
std::string OpensslDigest(const std::string &Path) {
  return LastWord(Shell("openssl dgst -sha256 -r '" + Path + "' | cut -d' ' -f1"));
}

// Padding adds a marker byte and an 8-byte length: 55 + 9 fills one 64-byte block, 56 needs a
// second, and 119 and 120 do the same at two blocks.
const size_t kSizes[] = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4 * 1024 * 1024 + 7};

TEST(KitSha256, AgreesWithOpensslDgstAcrossPaddingBoundaries) {
  for (size_t Size : kSizes) {
    std::vector<uint8_t> Data = RandomBytes(Size, static_cast<uint32_t>(Size) + 1);
    UINT8 Digest[SHA256_DIGEST_SIZE];
    Sha256(Data.data(), Data.size(), Digest);
    EXPECT_EQ(Hex(Digest, sizeof(Digest)), OpensslDigest(TempFile("dgst.bin", Data))) << Size << " bytes";
  }
}

// Updates of odd sizes land the block buffer at every offset; the result must not depend on them.
TEST(KitSha256, SplitUpdatesGiveTheOneShotDigest) {
  // 1531 is 23 blocks and 59 bytes, and 59 + 9 is over 64, so the padding spills into one more
  // block.
  std::vector<uint8_t> Data = RandomBytes(1531, 7);
  UINT8 Whole[SHA256_DIGEST_SIZE];
  Sha256(Data.data(), Data.size(), Whole);
  // Steps of 64 leave no partial block between updates, 63 and 65 shift the offset by one each
  // time, and 200 spans whole blocks in one call.
  for (size_t Step : {1u, 7u, 63u, 64u, 65u, 200u}) {
    SHA256_CONTEXT Context;
    Sha256Init(&Context);
    for (size_t At = 0; At < Data.size(); At += Step)
      Sha256Update(&Context, Data.data() + At, std::min(Step, Data.size() - At));
    UINT8 Split[SHA256_DIGEST_SIZE];
    Sha256Final(&Context, Split);
    EXPECT_EQ(Hex(Split, sizeof(Split)), Hex(Whole, sizeof(Whole))) << "steps of " << Step;
  }
}

// Keys below, at and above the block size (a longer key is hashed first).
TEST(KitHmacSha256, AgreesWithOpensslMac) {
  const struct {
    size_t KeySize, DataSize;
  } kCases[] = {{0, 0}, {1, 55}, {20, 56}, {32, 64}, {64, 65}, {65, 1000}, {131, 3}};
  for (const auto &Case : kCases) {
    std::vector<uint8_t> Key = RandomBytes(Case.KeySize, 100 + static_cast<uint32_t>(Case.KeySize));
    std::vector<uint8_t> Data = RandomBytes(Case.DataSize, 200 + static_cast<uint32_t>(Case.DataSize));
    UINT8 Mac[SHA256_DIGEST_SIZE];
    HmacSha256(Key.data(), Key.size(), Data.data(), Data.size(), Mac);
    // OpenSSL refuses an empty hexkey; an empty key is the all-zero block, which is what HMAC pads to.
    std::string KeyHex = Key.empty() ? std::string("00") : Hex(Key);
    std::string Expected = LastWord(
        Shell("openssl mac -digest SHA256 -macopt hexkey:" + KeyHex + " -in '" + TempFile("mac.bin", Data) + "' HMAC"));
    EXPECT_EQ(Hex(Mac, sizeof(Mac)), Expected) << "key " << Case.KeySize << ", data " << Case.DataSize;
  }
}

// Output lengths of part of a block, one block and more than one (the block counter), and
// iteration counts of 1 and many.
TEST(KitPbkdf2HmacSha256, AgreesWithOpensslKdf) {
  // 70 output bytes take three blocks, 32 + 32 + 6, so the last is cut short; the 70-byte password
  // is longer than the HMAC block.
  const struct {
    size_t PasswordSize, SaltSize;
    UINT32 Iterations;
    size_t OutSize;
  } kCases[] = {{16, 16, 1, 32}, {2, 8, 2, 16}, {40, 16, 1000, 32}, {70, 0, 3, 64}, {10, 33, 17, 70}};
  for (const auto &Case : kCases) {
    std::vector<uint8_t> Password = RandomBytes(Case.PasswordSize, 300 + static_cast<uint32_t>(Case.PasswordSize));
    std::vector<uint8_t> Salt = RandomBytes(Case.SaltSize, 400 + static_cast<uint32_t>(Case.SaltSize));
    std::vector<uint8_t> Out(Case.OutSize);
    ASSERT_EQ(Pbkdf2HmacSha256(Password.data(), Password.size(), Salt.data(), Salt.size(), Case.Iterations, Out.data(),
                               Out.size()),
              EFI_SUCCESS);
    std::string SaltOption = Salt.empty() ? std::string("salt:") : "hexsalt:" + Hex(Salt);
    std::string Expected =
        LastWord(Shell("openssl kdf -keylen " + std::to_string(Case.OutSize) +
                       " -kdfopt digest:SHA256 -kdfopt hexpass:" + Hex(Password) + " -kdfopt " + SaltOption +
                       " -kdfopt iter:" + std::to_string(Case.Iterations) + " PBKDF2 | tr -d ':'"));
    EXPECT_EQ(Hex(Out), Expected) << Case.PasswordSize << "/" << Case.SaltSize << "/" << Case.Iterations << "/"
                                  << Case.OutSize;
  }
}

TEST(KitPbkdf2HmacSha256, RefusesWhatItCannotDerive) {
  UINT8 Out[32];
  EXPECT_EQ(Pbkdf2HmacSha256("pw", 2, "salt", 4, 0, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256("pw", 2, "salt", 4, 1, nullptr, sizeof(Out)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256("pw", 2, "salt", 4, 1, Out, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 2, "salt", 4, 1, Out, sizeof(Out)), EFI_INVALID_PARAMETER);
  // A null pointer is accepted when its length is zero, and an empty password and salt still
  // derive a key.
  EXPECT_EQ(Pbkdf2HmacSha256(nullptr, 0, nullptr, 0, 1, Out, sizeof(Out)), EFI_SUCCESS);
}

TEST(KitConstantTimeEqual, ComparesEveryByte) {
  UINT8 A[32] = {};
  UINT8 B[32] = {};
  EXPECT_TRUE(ConstantTimeEqual(A, B, sizeof(A)));
  for (size_t At : {0u, 17u, 31u}) {
    // One bit of one byte differs, at the first, a middle and the last position, so a comparison
    // that stops early or drops the top bit is caught.
    B[At] = 0x80;
    EXPECT_FALSE(ConstantTimeEqual(A, B, sizeof(A))) << At;
    B[At] = 0;
  }
  EXPECT_TRUE(ConstantTimeEqual(nullptr, nullptr, 0));
}

TEST(KitSha256SeededBytes, DependsOnSeedAndLabelOnly) {
  // 40 bytes is more than one 32-byte digest, so the output has to continue past the first.
  std::vector<uint8_t> A(40), B(40), C(40), D(40);
  Sha256SeededBytes(5, 1, A.data(), A.size());
  Sha256SeededBytes(5, 1, B.data(), B.size());
  Sha256SeededBytes(6, 1, C.data(), C.size());
  Sha256SeededBytes(5, 2, D.data(), D.size());
  EXPECT_EQ(A, B);
  EXPECT_NE(A, C);
  EXPECT_NE(A, D);
}

} // namespace
} // namespace qv::host::test
