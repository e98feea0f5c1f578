// Both PCD protocols over one store, called through the real boot services.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"
#include "firmware/PcdService.h"

namespace qv::host::test {
namespace {

// Starts a PcdService with six configured tokens in two token spaces and calls it through the
// protocols it installs in the emulated core. The tests check values and sizes, refused sets, the
// walks over tokens and spaces, and the callbacks run on a set. Values set through one protocol
// are read back through the other, which shows that both work on one store. Each test gets a new
// service, so a change made by one is not seen by the next.
constexpr EFI_GUID kSpaceA = {0xaaaaaaaa, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID kSpaceB = {0xbbbbbbbb, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// Token numbers are unique across both spaces, so a call that names no space still finds one
// token. They are listed out of order, so the ascending walks below cannot come from the
// configured order. The pointer token starts with 4 bytes in a buffer of 16.
PcdConfig TestConfig() {
  PcdConfig Config;
  Config.Tokens = {
      {kSpaceA, 5, PcdType::U8, 0x12, {}, 0, "gA.PcdByte"},
      {kSpaceA, 2, PcdType::U16, 0x1234, {}, 0, ""},
      {kSpaceA, 9, PcdType::U32, 0x12345678, {}, 0, ""},
      {kSpaceB, 3, PcdType::U64, 0x1122334455667788ull, {}, 0, ""},
      {kSpaceB, 7, PcdType::Bool, 1, {}, 0, ""},
      {kSpaceB, 4, PcdType::Pointer, 0, {'a', 'b', 'c', 0}, 16, "gB.PcdText"},
  };
  return Config;
}

// A plain callback has no context argument to carry a recorder, so the calls are kept here and
// cleared by SetUp.
std::vector<std::pair<UINTN, UINTN>> gCalls; // token, size

VOID EFIAPI RecordCall(const EFI_GUID *, UINTN Token, VOID *, UINTN Size) { gCalls.push_back({Token, Size}); }

class PcdTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gCalls.clear();
    // Needs the core from CoreFixture::SetUp for its image handle and system table. The protocols
    // can be located only after this.
    Service.Start(C->CreateComponentImage("pcd"), St);
    ASSERT_EQ(Bs->LocateProtocol(&PCD_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Pcd)), EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_PCD_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&PiPcd)), EFI_SUCCESS);
  }
  void TearDown() override {
    // The service must withdraw from the core while the core still exists.
    Service.Stop();
    CoreFixture::TearDown();
  }
  PcdService Service{TestConfig()};
  PCD_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *PiPcd = nullptr;
};

TEST_F(PcdTest, GetsReadTheConfiguredValuesOfTheirOwnTypeOnly) {
  EXPECT_EQ(Pcd->Get8(5), 0x12);
  EXPECT_EQ(Pcd->Get16(2), 0x1234);
  EXPECT_EQ(Pcd->Get32(9), 0x12345678u);
  EXPECT_EQ(Pcd->Get64(3), 0x1122334455667788ull);
  EXPECT_EQ(Pcd->GetBool(7), TRUE);
  EXPECT_STREQ(static_cast<const char *>(Pcd->GetPtr(4)), "abc");
  // The size counts the bytes in use with the terminator, not the 16 the buffer can hold.
  EXPECT_EQ(Pcd->GetSize(4), 4u);
  EXPECT_EQ(Pcd->GetSize(9), 4u);
  // A read of the wrong width, or of a missing token, gives 0 rather than a neighbour's bytes.
  EXPECT_EQ(Pcd->Get8(2), 0);
  // Token 3 is a 64-bit value, and a read of half of it is refused as well.
  EXPECT_EQ(Pcd->Get32(3), 0u);
  EXPECT_EQ(Pcd->Get8(77), 0);
  EXPECT_EQ(Pcd->GetPtr(9), nullptr);
}

