// The SMBIOS service through the real boot services, its structure table judged by dmidecode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "CoreFixture.h"
#include "firmware/SmbiosService.h"
#include "firmware/SmbiosTable.h"

namespace qv::host::test {
namespace {

// Starts the SMBIOS service on real boot services, changes its records through the protocol and
// checks the table it then publishes. PublishedTable follows the configuration table to the SMBIOS
// 3 entry point and copies the structures described there; the copy goes to dmidecode as a dump
// file, or to ReadSmbiosTable. Record builds the raw input records, well formed or deliberately
// malformed. Tests that need dmidecode are skipped when it is not installed, and the last two run
// the reading functions alone, without the service.
std::string RunCommand(const std::string &Command) {
  std::string Output;
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return Output;
  char Buffer[4096];
  size_t Read;
  while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0)
    Output.append(Buffer, Read);
  ::pclose(Pipe);
  return Output;
}

// The sbin directories are often not on an ordinary user's PATH, so fixed paths are probed. An
// empty result means not installed and makes the callers skip.
std::string DmidecodePath() {
  for (const char *Path : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"}) {
    if (::access(Path, X_OK) == 0) return Path;
  }
  return "";
}

// dmidecode's text for a dump file, or "" (and the test skipped) when dmidecode is missing.
std::string Dmidecode(const std::vector<uint8_t> &Dump, const std::string &Name) {
  const std::string Tool = DmidecodePath();
  if (Tool.empty()) return "";
  const std::string Path = ::testing::TempDir() + "/" + Name + ".dmi";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before dmidecode opens it.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Dump.data()), Dump.size());
  return RunCommand(Tool + " --from-dump " + Path);
}

constexpr const char *kNoDmidecode = "dmidecode is not installed (apt-get install dmidecode)";

// A record with its string set: Type, formatted Length, then Strings (each NUL-terminated) and the set's
// terminator, padded with Fill so that scans past the record read defined bytes.
std::vector<uint8_t> Record(uint8_t Type, uint8_t Length, const std::vector<std::string> &Strings) {
  SmbiosRecordWriter W(Type, 0);
  for (uint8_t I = 4; I < Length; ++I)
    W.U8(0);
  std::vector<uint8_t> Bytes = W.Finish();
  // Cuts the writer's result to the formatted area, so the string set added below is the only one.
  // A Length under 4 cuts into the header itself, which is how the tests get a record with an
  // invalid length.
  Bytes.resize(Length);
  for (const std::string &S : Strings) {
    Bytes.insert(Bytes.end(), S.begin(), S.end());
    Bytes.push_back(0);
  }
  // With strings, the last string's NUL and the final one below form the double NUL that ends the
  // set; without strings both have to be written. {"a"} gives 'a' 0 0, and an empty list gives 0
  // 0.
  if (Strings.empty()) Bytes.push_back(0);
  Bytes.push_back(0);
  Bytes[1] = Length;
  return Bytes;
}

// CoreFixture's set-up runs first and its tear-down last, so that the service starts and stops
// while the boot services exist.
class SmbiosTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Service.Start(C->CreateComponentImage("smbios"), St);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_SMBIOS_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Smbios)), EFI_SUCCESS);
  }
  void TearDown() override {
    Service.Stop();
    CoreFixture::TearDown();
  }

  // Bytes is taken by value because the protocol wants a writable header. Handle is both request
  // and answer: SMBIOS_HANDLE_PI_RESERVED asks the service to pick one.
  EFI_STATUS Add(std::vector<uint8_t> Bytes, EFI_SMBIOS_HANDLE &Handle) {
    return Smbios->Add(Smbios, nullptr, &Handle, reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Bytes.data()));
  }

  // The structure table the configuration table's SMBIOS 3 entry point describes now.
  std::vector<uint8_t> PublishedTable() {
    for (UINTN I = 0; I < St->NumberOfTableEntries; ++I) {
      const EFI_CONFIGURATION_TABLE &T = St->ConfigurationTable[I];
      if (!(T.VendorGuid == gEfiSmbios3TableGuid)) continue;
      auto Ep = ReadSmbios3EntryPoint(
          std::span(static_cast<const uint8_t *>(T.VendorTable), sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT)));
      EXPECT_TRUE(Ep.has_value()) << "bad SMBIOS 3 entry point";
      if (!Ep) return {};
      // The table address is used directly as a pointer, since the emulated firmware shares the
      // test's address space. Returning a copy keeps the result usable after a later change
      // publishes the table again.
      const auto *Table = reinterpret_cast<const uint8_t *>(uintptr_t(Ep->TableAddress));
      return std::vector<uint8_t>(Table, Table + Ep->TableMaximumSize);
    }
    ADD_FAILURE() << "no SMBIOS 3 configuration table";
    return {};
  }

  SmbiosService Service;
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
};

