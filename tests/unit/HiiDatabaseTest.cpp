// The HII database, string, font and image protocols through a real core: package-list validation,
// notifications, listing and export, strings by language, glyph and image bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CoreFixture.h"
#include "hii/HiiComponent.h"
#include "hii/HiiDump.h"
#include "hii/PackageList.h"
#include "uefi/Ifr.h"

namespace qv::host::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kListGuid = {0xa1b2c3d4, 0x0001, 0x0002, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};

// Appends the low Size bytes of Value, least significant first. Le(Out, 0x1234, 2) adds 34 12.
void Le(Bytes &Out, uint64_t Value, int Size) {
  for (int Index = 0; Index < Size; ++Index)
    Out.push_back(uint8_t(Value >> (8 * Index)));
}

// Puts the 4-byte package header in front of Body: the length in the low 24 bits, counting the
// header itself, and the type in the top 8. Body has to stay below 16 MiB, or its length would run
// into the type.
Bytes Package(uint8_t Type, const Bytes &Body) {
  Bytes Out;
  Le(Out, uint32_t(Body.size() + 4) | uint32_t(Type) << 24, 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// A block is its type byte, the text in 2-byte units and a 2-byte terminator, so Hi takes 1 + 4 +
// 2 = 7 bytes. The closing SIBT_END is left to the caller, which lets the malformed cases omit it.
Bytes Ucs2Block(const std::u16string &Text) {
  Bytes Out = {EFI_HII_SIBT_STRING_UCS2};
  for (char16_t C : Text)
    Le(Out, C, 2);
  Le(Out, 0, 2);
  return Out;
}

// A string package body: header fields after the package header, then Blocks as given.
Bytes StringBody(const std::string &Language, const Bytes &Blocks) {
  Bytes Out;
  // 46 is the fixed part of the header: 4 for the package header, 4 each for HdrSize and the
  // string offset, 32 for the window and 2 for LanguageName. With en-US and its terminator the
  // size is 52. The package header counts here although Package adds it later.
  const uint32_t HdrSize = uint32_t(46 + Language.size() + 1);
  Le(Out, HdrSize, 4);
  // The second field is the offset of the string blocks. They follow the header directly, so it
  // equals HdrSize.
  Le(Out, HdrSize, 4);
  Out.resize(Out.size() + 32, 0); // LanguageWindow
  Le(Out, 1, 2);                  // LanguageName: string 1
  Out.insert(Out.end(), Language.begin(), Language.end());
  Out.push_back(0);
  Out.insert(Out.end(), Blocks.begin(), Blocks.end());
  return Out;
}

// String ids follow from position, starting at 1. Texts[0] therefore has to be the name of the
// language, which StringBody refers to as string 1, and the first ordinary string is id 2.
Bytes Strings(const std::string &Language, const std::vector<std::u16string> &Texts) {
  Bytes Blocks;
  for (const auto &Text : Texts) {
    const Bytes B = Ucs2Block(Text);
    Blocks.insert(Blocks.end(), B.begin(), B.end());
  }
  Blocks.push_back(EFI_HII_SIBT_END);
  return Package(EFI_HII_PACKAGE_STRINGS, StringBody(Language, Blocks));
}

// FORM_SET scope with one SUBTITLE and the two ENDs.
Bytes Forms() {
  // The second byte of an opcode holds its length in the low seven bits and the scope flag in
  // 0x80. Both the form set and the subtitle open a scope, hence the two END opcodes of 2 bytes
  // each.
  Bytes Ifr = {EFI_IFR_FORM_SET_OP, 0x80 | 24};
  Ifr.resize(24, 0);
  Ifr.insert(Ifr.end(), {EFI_IFR_SUBTITLE_OP, 0x80 | 7, 1, 0, 0, 0, 0, EFI_IFR_END_OP, 2, EFI_IFR_END_OP, 2});
  return Package(EFI_HII_PACKAGE_FORMS, Ifr);
}

// Builds a list with the header GUID kListGuid. Without the END package the length is still right
// for the bytes present, so such a list is wrong in that one respect only.
Bytes List(const std::vector<Bytes> &Packages, bool WithEnd = true) {
  Bytes Out(16, 0);
  std::memcpy(Out.data(), &kListGuid, 16);
  Le(Out, 0, 4);
  for (const Bytes &P : Packages)
    Out.insert(Out.end(), P.begin(), P.end());
  if (WithEnd) Le(Out, 4 | uint32_t(EFI_HII_PACKAGE_END) << 24, 4);
  // The length field at offset 16 was written as 0 and is patched here, when the full size is
  // known.
  const uint32_t Length = uint32_t(Out.size());
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

class HiiDatabaseTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Hii.Start(C->CreateComponentImage("HiiDatabase"), St);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Db)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_STRING_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Str)),
              EFI_SUCCESS);
  }
  void TearDown() override {
    Hii.Stop();
    CoreFixture::TearDown();
  }

  // Registers with no driver handle. The check on the status does not end the test, and the handle
  // stays null when the call fails without setting it.
  EFI_HII_HANDLE Register(const Bytes &L, EFI_STATUS Expected = EFI_SUCCESS) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(L.data()), nullptr, &Handle),
              Expected);
    return Handle;
  }

  // Asks with a zero-sized buffer and turns the bytes needed into a count. An empty database
  // answers EFI_NOT_FOUND, which has to be read as 0 and not as a failure.
  UINTN ListCount() {
    UINTN Size = 0;
    const EFI_STATUS Status = Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
    return Status == EFI_NOT_FOUND ? 0 : Size / sizeof(EFI_HII_HANDLE);
  }

  // Returns an empty string on error, so a caller that must tell an error from an empty text
  // passes Status. The buffer size is given in bytes and holds 64 units including the terminator.
  std::u16string Get(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, EFI_STATUS *Status = nullptr) {
    CHAR16 Buffer[64] = {};
    UINTN Size = sizeof(Buffer);
    const EFI_STATUS S = Str->GetString(Str, Language, Handle, Id, Buffer, &Size, nullptr);
    if (Status != nullptr) *Status = S;
    return EFI_ERROR(S) ? u"" : std::u16string(Buffer);
  }

  hii::HiiComponent Hii;
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  EFI_HII_STRING_PROTOCOL *Str = nullptr;
};

