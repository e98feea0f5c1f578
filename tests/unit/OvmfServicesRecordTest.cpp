// The stand-in's record for a run on OVMF: the start trigger and the legacy presence move to the
// triggers installer's section, the scenario's PCDs follow for the PCD shim, and the parser that
// both read refuses every malformed PCD or triggers section without touching the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qvsim/ServicesRecord.h"
#include "services/ServicesConfig.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// Both tests build a record from the same Services and Tokens, parse it and compare the settings.
// The second test damages one good record per entry of kFaults: SectionAt finds a section by
// walking the sizes, and Poke overwrites a field inside it. The faults name tokens by position and
// rely on their values, so a change to Tokens or Services must be carried into kFaults and the
// expected numbers. Parsed settings can point into the record, which must then outlive any read
// through them.
constexpr EFI_GUID kSpace = {0xe2a1f6c4, 0x5b9d, 0x4e07, {0x8c, 0x3a, 0x1d, 0x6f, 0x0b, 0x2e, 0x9a, 0x47}};

PcdToken Token(UINTN Number, PcdType Type, uint64_t Value) {
  PcdToken T;
  T.TokenSpace = kSpace;
  T.TokenNumber = Number;
  T.Type = Type;
  T.Value = Value;
  return T;
}

// The order matters, since kFaults picks tokens by index: 0 is the U32, 1 the Boolean, 2 the U8, 3
// the pointer and 4 the U64. The U8 and U64 hold their largest values, and the pointer has 3 bytes
// in a capacity of 16.
std::vector<PcdToken> Tokens() {
  PcdToken Pointer = Token(0x159, PcdType::Pointer, 0);
  Pointer.Bytes = {'Q', 'V', 0};
  Pointer.MaxSize = 16;
  return {Token(0x15, PcdType::U32, 0x12345678), Token(0x13A, PcdType::Bool, 1), Token(0x13B, PcdType::U8, 0xFF),
          Pointer, Token(347, PcdType::U64, UINT64_MAX)};
}

ServicesTable Services() {
  ServicesTable S;
  S.SystemInfoString = QvStageEntry;
  S.StartTrigger = StartTriggerService{QvStageEndOfDxe, 3};
  S.LegacySupport = QvStageEntry;
  return S;
}

EFI_STATUS Parse(const std::vector<uint8_t> &Bytes, QV_SERVICES_SETTINGS &S) {
  return ParseServicesConfig(Bytes.data(), Bytes.size(), &S);
}

// The offset of the Nth section of Type (0 first), walking from after the header and rows.
size_t SectionAt(const std::vector<uint8_t> &B, uint16_t Type, size_t N = 0) {
  // Structures are copied out of the byte vector instead of being read through a cast pointer, so
  // a section's offset needs no particular alignment.
  QV_SERVICES_CONFIG H;
  std::memcpy(&H, B.data(), sizeof(H));
  size_t At = sizeof(H) + H.FeatureRowCount * sizeof(QV_SERVICES_FEATURE_ROW) +
              H.QuestionRowCount * sizeof(QV_SERVICES_QUESTION_ROW);
  while (At < B.size()) {
    QV_SERVICES_SECTION S;
    std::memcpy(&S, B.data() + At, sizeof(S));
    // N drops only on a section of the right type, because the type is tested first. With N = 1
    // the first match lowers it to 0 and the second match returns.
    if (S.Type == Type && N-- == 0) return At;
    At += S.Size;
  }
  ADD_FAILURE() << "no section " << Type;
  return 0;
}

// T sets how many bytes are overwritten, so each caller names the width of the field it damages.
template <class T> void Poke(std::vector<uint8_t> &B, size_t Offset, T Value) {
  std::memcpy(B.data() + Offset, &Value, sizeof(T));
}

constexpr size_t kFixed = sizeof(QV_SERVICES_SECTION); // where a section's fixed fields start

