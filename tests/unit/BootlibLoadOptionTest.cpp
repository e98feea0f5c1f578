// Load options of the boot library: the variable image with the maker's tag, the records built
// from it, and the Boot####/BootOrder operations run against the kit's fake runtime services.
#include <string>
#include <vector>

#include "KitFixture.h"
#include "bootlib/BootOrderRebuild.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "uefi/Guid.h"

namespace {

using Bytes = std::vector<UINT8>;

const Bytes kPciPath = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
const Bytes kBbsPath = {0x05, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x00, 'C', 0, 0x7F, 0xFF, 0x04, 0x00};
const Bytes kTag = {0x0B, 0x18, 0x00, 0x00, 'I', 'S', 'V', 'Q'};
const Bytes kUntaggedTag = {0x00, 0x00, 0x00, 0x00, 'I', 'S', 'V', 'Q'};

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts)
    All.insert(All.end(), Part.begin(), Part.end());
  return All;
}
Bytes Utf16(const std::u16string &Text) {
  Bytes Out;
  for (char16_t C : Text) {
    Out.push_back((UINT8)C);
    Out.push_back((UINT8)(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}
Bytes Le16(UINT16 Value) { return {(UINT8)Value, (UINT8)(Value >> 8)}; }
// Attributes 1, the description, a file path list of ListLength bytes, then Trailer.
Bytes Image(const std::u16string &Description, const Bytes &List, const Bytes &Trailer, int ListLength = -1) {
  return Cat({{0x01, 0x00, 0x00, 0x00},
              Le16((UINT16)(ListLength < 0 ? List.size() : ListLength)),
              Utf16(Description),
              List,
              Trailer});
}
Bytes Order(std::initializer_list<UINT16> Numbers) {
  Bytes Out;
  for (UINT16 N : Numbers) {
    Out.push_back((UINT8)N);
    Out.push_back((UINT8)(N >> 8));
  }
  return Out;
}

class BootlibLoadOption : public KitFixture {
protected:
  Bytes &Global(const CHAR16 *Name) { return Fake.Variables[Fake.VariableKey(Name, &gEfiGlobalVariableGuid)]; }
  bool HasGlobal(const CHAR16 *Name) {
    return Fake.Variables.count(Fake.VariableKey(Name, &gEfiGlobalVariableGuid)) != 0;
  }
  void PutGlobal(const CHAR16 *Name, Bytes Data) { Fake.PutVariable(Name, gEfiGlobalVariableGuid, std::move(Data)); }
  Bytes &Vendor(const CHAR16 *Name) { return Fake.Variables[Fake.VariableKey(Name, &gQvVendorGuid)]; }

  // A record owning pool copies, as the library hands them out.
  QV_LOAD_OPTION Make(UINT64 Number, const char16_t *Description, const Bytes &Path, const Bytes &Data = {},
                      UINT32 TagData = 0) {
    QV_LOAD_OPTION Option{};
    UINT64 Tag = ((UINT64)QV_OPTION_TAG_SIGNATURE << 32) | TagData;
    EXPECT_EQ(InitializeLoadOption(&Option, Number, QV_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE, Description,
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                   Data.empty() ? nullptr : Data.data(), (UINT32)Data.size(), &Tag),
              EFI_SUCCESS);
    return Option;
  }
};

TEST_F(BootlibLoadOption, WritesTheImageWithItsTag) {
  QV_LOAD_OPTION Option = Make(3, u"OS", kPciPath, {0xDE, 0xAD}, 0x180B);
  ASSERT_EQ(WriteLoadOption(&Option), EFI_SUCCESS);
  EXPECT_EQ(Global(u"Boot0003"), Image(u"OS", kPciPath, Cat({{0xDE, 0xAD}, kTag})));
  EXPECT_EQ(Global(u"Boot0003").size(), 16 + 2 * 2 + kPciPath.size() + 2);

  Option.OptionType = QV_OPTION_TYPE_DRIVER;
  Option.OptionNumber = 0x1F;
  ASSERT_EQ(WriteLoadOption(&Option), EFI_SUCCESS);
  EXPECT_TRUE(HasGlobal(u"Driver001F"));
  (void)FreeLoadOption(&Option);
}

TEST_F(BootlibLoadOption, WriteRefusesRecordsWithoutAVariable) {
  QV_LOAD_OPTION Option = Make(QV_OPTION_NUMBER_UNASSIGNED, u"OS", kPciPath);
  EXPECT_EQ(WriteLoadOption(&Option), EFI_INVALID_PARAMETER);
  Option.OptionNumber = 1;
  Option.OptionType = 2;
  EXPECT_EQ(WriteLoadOption(&Option), EFI_INVALID_PARAMETER);
  Option.OptionType = QV_OPTION_TYPE_BOOT;
  Fake.SetVariableStatus = EFI_WRITE_PROTECTED;
  EXPECT_EQ(WriteLoadOption(&Option), EFI_WRITE_PROTECTED);
  EXPECT_EQ(WriteLoadOption(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Fake.Variables.empty());
  (void)FreeLoadOption(&Option);
}

TEST_F(BootlibLoadOption, NullDescriptionReadsBackEmpty) {
  QV_LOAD_OPTION Option = Make(7, u"x", kPciPath);
  FreePool(Option.Description);
  Option.Description = nullptr;
  ASSERT_EQ(WriteLoadOption(&Option), EFI_SUCCESS);
  EXPECT_EQ(Global(u"Boot0007"), Image(u"", kPciPath, kUntaggedTag));
  QV_LOAD_OPTION Read;
  ASSERT_EQ(ReadBootOption(7, &Read), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Read.Description), u"");
  EXPECT_EQ(Read.OptionNumber, 7u);
  EXPECT_EQ(Read.OptionalData, nullptr);
  (void)FreeLoadOption(&Option);
  (void)FreeLoadOption(&Read);
}

TEST_F(BootlibLoadOption, TagIsRecognisedOnlyBySignatureAfterThePath) {
  struct {
    const char *Name;
    Bytes Trailer;
    Bytes OptionalData;
    UINT32 TagData;
  } Cases[] = {
      {"tagged", Cat({{1, 2, 3}, kTag}), {1, 2, 3}, 0x180B},
      {"tag alone", kTag, {}, 0x180B},
      {"foreign", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
      {"signature too close to the path", {'I', 'S', 'V', 'Q'}, {'I', 'S', 'V', 'Q'}, 0},
      {"signature not last", Cat({kTag, {0}}), Cat({kTag, {0}}), 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutGlobal(u"Boot0001", Image(u"Disk", kPciPath, Case.Trailer));
    QV_LOAD_OPTION Read;
    ASSERT_EQ(ReadBootOption(1, &Read), EFI_SUCCESS);
    EXPECT_EQ(Bytes(Read.OptionalData, Read.OptionalData + Read.OptionalDataSize), Case.OptionalData);
    EXPECT_EQ(Read.OptionalData == nullptr, Case.OptionalData.empty());
    EXPECT_EQ(Read.TagData, Case.TagData);
    EXPECT_EQ(Read.TagSignature, QV_OPTION_TAG_SIGNATURE);
    EXPECT_EQ(Bytes((UINT8 *)Read.FilePath, (UINT8 *)Read.FilePath + kPciPath.size()), kPciPath);
    (void)FreeLoadOption(&Read);
  }
}

TEST_F(BootlibLoadOption, MalformedOptionsAreInvalid) {
  const Bytes EndOnly = {0x7F, 0xFF, 0x04, 0x00};
  struct {
    const char *Name;
    Bytes Data;
  } Cases[] = {
      {"header only", {1, 0, 0, 0, 4, 0}},
      {"short header", {1, 0, 0, 0, 4}},
      {"description without NUL", Cat({{1, 0, 0, 0, 4, 0}, {'A', 0, 'B', 0}})},
      {"description takes the rest", Image(u"AB", {}, {}, 4)},
      {"odd byte after the description", Cat({Image(u"AB", {}, {}, 4), {0x7F}})},
      {"empty path list", Image(u"AB", {}, kTag, 0)},
      {"path list beyond the data", Image(u"AB", EndOnly, {}, 5)},
      {"no end node", Image(u"AB", {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F}, kTag)},
      {"node of length 0", Image(u"AB", {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}, {})},
      {"node of length 2", Image(u"AB", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}, {})},
      {"end node past the list", Cat({Image(u"AB", EndOnly, {}, 3), {0}})},
      {"node past the list", Image(u"AB", Cat({{0x01, 0x01, 0x0A, 0x00}, EndOnly}), {})},
      {"unknown end subtype", Image(u"AB", Cat({{0x7F, 0x02, 0x04, 0x00}, EndOnly}), {})},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutGlobal(u"Boot0001", Case.Data);
    QV_LOAD_OPTION Read{};
    Read.OptionNumber = 0x55;
    QV_LOAD_OPTION_VIEW View;
    EXPECT_EQ(ParseLoadOption(Case.Data.data(), Case.Data.size(), &View), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ReadLoadOption(u"Boot0001", &Read, &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Read.OptionNumber, 0x55u);
  }
}

TEST_F(BootlibLoadOption, ReadChecksItsArguments) {
  QV_LOAD_OPTION Read{};
  EXPECT_EQ(ReadLoadOption(u"Boot0001", &Read, &gEfiGlobalVariableGuid), EFI_NOT_FOUND);
  PutGlobal(u"Boot0001", Image(u"A", kPciPath, {}));
  EXPECT_EQ(ReadLoadOption(nullptr, &Read, &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadLoadOption(u"Boot0001", nullptr, &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadLoadOption(u"Boot0001", &Read, nullptr), EFI_INVALID_PARAMETER);
  // A path list may run on past the path's end node; the record keeps the path only.
  PutGlobal(u"Driver0002", Image(u"A", Cat({kPciPath, {0xEE, 0xEE}}), {5}));
  ASSERT_EQ(ReadLoadOption(u"Driver0002", &Read, &gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ(Read.OptionType, QV_OPTION_TYPE_DRIVER);
  EXPECT_EQ(Read.OptionNumber, 2u);
  EXPECT_EQ(Read.OptionalDataSize, 1u);
  EXPECT_EQ(GetDevicePathSize(Read.FilePath), kPciPath.size());
  (void)FreeLoadOption(&Read);
}

TEST_F(BootlibLoadOption, NumberAndTypeComeFromTheName) {
  struct {
    std::u16string Name;
    UINT16 Number;
    UINT32 Type;
  } Cases[] = {
      {u"Boot00AB", 0x00AB, QV_OPTION_TYPE_BOOT}, {u"Boot00ab", 0x0000, QV_OPTION_TYPE_BOOT},
      {u"BootFFFF", 0xFFFF, QV_OPTION_TYPE_BOOT}, {u"Driver1A2B", 0x1A2B, QV_OPTION_TYPE_DRIVER},
      {u"Boot1", 0x1000, QV_OPTION_TYPE_BOOT},    {u"B", 0, QV_OPTION_TYPE_BOOT},
      {u"Drv", 0, QV_OPTION_TYPE_DRIVER},         {u"Boot12G4", 0x1204, QV_OPTION_TYPE_BOOT},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name.begin(), Case.Name.end()));
    // Exactly as long as the name, so reading past its NUL trips the address sanitizer.
    std::vector<CHAR16> Name(Case.Name.begin(), Case.Name.end());
    Name.push_back(0);
    Name.shrink_to_fit();
    UINT16 Number = 0x5555;
    UINT32 Type = 9;
    ASSERT_EQ(ParseOptionVariableName(Name.data(), &Number, &Type), EFI_SUCCESS);
    EXPECT_EQ(Number, Case.Number);
    EXPECT_EQ(Type, Case.Type);
  }
}

TEST_F(BootlibLoadOption, NamesHaveUpperCaseDigits) {
  struct {
    QV_OPTION_NAME_KIND Kind;
    UINT64 Number;
    std::u16string Name;
  } Cases[] = {
      {QvOptionNameBoot, 0x3, u"Boot0003"},
      {QvOptionNameBoot, 0xABCD, u"BootABCD"},
      {QvOptionNameDriver, 0x1F, u"Driver001F"},
      {QvOptionNameBootBackup, 0x3, u"Boot00000003"},
      {QvOptionNameBootBackup, 0xFFFFFFFF, u"Bootffffffff"},
      {QvOptionNameBootBackup, 0xAB, u"Boot000000ab"},
  };
  for (const auto &Case : Cases) {
    CHAR16 Name[QV_OPTION_NAME_LENGTH];
    ASSERT_EQ(BuildOptionVariableName(Case.Kind, Case.Number, Name), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Name), Case.Name);
  }
  CHAR16 Name[QV_OPTION_NAME_LENGTH];
  EXPECT_EQ(BuildOptionVariableName(QvOptionNameBoot, 0x10000, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildOptionVariableName(QvOptionNameBootBackup, 0x100000000ull, Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BuildOptionVariableName((QV_OPTION_NAME_KIND)3, 1, Name), EFI_INVALID_PARAMETER);
}

TEST_F(BootlibLoadOption, InitializeCopiesAndChecksItsInputs) {
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kPciPath.data());
  const UINT8 Data[2] = {1, 2};
  QV_LOAD_OPTION Option{};
  Option.OptionNumber = 0x77;
  EXPECT_EQ(InitializeLoadOption(&Option, 1, 0, 0, nullptr, Path, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitializeLoadOption(&Option, 1, 0, 0, u"A", nullptr, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitializeLoadOption(&Option, 1, 0, 0, u"A", Path, nullptr, 2, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InitializeLoadOption(&Option, 1, 0, 0, u"A", Path, Data, 0, nullptr), EFI_INVALID_PARAMETER);
  Fake.PoolLimit = 1;
  EXPECT_EQ(InitializeLoadOption(&Option, 1, 0, 0, u"A", Path, Data, 2, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Option.OptionNumber, 0x77u);
  Fake.PoolLimit = SIZE_MAX;

  ASSERT_EQ(InitializeLoadOption(&Option, 1, 0, 0, u"A", Path, Data, 2, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Option.TagData, 0u);
  EXPECT_EQ(Option.TagSignature, QV_OPTION_TAG_SIGNATURE);
  EXPECT_NE(Option.FilePath, Path);
  (void)FreeLoadOption(&Option);
  EXPECT_EQ(Option.Description, nullptr);
  EXPECT_EQ(Option.FilePath, nullptr);
}

TEST_F(BootlibLoadOption, FreeNumberSkipsTheOrderBootNextAndExistingOptions) {
  PutGlobal(u"BootOrder", Order({0, 1}));
  PutGlobal(u"BootNext", Order({2}));
  PutGlobal(u"DriverOrder", Order({1, 0}));
  UINT16 Number = 0;
  ASSERT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 3);
  ASSERT_EQ(FindFreeOptionNumber(u"DriverOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2);
  ASSERT_EQ(FindFreeOptionNumber(u"NoSuchOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  // An option that is only missing from the order is not free: a new one must not overwrite it.
  PutGlobal(u"Boot0003", Order({7}));
  PutGlobal(u"Driver0002", Order({7}));
  ASSERT_EQ(FindFreeOptionNumber(u"BootOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 4);
  ASSERT_EQ(FindFreeOptionNumber(u"DriverOrder", &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 3);
}

TEST_F(BootlibLoadOption, InsertClampsThePositionAndRefusesDuplicates) {
  struct {
    UINTN Position;
    Bytes Expected;
  } Cases[] = {{0, Order({9, 4, 5})}, {1, Order({4, 9, 5})}, {2, Order({4, 5, 9})}, {100, Order({4, 5, 9})}};
  for (const auto &Case : Cases) {
    PutGlobal(u"BootOrder", Order({4, 5}));
    ASSERT_EQ(InsertOptionNumber(u"BootOrder", 9, Case.Position), EFI_SUCCESS);
    EXPECT_EQ(Global(u"BootOrder"), Case.Expected);
  }
  // An odd trailing byte is not an entry.
  PutGlobal(u"BootOrder", Cat({Order({4, 5}), {0x09}}));
  Fake.SetVariableStatus = EFI_WRITE_PROTECTED; // anything written would fail the call
  EXPECT_EQ(InsertOptionNumber(u"BootOrder", 5, 0), EFI_ALREADY_STARTED);
  Fake.SetVariableStatus = EFI_SUCCESS;
  ASSERT_EQ(InsertOptionNumber(u"BootOrder", 6, 9), EFI_SUCCESS);
  EXPECT_EQ(Global(u"BootOrder"), Order({4, 5, 6}));
  ASSERT_EQ(InsertOptionNumber(u"DriverOrder", 1, 3), EFI_SUCCESS);
  EXPECT_EQ(Global(u"DriverOrder"), Order({1}));
}

QV_ORDER_RECORD MakeList(std::vector<UINT16> Items, std::vector<UINT8> Position) {
  QV_ORDER_RECORD Record{};
  Record.Count = (UINT16)Items.size();
  Record.ListEnabled = 1;
  for (size_t I = 0; I < Items.size(); ++I) {
    Record.Items[I] = Items[I];
    Record.Position[I] = Position[I];
    Record.Enabled[I] = 1;
  }
  return Record;
}
Bytes RecordBytes(const QV_ORDER_RECORD &Record) {
  const auto *P = reinterpret_cast<const UINT8 *>(&Record);
  return Bytes(P, P + sizeof(Record));
}

TEST_F(BootlibLoadOption, RemoveTakesTheNumberOutOfBootOrderAndTheUefiList) {
  PutGlobal(u"BootOrder", Order({7, 5, 9, 5}));
  Vendor(u"QV_UefiBootOrder") = RecordBytes(MakeList({7, 5, 9}, {2, 3, 1}));
  ASSERT_EQ(RemoveOptionNumber(u"BootOrder", 5), EFI_SUCCESS);
  EXPECT_EQ(Global(u"BootOrder"), Order({7, 9, 5}));
  EXPECT_EQ(Vendor(u"QV_UefiBootOrder"), RecordBytes(MakeList({7, 9}, {2, 1})));

  EXPECT_EQ(RemoveOptionNumber(u"BootOrder", 8), EFI_NOT_FOUND);
  EXPECT_EQ(RemoveOptionNumber(u"DriverOrder", 7), EFI_NOT_FOUND);
  // Driver numbers are not boot list entries.
  PutGlobal(u"DriverOrder", Order({7}));
  ASSERT_EQ(DeleteOrderEntry(7, QV_OPTION_TYPE_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(Vendor(u"QV_UefiBootOrder"), RecordBytes(MakeList({7, 9}, {2, 1})));
  EXPECT_EQ(DeleteOrderEntry(0x10000, QV_OPTION_TYPE_BOOT), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DeleteOrderEntry(7, 2), EFI_INVALID_PARAMETER);
}

TEST_F(BootlibLoadOption, AddAssignsInsertsAndUndoesAFailedWrite) {
  PutGlobal(u"BootOrder", Order({0, 1}));
  QV_LOAD_OPTION Option = Make(QV_OPTION_NUMBER_UNASSIGNED, u"New", kPciPath);
  ASSERT_EQ(AddLoadOption(&Option, 1), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 2u);
  EXPECT_EQ(Global(u"BootOrder"), Order({0, 2, 1}));
  EXPECT_EQ(Global(u"Boot0002"), Image(u"New", kPciPath, kUntaggedTag));

  QV_LOAD_OPTION Broken = Make(QV_OPTION_NUMBER_UNASSIGNED, u"Broken", kPciPath);
  EFI_DEVICE_PATH_PROTOCOL *Path = Broken.FilePath;
  Broken.FilePath = nullptr;
  EXPECT_EQ(AddLoadOption(&Broken, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Broken.OptionNumber, QV_OPTION_NUMBER_UNASSIGNED);
  EXPECT_EQ(Global(u"BootOrder"), Order({0, 2, 1}));
  Broken.FilePath = Path;

  Fake.SetVariableStatus = EFI_WRITE_PROTECTED;
  EXPECT_EQ(AddLoadOption(&Broken, 0), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Broken.OptionNumber, QV_OPTION_NUMBER_UNASSIGNED);
  (void)FreeLoadOption(&Option);
  (void)FreeLoadOption(&Broken);
}

TEST_F(BootlibLoadOption, GetAllDropsUnreadableNumbersFromBootOrder) {
  EXPECT_EQ(GetAllBootOptions(nullptr), nullptr);
  UINTN Count = 9;
  EXPECT_EQ(GetAllBootOptions(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  PutGlobal(u"BootOrder", Order({1, 2, 3, 4}));
  PutGlobal(u"Boot0001", Image(u"One", kPciPath, kTag));
  PutGlobal(u"Boot0003", {1, 0, 0, 0}); // malformed
  PutGlobal(u"Boot0004", Image(u"Four", kPciPath, {}));
  QV_LOAD_OPTION *All = GetAllBootOptions(&Count);
  ASSERT_NE(All, nullptr);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::u16string(All[0].Description), u"One");
  EXPECT_EQ(All[1].OptionNumber, 4u);
  EXPECT_EQ(Global(u"BootOrder"), Order({1, 4}));

  QV_LOAD_OPTION Key = Make(9, u"Four", kPciPath);
  EXPECT_EQ(FindLoadOption(&Key, All, Count, FALSE), 1);
  Key.Attributes = 0;
  EXPECT_EQ(FindLoadOption(&Key, All, Count, TRUE), -1);
  RemoveLoadOptionAt(All, Count, 0);
  EXPECT_EQ(FindLoadOption(&Key, All, Count - 1, FALSE), 0);
  EXPECT_EQ(All[1].Description, nullptr);
  EXPECT_EQ(FreeLoadOptions(All, Count - 1), EFI_SUCCESS);
  EXPECT_EQ(FreeLoadOptions(nullptr, 0), EFI_NOT_FOUND);
  (void)FreeLoadOption(&Key);
}

TEST_F(BootlibLoadOption, FindComparesEveryField) {
  QV_LOAD_OPTION Entries[] = {Make(1, u"Disk", kPciPath, {1}), Make(2, u"Disk", kBbsPath, {1}),
                              Make(3, u"Disk", kPciPath, {2}), Make(4, u"Disk", kPciPath)};
  struct {
    const char16_t *Description;
    Bytes Path;
    Bytes Data;
    INTN Found;
  } Cases[] = {
      {u"Disk", kPciPath, {1}, 0}, {u"Disk", kBbsPath, {1}, 1},  {u"Disk", kPciPath, {2}, 2},
      {u"Disk", kPciPath, {}, 3},  {u"disk", kPciPath, {1}, -1}, {u"Disk", kPciPath, {1, 0}, -1},
  };
  for (const auto &Case : Cases) {
    QV_LOAD_OPTION Key = Make(9, Case.Description, Case.Path, Case.Data);
    EXPECT_EQ(FindLoadOption(&Key, Entries, 4, TRUE), Case.Found);
    (void)FreeLoadOption(&Key);
  }
  for (QV_LOAD_OPTION &Entry : Entries)
    (void)FreeLoadOption(&Entry);
}

TEST_F(BootlibLoadOption, BackupCopiesTheVariableUnchanged) {
  const Bytes Foreign = Image(u"Vendor", kPciPath, {1, 2, 3});
  PutGlobal(u"Boot000A", Foreign);
  ASSERT_EQ(BackupBootOption(0xA, 0xA), EFI_SUCCESS);
  EXPECT_EQ(Vendor(u"Boot0000000a"), Foreign);
  EXPECT_EQ(BackupBootOption(0xB, 0xB), EFI_NOT_FOUND);
}

TEST_F(BootlibLoadOption, RebuildSortsBootOrderByOrderingKey) {
  PutGlobal(u"BootOrder", Order({5, 6, 7, 8, 9}));
  PutGlobal(u"Boot0005", Image(u"UEFI unlisted", kPciPath, kTag));
  PutGlobal(u"Boot0006", Image(u"legacy listed", kBbsPath, Cat({{1, 2}, kTag})));
  PutGlobal(u"Boot0007", Image(u"UEFI listed", kPciPath, kTag));
  PutGlobal(u"Boot0008", Image(u"legacy, no data", kBbsPath, kTag));
  PutGlobal(u"Boot0009", Image(u"UEFI unlisted too", kPciPath, {}));
  Vendor(u"QV_UefiBootOrder") = RecordBytes(MakeList({3, 7}, {1, 2}));
  Vendor(u"QV_LegacyBootOrder") = RecordBytes(MakeList({6}, {1}));
  ASSERT_EQ(RebuildBootOrder(), EFI_SUCCESS);
  EXPECT_EQ(Global(u"BootOrder"), Order({7, 6, 8, 5, 9}));

  // The sorted order is already stored: a store that refuses every write shows that none is made.
  Fake.SetVariableStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(RebuildBootOrder(), EFI_SUCCESS);
  Vendor(u"QV_UefiBootOrder") = RecordBytes(MakeList({3, 5}, {1, 2}));
  EXPECT_EQ(RebuildBootOrder(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Global(u"BootOrder"), Order({7, 6, 8, 5, 9}));
  Fake.SetVariableStatus = EFI_SUCCESS;

  PutGlobal(u"BootOrder", Order({1}));
  EXPECT_EQ(RebuildBootOrder(), EFI_NOT_FOUND);
}

} // namespace
