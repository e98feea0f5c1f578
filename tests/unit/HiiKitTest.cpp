// The kit's HII helpers: package blobs and lists (every length checked), label ranges in form
// packages, and the service calls against small fakes of the HII String and Database protocols.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "kit/HiiLib.h"
#include "kit/HiiPackageList.h"
#include "kit/IfrBuilder.h"
#include "kit/IfrWalk.h"
#include "uefi/HiiDatabase.h"
#include "uefi/HiiString.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID LIST_GUID = {0x5a0c1b2d, 0x3e4f, 0x4a5b, {0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d}};
constexpr EFI_GUID FORMSET_GUID = {0x11223344, 0x5566, 0x7788, {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

// Appends V low byte first whatever the host's byte order, so 0x02000007 becomes 07 00 00 02.
void Put32(Bytes &Out, UINT32 V) {
  for (int I = 0; I < 4; ++I)
    Out.push_back(static_cast<UINT8>(V >> (8 * I)));
}

// Builds one package: a 32-bit header with the length, header included, in the low 24 bits and the
// type in the top 8, followed by the body. A three-byte body gives length 7. The body must stay
// under 2^24 - 4 bytes, or the length would spill into the type.
Bytes Package(UINT8 Type, const Bytes &Body) {
  Bytes Out;
  Put32(Out, static_cast<UINT32>(Body.size() + 4) | UINT32(Type) << 24);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// Joins packages behind a 32-bit length that counts itself: packages of 7 and 5 bytes give 4 + 7 +
// 5 = 16. The parts go in unchecked, so raw bytes that are not valid packages can be passed too.
Bytes Blob(std::initializer_list<Bytes> Packages) {
  Bytes Out(4, 0);
  for (const Bytes &P : Packages)
    Out.insert(Out.end(), P.begin(), P.end());
  UINT32 Size = static_cast<UINT32>(Out.size());
  memcpy(Out.data(), &Size, 4);
  return Out;
}

// ---- Blobs and lists (pure)

TEST(HiiPackageList, BuildsHeaderPackagesAndEnd) {
  Bytes Strings = Blob({Package(EFI_HII_PACKAGE_STRINGS, {1, 2, 3}), Package(EFI_HII_PACKAGE_STRINGS, {4})});
  Bytes Forms = Blob({Package(EFI_HII_PACKAGE_FORMS, {5, 6})});
  const VOID *Blobs[] = {Strings.data(), Forms.data()};
  UINTN Size = 0;
  ASSERT_EQ(HiiPackageListSize(Blobs, 2, &Size), EFI_SUCCESS);
  // 16 bytes of GUID and 4 of length, then packages of 7, 5 and 6 bytes and a 4-byte END: 42 in
  // all. The length words of the two blobs are not carried over.
  ASSERT_EQ(Size, 20u + 7 + 5 + 6 + 4);
  Bytes List(Size);
  // A buffer of 41 bytes, one too few, must be refused.
  EXPECT_EQ(HiiWritePackageList(&LIST_GUID, Blobs, 2, List.data(), Size - 1), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(HiiWritePackageList(&LIST_GUID, Blobs, 2, List.data(), Size), EFI_SUCCESS);

  Bytes Expected(reinterpret_cast<const UINT8 *>(&LIST_GUID), reinterpret_cast<const UINT8 *>(&LIST_GUID) + 16);
  Put32(Expected, static_cast<UINT32>(Size));
  // The offset of 4 skips each blob's own length word and leaves just its packages.
  Expected.insert(Expected.end(), Strings.begin() + 4, Strings.end());
  Expected.insert(Expected.end(), Forms.begin() + 4, Forms.end());
  Put32(Expected, 4 | UINT32(EFI_HII_PACKAGE_END) << 24);
  EXPECT_EQ(List, Expected);
  EXPECT_EQ(HiiCheckPackageList(List.data(), List.size()), EFI_SUCCESS);
}

TEST(HiiPackageList, MalformedBlobsAreRejected) {
  auto WithLength = [](Bytes B, UINT32 Length) {
    memcpy(B.data(), &Length, 4);
    return B;
  };
  Bytes Good = Blob({Package(EFI_HII_PACKAGE_FORMS, {1, 2})});
  // The good blob has 10 bytes, so the first row claims one too many. In the second the package
  // claims 10 bytes and has 6; in the third it claims 3, less than its own header; in the fourth
  // two bytes are left over, too few for another header.
  const struct {
    const char *Name;
    Bytes Data;
  } Rows[] = {
      {"shorter than its length", WithLength(Good, 11)},
      {"package runs past the blob", Blob({{10, 0, 0, EFI_HII_PACKAGE_FORMS, 1, 2}})},
      {"package shorter than its header", Blob({{3, 0, 0, EFI_HII_PACKAGE_FORMS}})},
      {"trailing bytes", Blob({Package(EFI_HII_PACKAGE_FORMS, {}), {0xAA, 0xBB}})},
      {"END inside a blob", Blob({Package(EFI_HII_PACKAGE_END, {})})},
  };
  for (const auto &Row : Rows) {
    EXPECT_EQ(HiiCheckPackageBlob(Row.Data.data(), Row.Data.size()), EFI_INVALID_PARAMETER) << Row.Name;
    const VOID *Blobs[] = {Row.Data.data()};
    UINTN Size = 0;
    // HiiPackageListSize gets no buffer size and can go only by the length word. The first row
    // claims 11 bytes for 10, so a call there could read past the vector; the other rows carry
    // their true length.
    if (HiiPackageBlobLength(Row.Data.data()) == Row.Data.size())
      EXPECT_EQ(HiiPackageListSize(Blobs, 1, &Size), EFI_INVALID_PARAMETER) << Row.Name;
  }
  EXPECT_EQ(HiiCheckPackageBlob(Good.data(), Good.size()), EFI_SUCCESS);
  // Three bytes cannot even hold the length word.
  EXPECT_EQ(HiiCheckPackageBlob(Good.data(), 3), EFI_INVALID_PARAMETER);
}

TEST(HiiPackageList, MalformedListsAreRejected) {
  // Makes a list with a 16-byte filler GUID; LengthDelta moves the length in the header away from
  // the real size. A delta of -1 wraps in the unsigned sum and comes out right after the cast: 20
  // + 10 - 1 = 29.
  auto List = [](const Bytes &Packages, INT32 LengthDelta) {
    Bytes Out(16, 0x42);
    Put32(Out, static_cast<UINT32>(20 + Packages.size() + LengthDelta));
    Out.insert(Out.end(), Packages.begin(), Packages.end());
    return Out;
  };
  Bytes End = Package(EFI_HII_PACKAGE_END, {});
  Bytes Forms = Package(EFI_HII_PACKAGE_FORMS, {1, 2});
  Bytes FormsThenEnd = Forms;
  FormsThenEnd.insert(FormsThenEnd.end(), End.begin(), End.end());
  Bytes LongEnd = Package(EFI_HII_PACKAGE_END, {0});
  // The header claims 9 bytes, but even with the END behind it there are only 8 left in the list.
  Bytes Overrun = {9, 0, 0, EFI_HII_PACKAGE_FORMS};
  Overrun.insert(Overrun.end(), End.begin(), End.end());
  const struct {
    const char *Name;
    Bytes Data;
  } Rows[] = {
      {"no END", List(Forms, 0)},
      {"END with a body", List(LongEnd, 0)},
      {"header length too large", List(FormsThenEnd, 1)},
      {"header length too small", List(FormsThenEnd, -1)},
      {"package overruns into END", List(Overrun, 0)},
      {"header only", Bytes(20, 0)},
  };
  for (const auto &Row : Rows)
    EXPECT_EQ(HiiCheckPackageList(Row.Data.data(), Row.Data.size()), EFI_INVALID_PARAMETER) << Row.Name;
  // The same packages with a true length pass, so the two rows that are one off fail for their
  // length alone.
  Bytes Good = List(FormsThenEnd, 0);
  EXPECT_EQ(HiiCheckPackageList(Good.data(), Good.size()), EFI_SUCCESS);
}

// ---- Label ranges (pure)

// A form package: form set { form 1 { label 1, text, label 2 }, form 2 { label 1, text } }.
Bytes TwoFormPackage() {
  // Both forms have a label 1, so a search that ignored the form id would stop in the wrong form.
  // The builder needs the kit's pool, so call this only from a test whose fixture has set the kit
  // up.
  IfrOpCodeBuffer B;
  IfrAppendFormSet(&B, &FORMSET_GUID, 1, 1, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, 1);
  IfrAppendForm(&B, 1, 1);
  IfrAppendLabel(&B, 1);
  IfrAppendText(&B, 1, 1, 1);
  IfrAppendLabel(&B, 2);
  // Closes form 1; labels and texts open no scope and need no END.
  IfrAppendEnd(&B);
  IfrAppendForm(&B, 2, 1);
  IfrAppendLabel(&B, 1);
  IfrAppendText(&B, 2, 2, 2);
  IfrAppendEnd(&B);
  IfrAppendEnd(&B);
  Bytes Package_ = Package(EFI_HII_PACKAGE_FORMS, Bytes(B.Data(), B.Data() + B.Size()));
  return Package_;
}

using IfrWalk = KitFixture; // the builder that makes the fixture allocates from pool

TEST_F(IfrWalk, FindsTheSpanBetweenLabels) {
  Bytes P = TwoFormPackage();
  // Byte lengths of the opcodes; FormSet also counts the 4-byte package header in front. Its 39
  // bytes are 2 of opcode header, two GUIDs and 5 of other fields.
  const UINTN FormSet = 4 + 39, Form = 6, Label = 21, Text = 8, End = 2;
  UINT16 EndLabel = 2;
  UINTN Offset = 0, Length = 0;
  ASSERT_EQ(IfrFindLabelRange(P.data(), P.size(), &FORMSET_GUID, 1, 1, &EndLabel, &Offset, &Length), EFI_SUCCESS);
  // 43 + 6 + 21 = 70, the first byte after label 1. The length stops short of label 2, so neither
  // label is part of the span.
  EXPECT_EQ(Offset, FormSet + Form + Label);
  EXPECT_EQ(Length, Text);
  // Without an end label the span runs to the END of the form.
  ASSERT_EQ(IfrFindLabelRange(P.data(), P.size(), nullptr, 2, 1, nullptr, &Offset, &Length), EFI_SUCCESS);
  // A null form set GUID accepts the package's form set. The whole of form 1 is skipped and the
  // span starts at 128, behind label 1 of form 2.
  EXPECT_EQ(Offset, FormSet + Form + Label + Text + Label + End + Form + Label);
  EXPECT_EQ(Length, Text);
  EXPECT_EQ(P[Offset + Length], EFI_IFR_END_OP);

  const EFI_GUID Other = {1, 2, 3, {4}};
  EXPECT_EQ(IfrFindLabelRange(P.data(), P.size(), &Other, 1, 1, nullptr, &Offset, &Length), EFI_NOT_FOUND);
  EXPECT_EQ(IfrFindLabelRange(P.data(), P.size(), nullptr, 3, 1, nullptr, &Offset, &Length), EFI_NOT_FOUND);
  // Label 2 exists in form 1 only. An end label that is asked for and missing from the form is an
  // error, with no fallback to the END of the form.
  EXPECT_EQ(IfrFindLabelRange(P.data(), P.size(), nullptr, 2, 1, &EndLabel, &Offset, &Length), EFI_NOT_FOUND)
      << "form 2 has no end label";

  Bytes Unbalanced = P;
  // Drops the END of the form set. The label asked for lies well before the cut, so success here
  // would mean the rest of the package went unchecked.
  Unbalanced.resize(P.size() - 2);
  // Brings the package length down to 138 to match, so that the missing END is the only thing
  // wrong. The low byte is enough, as both sizes are below 256.
  Unbalanced[0] = static_cast<UINT8>(Unbalanced.size());
  EXPECT_EQ(IfrFindLabelRange(Unbalanced.data(), Unbalanced.size(), nullptr, 1, 1, nullptr, &Offset, &Length),
            EFI_INVALID_PARAMETER);
  Bytes Truncated = P;
  Truncated[4 + 1] = 0x80 | 120; // the form set opcode claims more than there is
  EXPECT_EQ(IfrFindLabelRange(Truncated.data(), Truncated.size(), nullptr, 1, 1, nullptr, &Offset, &Length),
            EFI_INVALID_PARAMETER);
}

// ---- Services against fakes

// HII String: strings per (language, id); records the languages asked for (by their size queries).
struct FakeStrings {
  EFI_HII_STRING_PROTOCOL Protocol{};
  std::map<std::pair<std::string, EFI_STRING_ID>, std::u16string> Text;
  // Only calls with a size of zero are recorded, so a size query followed by the real read counts
  // once.
  std::vector<std::string> Asked;

  // The protocol functions are static and ignore the protocol pointer they get, so they reach the
  // fake through this slot. The constructor overwrites it, which makes the last fake built the one
  // that answers.
  static FakeStrings *&Self() {
    static FakeStrings *Instance = nullptr;
    return Instance;
  }
  FakeStrings() {
    Self() = this;
    Protocol.GetString = GetString;
    Protocol.SetString = SetString;
    Protocol.GetLanguages = GetLanguages;
  }
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *Language, EFI_HII_HANDLE,
                                     EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **) {
    if (*Size == 0) Self()->Asked.push_back(Language);
    auto Found = Self()->Text.find({Language, Id});
    if (Found == Self()->Text.end()) return EFI_NOT_FOUND;
    // Size is in bytes and counts the terminator: u"Boot" needs (4 + 1) * 2 = 10.
    UINTN Needed = (Found->second.size() + 1) * sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(String, Found->second.c_str(), Needed);
    *Size = Needed;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID Id,
                                     const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *) {
    Self()->Text[{Language, Id}] = String;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, CHAR8 *Languages,
                                        UINTN *Size) {
    static const char List[] = "en-US;fr-FR";
    if (*Size < sizeof(List)) {
      *Size = sizeof(List);
      return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(Languages, List, sizeof(List));
    return EFI_SUCCESS;
  }
};

class HiiKitServices : public KitFixture {
protected:
  FakeStrings Strings;
  EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(0x77);
  void SetUp() override {
    KitFixture::SetUp();
    Fake.Protocols.push_back({reinterpret_cast<EFI_HANDLE>(0x500), EFI_HII_STRING_PROTOCOL::Guid, &Strings.Protocol});
    // Id 1 exists in both languages, id 2 just in English and id 3 in neither; the fallback rows
    // below depend on this.
    Strings.Text[{"en-US", 1}] = u"Boot";
    Strings.Text[{"fr-FR", 1}] = u"Démarrage";
    Strings.Text[{"en-US", 2}] = u"Only English";
  }
  // PoolPtr gives the string back to the pool, as the fixture's leak check demands. The marker
  // keeps a null result apart from an empty string.
  std::u16string Get(EFI_STRING_ID Id, const CHAR8 *Language) {
    PoolPtr<CHAR16> Text(HiiGetString(Handle, Id, Language));
    return Text ? std::u16string(Text.Get()) : u"<null>";
  }
};

TEST_F(HiiKitServices, GetStringFollowsPlatformLangThenEnglish) {
  // Asked pins the order of the lookups, not just the text found. English is the fallback and is
  // not asked twice: with en-US and id 3 there is a single query.
  const struct {
    const char *PlatformLang; // null: variable unset
    EFI_STRING_ID Id;
    std::u16string Expected;
    std::vector<std::string> Asked;
  } Rows[] = {
      {"fr-FR", 1, u"Démarrage", {"fr-FR"}}, {"fr-FR", 2, u"Only English", {"fr-FR", "en-US"}},
      {nullptr, 1, u"Boot", {"en-US"}},      {"de-DE", 1, u"Boot", {"de-DE", "en-US"}},
      {"en-US", 3, u"<null>", {"en-US"}},
  };
  for (const auto &Row : Rows) {
    Fake.Variables.clear();
    if (Row.PlatformLang != nullptr)
      Fake.PutVariable(u"PlatformLang", gEfiGlobalVariableGuid,
                       Bytes(Row.PlatformLang, Row.PlatformLang + strlen(Row.PlatformLang) + 1));
    // The record grows across rows, so it is emptied before each.
    Strings.Asked.clear();
    EXPECT_EQ(Get(Row.Id, nullptr), Row.Expected) << Row.PlatformLang << " " << Row.Id;
    EXPECT_EQ(Strings.Asked, Row.Asked) << Row.PlatformLang << " " << Row.Id;
  }
  // An explicit language has no fallback.
  EXPECT_EQ(Get(2, "fr-FR"), u"<null>");
  EXPECT_EQ(Get(1, "fr-FR"), u"Démarrage");
}

TEST_F(HiiKitServices, SetStringWithoutLanguageSetsEveryLanguage) {
  ASSERT_EQ(HiiSetString(Handle, 1, u"New", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(1, "en-US"), u"New");
  EXPECT_EQ(Get(1, "fr-FR"), u"New");
  ASSERT_EQ(HiiSetString(Handle, 1, u"Nouveau", "fr-FR"), EFI_SUCCESS);
  // Naming a language changes that one alone.
  EXPECT_EQ(Get(1, "en-US"), u"New");
  EXPECT_EQ(HiiSetString(Handle, 0, u"x", nullptr), EFI_INVALID_PARAMETER);
}

// HII Database: one stored package list per handle.
struct FakeDatabase {
  EFI_HII_DATABASE_PROTOCOL Protocol{};
  std::map<EFI_HII_HANDLE, Bytes> Lists;
  // Starts above zero, because a null handle is how HiiAddPackages reports failure.
  UINTN NextHandle = 0x100;

  static FakeDatabase *&Self() {
    static FakeDatabase *Instance = nullptr;
    return Instance;
  }
  FakeDatabase() {
    Self() = this;
    Protocol.NewPackageList = NewPackageList;
    Protocol.ExportPackageLists = ExportPackageLists;
    Protocol.UpdatePackageList = UpdatePackageList;
    Protocol.ListPackageLists = ListPackageLists;
  }
  // Takes the size from the list's own header and copies the bytes, so the caller may free its
  // list afterwards.
  static Bytes Copy(const EFI_HII_PACKAGE_LIST_HEADER *List) {
    const UINT8 *P = reinterpret_cast<const UINT8 *>(List);
    return Bytes(P, P + List->PackageLength);
  }
  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                          EFI_HANDLE, EFI_HII_HANDLE *Handle) {
    *Handle = reinterpret_cast<EFI_HII_HANDLE>(Self()->NextHandle++);
    Self()->Lists[*Handle] = Copy(List);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                                              EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
    auto Found = Self()->Lists.find(Handle);
    if (Found == Self()->Lists.end()) return EFI_NOT_FOUND;
    if (*Size < Found->second.size()) {
      *Size = Found->second.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(Buffer, Found->second.data(), Found->second.size());
    *Size = Found->second.size();
    return EFI_SUCCESS;
  }
  // Keeps the non-form packages of the old list, then the new list's forms, as a database does for
  // an update that carries only forms.
  static EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                             const EFI_HII_PACKAGE_LIST_HEADER *List) {
    // The list is recorded as sent and Lists stays unchanged, so a later export returns the list
    // first registered.
    Self()->Updates.push_back(Copy(List));
    return EFI_SUCCESS;
  }
  // The type and GUID filters are ignored and all handles come back, so picking lists by GUID is
  // left to the code under test.
  static EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *, UINT8, const EFI_GUID *, UINTN *Size,
                                            EFI_HII_HANDLE *Handles) {
    UINTN Needed = Self()->Lists.size() * sizeof(EFI_HII_HANDLE);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (const auto &Entry : Self()->Lists)
      *Handles++ = Entry.first;
    *Size = Needed;
    return EFI_SUCCESS;
  }
  std::vector<Bytes> Updates;
};

class HiiKitDatabase : public KitFixture {
protected:
  FakeDatabase Database;
  void SetUp() override {
    KitFixture::SetUp();
    Fake.Protocols.push_back(
        {reinterpret_cast<EFI_HANDLE>(0x501), EFI_HII_DATABASE_PROTOCOL::Guid, &Database.Protocol});
  }
};

TEST_F(HiiKitDatabase, AddPackagesRegistersOneListAndFindsItByGuid) {
  Bytes Strings = Blob({Package(EFI_HII_PACKAGE_STRINGS, {1, 2, 3})});
  Bytes Forms = Blob({Package(EFI_HII_PACKAGE_FORMS, {4})});
  EFI_HII_HANDLE Handle = HiiAddPackages(&LIST_GUID, nullptr, Strings.data(), Forms.data(), nullptr);
  ASSERT_NE(Handle, nullptr);
  const Bytes &List = Database.Lists[Handle];
  EXPECT_EQ(HiiCheckPackageList(List.data(), List.size()), EFI_SUCCESS);
  EXPECT_EQ(List.size(), 20u + 7 + 5 + 4);
  // The package claims 9 bytes and has 4. The add must return null and leave the one stored list
  // alone.
  Bytes Bad = Blob({{9, 0, 0, EFI_HII_PACKAGE_FORMS}});
  EXPECT_EQ(HiiAddPackages(&LIST_GUID, nullptr, Bad.data(), nullptr), nullptr);
  EXPECT_EQ(Database.Lists.size(), 1u);

  const EFI_GUID Other = {9, 9, 9, {9}};
  EXPECT_NE(HiiAddPackages(&Other, nullptr, Forms.data(), nullptr), nullptr);
  // The result is a null-terminated array from pool: one match and a null here, two handles and a
  // null for the null GUID below.
  PoolPtr<EFI_HII_HANDLE> Found(HiiGetHiiHandles(&LIST_GUID));
  ASSERT_TRUE(Found);
  EXPECT_EQ(Found.Get()[0], Handle);
  EXPECT_EQ(Found.Get()[1], nullptr);
  PoolPtr<EFI_HII_HANDLE> All(HiiGetHiiHandles(nullptr));
  ASSERT_TRUE(All);
  EXPECT_NE(All.Get()[1], nullptr);
  EXPECT_EQ(All.Get()[2], nullptr);
}

TEST_F(HiiKitDatabase, UpdateFormReplacesBetweenLabelsAndKeepsOtherForms) {
  Bytes Forms = TwoFormPackage();
  Bytes FormsBlob = Blob({Forms});
  Bytes Strings = Blob({Package(EFI_HII_PACKAGE_STRINGS, {1})});
  EFI_HII_HANDLE Handle = HiiAddPackages(&LIST_GUID, nullptr, Strings.data(), FormsBlob.data(), nullptr);
  ASSERT_NE(Handle, nullptr);

  // Start holds the label to look for, followed by the new opcodes; End holds the label at which
  // the replaced span stops.
  IfrOpCodeBuffer Start, End;
  IfrAppendLabel(&Start, 1);
  IfrAppendSubtitle(&Start, 9, 9, 0);
  IfrAppendSubtitle(&Start, 8, 8, 0);
  IfrAppendLabel(&End, 2);
  ASSERT_EQ(HiiUpdateForm(Handle, &FORMSET_GUID, 1, &Start, &End), EFI_SUCCESS);
  ASSERT_EQ(Database.Updates.size(), 1u);
  const Bytes &Update = Database.Updates[0];
  ASSERT_EQ(HiiCheckPackageList(Update.data(), Update.size()), EFI_SUCCESS);
  // Only the form package goes in: the text (8 bytes) is replaced by two subtitles (14 bytes).
  Bytes Expected = Forms;
  // This is 70, just behind label 1, as in the label test above; both labels stay in the form.
  const UINTN At = 4 + 39 + 6 + 21;
  Expected.erase(Expected.begin() + At, Expected.begin() + At + 8);
  Bytes Subtitles = {EFI_IFR_SUBTITLE_OP, 7, 9, 0, 9, 0, 0, EFI_IFR_SUBTITLE_OP, 7, 8, 0, 8, 0, 0};
  Expected.insert(Expected.begin() + At, Subtitles.begin(), Subtitles.end());
  // The package grows to 140 - 8 + 14 = 146 bytes, so its header has to be made anew.
  UINT32 Header = static_cast<UINT32>(Expected.size()) | UINT32(EFI_HII_PACKAGE_FORMS) << 24;
  memcpy(Expected.data(), &Header, 4);
  // Cuts off the 20-byte list header and the 4-byte END. What is left is one form package, so the
  // string package was not sent.
  EXPECT_EQ(Bytes(Update.begin() + 20, Update.end() - 4), Expected);
  EXPECT_EQ(memcmp(Update.data(), &LIST_GUID, 16), 0);

  // Start must begin with a label, that label must be in the form, and the new opcodes must close
  // the scopes they open. None of these failures may reach the database, so the update count stays
  // at 1.
  IfrOpCodeBuffer NotALabel;
  IfrAppendText(&NotALabel, 1, 1, 1);
  EXPECT_EQ(HiiUpdateForm(Handle, &FORMSET_GUID, 1, &NotALabel, nullptr), EFI_INVALID_PARAMETER);
  IfrOpCodeBuffer Missing;
  IfrAppendLabel(&Missing, 7);
  EXPECT_EQ(HiiUpdateForm(Handle, &FORMSET_GUID, 1, &Missing, nullptr), EFI_NOT_FOUND);
  IfrOpCodeBuffer Open;
  IfrAppendLabel(&Open, 1);
  IfrAppendForm(&Open, 5, 5);
  EXPECT_EQ(HiiUpdateForm(Handle, &FORMSET_GUID, 1, &Open, &End), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Database.Updates.size(), 1u);
}

} // namespace