struct Malformed {
  const char *Why;
  Bytes List;
};

// Takes the list by value, so the caller's copy keeps its correct length and can be registered
// later.
Bytes WithLength(Bytes L, uint32_t Length) {
  std::memcpy(L.data() + 16, &Length, 4);
  return L;
}

TEST_F(HiiDatabaseTest, RejectsMalformedListsAndRegistersNothing) {
  const Bytes Good = List({Forms(), Strings("en-US", {u"English", u"Hi"})});
  // The length claims 8 bytes more than the packages fill. The resize below makes those bytes
  // exist, so the test itself does not make the parser read past the vector.
  Bytes LongerThanData = WithLength(Good, uint32_t(Good.size() + 8));
  LongerThanData.resize(Good.size() + 8, 0); // room to read: the list claims the zeros after END
  // Built from StringBody rather than Strings, because Strings would append a SIBT_END behind the
  // text.
  Bytes Unterminated = StringBody("en-US", Ucs2Block(u"Hi"));
  Unterminated.resize(Unterminated.size() - 2); // no terminator, no SIBT_END
  // The cases go from the list header to package headers, then to string blocks, IFR opcodes and a
  // device path. Each list is otherwise built by the same helpers as the good one, which keeps the
  // named defect the reason for the refusal.
  const Malformed Cases[] = {
      {"list shorter than its header", WithLength(Good, 12)},
      {"list claims bytes after END", LongerThanData},
      {"no END package", List({Forms()}, false)},
      {"END not last", List({Package(EFI_HII_PACKAGE_END, {}), Forms()})},
      {"package of length 0", List({Bytes{0, 0, 0, EFI_HII_PACKAGE_FORMS}})},
      {"package past the list", List({Bytes{0xff, 0, 0, EFI_HII_PACKAGE_FORMS}})},
      {"package type 0", List({Package(0, {1, 2})})},
      {"unknown string block", List({Package(EFI_HII_PACKAGE_STRINGS, StringBody("en-US", {0x05, 0x00}))})},
      {"unterminated UCS-2 string", List({Package(EFI_HII_PACKAGE_STRINGS, Unterminated)})},
      {"no SIBT_END", List({Package(EFI_HII_PACKAGE_STRINGS, StringBody("en-US", Ucs2Block(u"Hi")))})},
      {"duplicate of unknown id", List({Package(EFI_HII_PACKAGE_STRINGS, StringBody("en-US", {0x20, 5, 0, 0}))})},
      {"SKIP2 cut off", List({Package(EFI_HII_PACKAGE_STRINGS, StringBody("en-US", {0x21, 5}))})},
      {"HdrSize past the package", List({Package(EFI_HII_PACKAGE_STRINGS,
                                                 [] {
                                                   // The real HdrSize is 52 and the package is 53 bytes
                                                   // long. Changing the low byte to 0xf0 claims a
                                                   // header of 240 bytes, while the string offset stays
                                                   // correct.
                                                   Bytes B = StringBody("en-US", {0});
                                                   B[0] = 0xf0;
                                                   return B;
                                                 }())})},
      {"IFR opcode length 0", List({Package(EFI_HII_PACKAGE_FORMS, {EFI_IFR_SUBTITLE_OP, 0})})},
      {"IFR opcode length 1", List({Package(EFI_HII_PACKAGE_FORMS, {EFI_IFR_END_OP, 1, 0})})},
      {"IFR opcode past the package",
       List({Package(EFI_HII_PACKAGE_FORMS, {EFI_IFR_END_OP, 2, EFI_IFR_TEXT_OP, 9, 0})})},
      {"IFR header cut off", List({Package(EFI_HII_PACKAGE_FORMS, {EFI_IFR_END_OP, 2, EFI_IFR_END_OP})})},
      {"device path without end", List({Package(EFI_HII_PACKAGE_DEVICE_PATH, {1, 4, 4, 0})})},
  };
  for (const Malformed &Case : Cases) {
    SCOPED_TRACE(Case.Why);
    // The parser is checked directly and then through the protocol, so a difference between the
    // two shows up under the name of the case.
    EXPECT_FALSE(hii::ParsePackageList(Case.List).Ok);
    Register(Case.List, EFI_INVALID_PARAMETER);
    // Checked after each case, so a list that is refused late, after some good packages, must not
    // leave anything behind.
    EXPECT_EQ(ListCount(), 0u);
  }
  // The unmodified list registers, which shows that the refusals above do not come from the
  // helpers.
  EXPECT_NE(Register(Good), nullptr);
  EXPECT_EQ(ListCount(), 1u);
}

