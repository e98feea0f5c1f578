// Scenario files: what a well-formed one becomes, and where a malformed one is reported.
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "ServicesScenarioFixture.h"
#include "qvsim/DefaultScenario.h"
#include "qvsim/ScenarioParser.h"
#include "qvsim/ValueText.h"
#include "uefi/SimpleText.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// Parses whole scenario texts and checks the Scenario they become, then checks that malformed ones
// are refused with file, line and key. The well-formed tests hand a text to ParseOk and read the
// fields: variables, CMOS writes, SMM answers and expectations, keys, PCD tokens, refused writes
// and SMBIOS strings. Two of them read a file from the test data through ReadFile, which works in
// binary so that the built-in default can be compared with its file byte for byte. The kMalformed
// table drives the opposite case through ParseScenario itself.
std::string ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << File.rdbuf();
  return Buffer.str();
}

// Follows one file through the sections it uses: start variables, CMOS bytes, the changes for boot
// 2 and the expectations. The checks mirror the contents of expect-pass.toml, so an edit to that
// file has to be made here as well.
TEST(ScenarioParser, ReadsEveryPartOfTheExampleScenario) {
  std::string Path = std::string(QV_TEST_DATA_DIR) + "/scenarios/expect-pass.toml";
  Scenario S = ParseOk(ReadFile(Path));
  EXPECT_EQ(S.MachineName, "expect-pass");
  EXPECT_EQ(S.Drivers, std::vector<std::string>{"Sample"});
  EXPECT_EQ(S.Applications, std::vector<std::string>{"SampleApp"});
  EXPECT_EQ(S.Boots, 2u);
  EXPECT_EQ(S.Seed, 7u);

  ASSERT_EQ(S.Variables.size(), 2u);
  EXPECT_EQ(S.Variables[0].Name, u"BootOrder");
  EXPECT_EQ(S.Variables[0].Guid, gEfiGlobalVariableGuid);
  // 7 is NV, BS and RT together (1 + 2 + 4); the 3 that boot 2 uses further down leaves RT out.
  EXPECT_EQ(S.Variables[0].Attributes, 7u);
  // BootOrder is a list of 16-bit option numbers in little-endian order: these bytes are options 1
  // and 0.
  EXPECT_EQ(S.Variables[0].Data, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(S.Variables[1].Attributes, 7u) << "attributes default to NV|BS|RT";
  EXPECT_EQ(S.Variables[1].Data, (std::vector<uint8_t>{0x05, 0x00}));

  ASSERT_EQ(S.Cmos.size(), 1u);
  EXPECT_EQ(S.Cmos[0].Offset, 0x40);
  EXPECT_EQ(S.Cmos[0].Bytes, std::vector<uint8_t>{0x5a});

  ASSERT_EQ(S.Boot.size(), 1u);
  // Index holds the boot's number, counted from 1, while the vector lists just the boots that have
  // an entry, so boot 2 is element 0 here.
  const BootChanges &Second = S.Boot[0];
  EXPECT_EQ(Second.Index, 2u);
  ASSERT_EQ(Second.Set.size(), 1u);
  EXPECT_EQ(Second.Set[0].Guid, kQvVariableGuid);
  EXPECT_EQ(Second.Set[0].Attributes, 3u);
  ASSERT_EQ(Second.Delete.size(), 1u);
  EXPECT_EQ(Second.Delete[0].Name, u"Timeout");
  ASSERT_EQ(Second.Expect.Drivers.size(), 1u);
  EXPECT_EQ(Second.Expect.Drivers[0].Status, 0u);
  EXPECT_EQ(Second.Expect.Drivers[0].Loaded, true);

  EXPECT_EQ(S.Expect.Reset, "returned");
  ASSERT_EQ(S.Expect.Variables.size(), 2u);
  EXPECT_EQ(S.Expect.Variables[0].Attributes, 7u);
  // An expectation has no default for attributes, unlike a variable that the scenario writes; left
  // out, they stay unset.
  EXPECT_FALSE(S.Expect.Variables[1].Attributes.has_value());
  EXPECT_EQ(S.Expect.Variables[1].Data, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
}

TEST(ScenarioParser, TheBuiltInDefaultIsTheDefaultFile) {
  // The built-in text is a copy of the file, and this comparison fails as soon as one is edited
  // without the other.
  EXPECT_EQ(std::string(kDefaultScenarioText), ReadFile(std::string(QV_TEST_DATA_DIR) + "/scenarios/default.toml"));
  Scenario S = ParseOk(kDefaultScenarioText);
  EXPECT_EQ(S.MachineName, "default");
  EXPECT_EQ(S.Drivers, (std::vector<std::string>{"Sample", "QvBootManager"}));
}

TEST(ScenarioParser, CmosBanksSmmAnswersAndBootOrder) {
  Scenario S = ParseOk(R"(
[cmos]
standard = { 0x10 = 1, 0x7E = "aabb" }
extended = { 0x00 = 0xff }

[[smm]]
guid = "fb3b9ece-4aba-4933-b49d-b4d67d892351"
answer = "01 02"
replace = true
status = "EFI_ACCESS_DENIED"
result = "EFI_BUFFER_TOO_SMALL"
size = 100

[[boot]]
index = 3
[[boot]]
index = 2
smm = [{ guid = "qv", status = 0 }]
cmos = { standard = { 0x20 = 7 } }
)");
  ASSERT_EQ(S.Cmos.size(), 3u);
  // Keyed by offset so that the checks do not depend on the order in which the writes of the two
  // banks were stored.
  std::map<uint16_t, std::vector<uint8_t>> Cmos;
  for (const auto &W : S.Cmos)
    Cmos[W.Offset] = W.Bytes;
  EXPECT_EQ(Cmos[0x10], std::vector<uint8_t>{1});
  // A string writes consecutive bytes from its offset: 0xaa at 0x7E and 0xbb at 0x7F, the last
  // byte of the standard bank.
  EXPECT_EQ(Cmos[0x7e], (std::vector<uint8_t>{0xaa, 0xbb}));
  EXPECT_EQ(Cmos[0x80], std::vector<uint8_t>{0xff}) << "the extended bank sits at 128..255";

  ASSERT_EQ(S.Smm.size(), 1u);
  EXPECT_EQ(S.Smm[0].Guid, kQvVariableGuid);
  EXPECT_EQ(S.Smm[0].Answer, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(S.Smm[0].Replace);
  // status and result are separate keys and land in separate fields, so an answer can carry both
  // at once. The two values differ here, so a mix-up of the fields would show.
  EXPECT_EQ(S.Smm[0].Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(S.Smm[0].Result, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(S.Smm[0].Size, 100u);

  ASSERT_EQ(S.Boot.size(), 2u);
  // The text lists boot 3 first, so finding boot 2 in element 0 shows that the parser sorts.
  EXPECT_EQ(S.Boot[0].Index, 2u) << "sorted by index";
  EXPECT_EQ(S.Boot[0].Cmos[0].Offset, 0x20);
  ASSERT_EQ(S.Boot[0].Smm.size(), 1u);
  EXPECT_EQ(S.Boot[0].Smm[0].Result, EFI_SUCCESS) << "a handler entry answers with success by default";
  EXPECT_FALSE(S.Boot[0].Smm[0].Size.has_value()) << "by default the handler leaves the payload size alone";
}

// The first entry gives the guid alone and shows what stays unset; the second gives the other keys
// too. A key that is left out must not turn into 0, since 0 is a status of its own, EFI_SUCCESS.
TEST(ScenarioParser, SmmExpectationsPickTheMessageAndWhatItCarries) {
  Scenario S = ParseOk(R"(
[expect]
smm_count = 3
smm = [
  { guid = "qv" },
  { guid = "qv", index = 2, function = 0x11, payload = "41 00", exact = true, status = "EFI_BUFFER_TOO_SMALL" },
]
[[boot]]
index = 1
[boot.expect]
smm_count = 0
)");
  ASSERT_EQ(S.Expect.Smm.size(), 2u);
  const SmmExpectation &Plain = S.Expect.Smm[0];
  EXPECT_FALSE(Plain.Index || Plain.Function || Plain.Status || Plain.Exact) << "all optional, payload a prefix";
  const SmmExpectation &Full = S.Expect.Smm[1];
  EXPECT_EQ(Full.Index, 2u);
  EXPECT_EQ(Full.Function, 0x11u);
  EXPECT_EQ(Full.PayloadPrefix, (std::vector<uint8_t>{0x41, 0x00}));
  EXPECT_TRUE(Full.Exact);
  EXPECT_EQ(Full.Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(S.Expect.SmmCount, 3u);
  EXPECT_EQ(S.Boot[0].Expect.SmmCount, 0u);
  EXPECT_FALSE(S.Boot[0].Expect.Empty()) << "a count of none is an expectation too";
}

TEST(ScenarioParser, LoadOptionTakesDevicePathText) {
  // The raw string uses the delimiter toml because the path ends in a parenthesis followed by a
  // quote, which would end a string with no delimiter early.
  Scenario S = ParseOk(R"toml([[variables]]
name = "Boot0001"
guid = "global"
load_option = { attributes = "ACTIVE|HIDDEN", description = "Disk", path = "PciRoot(0x0)/Pci(0x1F,0x2)", optional_data = "aa" }
)toml");
  ASSERT_EQ(S.Variables.size(), 1u);
  // The packed load option, little-endian: 4 bytes of attributes, 2 for the path length, 10 for
  // "Disk" with its terminator, 22 of device path and 1 of optional data, 39 in all. The PCI node
  // stores the function before the device, the reverse of the text Pci(0x1F,0x2).
  const std::vector<uint8_t> Expected = {
      0x09, 0x00, 0x00, 0x00,                                                 // LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN
      0x16, 0x00,                                                             // FilePathListLength: 12 + 6 + 4
      'D',  0x00, 'i',  0x00, 's',  0x00, 'k',  0x00, 0x00, 0x00,             // Description
      0x02, 0x01, 0x0c, 0x00, 0xd0, 0x41, 0x03, 0x0a, 0x00, 0x00, 0x00, 0x00, // ACPI PNP0A03, UID 0
      0x01, 0x01, 0x06, 0x00, 0x02, 0x1f,                                     // PCI function 2, device 0x1F
      0x7f, 0xff, 0x04, 0x00,                                                 // End of the entire path
      0xaa,                                                                   // OptionalData
  };
  EXPECT_EQ(S.Variables[0].Data, Expected);
}

// One malformed text and where its error must point. Text is the whole file here, so Line counts
// from its first line.
struct MalformedCase {
  const char *Text;
  int Line;
  const char *Key; // expected after "t.toml:LINE: "
};

const MalformedCase kMalformed[] = {
    {"driver = [\"Sample\"]\n", 1, "driver: unknown key"},
    {"drivers = \"Sample\"\n", 1, "drivers: expected a list"},
    {"boots = 0\n", 1, "boots:"},
    {"boots = 2\n[[boot]]\nindex = 3\n", 3, "boot[1].index: boot 3 is past boots = 2"},
    {"[[boot]]\nindex = 1\n[[boot]]\nindex = 1\n", 4, "boot[2].index: a second"},
    {"[[boot]]\nset = []\n", 1, "boot[1].index: missing"},
    {"[machine]\nname = \"m\"\ndisks = 1\n", 3, "machine.disks: unknown key"},
    {"[machine]\nname = \"m\"\ndevices = \"desktop\"\n", 3, "machine.devices: 'desktop' is not a device preset"},
    {"keys = [{ key = \"F13\" }]\n", 1, "keys[1].key: 'F13' is neither"},
    {"keys = [{ key = \"y\", delay_ms = 1, delay_us = 1 }]\n", 1, "keys[1].delay_us: give delay_ms or delay_us"},
    {"keys = [{ key = \"y\", shift = [\"hyper\"] }]\n", 1, "keys[1].shift: unknown modifier 'hyper'"},
    {"[[pcd]]\nguid = \"qv\"\ntoken = 1\ntype = \"u12\"\n", 4, "pcd[1].type: 'u12' is not a PCD type"},
    {"[[pcd]]\nguid = \"qv\"\ntoken = 1\ntype = \"u8\"\nvalue = 256\n", 5, "pcd[1].value"},
    {"[[pcd]]\nguid = \"qv\"\ntoken = 1\ntype = \"ptr\"\n", 1, "pcd[1].hex: missing"},
    {"[[pcd]]\nguid = \"qv\"\ntype = \"u8\"\n", 1, "pcd[1].token: missing"},
    {"[machine]\nname = \"m\"\n[machine.smbios]\nproduct = "
     "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n",
     4, "machine.smbios.product: longer than 64"},
    {"[machine]\nname = \"m\"\n[machine.smbios]\nmodel = \"x\"\n", 4, "machine.smbios.model: unknown key"},
    {"[machine]\nname = \"m\"\nsmm_region_descriptors = 300\n", 3, "machine.smm_region_descriptors"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nnmae = \"B\"\nu8 = 1\n", 4, "variables[1].nmae: unknown key"},
    {"[[variables]]\nname = \"A\"\nguid = \"8BE4DF61-93CA-11D2-AA0D\"\nu8 = 1\n", 3, "variables[1].guid:"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\n", 1, "variables[1].data: missing"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nu8 = 1\nu16 = 2\n", 5,
     "variables[1].u16: give the data in one form"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nu8 = 256\n", 4,
     "variables[1].u8: expected a number from 0 to 255"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nhex = \"abc\"\n", 4, "variables[1].hex: not hex"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nu16_list = [1, -1]\n", 4, "variables[1].u16_list:"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nattributes = \"BS|RT\"\nu8 = 1\n", 4,
     "variables[1].attributes: must include NV"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nattributes = \"NV|XX\"\nu8 = 1\n", 4, "variables[1].attributes:"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nload_option = { path = \"x\" }\n", 4,
     "variables[1].load_option.description: missing"},
    {"[[variables]]\nname = \"A\"\nguid = \"global\"\nload_option = { description = \"d\", path = \"Pci(0xZZ,0)\" }\n",
     4, "variables[1].load_option.path:"},
    {"[cmos]\nstandard = { 0x80 = 1 }\n", 2, "cmos.standard.0x80: an offset in the bank"},
    {"[cmos]\nextended = { 0x7F = \"0102\" }\n", 2, "cmos.extended.0x7F: the bytes run past"},
    {"[cmos]\nstandrd = {}\n", 2, "cmos.standrd: unknown key"},
    {"[[smm]]\nguid = \"qv\"\nstatus = \"EFI_NOPE\"\n", 3, "smm[1].status:"},
    {"[[smm]]\nguid = \"qv\"\n[[smm]]\nguid = \"qv\"\n", 4, "smm[2].guid: a second answer"},
    {"[[smm]]\nguid = \"qv\"\nresult = \"EFI_NOPE\"\n", 3, "smm[1].result:"},
    {"[[smm]]\nguid = \"qv\"\nsize = 0x100000000\n", 3, "smm[1].size: expected a number from 0 to 4294967295"},
    {"[[smm]]\nguid = \"qv\"\nfunction = 1\n", 3, "smm[1].function: unknown key"},
    {"[expect]\nsmm = [{ guid = \"qv\", exat = true }]\n", 2, "expect.smm[1].exat: unknown key"},
    {"[expect]\nsmm = [{ guid = \"qv\", index = -1 }]\n", 2, "expect.smm[1].index:"},
    {"[expect]\nsmm = [{ guid = \"qv\", function = 0x100000000 }]\n", 2, "expect.smm[1].function:"},
    {"[expect]\nsmm = [{ guid = \"qv\", status = \"EFI_NOPE\" }]\n", 2, "expect.smm[1].status:"},
    {"[expect]\nsmm = [{ guid = \"qv\", exact = 1 }]\n", 2, "expect.smm[1].exact: expected true or false"},
    {"[expect]\nsmm_count = \"many\"\n", 2, "expect.smm_count:"},
    {"[expect]\nreset = \"cold-ish\"\n", 2, "expect.reset: 'cold-ish' is not one of"},
    {"[expect]\nvariable = []\n", 2, "expect.variable: unknown key"},
    {"[[boot]]\nindex = 1\n[boot.expect]\nevents_present = [1]\n", 4, "boot[1].expect.events_present:"},
    {"[[boot]]\nindex = 1\n[[boot.expect.drivers]]\nname = \"Sample\"\nstauts = 0\n", 5,
     "boot[1].expect.drivers[1].stauts: unknown key"},
    {"[secure_boot]\n", 1, "secure_boot.trusted: required"},
    {"[secure_boot]\ntrusted = [\"\\\\EFI\\\\a.efi\"]\n", 2, "secure_boot.trusted: '\\EFI\\a.efi' is not a file name"},
    {"[secure_boot]\ntrusted = []\nkeys = 1\n", 3, "secure_boot.keys: unknown key"},
    {"[expect]\nstatus_codes = [{ type = 1 }]\n", 2, "expect.status_codes[1].value: required"},
    {"[expect]\nstatus_codes = [{ type = 0x100000000, value = 1 }]\n", 2, "expect.status_codes[1].type:"},
    {"[expect]\nlaunches = [{ option = \"3\" }]\n", 2, "expect.launches[1].option: '3' is not an option number"},
    {"[expect]\nlaunches = [{ option = \"0003\", source = \"Setup\" }]\n", 2,
     "expect.launches[1].source: 'Setup' is not BootNext or BootOrder"},
    {"[expect]\nlaunches = [{ option = \"0003\", boot_current = \"3\" }]\n", 2, "expect.launches[1].boot_current:"},
    {"[expect]\nlaunches = [{ option = \"0003\", exit = \"x\" }]\n", 2, "expect.launches[1].exit: unknown key"},
    {"[expect]\nimages_not_started = \"none\"\n", 2, "expect.images_not_started:"},
    {"[expect]\nconsole_present = [\"\"]\n", 2, "expect.console_present: expected a list of non-empty"},
    {"[services]\nencrypted_volume = \"later\"\n", 2, "services.encrypted_volume:"},
    {"[machine]\nname = \"m\"\nmemory_use = [{ type = 16, pages = 1 }]\n", 3, "machine.memory_use[1].type:"},
    {"[machine]\nname = \"m\"\nmemory_type_bins = [{ type = 6 }]\n", 3, "machine.memory_type_bins[1].pages: missing"},
    {"[machine]\nname = \"m\"\nmemory_type_bins = [{ type = 6, pages = 1 }, { type = 6, pages = 2 }]\n", 3,
     "machine.memory_type_bins: type 6 is given twice"},
    {"drivers = [\"Sample\"\n", 1, ""}, // TOML syntax: the line, from the TOML reader
};

TEST(ScenarioParser, MalformedInputNamesFileLineAndKey) {
  for (const auto &Case : kMalformed) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    std::string Where = "t.toml:" + std::to_string(Case.Line) + ": ";
    // The prefix test fixes file and line; the search for the key that follows leaves the rest of
    // the message open.
    EXPECT_EQ(Error.rfind(Where, 0), 0u) << Case.Text << "\n-> " << Error;
    EXPECT_NE(Error.find(Case.Key), std::string::npos) << Case.Text << "\n-> " << Error;
  }
}

TEST(ScenarioParser, KeysAndMachinePresets) {
  Scenario S = ParseOk("keys = [{ key = \"F2\", delay_ms = 500 }, { key = \"y\", shift = [\"shift\", \"ctrl\"] }]\n"
                       "[machine]\nname = \"m\"\ndevices = \"laptop\"\nlegacy_bios = true\nsmm_region_descriptors = 4\n"
                       "[[boot]]\nindex = 2\nkeys = [{ key = \"Enter\", delay_us = 7 }]\n");
  EXPECT_EQ(S.MachineDevices, "laptop");
  EXPECT_TRUE(S.LegacyBios);
  EXPECT_EQ(S.SmmRegionDescriptors, 4u);
  ASSERT_EQ(S.Keys.size(), 2u);
  EXPECT_EQ(S.Keys[0].ScanCode, SCAN_F2);
  // delay_ms and delay_us fill one field in microseconds: 500 ms is 500000, and the 7 given as
  // delay_us for boot 2 stays 7.
  EXPECT_EQ(S.Keys[0].DelayUs, 500000u);
  EXPECT_EQ(S.Keys[1].UnicodeChar, u'y');
  // The valid bit has to be set along with the pressed keys, since it tells UEFI readers that the
  // shift state means something. The plain names shift and ctrl stand for the left keys.
  EXPECT_EQ(S.Keys[1].ShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED | EFI_LEFT_CONTROL_PRESSED);
  ASSERT_TRUE(S.Boot[0].Keys.has_value());
  // A named key becomes a scan code, as F2 does, or a character, as Enter does with carriage
  // return.
  EXPECT_EQ((*S.Boot[0].Keys)[0].UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ((*S.Boot[0].Keys)[0].DelayUs, 7u);
}

TEST(ScenarioParser, PcdTokens) {
  // Three tokens show the forms of a value: a number, raw bytes in hex with a maximum size for the
  // pointer type, and a boolean, which is stored as 1 in the numeric field.
  Scenario S = ParseOk("[[pcd]]\nguid = \"qv\"\ntoken = 0x10\ntype = \"u16\"\nvalue = 0x1234\nname = \"Qv.Timeout\"\n"
                       "[[pcd]]\nguid = \"qv\"\ntoken = 0x11\ntype = \"ptr\"\nhex = \"41 00\"\nmax_size = 8\n"
                       "[[pcd]]\nguid = \"qv\"\ntoken = 0x12\ntype = \"bool\"\nvalue = true\n");
  ASSERT_EQ(S.Pcds.size(), 3u);
  EXPECT_EQ(S.Pcds[0].TokenNumber, 0x10u);
  EXPECT_EQ(S.Pcds[0].Type, PcdType::U16);
  EXPECT_EQ(S.Pcds[0].Value, 0x1234u);
  EXPECT_EQ(S.Pcds[0].Name, "Qv.Timeout");
  EXPECT_EQ(S.Pcds[1].Bytes, (std::vector<uint8_t>{0x41, 0x00}));
  // max_size may exceed the data: 2 bytes are given with room for 8.
  EXPECT_EQ(S.Pcds[1].MaxSize, 8u);
  EXPECT_EQ(S.Pcds[2].Value, 1u);
}

// A boot's own PCD tokens, PCD protocols and refused writes; the scenario's refused writes.
TEST(ScenarioParser, PerBootPcdAndRefusedWrites) {
  Scenario S = ParseOk("refuse_writes = [{ name = \"A\", guid = \"qv\" }]\n"
                       "[[boot]]\nindex = 1\npcd = [{ guid = \"qv\", token = 347, type = \"bool\", value = true }]\n"
                       "pcd_protocols = false\n"
                       "refuse_writes = [{ name = \"B\", guid = \"qv\", status = \"EFI_DEVICE_ERROR\" }]\n"
                       "[[boot]]\nindex = 2\n");
  ASSERT_EQ(S.RefusedWrites.size(), 1u);
  EXPECT_EQ(S.RefusedWrites[0].Name, u"A");
  // The entry gives no status, and a refused write then answers EFI_WRITE_PROTECTED.
  EXPECT_EQ(S.RefusedWrites[0].Status, EFI_WRITE_PROTECTED);
  const BootChanges &First = S.Boot.at(0);
  ASSERT_TRUE(First.Pcds.has_value());
  EXPECT_EQ(First.Pcds->at(0).TokenNumber, 347u);
  // PcdProtocols is an optional bool, so this holds for a given false; an unset one would not
  // compare equal.
  EXPECT_EQ(First.PcdProtocols, false);
  ASSERT_TRUE(First.RefusedWrites.has_value());
  EXPECT_EQ(First.RefusedWrites->at(0).Status, EFI_DEVICE_ERROR);
  const BootChanges &Second = S.Boot.at(1);
  EXPECT_FALSE(Second.Pcds || Second.PcdProtocols || Second.RefusedWrites) << "not given: the scenario's";
  std::string Error;
  // A refused write has to answer with an error, and 0 is EFI_SUCCESS, so the parser turns it
  // down.
  EXPECT_FALSE(ParseScenario("refuse_writes = [{ name = \"A\", guid = \"qv\", status = 0 }]\n", "t.toml", Error));
  EXPECT_NE(Error.find("refuse_writes[1].status"), std::string::npos) << Error;
}

TEST(ScenarioParser, SmbiosIdentity) {
  Scenario S = ParseOk("[machine]\nname = \"m\"\n[machine.smbios]\nmanufacturer = \"Acme\"\nserial = \"SN-42\"\n"
                       "uuid = \"12345678-1234-5678-9ABC-DEF012345678\"\n");
  ASSERT_TRUE(S.Smbios.has_value());
  EXPECT_EQ(S.Smbios->System.Manufacturer, "Acme");
  EXPECT_EQ(S.Smbios->System.SerialNumber, "SN-42");
  // A key that is left out keeps its default; comparing with a fresh SmbiosConfig saves repeating
  // the default's text here.
  EXPECT_EQ(S.Smbios->System.ProductName, SmbiosConfig{}.System.ProductName);
  EXPECT_EQ(S.Smbios->System.Uuid.Data1, 0x12345678u);
  // Without the table the whole config stays unset, not filled with defaults.
  EXPECT_FALSE(ParseOk("[machine]\nname = \"m\"\n").Smbios.has_value());
}

} // namespace
} // namespace qv::host::qvsim