TEST_F(PcdTest, SetChecksTokenAndSize) {
  // Call is a plain function pointer, so the lambdas capture nothing and get the protocol as their
  // argument.
  struct Case {
    const char *Name;
    EFI_STATUS (*Call)(PCD_PROTOCOL *);
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"Set8 on 8-bit", [](PCD_PROTOCOL *P) { return P->Set8(5, 0xAB); }, EFI_SUCCESS},
      {"Set16 on 8-bit", [](PCD_PROTOCOL *P) { return P->Set16(5, 1); }, EFI_INVALID_PARAMETER},
      {"Set32 on 16-bit", [](PCD_PROTOCOL *P) { return P->Set32(2, 1); }, EFI_INVALID_PARAMETER},
      {"Set64 on 32-bit", [](PCD_PROTOCOL *P) { return P->Set64(9, 1); }, EFI_INVALID_PARAMETER},
      {"Set8 on BOOLEAN", [](PCD_PROTOCOL *P) { return P->Set8(7, 1); }, EFI_INVALID_PARAMETER},
      {"SetBool on BOOLEAN", [](PCD_PROTOCOL *P) { return P->SetBool(7, FALSE); }, EFI_SUCCESS},
      {"Set32 on 32-bit", [](PCD_PROTOCOL *P) { return P->Set32(9, 0xCAFEF00D); }, EFI_SUCCESS},
      {"Set64 on VOID*", [](PCD_PROTOCOL *P) { return P->Set64(4, 1); }, EFI_INVALID_PARAMETER},
      {"Set8 on missing token", [](PCD_PROTOCOL *P) { return P->Set8(77, 1); }, EFI_NOT_FOUND},
      {"Set16Ex in the wrong space", [](PCD_PROTOCOL *P) { return P->Set16Ex(&kSpaceB, 2, 1); }, EFI_NOT_FOUND},
      {"Set16Ex in its space", [](PCD_PROTOCOL *P) { return P->Set16Ex(&kSpaceA, 2, 0xBEEF); }, EFI_SUCCESS},
  };
  // The cases run in order on one store, and the checks after the loop depend on what the
  // successful ones left behind.
  for (const Case &C : Cases)
    EXPECT_EQ(C.Call(Pcd), C.Expected) << C.Name;
  // Only the successful sets changed anything, and the refused ones left their neighbours alone.
  EXPECT_EQ(Pcd->Get8(5), 0xAB);
  EXPECT_EQ(Pcd->Get16(2), 0xBEEF);
  EXPECT_EQ(Pcd->Get32(9), 0xCAFEF00Du);
  EXPECT_EQ(Pcd->GetBool(7), FALSE);
  // Token 3 was the target of no set, so it shows whether a wrong-sized write spilled over.
  EXPECT_EQ(Pcd->Get64(3), 0x1122334455667788ull);
}

TEST_F(PcdTest, SetPtrStaysWithinTheTokensSize) {
  const char *Before = static_cast<const char *>(Pcd->GetPtr(4));
  char Long[17] = "sixteen bytes!!";
  // 17 bytes, one more than the token's buffer can take. The refused call writes the limit, 16,
  // back into Size and leaves the value as it was.
  UINTN Size = sizeof(Long);
  EXPECT_EQ(Pcd->SetPtr(4, &Size, Long), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 16u);
  EXPECT_STREQ(Before, "abc");
  Size = 16;
  EXPECT_EQ(Pcd->SetPtrEx(&kSpaceB, 4, &Size, Long), EFI_SUCCESS);
  // The current size follows the last successful set, so it grows from 4 to 16.
  EXPECT_EQ(Pcd->GetSize(4), 16u);
  // The buffer GetPtr handed out earlier stays the token's buffer.
  EXPECT_EQ(Pcd->GetPtr(4), Before);
  EXPECT_EQ(std::memcmp(Before, Long, 16), 0);
  Size = 1;
  EXPECT_EQ(Pcd->SetPtr(9, &Size, Long), EFI_INVALID_PARAMETER);
}

