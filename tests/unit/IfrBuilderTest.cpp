// IFR builder: the bytes of a small form set, scope/END matching, sticky failures and the form package.
#include <gtest/gtest.h>

#include <vector>

#include "KitFixture.h"
#include "kit/IfrBuilder.h"

namespace {

constexpr EFI_GUID FORMSET_GUID = {0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};
constexpr EFI_GUID STORE_GUID = {0xa1a2a3a4, 0xb1b2, 0xc1c2, {1, 2, 3, 4, 5, 6, 7, 8}};

using Bytes = std::vector<UINT8>;

// The GUID as it lies in memory: on a little-endian host 0x11223344 gives 44 33 22 11.
Bytes GuidBytes(const EFI_GUID &Guid) {
  const UINT8 *P = reinterpret_cast<const UINT8 *>(&Guid);
  return Bytes(P, P + 16);
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts)
    Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

Bytes Contents(const IfrOpCodeBuffer &Buffer) { return Bytes(Buffer.Data(), Buffer.Data() + Buffer.Size()); }

// An independent walk: every opcode's length is in range and each END closes an open scope.
struct Walk {
  std::vector<UINT8> OpCodes;
  int MaxDepth = 0;
  // Set only when the walk gets to the end of the data with no scope open; each early return
  // leaves it false.
  bool Balanced = false;
};

Walk WalkOpCodes(const Bytes &Data) {
  Walk W;
  int Depth = 0;
  size_t At = 0;
  while (At < Data.size()) {
    if (Data.size() - At < 2) return W;
    size_t Length = Data[At + 1] & 0x7F;
    // A length of 0 would stop the walk from advancing, and one past the end would take it outside
    // the data.
    if (Length < 2 || At + Length > Data.size()) return W;
    W.OpCodes.push_back(Data[At]);
    if (Data[At] == EFI_IFR_END_OP && --Depth < 0) return W;
    // The top bit of the length byte says that the opcode opens a scope, which is why the length
    // is masked to 7 bits above.
    if (Data[At + 1] & 0x80) W.MaxDepth = std::max(W.MaxDepth, ++Depth);
    At += Length;
  }
  W.Balanced = Depth == 0;
  return W;
}

using IfrBuilder = KitFixture;

// A form set with one form: a buffer store, a subtitle, a checkbox, a one-of with two options, a
// numeric with a default, and a text suppressed unless the checkbox is set. Expected bytes are
// written out field by field from the UEFI opcode layouts.
TEST_F(IfrBuilder, SmallFormSetBytes) {
  IfrOpCodeBuffer B;
  IfrAppendFormSet(&B, &FORMSET_GUID, 2, 3, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, 1);
  // 2 + 16 + 2 + 2 bytes and the name with its terminator, 4, make 26. The three questions fill
  // the 4-byte store: one byte at 0, one at 1 and two at 2.
  IfrAppendVarStore(&B, &STORE_GUID, 1, 4, "Cfg");
  IfrAppendForm(&B, 0x1000, 4);
  IfrAppendSubtitle(&B, 5, 0, 0);
  IFR_QUESTION Check = {0x2001, 1, 0, 6, 7, EFI_IFR_FLAG_RESET_REQUIRED, FALSE};
  IfrAppendCheckBox(&B, &Check, EFI_IFR_CHECKBOX_DEFAULT);
  IFR_QUESTION Mode = {0x2002, 1, 1, 8, 9, 0, FALSE};
  IfrAppendOneOf(&B, &Mode, EFI_IFR_NUMERIC_SIZE_1);
  IfrAppendOneOfOption(&B, 10, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0);
  IfrAppendOneOfOption(&B, 11, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  IfrAppendEnd(&B);
  // The last field asks for an open scope, here so that the default can go inside the numeric. The
  // one-of above opens its scope without it, for its options.
  IFR_QUESTION Timeout = {0x2003, 1, 2, 12, 13, 0, TRUE};
  IfrAppendNumeric(&B, &Timeout, EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 300, 1);
  IfrAppendDefault(&B, EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_16, 5);
  IfrAppendEnd(&B);
  // Not-equals comes out as two opcodes in postfix order, the comparison with 1 and then NOT.
  IFR_CONDITION Unchecked = {IfrConditionQuestionNotEquals, 0x2001, 1};
  IfrAppendSuppressIf(&B, &Unchecked);
  IfrAppendText(&B, 14, 15, 16);
  IfrAppendEnd(&B);
  IfrAppendEnd(&B); // form
  IfrAppendEnd(&B); // form set
  // A failure sticks, so this one check stands for all the appends above.
  ASSERT_EQ(B.Status(), EFI_SUCCESS);
  EXPECT_EQ(B.OpenScopes(), 0u);

  // Values of more than one byte are little-endian: form id 0x1000 is 00 10 and the maximum of 300
  // is 2c 01. Adding 0x80 to a length marks an opcode that opens a scope.
  Bytes Expected = Cat({
      {EFI_IFR_FORM_SET_OP, 0x80 | 39},
      GuidBytes(FORMSET_GUID),
      {2, 0, 3, 0, 1},
      GuidBytes(EFI_HII_PLATFORM_SETUP_FORMSET_GUID),
      {EFI_IFR_VARSTORE_OP, 26},
      GuidBytes(STORE_GUID),
      {1, 0, 4, 0, 'C', 'f', 'g', 0},
      {EFI_IFR_FORM_OP, 0x80 | 6, 0x00, 0x10, 4, 0},
      {EFI_IFR_SUBTITLE_OP, 7, 5, 0, 0, 0, 0},
      {EFI_IFR_CHECKBOX_OP, 14, 6, 0, 7, 0, 0x01, 0x20, 1, 0, 0, 0, EFI_IFR_FLAG_RESET_REQUIRED, 1},
      {EFI_IFR_ONE_OF_OP, 0x80 | 17, 8, 0, 9, 0, 0x02, 0x20, 1, 0, 1, 0, 0, 0, 0, 0, 0},
      {EFI_IFR_ONE_OF_OPTION_OP, 7, 10, 0, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_8, 0},
      {EFI_IFR_ONE_OF_OPTION_OP, 7, 11, 0, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1},
      {EFI_IFR_END_OP, 2},
      {EFI_IFR_NUMERIC_OP, 0x80 | 20, 12, 0, 13, 0, 0x03, 0x20, 1, 0, 2, 0, 0, 0x11, 0, 0, 0x2c, 0x01, 1, 0},
      {EFI_IFR_DEFAULT_OP, 7, 0, 0, EFI_IFR_TYPE_NUM_SIZE_16, 5, 0},
      {EFI_IFR_END_OP, 2},
      {EFI_IFR_SUPPRESS_IF_OP, 0x80 | 2},
      {EFI_IFR_EQ_ID_VAL_OP, 6, 0x01, 0x20, 1, 0},
      {EFI_IFR_NOT_OP, 2},
      {EFI_IFR_TEXT_OP, 8, 14, 0, 15, 0, 16, 0},
      {EFI_IFR_END_OP, 2},
      {EFI_IFR_END_OP, 2},
      {EFI_IFR_END_OP, 2},
  });
  EXPECT_EQ(Contents(B), Expected);
  Walk W = WalkOpCodes(Contents(B));
  EXPECT_TRUE(W.Balanced);
  // The levels are the form set, the form, and then the one-of, numeric or suppress-if inside it.
  EXPECT_EQ(W.MaxDepth, 3);
}

// The remaining opcodes, one per row: emitted length, and the scope bit where it applies.
TEST_F(IfrBuilder, OpCodeLengths) {
  IFR_QUESTION Q = {1, 1, 0, 2, 3, 0, FALSE};
  IFR_CONDITION Always = {IfrConditionTrue, 0, 0};
  const struct {
    const char *Name;
    // Lambdas without captures turn into plain function pointers, so the rows share one signature
    // and each uses the arguments it needs.
    EFI_STATUS (*Append)(IfrOpCodeBuffer *, const IFR_QUESTION *, const IFR_CONDITION *);
    UINT8 OpCode;
    UINTN Length;
    bool Scope;
  } Rows[] = {
      {"string", [](auto *B, auto *Q, auto *) { return IfrAppendString(B, Q, 1, 20, 0); }, EFI_IFR_STRING_OP, 16,
       false},
      {"password", [](auto *B, auto *Q, auto *) { return IfrAppendPassword(B, Q, 4, 32); }, EFI_IFR_PASSWORD_OP, 17,
       false},
      {"action", [](auto *B, auto *Q, auto *) { return IfrAppendAction(B, Q, 9); }, EFI_IFR_ACTION_OP, 15, false},
      {"action without config", [](auto *B, auto *Q, auto *) { return IfrAppendAction(B, Q, 0); }, EFI_IFR_ACTION_OP,
       13, false},
      {"goto", [](auto *B, auto *Q, auto *) { return IfrAppendGoto(B, Q, 0x1001); }, EFI_IFR_REF_OP, 15, false},
      {"label", [](auto *B, auto *, auto *) { return IfrAppendLabel(B, 0x1234); }, EFI_IFR_GUID_OP, 21, false},
      {"varstore efi",
       [](auto *B, auto *, auto *) {
         // 2 + 2 + 16 + 4 + 2 bytes plus "Setup" with its terminator, 6, give 32.
         return IfrAppendVarStoreEfi(B, &STORE_GUID, 2, EFI_VARIABLE_NON_VOLATILE, 8, "Setup");
       },
       EFI_IFR_VARSTORE_EFI_OP, 32, false},
      {"gray out", [](auto *B, auto *, auto *C) { return IfrAppendGrayOutIf(B, C); }, EFI_IFR_GRAY_OUT_IF_OP, 2, true},
      {"disable", [](auto *B, auto *, auto *C) { return IfrAppendDisableIf(B, C); }, EFI_IFR_DISABLE_IF_OP, 2, true},
      {"numeric 64",
       [](auto *B, auto *Q, auto *) { return IfrAppendNumeric(B, Q, EFI_IFR_NUMERIC_SIZE_8, 0, ~0ull, 1); },
       EFI_IFR_NUMERIC_OP, 38, false},
  };
  for (const auto &Row : Rows) {
    IfrOpCodeBuffer B;
    ASSERT_EQ(Row.Append(&B, &Q, &Always), EFI_SUCCESS) << Row.Name;
    ASSERT_GE(B.Size(), 2u) << Row.Name;
    EXPECT_EQ(B.Data()[0], Row.OpCode) << Row.Name;
    // Just the first opcode is measured: gray-out and disable count as 2 by themselves, without
    // the condition that follows them.
    EXPECT_EQ(B.Data()[1] & 0x7Fu, Row.Length) << Row.Name;
    EXPECT_EQ((B.Data()[1] & 0x80) != 0, Row.Scope) << Row.Name;
    EXPECT_EQ(B.OpenScopes(), Row.Scope ? 1u : 0u) << Row.Name;
  }
  // A label carries the label GUID, the label extension and its number.
  IfrOpCodeBuffer Label;
  IfrAppendLabel(&Label, 0x1234);
  EXPECT_EQ(Contents(Label), Cat({{EFI_IFR_GUID_OP, 21}, GuidBytes(EFI_IFR_TIANO_GUID), {0x00, 0x34, 0x12}}));
}

TEST_F(IfrBuilder, FailuresStickAndKeepEarlierOpCodes) {
  const struct {
    const char *Name;
    void (*Build)(IfrOpCodeBuffer *);
  } Rows[] = {
      {"END without scope", [](IfrOpCodeBuffer *B) { IfrAppendEnd(B); }},
      {"no class GUID", [](IfrOpCodeBuffer *B) { IfrAppendFormSet(B, &FORMSET_GUID, 1, 1, &FORMSET_GUID, 0); }},
      {"four class GUIDs", [](IfrOpCodeBuffer *B) { IfrAppendFormSet(B, &FORMSET_GUID, 1, 1, &FORMSET_GUID, 4); }},
      {"value too wide for its size",
       [](IfrOpCodeBuffer *B) { IfrAppendOneOfOption(B, 1, 0, EFI_IFR_TYPE_NUM_SIZE_8, 256); }},
      {"unsupported value type", [](IfrOpCodeBuffer *B) { IfrAppendDefault(B, 0, EFI_IFR_TYPE_STRING, 1); }},
      {"numeric range too wide",
       [](IfrOpCodeBuffer *B) {
         // One byte holds at most 255, so a maximum of 300 cannot be stored.
         IFR_QUESTION Q = {};
         IfrAppendNumeric(B, &Q, EFI_IFR_NUMERIC_SIZE_1, 0, 300, 1);
       }},
      {"name too long",
       [](IfrOpCodeBuffer *B) {
         // 119 characters and a terminator on top of 22 fixed bytes make 142, more than the 127
         // that a 7-bit length can express.
         char Name[120];
         memset(Name, 'x', sizeof(Name) - 1);
         Name[sizeof(Name) - 1] = 0;
         IfrAppendVarStore(B, &STORE_GUID, 1, 1, Name);
       }},
      {"unknown condition",
       [](IfrOpCodeBuffer *B) {
         IFR_CONDITION C = {static_cast<IFR_CONDITION_KIND>(9), 0, 0};
         IfrAppendSuppressIf(B, &C);
       }},
      {"too deep",
       [](IfrOpCodeBuffer *B) {
         // The <= opens one form more than the limit allows.
         for (UINTN I = 0; I <= IFR_MAX_SCOPE_DEPTH; ++I)
           IfrAppendForm(B, 1, 1);
       }},
  };
  for (const auto &Row : Rows) {
    IfrOpCodeBuffer B;
    // A good opcode goes in first, so that there is something a failure could damage.
    IfrAppendSubtitle(&B, 1, 0, 0);
    Row.Build(&B);
    EXPECT_EQ(B.Status(), EFI_INVALID_PARAMETER) << Row.Name;
    // Nothing more is appended once a failure is recorded.
    UINTN Size = B.Size();
    // This append is valid by itself; it fails with the status recorded earlier.
    EXPECT_EQ(IfrAppendText(&B, 1, 2, 3), EFI_INVALID_PARAMETER) << Row.Name;
    EXPECT_EQ(B.Size(), Size) << Row.Name;
    EXPECT_EQ(Bytes(B.Data(), B.Data() + 7), (Bytes{EFI_IFR_SUBTITLE_OP, 7, 1, 0, 0, 0, 0})) << Row.Name;
  }
}

TEST_F(IfrBuilder, OutOfPoolFailsCleanly) {
  IfrOpCodeBuffer B;
  IfrAppendForm(&B, 1, 2);
  ASSERT_EQ(B.Status(), EFI_SUCCESS);
  // With the limit at the number of live buffers the next allocation fails, while appends that fit
  // the present buffer still work.
  Fake.PoolLimit = Fake.Pool.size();
  // Grows past the first allocation; the failing append leaves the buffer as it was.
  UINTN Before = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // The bound keeps the test finite should the limit never take hold.
  for (int I = 0; I < 1000 && Status == EFI_SUCCESS; ++I) {
    // Taken before each append, so after the loop it is the size just before the one that failed.
    Before = B.Size();
    Status = IfrAppendText(&B, 1, 2, 3);
  }
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(B.Status(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(B.Size(), Before);
  // Pool is available again, so the failure below can come only from the status the buffer
  // recorded.
  Fake.PoolLimit = SIZE_MAX;
  UINT8 *Blob = nullptr;
  UINTN BlobSize = 0;
  EXPECT_EQ(IfrCreateFormPackage(&B, &Blob, &BlobSize), EFI_OUT_OF_RESOURCES);
}

TEST_F(IfrBuilder, FormPackageWrapsTheOpCodes) {
  IfrOpCodeBuffer B;
  IfrAppendForm(&B, 1, 2);
  UINT8 *Blob = nullptr;
  UINTN BlobSize = 0;
  // The refusal does not stick to the buffer: closing the scope is enough for the next call to
  // succeed.
  EXPECT_EQ(IfrCreateFormPackage(&B, &Blob, &BlobSize), EFI_INVALID_PARAMETER) << "scope still open";
  IfrAppendEnd(&B);
  ASSERT_EQ(IfrCreateFormPackage(&B, &Blob, &BlobSize), EFI_SUCCESS);
  // The blob comes from pool and is the caller's to free. Its 16 bytes are 4 of blob length, 4 of
  // package header, 6 of form and 2 of END.
  PoolPtr<UINT8> Owner(Blob);
  // UINT32 blob length, then the package header: 24-bit length and type FORMS.
  EXPECT_EQ(Bytes(Blob, Blob + BlobSize), (Bytes{16, 0, 0, 0, 12, 0, 0, EFI_HII_PACKAGE_FORMS, EFI_IFR_FORM_OP, 0x86, 1,
                                                 0, 2, 0, EFI_IFR_END_OP, 2}));
}

} // namespace