TEST_F(SmbiosTest, BaseRecordsDecodeWithDmidecode) {
  if (DmidecodePath().empty()) GTEST_SKIP() << kNoDmidecode;
  const std::string Text = Dmidecode(SmbiosDumpBytes(PublishedTable(), 3, 4), "base");
  EXPECT_NE(Text.find("SMBIOS 3.4.0 present"), std::string::npos) << Text;
  for (const char *Bad : {"TRUNCATED", "No SMBIOS nor DMI entry point found", "Invalid entry length", "Wrong"})
    EXPECT_EQ(Text.find(Bad), std::string::npos) << Bad << "\n" << Text;
  // The leading tab matches dmidecode's indented fields. Each line is looked for anywhere in the
  // text, so neither the order nor the record a field belongs to is checked.
  const char *Expected[] = {
      "BIOS Information",
      "\tVendor: Quiet Valley Firmware",
      "\tRelease Date: 01/15/2024",
      "\tROM Size: 16 MB",
      "\tUEFI is supported",
      "System Information",
      "\tManufacturer: Quiet Valley Computers",
      "\tProduct Name: QV Notebook 14",
      "\tSerial Number: QV14-0001",
      "\tFamily: QV Notebook",
      "Base Board Information",
      "\tProduct Name: QV14 Mainboard",
      "\tChassis Handle: 0x0003",
      "Chassis Information",
      "\tType: Notebook",
      "Processor Information",
      "\tVersion: Intel(R) Core(TM) i5-1145G7 CPU @ 2.60GHz",
      "\tMax Speed: 4400 MHz",
      "\tThread Count: 8",
      "Physical Memory Array",
      "\tNumber Of Devices: 2",
      "Memory Device",
      "\tArray Handle: 0x0010",
      "\tSize: 8 GB",
      "\tForm Factor: SODIMM",
      "\tType: DDR4",
      "\tLocator: DIMM B",
      "System Boot Information",
      "\tStatus: No errors detected",
      "End Of Table",
  };
  for (const char *Line : Expected)
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
}