TEST_F(PcdTest, PiAndExFormsNameTheTokenSpace) {
  EXPECT_EQ(PiPcd->Get16(&kSpaceA, 2), 0x1234);
  // Token 2 exists in the other space only, so naming the wrong space reads as 0 just like a
  // missing token.
  EXPECT_EQ(PiPcd->Get16(&kSpaceB, 2), 0);
  EXPECT_EQ(Pcd->Get64Ex(&kSpaceB, 3), 0x1122334455667788ull);
  EXPECT_EQ(PiPcd->Set32(&kSpaceA, 9, 7), EFI_SUCCESS);
  EXPECT_EQ(PiPcd->Set32(&kSpaceB, 9, 7), EFI_NOT_FOUND);
  // One store behind both protocols.
  EXPECT_EQ(Pcd->Get32(9), 7u);
  EXPECT_EQ(Pcd->GetSizeEx(&kSpaceB, 4), 4u);

  GET_PCD_INFO_PROTOCOL *Info = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&GET_PCD_INFO_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Info)), EFI_SUCCESS);
  EFI_PCD_INFO Out{};
  ASSERT_EQ(Info->GetInfoEx(&kSpaceB, 4, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out.PcdType, EFI_PCD_TYPE_PTR);
  EXPECT_EQ(Out.PcdSize, 4u);
  EXPECT_STREQ(Out.PcdName, "gB.PcdText");
  EXPECT_EQ(Info->GetInfo(2, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out.PcdType, EFI_PCD_TYPE_16);
  // Token 2 was configured with an empty name, which is reported as a null pointer.
  EXPECT_EQ(Out.PcdName, nullptr);
  EXPECT_EQ(Info->GetInfo(77, &Out), EFI_NOT_FOUND);
}

TEST_F(PcdTest, TokenAndSpaceWalks) {
  auto Walk = [this](const EFI_GUID *Space) {
    std::vector<UINTN> Seen;
    UINTN Token = 0;
    // A walk starts from token 0, and its end is success with Token back at 0. The test on Token
    // is what stops the loop after the last one.
    while (Pcd->GetNextToken(Space, &Token) == EFI_SUCCESS && Token != 0)
      Seen.push_back(Token);
    return Seen;
  };
  EXPECT_EQ(Walk(&kSpaceA), (std::vector<UINTN>{2, 5, 9}));
  EXPECT_EQ(Walk(&kSpaceB), (std::vector<UINTN>{3, 4, 7}));
  // With no space named, the walk merges both spaces in ascending order.
  EXPECT_EQ(Walk(nullptr), (std::vector<UINTN>{2, 3, 4, 5, 7, 9}));
  UINTN Token = 3; // a token of the other space
  EXPECT_EQ(Pcd->GetNextToken(&kSpaceA, &Token), EFI_NOT_FOUND);
  constexpr EFI_GUID kUnknown = {1, 2, 3, {}};
  Token = 0;
  EXPECT_EQ(PiPcd->GetNextToken(&kUnknown, &Token), EFI_NOT_FOUND);

  std::vector<EFI_GUID> Spaces;
  const EFI_GUID *Space = nullptr;
  // Here a null pointer marks both the start of the walk and its end.
  while (PiPcd->GetNextTokenSpace(&Space) == EFI_SUCCESS && Space != nullptr)
    Spaces.push_back(*Space);
  EXPECT_EQ(Spaces, (std::vector<EFI_GUID>{kSpaceA, kSpaceB}));
  Space = &kUnknown;
  EXPECT_EQ(PiPcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

TEST_F(PcdTest, CallbacksRunOnSetUntilCancelled) {
  // Registered without a space but cancelled below under kSpaceA, so both forms must lead to the
  // same token.
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 9, RecordCall), EFI_SUCCESS);
  ASSERT_EQ(PiPcd->CallbackOnSet(&kSpaceB, 4, RecordCall), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 77, RecordCall), EFI_NOT_FOUND);
  EXPECT_EQ(Pcd->Set32(9, 1), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16(9, 1), EFI_INVALID_PARAMETER); // refused: no callback
  EXPECT_EQ(PiPcd->Set32(&kSpaceA, 9, 2), EFI_SUCCESS);
  UINTN Size = 2;
  EXPECT_EQ(Pcd->SetPtr(4, &Size, const_cast<char *>("z")), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(&kSpaceA, 9, RecordCall), EFI_SUCCESS);
  // The first cancel removed the registration, so there is nothing left to match.
  EXPECT_EQ(Pcd->CancelCallback(&kSpaceA, 9, RecordCall), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set32(9, 3), EFI_SUCCESS);
  // The two successful 32-bit sets give {9, 4} each, and the two bytes of "z" give {4, 2}. The
  // refused Set16 and the set after the cancel leave no call.
  EXPECT_EQ(gCalls, (std::vector<std::pair<UINTN, UINTN>>{{9, 4}, {9, 4}, {4, 2}}));
}

} // namespace
} // namespace qv::host::test
