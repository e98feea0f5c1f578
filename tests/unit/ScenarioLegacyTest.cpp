// The scenario's [legacy_bios] table and legacy_boots expectation: what a well-formed one becomes, and
// where a malformed one is reported.
#include <gtest/gtest.h>

#include "qvsim/ScenarioParser.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// Parses scenario text with legacy BIOS tables, Legacy Region switches and legacy boot
// expectations, and checks the resulting fields or the reported error. The first two tests give
// ParseScenario a well-formed text and read the returned Scenario, with ASSERT checks ahead of the
// fields that depend on them. The last one runs a table of malformed texts and looks for the key's
// dotted path in the error string. The tests share no state; each brings its own text and error
// string.
TEST(ScenarioLegacy, TableEntriesResultsAndExpectation) {
  const char *Text = R"(
[legacy_bios]
boot_results = ["EFI_DEVICE_ERROR", 0]
pci_roms = [{ device = 2 }]

[[legacy_bios.entries]]
index = 18
type = 5
device = 4
ibv1 = 0x12
manufacturer = "QV"
description = "USB"

[[legacy_bios.entries]]
index = 2
type = 3
manufacturer_is_description = true
description = "DVD"

[expect]
legacy_boots = [{ index = 18, status = "EFI_SUCCESS", priorities = [65535, 0] }]
)";
  std::string Error;
  std::optional<Scenario> Parsed = ParseScenario(Text, "t.toml", Error);
  ASSERT_TRUE(Parsed.has_value()) << Error;
  ASSERT_TRUE(Parsed->LegacyBiosTable.has_value());
  const LegacyBiosConfig &Config = *Parsed->LegacyBiosTable;
  ASSERT_EQ(Config.Entries.size(), 2u);
  EXPECT_EQ(Config.Entries[0].Index, 18);
  // The scenario gives the BBS device type as a plain number: type = 5 is BBS_TYPE_USB.
  EXPECT_EQ(Config.Entries[0].DeviceType, BBS_TYPE_USB);
  EXPECT_EQ(Config.Entries[0].Device, 4u);
  EXPECT_EQ(Config.Entries[0].Ibv1, 0x12u);
  EXPECT_EQ(Config.Entries[0].Manufacturer, "QV");
  // The text gives no priority, so the entry starts as unprioritized rather than at 0, which would
  // be a real place in the boot order.
  EXPECT_EQ(Config.Entries[0].BootPriority, BBS_UNPRIORITIZED_ENTRY);
  EXPECT_TRUE(Config.Entries[1].ManufacturerIsDescription);
  // A status may be a name or a number, and the list keeps its order: 0 becomes EFI_SUCCESS as the
  // second result.
  EXPECT_EQ(Config.BootResults, (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR, EFI_SUCCESS}));
  ASSERT_EQ(Config.PciRoms.size(), 1u);
  EXPECT_EQ(Config.PciRoms[0].Device, 2u);
  ASSERT_TRUE(Parsed->Expect.LegacyBoots.has_value());
  ASSERT_EQ(Parsed->Expect.LegacyBoots->size(), 1u);
  EXPECT_EQ((*Parsed->Expect.LegacyBoots)[0].Index, 18);
  EXPECT_EQ((*Parsed->Expect.LegacyBoots)[0].Priorities, (std::vector<uint16_t>{0xFFFF, 0}));
  EXPECT_FALSE(ParseScenario("boots = 1\n", "t.toml", Error)->LegacyBiosTable.has_value());
}