struct Heard {
  uint8_t Type;
  EFI_HII_DATABASE_NOTIFY_TYPE When;
  EFI_HII_HANDLE Handle;
};
// The notify function gets no context argument, so what it hears goes into a global. It keeps its
// contents between tests and has to be cleared before use.
std::vector<Heard> gHeard;

EFI_STATUS EFIAPI Listen(UINT8 Type, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                         EFI_HII_DATABASE_NOTIFY_TYPE When) {
  // Holds for removals too, so the package must still be readable while its removal is announced.
  EXPECT_EQ(Package->Type, Type);
  gHeard.push_back({Type, When, Handle});
  return EFI_SUCCESS;
}

TEST_F(HiiDatabaseTest, NotifiesNewUpdateAndRemoveInOrder) {
  gHeard.clear();
  EFI_HANDLE All = nullptr, StringsOnly = nullptr;
  const auto Every =
      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK;
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, Listen, Every, &All), EFI_SUCCESS);
  // This listener asks for NEW_PACK only. It stays silent during the update, which reports
  // REMOVE_PACK and ADD_PACK.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, Listen, EFI_HII_DATABASE_NOTIFY_NEW_PACK,
                                      &StringsOnly),
            EFI_SUCCESS);
  // Listening for GUID packages needs the GUID of the package, and a null one is refused.
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, Listen, Every, &All),
            EFI_INVALID_PARAMETER);

  // Two packages give three calls: the first listener hears both, the second hears the strings.
  const EFI_HII_HANDLE H = Register(List({Forms(), Strings("en-US", {u"English"})}));
  // The update holds no form package, so the registered one stays. That is why a FORMS removal is
  // still expected when the whole list goes.
  const Bytes Update = List({Strings("en-US", {u"English", u"New"})});
  ASSERT_EQ(Db->UpdatePackageList(Db, H, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.data())),
            EFI_SUCCESS);
  ASSERT_EQ(Db->UnregisterPackageNotify(Db, StringsOnly), EFI_SUCCESS);
  // A notify handle is good for one unregistration, and the list handle below likewise for one
  // removal.
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, StringsOnly), EFI_NOT_FOUND);
  ASSERT_EQ(Db->RemovePackageList(Db, H), EFI_SUCCESS);
  EXPECT_EQ(Db->RemovePackageList(Db, H), EFI_NOT_FOUND);

  // Packages are announced in list order, and for one package the listeners are called in the
  // order they registered. In an update the old package is reported as removed before its
  // replacement is added.
  const std::vector<std::pair<uint8_t, EFI_HII_DATABASE_NOTIFY_TYPE>> Expected = {
      {EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK}, // the strings-only listener
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
      {EFI_HII_PACKAGE_FORMS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
      {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
  };
  // Has to stop the test on a mismatch, because the loop indexes gHeard by the length of Expected.
  ASSERT_EQ(gHeard.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); ++Index) {
    EXPECT_EQ(gHeard[Index].Type, Expected[Index].first) << Index;
    EXPECT_EQ(gHeard[Index].When, Expected[Index].second) << Index;
    EXPECT_EQ(gHeard[Index].Handle, H) << Index;
  }
}

