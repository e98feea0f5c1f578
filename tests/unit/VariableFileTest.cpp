// The persistent variable store: write-through, atomic replacement, and refusal of damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/Crc32.h"
#include "runtime/VariableStore.h"

namespace qv::host {
namespace {

// Checks that a variable store attached to a file keeps memory and disk in step and turns damaged
// content away. The fixture gives each test a fresh directory. The write tests change variables
// through one store, then attach a second one to the same path to see what really reached the
// disk. The damage tests start from serialized bytes, alter them and expect Attach or Parse to
// fail with a particular reason. Damage meant for a check behind the checksum needs FixCrc first.
constexpr uint32_t kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A file that cannot be opened reads as an empty vector, so a missing file shows up as a failed
// comparison.
std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Opening truncates what an earlier case left. The temporary stream closes at the end of the
// statement, so the bytes are in the file before a store attaches to it.
void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

class VariableFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and Template
    // holds the real directory name afterwards.
    std::string Template = ::testing::TempDir() + "qv-vars-XXXXXX";
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Directory = Template;
    Path = Directory + "/variables.bin";
  }
  void TearDown() override { std::filesystem::remove_all(Directory); }

  std::string Directory, Path;
};

TEST_F(VariableFileTest, NonVolatileChangesAreWrittenThroughAndReadBack) {
  VariableStore Store;
  std::string Error;
  ASSERT_TRUE(Store.Attach(Path, Error)) << Error; // missing file: empty store
  EXPECT_TRUE(Store.All().empty());
  const uint8_t Data[] = {1, 2, 3};
  ASSERT_EQ(Store.SetVariable(u"Kept", &kVendor, kNvBsRt, 3, Data), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"Deleted", &kVendor, kNvBsRt, 3, Data), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"Volatile", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, Data), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"Deleted", &kVendor, 0, 0, nullptr), EFI_SUCCESS);

  // The second store knows nothing but the file. Of the three variables created, one was deleted
  // again and one lacks the non-volatile bit, which leaves a single record.
  VariableStore Reloaded;
  ASSERT_TRUE(Reloaded.Attach(Path, Error)) << Error;
  ASSERT_EQ(Reloaded.All().size(), 1u);
  EXPECT_EQ(Reloaded.All()[0].Name, u"Kept");
  EXPECT_EQ(Reloaded.All()[0].Guid, kVendor);
  EXPECT_EQ(Reloaded.All()[0].Attributes, kNvBsRt);
  EXPECT_EQ(Reloaded.All()[0].Data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(VariableFileTest, ACrashBeforeTheRenameLeavesTheOldFile) {
  VariableStore Store;
  std::string Error;
  ASSERT_TRUE(Store.Attach(Path, Error)) << Error;
  const uint8_t Old[] = {1}, New[] = {2};
  ASSERT_EQ(Store.SetVariable(u"Var", &kVendor, kNvBsRt, 1, Old), EFI_SUCCESS);
  const std::vector<uint8_t> Before = ReadBytes(Path);

  // Returning false from the hook abandons the write just before the new file would take the old
  // one's place. SetVariable must then report the error and also undo the change in memory.
  Store.BeforeRename = [] { return false; };
  EXPECT_EQ(Store.SetVariable(u"Var", &kVendor, kNvBsRt, 1, New), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Store.Writes().back().Refusal.empty());
  EXPECT_EQ(Store.Find(u"Var", kVendor)->Data, std::vector<uint8_t>{1}); // memory matches the medium

  EXPECT_EQ(ReadBytes(Path), Before);
  VariableStore AfterCrash;
  ASSERT_TRUE(AfterCrash.Attach(Path, Error)) << Error;
  ASSERT_EQ(AfterCrash.All().size(), 1u);
  EXPECT_EQ(AfterCrash.All()[0].Data, std::vector<uint8_t>{1});
}

// Field offsets in the file: header of 24 bytes, then the first record's attributes, GUID, name
// length and data size.
constexpr size_t kFirstDataSizeField = 24 + 4 + 16 + 4;

// The checksum covers what follows the 24-byte header and is stored at offsets 20 to 23, outside
// its own range. Bytes must hold at least the header, or the size subtraction wraps around.
void FixCrc(std::vector<uint8_t> &Bytes) {
  const uint32_t Crc = ComputeCrc32(Bytes.data() + 24, Bytes.size() - 24);
  std::memcpy(Bytes.data() + 20, &Crc, 4);
}

// Apply changes a copy of a valid file in place, and Reason is a fragment that the error message
// must contain.
struct Damage {
  const char *Case;
  void (*Apply)(std::vector<uint8_t> &Bytes);
  const char *Reason;
};

const Damage kDamage[] = {
    {"bad magic", [](std::vector<uint8_t> &B) { B[0] ^= 0xFF; }, "bad magic"},
    {"bad CRC", [](std::vector<uint8_t> &B) { B.back() ^= 0xFF; }, "CRC mismatch"},
    {"record length past the end",
     [](std::vector<uint8_t> &B) {
       // The data size is stored low byte first, so changing its second byte turns 3 into 0x1003,
       // or 4099 bytes, far more than the file has.
       B[kFirstDataSizeField + 1] = 0x10;
       // Without a matching checksum the file would be refused as a CRC mismatch and the length
       // check would not be reached.
       FixCrc(B);
     },
     "data runs past the end"},
    {"truncated content", [](std::vector<uint8_t> &B) { B.resize(B.size() - 3); }, "bytes follow the header"},
    {"truncated header", [](std::vector<uint8_t> &B) { B.resize(10); }, "truncated header"},
};

TEST_F(VariableFileTest, DamagedFilesAreRefusedAndLeftUntouched) {
  const std::vector<uint8_t> Good = VariableStore::Serialize({{u"Var", kVendor, kNvBsRt, {1, 2, 3}}});
  for (const Damage &D : kDamage) {
    SCOPED_TRACE(D.Case);
    std::vector<uint8_t> Bytes = Good;
    D.Apply(Bytes);
    WriteBytes(Path, Bytes);
    VariableStore Store;
    // A variable already in memory shows that a refused Attach leaves the store's contents alone
    // as well as the file.
    Store.Put({u"Before", kVendor, kNvBsRt, {9}});
    std::string Error;

    EXPECT_FALSE(Store.Attach(Path, Error));

    EXPECT_NE(Error.find("variable store " + Path + " is corrupt: "), std::string::npos) << Error;
    EXPECT_NE(Error.find(D.Reason), std::string::npos) << Error;
    EXPECT_EQ(ReadBytes(Path), Bytes);
    ASSERT_EQ(Store.All().size(), 1u);
    EXPECT_EQ(Store.All()[0].Name, u"Before");
  }
}

TEST(VariableFileFormatTest, ParseRefusesWhatSerializeNeverWrites) {
  std::string Error;
  // Serialize writes the entries as given, so this yields a file with a valid checksum that Parse
  // has to refuse for its repeated name and GUID.
  const std::vector<uint8_t> Duplicate =
      VariableStore::Serialize({{u"A", kVendor, kNvBsRt, {1}}, {u"A", kVendor, kNvBsRt, {2}}});
  EXPECT_FALSE(VariableStore::Parse(Duplicate.data(), Duplicate.size(), Error));
  EXPECT_NE(Error.find("repeats"), std::string::npos) << Error;

  std::vector<uint8_t> Volatile = VariableStore::Serialize({{u"A", kVendor, kNvBsRt, {1}}});
  // Offset 24 is the low byte of the first record's attributes, so 0x7 becomes 0x2. The byte is
  // changed by hand because Serialize would leave a volatile variable out.
  Volatile[24] = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  FixCrc(Volatile);
  EXPECT_FALSE(VariableStore::Parse(Volatile.data(), Volatile.size(), Error));
  EXPECT_NE(Error.find("not non-volatile"), std::string::npos) << Error;

  // Serialize skips volatile variables, so only non-volatile ones come back.
  const std::vector<uint8_t> Mixed =
      VariableStore::Serialize({{u"V", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1}}, {u"N", kVendor, kNvBsRt, {}}});
  const auto Parsed = VariableStore::Parse(Mixed.data(), Mixed.size(), Error);
  ASSERT_TRUE(Parsed) << Error;
  ASSERT_EQ(Parsed->size(), 1u);
  EXPECT_EQ((*Parsed)[0].Name, u"N");
}

} // namespace
} // namespace qv::host