TEST(ScenarioLegacy, RegionSwitchesAndMailboxExpectations) {
  const char *Text = R"(
[legacy_region]
unlock_status = "EFI_DEVICE_ERROR"

[[boot]]
index = 2
legacy_region = { present = false, lock_status = "0x8000000000000007" }

[boot.expect]
mailbox = { flag = 1, lba = 0xFFFFFFFF, writes = 0 }
legacy_boots = [{ index = 3, mailbox = { lba = 0x800 } }]
)";
  std::string Error;
  std::optional<Scenario> Parsed = ParseScenario(Text, "t.toml", Error);
  ASSERT_TRUE(Parsed.has_value()) << Error;
  ASSERT_TRUE(Parsed->LegacyRegion.has_value());
  // The table sets just unlock_status. This switch stays unset instead of taking a default, so
  // "not given" can be told from a given false.
  EXPECT_FALSE(Parsed->LegacyRegion->Present.has_value());
  EXPECT_EQ(Parsed->LegacyRegion->UnlockStatus, EFI_DEVICE_ERROR);
  const BootChanges &Boot = Parsed->Boot.at(0);
  ASSERT_TRUE(Boot.LegacyRegion.has_value());
  EXPECT_EQ(Boot.LegacyRegion->Present, false);
  // The status is given as hex text: the top bit marks an error in a 64-bit EFI_STATUS, and the
  // low 7 is the device error code.
  EXPECT_EQ(Boot.LegacyRegion->LockStatus, EFI_DEVICE_ERROR);
  EXPECT_FALSE(Boot.LegacyRegion->UnlockStatus.has_value()) << "the scenario's stays for the boot";
  ASSERT_TRUE(Boot.Expect.Mailbox.has_value());
  EXPECT_EQ(Boot.Expect.Mailbox->Flag, 1);
  EXPECT_EQ(Boot.Expect.Mailbox->Lba, 0xFFFFFFFFu);
  // A written 0 is a value of its own, not the same as a key that was left out, such as Bytes
  // below.
  EXPECT_EQ(Boot.Expect.Mailbox->Writes, 0u);
  EXPECT_FALSE(Boot.Expect.Mailbox->Bytes.has_value());
  ASSERT_TRUE(Boot.Expect.LegacyBoots.has_value());
  ASSERT_TRUE((*Boot.Expect.LegacyBoots)[0].Mailbox.has_value());
  EXPECT_EQ((*Boot.Expect.LegacyBoots)[0].Mailbox->Lba, 0x800u);
  EXPECT_FALSE(Boot.Expect.Empty());
}

TEST(ScenarioLegacy, MalformedKeysAreRefusedByName) {
  // Numbers are refused by range: device = 32 is one past the last PCI device number, 31; flag =
  // 256 is one past a byte; 70000 is more than a 16-bit priority holds. List positions in the keys
  // count from 1, so the first entry is entries[1].
  const struct {
    const char *Text;
    const char *Key;
  } Cases[] = {
      {"[legacy_bios]\n", "legacy_bios.entries"},
      {"[[legacy_bios.entries]]\ntype = 2\n", "legacy_bios.entries[1].index"},
      {"[[legacy_bios.entries]]\nindex = 1\n[[legacy_bios.entries]]\nindex = 1\n", "legacy_bios.entries"},
      {"[[legacy_bios.entries]]\nindex = 300\n", "legacy_bios.entries[1].index"},
      {"[[legacy_bios.entries]]\nindex = 1\ndevice = 32\n", "legacy_bios.entries[1].device"},
      {"[[legacy_bios.entries]]\nindex = 1\ndescripton = \"x\"\n", "legacy_bios.entries[1].descripton"},
      {"[[legacy_bios.entries]]\nindex = 1\nmanufacturer = \"a\"\nmanufacturer_is_description = true\n",
       "legacy_bios.entries[1].manufacturer_is_description"},
      {"[legacy_bios]\nboot_results = [\"EFI_NOPE\"]\n[[legacy_bios.entries]]\nindex = 1\n",
       "legacy_bios.boot_results"},
      {"[legacy_bios]\nresults = []\n[[legacy_bios.entries]]\nindex = 1\n", "legacy_bios.results"},
      {"[expect]\nlegacy_boots = [{ index = 1, priority = [0] }]\n", "expect.legacy_boots[1].priority"},
      {"[expect]\nlegacy_boots = [{ priorities = [70000] }]\n", "expect.legacy_boots[1].priorities"},
      {"[expect]\nlegacy_boots = [{ mailbox = { writes = 1 } }]\n", "expect.legacy_boots[1].mailbox.writes"},
      {"[expect]\nmailbox = { flag = 256 }\n", "expect.mailbox.flag"},
      {"[expect]\nmailbox = { hex = \"00 01\" }\n", "expect.mailbox.hex"},
      {"[expect]\nmailbox = 1\n", "expect.mailbox"},
      {"[legacy_region]\nunlock_status = \"EFI_NOPE\"\n", "legacy_region.unlock_status"},
      {"[legacy_region]\npresnt = false\n", "legacy_region.presnt"},
      {"[[boot]]\nindex = 1\nlegacy_region = { lock = 1 }\n", "boot[1].legacy_region.lock"},
  };
  for (const auto &Case : Cases) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(Case.Text, "t.toml", Error).has_value()) << Case.Text;
    // Just the key path is searched for, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(Error.find(Case.Key), std::string::npos) << Case.Text << "\n-> " << Error;
  }
}

} // namespace
} // namespace qv::host::qvsim