TEST(OvmfServicesRecord, TriggersMoveToTheInstallerAndThePcdsReadBack) {
  QV_SERVICES_SETTINGS S;
  const std::vector<uint8_t> Record = OvmfServicesRecord(Services(), Tokens()); // the settings point into it
  ASSERT_EQ(Parse(Record, S), EFI_SUCCESS);
  EXPECT_EQ(S.Stage[QvServiceStartTrigger], QvStageNever);
  EXPECT_EQ(S.Stage[QvServiceLegacySupport], QvStageNever);
  EXPECT_EQ(S.Stage[QvServiceSystemInfoString], QvStageEntry);
  ASSERT_TRUE(S.TriggersGiven);
  EXPECT_EQ(S.Triggers.StartTriggerCount, 3);
  EXPECT_EQ(S.Triggers.LegacySupport, 1);
  ASSERT_EQ(S.PcdTokenCount, 5u);
  const std::vector<PcdToken> Want = Tokens();
  const UINT8 Types[] = {EFI_PCD_TYPE_32, EFI_PCD_TYPE_BOOL, EFI_PCD_TYPE_8, EFI_PCD_TYPE_PTR, EFI_PCD_TYPE_64};
  for (size_t I = 0; I < Want.size(); ++I) {
    const QV_SERVICES_PCD_SETTING &Got = S.PcdTokens[I];
    EXPECT_EQ(Got.TokenSpace, kSpace);
    EXPECT_EQ(Got.TokenNumber, Want[I].TokenNumber);
    EXPECT_EQ(Got.Type, Types[I]);
    EXPECT_EQ(Got.Value, Want[I].Value);
  }
  const QV_SERVICES_PCD_SETTING &Pointer = S.PcdTokens[3];
  EXPECT_EQ(Pointer.Size, 3u);
  EXPECT_EQ(Pointer.MaxSize, 16u);
  EXPECT_EQ(std::memcmp(Pointer.Bytes, "QV", 3), 0);

  // A scenario whose trigger is never installed gives the installer nothing to do; the emulator's
  // own record keeps both items with the stand-in.
  ServicesTable Never = Services();
  // The trigger's count is still 3, yet the parsed count must be 0: the stage alone decides that
  // nothing is installed.
  Never.StartTrigger->Stage = QvStageNever;
  Never.LegacySupport = QvStageNever;
  // The record is a temporary that is gone after this line, so only plain numbers in S are read
  // afterwards, not pointers into the bytes.
  ASSERT_EQ(Parse(OvmfServicesRecord(Never, {}), S), EFI_SUCCESS);
  EXPECT_EQ(S.Triggers.StartTriggerCount, 0);
  EXPECT_EQ(S.Triggers.LegacySupport, 0);
  EXPECT_EQ(S.PcdTokenCount, 0u);
  ASSERT_EQ(Parse(ServicesRecord(Services()), S), EFI_SUCCESS);
  // The first parse set this flag in the same S, so false also shows that a later successful parse
  // does not leave the old value behind.
  EXPECT_FALSE(S.TriggersGiven);
  EXPECT_EQ(S.Stage[QvServiceStartTrigger], QvStageEndOfDxe);
}

// Break damages a valid record in place; What labels the failure message.
struct Fault {
  const char *What;
  std::function<void(std::vector<uint8_t> &)> Break;
};

// These offsets count from the start of a section, header included, so they are added directly to
// what SectionAt returns.
const size_t kNumber = kFixed + offsetof(QV_SERVICES_PCD_TOKEN, TokenNumber);
const size_t kValue = kFixed + offsetof(QV_SERVICES_PCD_TOKEN, Value);
const size_t kType = kFixed + offsetof(QV_SERVICES_PCD_TOKEN, Type);
const size_t kSize = kFixed + offsetof(QV_SERVICES_PCD_TOKEN, Size);
const size_t kMaxSize = kFixed + offsetof(QV_SERVICES_PCD_TOKEN, MaxSize);

