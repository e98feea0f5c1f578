// The UEFI variable rules of VariableStore: attributes, deletion, append, limits, enumeration, the
// per-boot record and runtime visibility.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/VariableStore.h"

namespace qv::host {
namespace {

// Checks VariableStore against the UEFI rules for variable services, purely in memory. A table
// drives most SetVariable rules: each row seeds at most one variable, makes one call, then
// compares the status, the variable left behind and the write record. The other tests cover size
// limits, reading, enumeration, refusals by the platform, and the change of state at boot and at
// runtime. Put seeds variables without adding to the write record, so Writes lists just the
// SetVariable calls.
constexpr uint32_t NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                   RT = EFI_VARIABLE_RUNTIME_ACCESS, HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD,
                   APPEND = EFI_VARIABLE_APPEND_WRITE;
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// A variable is identified by name and GUID together, so the same name under this GUID is a
// different variable.
constexpr EFI_GUID kOther = {0xaaaaaaaa, 0xbbbb, 0xcccc, {0xdd, 0xdd, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}};
// The table expects hardware error records to be accepted under this GUID and refused under
// kVendor.
constexpr EFI_GUID kHwErr = {0x414e6bdd, 0xe47b, 0x47cc, {0xb2, 0x44, 0xbb, 0x61, 0x02, 0x0c, 0xf5, 0x16}};
// Differs from the 9s a call writes, so the outcomes can be told apart: {1, 2} is untouched, {9,
// 9} replaced and {1, 2, 9, 9} appended.
const std::vector<uint8_t> kOld = {1, 2};

// Says how a row departs from a normal call. HwErrGuid swaps in another valid GUID, while the Null
// and Empty values spoil one argument.
enum class Call { Normal, NullName, EmptyName, NullGuid, NullData, HwErrGuid };

struct AttributeCase {
  const char *Case;
  uint32_t Existing; // attributes of a variable (data kOld) present before the call; 0: none
  uint32_t Attributes;
  uint64_t DataSize; // bytes of 9s
  EFI_STATUS Expected;
  uint32_t StoredAttributes; // the variable afterwards; 0: absent
  std::vector<uint8_t> StoredData;
  Call How = Call::Normal;
  // The exact text expected in the write record. When null, the test still checks that a refusal
  // text is present just when the call fails.
  const char *Refusal = nullptr;
};

// The append bit steers the call and is not stored. Size 0 deletes, except together with append,
// where it changes nothing and succeeds even if the variable is missing. Attributes 0 delete
// whatever the stored attributes are, while other calls on an existing variable must repeat them.
// In the row with a refusal text, NV|BS|RT is 1 + 2 + 4 = 0x7 and the stored BS|RT is 0x6.
const AttributeCase kAttributeCases[] = {
    {"volatile create", 0, BS, 2, EFI_SUCCESS, BS, {9, 9}},
    {"non-volatile create", 0, NV | BS | RT, 2, EFI_SUCCESS, NV | BS | RT, {9, 9}},
    {"RT without BS", 0, RT, 2, EFI_INVALID_PARAMETER, 0, {}},
    {"NV without BS", 0, NV, 2, EFI_INVALID_PARAMETER, 0, {}},
    {"NV|RT without BS", 0, NV | RT, 2, EFI_INVALID_PARAMETER, 0, {}},
    {"unknown attribute bit", 0, 0x100 | BS, 2, EFI_INVALID_PARAMETER, 0, {}},
    {"hardware error record", 0, HR | NV | BS | RT, 2, EFI_SUCCESS, HR | NV | BS | RT, {9, 9}, Call::HwErrGuid},
    {"hardware error record without RT", 0, HR | NV | BS, 2, EFI_INVALID_PARAMETER, 0, {}, Call::HwErrGuid},
    {"hardware error record, other GUID", 0, HR | NV | BS | RT, 2, EFI_INVALID_PARAMETER, 0, {}},
    {"count-based authenticated", 0, EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | NV | BS, 2, EFI_UNSUPPORTED, 0, {}},
    {"enhanced authenticated", 0, EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS | NV | BS, 2, EFI_UNSUPPORTED, 0, {}},
    {"time-based authenticated unsupported",
     0,
     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | NV | BS,
     2,
     EFI_INVALID_PARAMETER,
     0,
     {}},
    {"identical-attribute rewrite", NV | BS | RT, NV | BS | RT, 2, EFI_SUCCESS, NV | BS | RT, {9, 9}},
    {"rewrite with other attributes", BS | RT, NV | BS | RT, 2, EFI_INVALID_PARAMETER, BS | RT, kOld, Call::Normal,
     "attributes 0x7 differ from the stored 0x6"},
    {"delete by size 0", NV | BS | RT, NV | BS | RT, 0, EFI_SUCCESS, 0, {}},
    {"delete by attributes 0 ignores the size", NV | BS | RT, 0, 2, EFI_SUCCESS, 0, {}},
    {"delete by attributes 0 ignores stored attributes", BS, 0, 0, EFI_SUCCESS, 0, {}},
    {"delete with other attributes", NV | BS | RT, NV | BS, 0, EFI_INVALID_PARAMETER, NV | BS | RT, kOld},
    {"delete a missing variable", 0, NV | BS, 0, EFI_NOT_FOUND, 0, {}},
    {"delete a missing variable by attributes 0", 0, 0, 0, EFI_NOT_FOUND, 0, {}},
    {"append", NV | BS, APPEND | NV | BS, 2, EFI_SUCCESS, NV | BS, {1, 2, 9, 9}},
    {"append creates", 0, APPEND | NV | BS, 2, EFI_SUCCESS, NV | BS, {9, 9}},
    {"append of 0 bytes is a no-op", NV | BS, APPEND | NV | BS, 0, EFI_SUCCESS, NV | BS, kOld},
    {"append of 0 bytes creates nothing", 0, APPEND | BS, 0, EFI_SUCCESS, 0, {}},
    {"append with other attributes", BS, APPEND | NV | BS, 2, EFI_INVALID_PARAMETER, BS, kOld},
    {"larger than the maximum", 0, NV | BS, 64 * 1024, EFI_OUT_OF_RESOURCES, 0, {}},
    {"null name", 0, BS, 2, EFI_INVALID_PARAMETER, 0, {}, Call::NullName},
    {"empty name", 0, BS, 2, EFI_INVALID_PARAMETER, 0, {}, Call::EmptyName},
    {"null GUID", 0, BS, 2, EFI_INVALID_PARAMETER, 0, {}, Call::NullGuid},
    {"null data with a size", 0, BS, 2, EFI_INVALID_PARAMETER, 0, {}, Call::NullData},
};

TEST(VariableStoreTest, SetVariableFollowsTheAttributeRules) {
  for (const AttributeCase &C : kAttributeCases) {
    SCOPED_TRACE(C.Case);
    const EFI_GUID &Guid = C.How == Call::HwErrGuid ? kHwErr : kVendor;
    // A fresh store per row keeps the rows independent and the write record down to one entry.
    VariableStore Store;
    if (C.Existing != 0) Store.Put({u"Var", Guid, C.Existing, kOld});
    const std::vector<uint8_t> Data(C.DataSize, 9);
    const CHAR16 *Name = C.How == Call::NullName ? nullptr : C.How == Call::EmptyName ? u"" : u"Var";

    const EFI_STATUS Status = Store.SetVariable(Name, C.How == Call::NullGuid ? nullptr : &Guid, C.Attributes,
                                                C.DataSize, C.How == Call::NullData ? nullptr : Data.data());

    EXPECT_EQ(Status, C.Expected);
    // Looks up the real name and GUID even when the call was given a null or empty one, so a stray
    // variable would be noticed.
    const Variable *After = Store.Find(u"Var", Guid);
    EXPECT_EQ(After != nullptr, C.StoredAttributes != 0);
    if (After != nullptr) {
      EXPECT_EQ(After->Attributes, C.StoredAttributes);
      EXPECT_EQ(After->Data, C.StoredData);
    }
    // Calls refused for bad arguments are recorded too. The assertion also guards the access to
    // the first record.
    ASSERT_EQ(Store.Writes().size(), 1u);
    const VariableWrite &Record = Store.Writes()[0];
    EXPECT_EQ(Record.Status, C.Expected);
    // Deleted means that something was removed: deleting a missing variable leaves it false.
    EXPECT_EQ(Record.Deleted, C.Existing != 0 && After == nullptr);
    EXPECT_EQ(Record.Refusal.empty(), !EFI_ERROR(C.Expected));
    if (C.Refusal != nullptr) EXPECT_EQ(Record.Refusal, C.Refusal);
  }
}

TEST(VariableStoreTest, TimeBasedAuthenticatedWritesAreAcceptedWhenThePlatformSupportsThem) {
  VariableStore Store;
  // With this flag off, the table expects the same attributes to fail with EFI_INVALID_PARAMETER.
  Store.AuthenticatedWritesSupported = true;
  const uint8_t Data[] = {1};
  EXPECT_EQ(Store.SetVariable(u"Var", &kVendor, EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | NV | BS, 1, Data),
            EFI_SUCCESS);
}

TEST(VariableStoreTest, StorageLimitsAndQueryVariableInfo) {
  VariableStore Store;
  Store.StorageSize = 100;
  const std::vector<uint8_t> Data(50, 1); // u"A" is 4 bytes: each variable takes 54
  ASSERT_EQ(Store.SetVariable(u"A", &kVendor, NV | BS, Data.size(), Data.data()), EFI_SUCCESS);
  // A second non-volatile variable would bring the total to 54 + 54 = 108, above the limit of 100.
  EXPECT_EQ(Store.SetVariable(u"B", &kVendor, NV | BS, Data.size(), Data.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Store.SetVariable(u"B", &kVendor, BS, Data.size(), Data.data()), EFI_SUCCESS); // volatile space is apart
  // The old copy's 54 bytes must be given back before the new ones are counted, or rewriting a
  // variable in a nearly full store would fail.
  EXPECT_EQ(Store.SetVariable(u"A", &kVendor, NV | BS, Data.size(), Data.data()), EFI_SUCCESS); // replaces itself

  uint64_t Max = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(Store.QueryVariableInfo(NV | BS, &Max, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Max, 100u);
  // 100 - 54 = 46: the volatile B takes nothing from the non-volatile space.
  EXPECT_EQ(Remaining, 46u);
  // The largest size is the fixed limit per variable and is not lowered to the 46 bytes that
  // remain.
  EXPECT_EQ(Largest, Store.MaxVariableSize);
  // The attributes have to form a valid combination here too, so non-volatile without boot service
  // access is refused.
  EXPECT_EQ(Store.QueryVariableInfo(NV, &Max, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(0, &Max, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.QueryVariableInfo(NV | BS, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, GetVariableSizesAndErrors) {
  VariableStore Store;
  Store.Put({u"Var", kVendor, NV | BS | RT, {1, 2, 3}});
  uint32_t Attributes = 0;
  // Size is both input and output: the buffer's capacity going in, the size of the data coming
  // out. One byte is too small for the three stored.
  uint64_t Size = 1;
  uint8_t Buffer[8] = {};

  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  // The attributes are filled in even though the buffer was too small.
  EXPECT_EQ(Attributes, NV | BS | RT);
  // Size 0 with a null buffer is the usual way to ask for the size needed.
  Size = 0;
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  // Size is now 3 from the call before, so the null buffer claims to have room and counts as a bad
  // argument, no longer as a size query.
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);

  Size = sizeof Buffer;
  ASSERT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 3), (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(Store.GetVariable(u"Var", &kOther, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Store.GetVariable(u"", &kVendor, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetVariable(u"Var", nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetVariable(u"Var", &kVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
}

// Enumerates the way a firmware caller would, feeding each returned name and GUID back in as the
// cursor until EFI_NOT_FOUND. The order of the result is the store's own.
std::vector<std::pair<std::u16string, EFI_GUID>> Walk(const VariableStore &Store) {
  std::vector<std::pair<std::u16string, EFI_GUID>> Seen;
  // An empty name starts the enumeration.
  CHAR16 Name[64] = {};
  EFI_GUID Guid{};
  for (;;) {
    // Each call overwrites Size with the length of the name it returned, so the full capacity must
    // be set again before the next one.
    uint64_t Size = sizeof Name;
    const EFI_STATUS Status = Store.GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) return Seen;
    EXPECT_EQ(Status, EFI_SUCCESS);
    // Leaves the loop on an unexpected status, which could otherwise repeat forever. An ASSERT
    // macro cannot be used in a function that returns a value.
    if (Status != EFI_SUCCESS) return Seen;
    // The size is in bytes and includes the terminator: "Boot0000" gives (8 + 1) * 2 = 18.
    EXPECT_EQ(Size, (std::u16string(Name).size() + 1) * 2);
    Seen.emplace_back(Name, Guid);
  }
}

// Two variables share a name, so the walk gets past the first just when the cursor also compares
// the GUID. The expected order is that of the Put calls.
TEST(VariableStoreTest, GetNextVariableNameWalksEveryVariableOnce) {
  VariableStore Store;
  Store.Put({u"Boot0000", kVendor, NV | BS | RT, {1}});
  Store.Put({u"Boot0000", kOther, BS, {2}});
  Store.Put({u"Lang", kVendor, BS | RT, {3}});
  const auto Seen = Walk(Store);
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[0].first, u"Boot0000");
  EXPECT_EQ(Seen[0].second, kVendor);
  EXPECT_EQ(Seen[1].first, u"Boot0000");
  EXPECT_EQ(Seen[1].second, kOther);
  EXPECT_EQ(Seen[2].first, u"Lang");
}

TEST(VariableStoreTest, GetNextVariableNameErrors) {
  VariableStore Store;
  Store.Put({u"LongerName", kVendor, BS, {1}});
  CHAR16 Name[16] = {};
  EFI_GUID Guid = kVendor;

  uint64_t Size = 4;
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  // The size needed is reported in bytes with the terminator: 11 units of 2 bytes, or 22.
  EXPECT_EQ(Size, sizeof(u"LongerName"));

  const CHAR16 Unknown[] = u"Nope";
  // The copied range includes the terminator, so the buffer holds a complete name.
  std::copy(std::begin(Unknown), std::end(Unknown), Name);
  Size = sizeof Name;
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);

  const CHAR16 Known[] = u"LongerName";
  std::copy(std::begin(Known), std::end(Known), Name);
  Size = 6; // the NUL lies beyond the three units the caller describes
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
  Guid = kOther; // the right name under another GUID is not an existing variable either
  Size = sizeof Name;
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
  Guid = kVendor;
  // The cursor is valid again and names the last variable, so this is the normal end of the
  // enumeration and not an error in the arguments.
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);
  EXPECT_EQ(Store.GetNextVariableName(nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store.GetNextVariableName(&Size, Name, nullptr), EFI_INVALID_PARAMETER);
}

TEST(VariableStoreTest, NvWritesCountEveryNonVolatileCall) {
  VariableStore Store;
  const uint8_t Data[] = {1, 2};
  (void)Store.SetVariable(u"A", &kVendor, NV | BS, 2, Data);      // create
  (void)Store.SetVariable(u"A", &kVendor, NV | BS, 2, Data);      // identical rewrite
  (void)Store.SetVariable(u"A", &kVendor, NV | BS | RT, 2, Data); // refused: other attributes
  (void)Store.SetVariable(u"A", &kVendor, NV | BS, 0, nullptr);   // delete
  (void)Store.SetVariable(u"B", &kVendor, NV | BS, 2, Data);      // create
  (void)Store.SetVariable(u"B", &kVendor, 0, 0, nullptr);         // attributes-0 delete of an NV variable
  (void)Store.SetVariable(u"C", &kVendor, BS, 2, Data);           // volatile: not counted
  (void)Store.SetVariable(u"C", &kVendor, 0, 0, nullptr);         // deleting a volatile one: not counted
  (void)Store.SetVariable(u"D", &kVendor, 0, 0, nullptr);         // nothing to delete: no write at all
  // The four calls on A, including the refused one, plus the two on B. A deletion with attributes
  // 0 carries no non-volatile bit itself, so the variable it removes decides whether it counts.
  EXPECT_EQ(Store.NvWrites(), 6u);
  // Each record says whether it counted, so a report lists exactly what the count is made of.
  std::vector<bool> Counted;
  for (const VariableWrite &Write : Store.Writes())
    Counted.push_back(Write.NvWrite);
  // Nine calls give nine records in call order, even though the last one found nothing to delete.
  EXPECT_EQ(Counted, (std::vector<bool>{true, true, true, true, true, true, false, false, false}));
}

// A refused variable is refused whatever the call: a create, a rewrite, a deletion; others are not.
TEST(VariableStoreTest, RefusedWritesLeaveTheVariableAsItWas) {
  VariableStore Store;
  const uint8_t Data[] = {1, 2};
  Store.Put({u"Kept", kVendor, NV | BS, {9}});
  // An entry matches on name and GUID and carries the status to return. It needs no existing
  // variable: New is absent, yet creating it is refused.
  Store.RefusedWrites = {{u"Kept", kVendor, EFI_WRITE_PROTECTED}, {u"New", kVendor, EFI_DEVICE_ERROR}};
  EXPECT_EQ(Store.SetVariable(u"Kept", &kVendor, NV | BS, 2, Data), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store.SetVariable(u"Kept", &kVendor, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store.SetVariable(u"New", &kVendor, NV | BS, 2, Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(Store.SetVariable(u"New", &kOther, NV | BS, 2, Data), EFI_SUCCESS);
  // The arguments are checked before the platform's refusals, so the missing data wins over
  // EFI_DEVICE_ERROR.
  EXPECT_EQ(Store.SetVariable(u"New", &kVendor, NV | BS, 2, nullptr), EFI_INVALID_PARAMETER) << "arguments first";
  ASSERT_NE(Store.Find(u"Kept", kVendor), nullptr);
  EXPECT_EQ(Store.Find(u"Kept", kVendor)->Data, std::vector<uint8_t>{9});
  EXPECT_EQ(Store.Find(u"New", kVendor), nullptr);
  EXPECT_EQ(Store.Writes()[0].Refusal, "refused by the platform");
  // Five calls were made, and the four that passed the non-volatile bit count, whether they failed
  // or not.
  EXPECT_EQ(Store.NvWrites(), 4u) << "the refused attributes-0 deletion deleted nothing";
}

TEST(VariableStoreTest, BeginBootDropsVolatileVariablesAndTheRecord) {
  VariableStore Store;
  const uint8_t Data[] = {1};
  ASSERT_EQ(Store.SetVariable(u"Kept", &kVendor, NV | BS | RT, 1, Data), EFI_SUCCESS);
  ASSERT_EQ(Store.SetVariable(u"Gone", &kVendor, BS | RT, 1, Data), EFI_SUCCESS);
  // Set beforehand so that the last check can see BeginBoot clear it.
  Store.AtRuntime = true;

  // Stands for a restart with the same store object: non-volatile variables stay, while volatile
  // ones, the write record and the count start afresh.
  Store.BeginBoot();

  EXPECT_NE(Store.Find(u"Kept", kVendor), nullptr);
  EXPECT_EQ(Store.Find(u"Gone", kVendor), nullptr);
  EXPECT_TRUE(Store.Writes().empty());
  EXPECT_EQ(Store.NvWrites(), 0u);
  EXPECT_FALSE(Store.AtRuntime);
}

TEST(VariableStoreTest, AtRuntimeOnlyRuntimeVariablesAreVisibleAndWritable) {
  VariableStore Store;
  Store.Put({u"BootOnly", kVendor, NV | BS, {1}});
  Store.Put({u"Runtime", kVendor, NV | BS | RT, {2}});
  Store.AtRuntime = true;
  const uint8_t Data[] = {3};
  uint64_t Size = 1;
  uint8_t Buffer[1];

  // A variable without runtime access is reported as missing, not as forbidden.
  EXPECT_EQ(Store.GetVariable(u"BootOnly", &kVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Store.GetVariable(u"Runtime", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);
  const auto Seen = Walk(Store);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].first, u"Runtime");

  EXPECT_EQ(Store.SetVariable(u"New", &kVendor, NV | BS, 1, Data), EFI_INVALID_PARAMETER);
  // The attributes are valid in themselves, but the hidden variable still occupies the name, so
  // the call must neither replace it nor create a second one.
  EXPECT_EQ(Store.SetVariable(u"BootOnly", &kVendor, NV | BS | RT, 1, Data), EFI_INVALID_PARAMETER);
  // Deletion follows the same visibility as reading, so there is nothing to delete.
  EXPECT_EQ(Store.SetVariable(u"BootOnly", &kVendor, 0, 0, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Store.SetVariable(u"Runtime", &kVendor, NV | BS | RT, 1, Data), EFI_SUCCESS);
  // Find ignores runtime visibility, which lets the test confirm that the hidden variable is
  // unchanged.
  EXPECT_EQ(Store.Find(u"BootOnly", kVendor)->Data, std::vector<uint8_t>{1});
}

} // namespace
} // namespace qv::host