TEST_F(HiiDatabaseTest, ListsByTypeAndExportsWhatWasRegistered) {
  // The smallest GUID package: its body is just the GUID that names its kind. ListPackageLists
  // compares this one, not the list GUID, though both have the same value here.
  const Bytes GuidPackage = [] {
    Bytes Body(16);
    std::memcpy(Body.data(), &kListGuid, 16);
    return Package(EFI_HII_PACKAGE_TYPE_GUID, Body);
  }();
  const EFI_HII_HANDLE A = Register(List({Forms(), Strings("en-US", {u"English"})}));
  const EFI_HII_HANDLE B = Register(List({GuidPackage})); // same list GUID again: allowed
  ASSERT_NE(A, B);

  EFI_HII_HANDLE Found[2] = {};
  // Room for one handle when two match. The call fails but raises Size to what both need, and the
  // next call passes that value on.
  UINTN Size = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Found), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], A);
  EXPECT_EQ(Found[1], B);
  // Each call overwrites Size with the bytes it used or needs, so it is reset to the full capacity
  // before the next query.
  Size = sizeof(Found);
  ASSERT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Found[0], A);
  Size = sizeof(Found);
  ASSERT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, &kListGuid, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], B);
  Size = sizeof(Found);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_IMAGES, nullptr, &Size, Found), EFI_NOT_FOUND);
  // The GUID type cannot be listed without saying which GUID, in contrast to the other types,
  // where the argument is null.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, Found), EFI_INVALID_PARAMETER);

  // Export of an unchanged list gives its bytes back; with a new string, the export registers again
  // and carries it.
  const Bytes Original = List({Forms(), Strings("en-US", {u"English"})});
  UINTN ExportSize = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, A, &ExportSize, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Exported(ExportSize);
  ASSERT_EQ(
      Db->ExportPackageLists(Db, A, &ExportSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
      EFI_SUCCESS);
  // Byte for byte equality, so the order of packages, the header fields and the END package must
  // all survive registration.
  EXPECT_EQ(Exported, Original);

  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, A, &Id, "en-US", nullptr, u"Added", nullptr), EFI_SUCCESS);
  ExportSize = 0;
  ASSERT_EQ(Db->ExportPackageLists(Db, A, &ExportSize, nullptr), EFI_BUFFER_TOO_SMALL);
  Exported.assign(ExportSize, 0);
  ASSERT_EQ(
      Db->ExportPackageLists(Db, A, &ExportSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())),
      EFI_SUCCESS);
  // The exported bytes become a second list with its own handle. Id is looked up there, so the
  // export must keep string ids as they were.
  const EFI_HII_HANDLE Again = Register(Exported);
  EXPECT_EQ(Get(Again, "en-US", Id), u"Added");

  // Starts as a non-null value, its own address, so that the null found afterwards proves the call
  // wrote it. Null is right because Register passes no driver handle.
  EFI_HANDLE Driver = &Driver;
  EXPECT_EQ(Db->GetPackageListHandle(Db, A, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, nullptr);
  EXPECT_EQ(Db->GetPackageListHandle(Db, reinterpret_cast<EFI_HII_HANDLE>(1), &Driver), EFI_INVALID_PARAMETER);
  // The dump prints a string as its language, its id and the quoted text. The id is 2 because
  // English, the language name, is string 1.
  EXPECT_NE(hii::DumpPackageLists(*Hii.Store()).find("    en-US 2 \"Added\""), std::string::npos);
}