// Each entry makes one change to an otherwise valid record. The repeat gives the fifth token, 347,
// the first one's 0x15; the U8 goes from 0xFF to 0x100, one past its range; the pointer's capacity
// drops to 2 under its 3 bytes, or its size claims 9.
const Fault kFaults[] = {
    // The plain forms name a token by number alone: a repeat in another space is still a repeat.
    {"a token number given twice",
     [](auto &B) { Poke<UINT64>(B, SectionAt(B, QvSectionPcdToken, 4) + kNumber, 0x15); }},
    {"token number 0", [](auto &B) { Poke<UINT64>(B, SectionAt(B, QvSectionPcdToken, 1) + kNumber, 0); }},
    {"a u8 value past 0xFF", [](auto &B) { Poke<UINT64>(B, SectionAt(B, QvSectionPcdToken, 2) + kValue, 0x100); }},
    {"a Boolean value 2", [](auto &B) { Poke<UINT64>(B, SectionAt(B, QvSectionPcdToken, 1) + kValue, 2); }},
    {"an unknown type", [](auto &B) { Poke<UINT8>(B, SectionAt(B, QvSectionPcdToken, 0) + kType, 6); }},
    {"a pointer whose capacity is below its value",
     [](auto &B) { Poke<UINT32>(B, SectionAt(B, QvSectionPcdToken, 3) + kMaxSize, 2); }},
    {"a pointer with an integer value",
     [](auto &B) { Poke<UINT64>(B, SectionAt(B, QvSectionPcdToken, 3) + kValue, 1); }},
    {"a pointer's size past its section",
     [](auto &B) { Poke<UINT32>(B, SectionAt(B, QvSectionPcdToken, 3) + kSize, 9); }},
    {"an integer with value bytes", [](auto &B) { Poke<UINT32>(B, SectionAt(B, QvSectionPcdToken, 0) + kSize, 1); }},
    {"a PCD reserved byte", [](auto &B) { Poke<UINT8>(B, SectionAt(B, QvSectionPcdToken, 0) + kType + 1, 1); }},
    {"a second triggers section",
     [](auto &B) {
       size_t At = SectionAt(B, QvSectionTriggers);
       // Copied out first, since inserting may reallocate B and invalidate iterators into it.
       std::vector<uint8_t> Copy(B.begin() + At, B.begin() + At + kFixed + sizeof(QV_SERVICES_TRIGGERS));
       B.insert(B.end(), Copy.begin(), Copy.end());
       // The total must cover the added section, or the record would be wrong in its length as
       // well as in the duplicate under test.
       Poke<UINT32>(B, offsetof(QV_SERVICES_CONFIG, TotalSize), UINT32(B.size()));
     }},
    {"start triggers past the limit",
     [](auto &B) { Poke<UINT8>(B, SectionAt(B, QvSectionTriggers) + kFixed, QV_SERVICES_MAX_START_TRIGGERS + 1); }},
    {"legacy presence 2", [](auto &B) { Poke<UINT8>(B, SectionAt(B, QvSectionTriggers) + kFixed + 1, 2); }},
    {"a triggers reserved byte", [](auto &B) { Poke<UINT8>(B, SectionAt(B, QvSectionTriggers) + kFixed + 7, 1); }},
};

TEST(OvmfServicesRecord, BrokenPcdAndTriggersSectionsAreRefusedAndLeaveTheSettingsAlone) {
  for (const Fault &F : kFaults) {
    std::vector<uint8_t> Bytes = OvmfServicesRecord(Services(), Tokens());
    F.Break(Bytes);
    QV_SERVICES_SETTINGS S;
    // Fills S with a known byte, so a field that still reads 0x5A after the refusal was not
    // written.
    std::memset(&S, 0x5A, sizeof(S));
    EXPECT_EQ(Parse(Bytes, S), EFI_COMPROMISED_DATA) << F.What;
    EXPECT_EQ(S.StartTriggerCount, 0x5A) << F.What << ": written on failure";
  }
  // The limit on tokens holds, as for every other kind of section.
  std::vector<PcdToken> Many;
  // Numbers start at 1 because 0 is refused, and none repeats, so the only thing wrong with this
  // list is one token too many.
  for (UINTN N = 1; N <= QV_SERVICES_MAX_PCD_TOKENS + 1; ++N)
    Many.push_back(Token(N, PcdType::U16, N));
  QV_SERVICES_SETTINGS S;
  EXPECT_EQ(Parse(OvmfServicesRecord(Services(), Many), S), EFI_COMPROMISED_DATA);
  // Exactly at the limit the record must parse, and the last token's value equals the limit
  // because each value is its own number.
  Many.pop_back();
  ASSERT_EQ(Parse(OvmfServicesRecord(Services(), Many), S), EFI_SUCCESS);
  EXPECT_EQ(S.PcdTokens[QV_SERVICES_MAX_PCD_TOKENS - 1].Value, QV_SERVICES_MAX_PCD_TOKENS);
}

} // namespace
} // namespace qv::host::qvsim