TEST_F(SmbiosTest, EveryChangeIsPublished) {
  if (DmidecodePath().empty()) GTEST_SKIP() << kNoDmidecode;
  EFI_SMBIOS_HANDLE Oem = SMBIOS_HANDLE_PI_RESERVED;
  ASSERT_EQ(Add(Record(11, 5, {"first oem string"}), Oem), EFI_SUCCESS); // type 11: OEM strings
  // Byte 4 of type 11 is its string count.
  EFI_SMBIOS_TABLE_HEADER *Header = nullptr;
  // GetNext returns the record after the given handle, so starting one below Oem lands on the
  // record just added.
  EFI_SMBIOS_HANDLE Walk = Oem - 1;
  ASSERT_EQ(Smbios->GetNext(Smbios, &Walk, nullptr, &Header, nullptr), EFI_SUCCESS);
  // Header points at the service's own record, so the count is set in place. Record left it 0, and
  // dmidecode prints only as many OEM strings as this byte states.
  reinterpret_cast<uint8_t *>(Header)[4] = 1;
  UINTN Number = 1;
  char Updated[] = "updated oem string";
  ASSERT_EQ(Smbios->UpdateString(Smbios, &Oem, &Number, Updated), EFI_SUCCESS);
  // 0x0002 is the base board record, so its section must be gone from the text.
  ASSERT_EQ(Smbios->Remove(Smbios, 0x0002), EFI_SUCCESS);

  const std::string Text = Dmidecode(SmbiosDumpBytes(PublishedTable(), 3, 4), "changed");
  EXPECT_NE(Text.find("String 1: updated oem string"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("Base Board Information"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("TRUNCATED"), std::string::npos) << Text;
}

struct AddCase {
  const char *Name;
  std::vector<uint8_t> Bytes;
  EFI_SMBIOS_HANDLE Requested;
  EFI_STATUS Expected;
  EFI_SMBIOS_HANDLE Assigned; // when Expected is EFI_SUCCESS
};

// The cases share one service and run in order, so a handle given out by an earlier case stays
// taken. The base records hold 0 to 4, which makes 5 the lowest free handle. A string of 64
// characters is accepted and one of 65 refused.
TEST_F(SmbiosTest, AddRules) {
  std::vector<uint8_t> Unterminated = Record(0xC0, 6, {});
  Unterminated.resize(6);
  Unterminated.insert(Unterminated.end(), 80, 'A'); // no NUL within the longest string allowed
  std::vector<uint8_t> LoneNul = Record(0xC0, 6, {});
  // The record becomes six formatted bytes, then NUL, 'x', NUL, NUL: a set that begins with one
  // NUL and so is neither empty nor a list of strings.
  LoneNul[7] = 'x';
  LoneNul.push_back(0);
  LoneNul.push_back(0);
  const AddCase Cases[] = {
      {"assigned: lowest free handle", Record(0xC0, 6, {"a"}), SMBIOS_HANDLE_PI_RESERVED, EFI_SUCCESS, 0x0005},
      {"requested free handle", Record(0xC0, 6, {}), 0x1234, EFI_SUCCESS, 0x1234},
      {"requested handle in use", Record(0xC0, 6, {}), 0x0001, EFI_ALREADY_STARTED, 0},
      {"reserved handle", Record(0xC0, 6, {}), 0xFF00, EFI_INVALID_PARAMETER, 0},
      {"end-of-table handle", Record(0xC0, 6, {}), kSmbiosEndOfTableHandle, EFI_INVALID_PARAMETER, 0},
      {"length below the header", Record(0xC0, 3, {}), SMBIOS_HANDLE_PI_RESERVED, EFI_INVALID_PARAMETER, 0},
      {"type 127 is the service's own", Record(127, 4, {}), SMBIOS_HANDLE_PI_RESERVED, EFI_INVALID_PARAMETER, 0},
      {"string of the longest length", Record(0xC0, 6, {std::string(64, 'x')}), 0x0100, EFI_SUCCESS, 0x0100},
      {"string one too long", Record(0xC0, 6, {std::string(65, 'x')}), 0x0101, EFI_INVALID_PARAMETER, 0},
      {"unterminated string set", Unterminated, 0x0102, EFI_INVALID_PARAMETER, 0},
      {"single NUL before a string", LoneNul, 0x0103, EFI_INVALID_PARAMETER, 0},
  };
  for (const AddCase &Case : Cases) {
    EFI_SMBIOS_HANDLE Handle = Case.Requested;
    EXPECT_EQ(Add(Case.Bytes, Handle), Case.Expected) << Case.Name;
    if (Case.Expected != EFI_SUCCESS) continue;
    EXPECT_EQ(Handle, Case.Assigned) << Case.Name;
    // The copy carries the handle it was given, and its whole string set.
    EFI_SMBIOS_HANDLE Walk = Handle - 1;
    EFI_SMBIOS_TABLE_HEADER *Header = nullptr;
    ASSERT_EQ(Smbios->GetNext(Smbios, &Walk, nullptr, &Header, nullptr), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Header->Handle, Case.Assigned) << Case.Name;
    // The comparison starts at byte 4, after type, length and handle, because the copy holds the
    // assigned handle where the input holds the writer's.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(Header) + 4, Case.Bytes.data() + 4, Case.Bytes.size() - 4), 0)
        << Case.Name;
  }
  EXPECT_TRUE(ReadSmbiosTable(PublishedTable()).Ok());
}

// Only the first case changes the record; the refused ones after it must leave "one" and the new
// second string as they are. A replacement may be longer than the string it replaces, up to the
// 64-character limit.
TEST_F(SmbiosTest, UpdateStringAndRemoveRules) {
  EFI_SMBIOS_HANDLE Handle = 0x0300;
  ASSERT_EQ(Add(Record(0xC0, 6, {"one", "two"}), Handle), EFI_SUCCESS);
  struct Case {
    const char *Name;
    EFI_SMBIOS_HANDLE Handle;
    UINTN Number;
    std::string Text;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"second string", 0x0300, 2, "second, longer than before", EFI_SUCCESS},
      {"string number 0", 0x0300, 0, "x", EFI_NOT_FOUND},
      {"past the last string", 0x0300, 3, "x", EFI_NOT_FOUND},
      {"no such record", 0x0301, 1, "x", EFI_NOT_FOUND},
      {"longer than SMBIOS allows", 0x0300, 1, std::string(65, 'y'), EFI_UNSUPPORTED},
      {"empty string", 0x0300, 1, "", EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EFI_SMBIOS_HANDLE H = C.Handle;
    UINTN Number = C.Number;
    std::string Text = C.Text;
    EXPECT_EQ(Smbios->UpdateString(Smbios, &H, &Number, Text.data()), C.Expected) << C.Name;
  }
  SmbiosTableRead Read = ReadSmbiosTable(PublishedTable());
  ASSERT_TRUE(Read.Ok()) << Read.Error;
  const SmbiosRecordView *Updated = nullptr;
  for (const SmbiosRecordView &R : Read.Records)
    if (R.Handle == 0x0300) Updated = &R;
  ASSERT_NE(Updated, nullptr);
  EXPECT_EQ(Updated->Strings, (std::vector<std::string>{"one", "second, longer than before"}));

  EXPECT_EQ(Smbios->Remove(Smbios, 0x0300), EFI_SUCCESS);
  // Removing a handle that is already gone gives EFI_INVALID_PARAMETER, while UpdateString on a
  // missing record gives EFI_NOT_FOUND.
  EXPECT_EQ(Smbios->Remove(Smbios, 0x0300), EFI_INVALID_PARAMETER);
  for (const SmbiosRecordView &R : ReadSmbiosTable(PublishedTable()).Records)
    EXPECT_NE(R.Handle, 0x0300);
}

TEST_F(SmbiosTest, GetNextWalksInHandleOrderByType) {
  // The higher handle is added first, so a walk in order of insertion would be caught.
  for (EFI_SMBIOS_HANDLE Wanted : {0x0400, 0x0100}) {
    EFI_SMBIOS_HANDLE Handle = Wanted;
    ASSERT_EQ(Add(Record(0xC1, 4, {}), Handle), EFI_SUCCESS);
  }
  // SMBIOS_HANDLE_PI_RESERVED marks both ends of a walk: as input it asks for the first record,
  // and GetNext hands it back when none is left. A null Type matches records of any type.
  auto Walk = [this](EFI_SMBIOS_TYPE *Type) {
    std::vector<EFI_SMBIOS_HANDLE> Seen;
    EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
    EFI_SMBIOS_TABLE_HEADER *Header = nullptr;
    while (Smbios->GetNext(Smbios, &Handle, Type, &Header, nullptr) == EFI_SUCCESS) {
      EXPECT_EQ(Header->Handle, Handle);
      Seen.push_back(Handle);
    }
    EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);
    return Seen;
  };
  EFI_SMBIOS_TYPE Oem = 0xC1;
  EXPECT_EQ(Walk(&Oem), (std::vector<EFI_SMBIOS_HANDLE>{0x0100, 0x0400}));
  EFI_SMBIOS_TYPE Memory = SMBIOS_TYPE_MEMORY_DEVICE;
  EXPECT_EQ(Walk(&Memory), (std::vector<EFI_SMBIOS_HANDLE>{0x0011, 0x0012}));
  EXPECT_EQ(Walk(nullptr), (std::vector<EFI_SMBIOS_HANDLE>{0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0010, 0x0011,
                                                           0x0012, 0x0100, 0x0200, 0x0400}));
}

// The pure reader, on tables that break one rule each.
TEST(SmbiosTableReader, RejectsMalformedTables) {
  const std::vector<uint8_t> End = SmbiosEndOfTable(0xFEFF);
  auto With = [&End](std::vector<uint8_t> Head, bool AddEnd) {
    if (AddEnd) Head.insert(Head.end(), End.begin(), End.end());
    return Head;
  };
  struct Case {
    const char *Name;
    std::vector<uint8_t> Table;
    bool Ok;
  };
  const Case Cases[] = {
      {"record, then end", With(Record(1, 8, {"a", "b"}), true), true},
      {"empty", {}, false},
      {"no type 127", With(Record(1, 8, {"a"}), false), false},
      {"length below the header", With({1, 3, 0, 0, 0, 0}, true), false},
      {"length past the end", {1, 40, 0, 0, 0, 0}, false},
      {"string set unterminated at the end", {1, 4, 0, 0, 'a', 'b', 0}, false},
      {"end record without its string set", {127, 4, 0, 0}, false},
  };
  for (const Case &C : Cases) {
    SmbiosTableRead Read = ReadSmbiosTable(C.Table);
    EXPECT_EQ(Read.Ok(), C.Ok) << C.Name << ": " << Read.Error;
  }
  // The end record is counted, so this table yields two. Strings are numbered from 1, and a number
  // past the last gives an empty string.
  SmbiosTableRead Good = ReadSmbiosTable(Cases[0].Table);
  ASSERT_EQ(Good.Records.size(), 2u);
  EXPECT_EQ(Good.Records[0].String(2), "b");
  EXPECT_EQ(Good.Records[0].String(3), "");
  EXPECT_EQ(Good.Records[1].Type, SMBIOS_TYPE_END_OF_TABLE);
}

TEST(SmbiosTableReader, EntryPointChecksumIsChecked) {
  std::vector<uint8_t> Dump = SmbiosDumpBytes(SmbiosEndOfTable(0xFEFF), 3, 4);
  auto Ep = ReadSmbios3EntryPoint(Dump);
  ASSERT_TRUE(Ep.has_value());
  EXPECT_EQ(Ep->TableAddress, kSmbiosDumpTableOffset);
  EXPECT_EQ(Ep->TableMaximumSize, 6u);
  // Byte 12 is the low byte of the table's maximum size, which goes from 6, a 4-byte end record
  // and two NULs, to 7. The byte sum is then off by one and the entry point is refused.
  Dump[12] ^= 1;
  EXPECT_FALSE(ReadSmbios3EntryPoint(Dump).has_value());
}

} // namespace
} // namespace qv::host::test