TEST_F(HiiDatabaseTest, GetsStringsByLanguageWithFallbackAndSizes) {
  // One package can serve several languages. The first one listed is its primary language and the
  // rest are secondary, a difference the last checks depend on.
  Bytes English = Strings("en-US;en-GB", {u"English", u"Hello"});
  const EFI_HII_HANDLE H = Register(List({English, Strings("fr-FR", {u"Fran\u00e7ais", u"Bonjour"})}));
  struct Case {
    const char *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // Language tags match without regard to case. With no exact match the part before the hyphen
  // decides, so en and en-AU both reach the English package. An unknown language and an unknown id
  // in a known language give different errors.
  const Case Cases[] = {
      {"en-US", 2, EFI_SUCCESS, u"Hello"},      {"EN-us", 2, EFI_SUCCESS, u"Hello"},
      {"en", 2, EFI_SUCCESS, u"Hello"},         {"en-AU", 2, EFI_SUCCESS, u"Hello"},
      {"fr", 1, EFI_SUCCESS, u"Fran\u00e7ais"}, {"de-DE", 2, EFI_INVALID_LANGUAGE, u""},
      {"en-US", 3, EFI_NOT_FOUND, u""},
  };
  for (const Case &C : Cases) {
    EFI_STATUS Status = 0;
    EXPECT_EQ(Get(H, C.Language, C.Id, &Status), C.Text) << C.Language;
    EXPECT_EQ(Status, C.Status) << C.Language;
  }

  UINTN Size = 0;
  EXPECT_EQ(Str->GetString(Str, "en-US", H, 2, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes and include the terminator: Hello is 5 + 1 units of 2 bytes, which is 12.
  // The next call shows that a buffer of exactly this size is enough.
  EXPECT_EQ(Size, 12u);
  CHAR16 Exact[6];
  EXPECT_EQ(Str->GetString(Str, "en-US", H, 2, Exact, &Size, nullptr), EFI_SUCCESS);

  // NewString gives every language the id; a new language gets a package of its own.
  EFI_STRING_ID Id = 0;
  // The id is shared by the whole list, so the new string is entered for the other languages too.
  // English returns Oui until SetString gives it a text of its own, which leaves the French one
  // alone.
  ASSERT_EQ(Str->NewString(Str, H, &Id, "fr-FR", nullptr, u"Oui", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 3);
  EXPECT_EQ(Get(H, "en-US", 3), u"Oui");
  ASSERT_EQ(Str->SetString(Str, H, 3, "en-US", u"Yes", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(H, "en-US", 3), u"Yes");
  EXPECT_EQ(Get(H, "fr-FR", 3), u"Oui");
  EXPECT_EQ(Str->SetString(Str, H, 9, "en-US", u"No", nullptr), EFI_NOT_FOUND);
  // Adding a language uses two ids, one for its name and one for the string itself, so the
  // returned id skips from 3 to 5.
  ASSERT_EQ(Str->NewString(Str, H, &Id, "de-DE", u"Deutsch", u"Ja", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 5); // 4 is the language name
  EXPECT_EQ(Get(H, "de", 4), u"Deutsch");
  EXPECT_EQ(Get(H, "de", 5), u"Ja");

  char Languages[32] = {};
  Size = 4;
  EXPECT_EQ(Str->GetLanguages(Str, H, Languages, &Size), EFI_BUFFER_TOO_SMALL);
  // These are 8-bit strings: 17 characters and a terminator make 18 bytes. en-GB is missing from
  // the list because only primary languages are reported.
  EXPECT_EQ(Size, sizeof("en-US;fr-FR;de-DE"));
  ASSERT_EQ(Str->GetLanguages(Str, H, Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "en-US;fr-FR;de-DE");
  Size = sizeof(Languages);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, H, "en-US", Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "en-GB");
  Size = sizeof(Languages);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, H, "it-IT", Languages, &Size), EFI_INVALID_LANGUAGE);
}

TEST_F(HiiDatabaseTest, DrawsGlyphsStringsAndImagesIntoBitmaps) {
  EFI_HII_FONT_PROTOCOL *Font = nullptr;
  EFI_HII_IMAGE_PROTOCOL *Image = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_FONT_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Font)), EFI_SUCCESS);
  ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_IMAGE_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Image)), EFI_SUCCESS);
  // Counts pixels with a non-zero red part in columns X0 up to but not including X1, over the full
  // height. It tells ink from background only as long as the background has no red.
  auto Lit = [](const EFI_IMAGE_OUTPUT &Out, UINTN X0, UINTN X1) {
    size_t Count = 0;
    for (UINTN Y = 0; Y < Out.Height; ++Y)
      for (UINTN X = X0; X < X1; ++X)
        Count += Out.Image.Bitmap[Y * Out.Width + X].Red != 0;
    return Count;
  };
  // The descriptor and its bitmap are two pool allocations. The bitmap goes first, because its
  // address is read from the descriptor.
  auto Free = [this](EFI_IMAGE_OUTPUT *Out) {
    EXPECT_EQ(Bs->FreePool(Out->Image.Bitmap), EFI_SUCCESS);
    EXPECT_EQ(Bs->FreePool(Out), EFI_SUCCESS);
  };

  // A null Blt asks the protocol to allocate the output, while a non-null one would be drawn into.
  // Blt is therefore set back to null after each Free, which leaves it dangling.
  EFI_IMAGE_OUTPUT *Blt = nullptr;
  ASSERT_EQ(Font->StringToImage(Font, 0, u"A B\u4e2d", nullptr, &Blt, 0, 0, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Blt->Width, 4 * 8);
  EXPECT_EQ(Blt->Height, 19);
  EXPECT_GT(Lit(*Blt, 0, 8), 10u);
  EXPECT_EQ(Lit(*Blt, 8, 16), 0u);  // the space
  EXPECT_GT(Lit(*Blt, 24, 32), 0u); // the box of an unknown character
  Free(Blt);

  Blt = nullptr;
  UINTN Baseline = 0;
  // A warning is not an error in UEFI: a bitmap with the replacement box is still handed out, and
  // it has to be freed like the others.
  EXPECT_EQ(Font->GetGlyph(Font, u'\u4e2d', nullptr, &Blt, &Baseline), EFI_WARN_UNKNOWN_GLYPH);
  Free(Blt);
  Blt = nullptr;
  ASSERT_EQ(Font->GetGlyph(Font, u'x', nullptr, &Blt, &Baseline), EFI_SUCCESS);
  EXPECT_EQ(Blt->Width, 8);
  EXPECT_EQ(Blt->Height, 19);
  Free(Blt);

  const EFI_HII_HANDLE H = Register(List({Strings("en-US", {u"English"})}));
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[6];
  // The fields are blue, green, red and reserved. Red is 0x10 times the index, so the last pixel,
  // index 5, has 0x50 and can be recognised after drawing. Reserved is zero, which matters for the
  // memcmp over whole pixels.
  for (int Index = 0; Index < 6; ++Index)
    Pixels[Index] = {uint8_t(Index), 0, uint8_t(0x10 * Index), 0};
  const EFI_IMAGE_INPUT Input = {0, 3, 2, Pixels};
  EFI_IMAGE_ID Id = 0;
  ASSERT_EQ(Image->NewImage(Image, H, &Id, &Input), EFI_SUCCESS);
  EXPECT_EQ(Id, 1);
  EFI_IMAGE_INPUT Back{};
  ASSERT_EQ(Image->GetImage(Image, H, Id, &Back), EFI_SUCCESS);
  EXPECT_EQ(Back.Width, 3);
  EXPECT_EQ(Back.Height, 2);
  EXPECT_EQ(std::memcmp(Back.Bitmap, Pixels, sizeof(Pixels)), 0);
  // GetImage allocates the bitmap and leaves it to the caller. Back itself is on the stack, so the
  // Free helper does not fit here.
  EXPECT_EQ(Bs->FreePool(Back.Bitmap), EFI_SUCCESS);
  EXPECT_EQ(Image->GetImage(Image, H, 2, &Back), EFI_NOT_FOUND);

  Blt = nullptr;
  // With no output given, the bitmap made is just large enough for the image at its offset: 3 + 1
  // columns and 2 + 1 rows.
  ASSERT_EQ(Image->DrawImageId(Image, 0, H, Id, &Blt, 1, 1), EFI_SUCCESS);
  EXPECT_EQ(Blt->Width, 4);
  EXPECT_EQ(Blt->Height, 3);
  // Row 2, column 3 in a bitmap 4 wide is index 11. Without the shift that is column 2 of row 1 in
  // the image, its pixel 5.
  EXPECT_EQ(Blt->Image.Bitmap[2 * 4 + 3].Red, 0x50); // last pixel of the image, shifted by (1,1)
  Free(Blt);
}

} // namespace
} // namespace qv::host::test
