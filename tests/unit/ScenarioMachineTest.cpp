// The [machine] keys that describe the hardware key by key: what they become in the device
// descriptions, where a bad one is reported, and what a booted machine shows for them.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devices/MachineDevicesComponent.h"
#include "devices/NetworkCard.h"
#include "qvsim/MachineComponents.h"
#include "qvsim/ScenarioParser.h"
#include "runtime/HostText.h"

namespace qv::host::qvsim {
namespace {

namespace fs = std::filesystem;

// Checks how [machine] text becomes controller, drive, network card and firmware volume
// descriptions, and how those act in a machine. The parser tests read the Scenario that ParseOk
// returns, mostly from the shared text kFullMachine, and a table of bad entries checks the
// reported line and key. The component tests build MachineComponents from such a Scenario and
// change controllers or media on it. The ScenarioMachineRun tests instead start the qvsim binary
// on a scenario file and read device paths and protocols from its JSON report. ParseOk records a
// parse failure but still returns an empty Scenario, so the calling test goes on.
Scenario ParseOk(const std::string &Text, const std::string &File = "dir/t.toml") {
  std::string Error;
  auto Parsed = ParseScenario(Text, File, Error);
  EXPECT_TRUE(Parsed.has_value()) << Error;
  return Parsed.value_or(Scenario{});
}

// One text serves the parser and component tests, so its order matters: the tests index
// controllers 0 to 3 as ahci, nvme, xhci and scsi, and the boot entry at the end addresses the
// same controllers counted from 1. Adding or moving a controller or a firmware volume file shifts
// the indexes and the expected counts.
constexpr const char *kFullMachine = R"(
[machine]
name = "m"

[[machine.controllers]]
kind = "ahci"
device = 0x1F
function = 2
vendor_id = 0x8086
device_id = 0x2922
subsystem_vendor_id = 0x1234
subsystem_id = 0x5678
disks = [
  { kind = "ata", image = "disks/a.img", port = 2, port_multiplier_port = 1, lun = 0, model = "M", serial = "S", firmware = "F", read_only = true, write_caching = true, tcg_discovery = "00 00 00 10", security_protocols = [0, 2], tcg_discovery_status = "EFI_NO_RESPONSE", identify = "20 20 41 00" },
  { kind = "atapi", port = 3, present = false, removable = true, inquiry = "", vendor_node = "51D5C0DE-0000-4000-8000-000000000001" },
]

[[machine.controllers]]
kind = "nvme"
device = 5
disks = [{ kind = "nvme", size_mib = 8, block_size = 4096, nsid = 2, eui64 = "01-02-03-04-05-06-07-08" }]

[[machine.controllers]]
kind = "xhci"
device = 6
disks = [{ kind = "usb", image = "/abs/u.img", vendor = "V", usb = { vendor_id = 0x1111, product_id = 0x2222, bcd_device = 0x0200, bcd_usb = 0x0210, bulk_max_packet = 512, manufacturer = "", product = "Pr", serial = { hex = "05 03 41 00 42" }, languages = [0x0407, 0x0409] } }]

[[machine.controllers]]
kind = "scsi"
device = 7
disks = [{ kind = "scsi", port = 1, lun = 3, vendor = "QVSCSI" }]

[machine.network]
device = 8
function = 1
vendor_id = 0x1AF4
device_id = 0x1000
mac = "02:00:00:00:00:01"
model = "Acme Gigabit"
ipv6 = true
media_present = false
ip4 = { policy = "static", address = "192.168.1.10", subnet = "255.255.255.0", gateway = "192.168.1.1", dns = ["1.1.1.1", "8.8.8.8"] }
boot = "EFI_TIMEOUT"

[[machine.fv_files]]
guid = "5C0A9A3E-1F4B-4E7D-9B1A-0D3E5F7A9C11"
name = "Tool"
pe = "SampleApp"

[[machine.fv_files]]
guid = "5C0A9A3E-1F4B-4E7D-9B1A-0D3E5F7A9C12"
type = "driver"
pe = "bin/Driver.efi"

[[machine.fv_files]]
guid = "5C0A9A3E-1F4B-4E7D-9B1A-0D3E5F7A9C13"
type = "raw"
hex = "de ad"

[[machine.fv_files]]
guid = "5C0A9A3E-1F4B-4E7D-9B1A-0D3E5F7A9C14"
type = "freeform"
hex = "01"

[[boot]]
index = 2
disks = [{ disk = "3:1", image = "" }, { disk = "1:2", image = "cd.iso" }]
)";

TEST(ScenarioMachine, ControllersAndDisksMapOntoTheDeviceDescription) {
  Scenario S = ParseOk(kFullMachine);
  ASSERT_TRUE(S.Controllers.has_value());
  const auto &C = *S.Controllers;
  ASSERT_EQ(C.size(), 4u);
  EXPECT_EQ(C[0].Kind, ControllerKind::Ahci);
  EXPECT_EQ(C[0].Device, 0x1F);
  EXPECT_EQ(C[0].Function, 2);
  EXPECT_EQ(C[0].VendorId, 0x8086);
  EXPECT_EQ(C[0].DeviceId, 0x2922);
  EXPECT_EQ(C[0].SubsystemVendorId, 0x1234);
  EXPECT_EQ(C[0].SubsystemId, 0x5678);
  ASSERT_EQ(C[0].Disks.size(), 2u);
  const DiskDescription &Ata = C[0].Disks[0];
  EXPECT_EQ(Ata.Kind, DiskKind::Ata);
  EXPECT_EQ(Ata.Image, "dir/disks/a.img") << "relative to the scenario file";
  EXPECT_EQ(Ata.Port, 2);
  EXPECT_EQ(Ata.PortMultiplierPort, 1);
  EXPECT_EQ(Ata.Model, "M");
  EXPECT_EQ(Ata.Serial, "S");
  EXPECT_EQ(Ata.Firmware, "F");
  EXPECT_TRUE(Ata.ReadOnly);
  EXPECT_TRUE(Ata.WriteCaching);
  EXPECT_FALSE(Ata.Removable);
  EXPECT_EQ(Ata.TcgDiscovery, (std::vector<uint8_t>{0, 0, 0, 0x10}));
  EXPECT_EQ(Ata.SecurityProtocols, (std::vector<uint8_t>{0, 2}));
  EXPECT_EQ(Ata.TcgDiscoveryStatus, EFI_NO_RESPONSE);
  const DiskDescription &Optical = C[0].Disks[1];
  EXPECT_EQ(Optical.Kind, DiskKind::Atapi);
  EXPECT_FALSE(Optical.Present);
  EXPECT_TRUE(Optical.Removable);
  EXPECT_TRUE(Optical.TcgDiscovery.empty());
  ASSERT_TRUE(Optical.VendorNode.has_value());
  EXPECT_EQ(GuidText(*Optical.VendorNode), "51D5C0DE-0000-4000-8000-000000000001");
  EXPECT_FALSE(Ata.VendorNode.has_value());

  const DiskDescription &Nvme = C[1].Disks.at(0);
  // size_mib counts units of 2^20 bytes: 8 becomes 8388608 bytes, which is 2048 blocks at the
  // drive's block size of 4096.
  EXPECT_EQ(Nvme.SizeBytes, 8ull << 20);
  EXPECT_EQ(Nvme.BlockSize, 4096u);
  EXPECT_EQ(Nvme.NamespaceId, 2u);
  EXPECT_EQ(Nvme.Eui64, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(Nvme.Image.empty());

  EXPECT_EQ(C[0].Disks.at(0).Identify, (std::vector<uint8_t>{0x20, 0x20, 0x41, 0x00}));
  // Inquiry is optional, so it has three states: unset, set without bytes, and set with bytes.
  // Looking for an empty vector alone would miss the difference between the first two.
  EXPECT_FALSE(C[0].Disks.at(0).Inquiry) << "not given: built from the fields";
  EXPECT_EQ(C[0].Disks.at(1).Inquiry, std::vector<uint8_t>{}) << "given empty: none";

  const DiskDescription &Usb = C[2].Disks.at(0);
  EXPECT_EQ(Usb.Image, "/abs/u.img");
  EXPECT_EQ(Usb.Vendor, "V");
  EXPECT_EQ(Usb.Usb.VendorId, 0x1111);
  EXPECT_EQ(Usb.Usb.ProductId, 0x2222);
  EXPECT_EQ(Usb.Usb.BcdDevice, 0x0200);
  EXPECT_EQ(Usb.Usb.BcdUsb, 0x0210);
  EXPECT_EQ(Usb.Usb.BulkMaxPacket, 512);
  EXPECT_EQ(Usb.Usb.Manufacturer, (UsbStringBytes{2, 3})) << "an empty string still has a descriptor";
  // A USB string descriptor is a length byte, the type byte 3 and UTF-16LE text. "Pr" takes 2 + 2
  // * 2 = 6 bytes.
  EXPECT_EQ(Usb.Usb.Product, (UsbStringBytes{6, 3, 'P', 0, 'r', 0}));
  // The hex form skips that encoding, so a descriptor that ends in half a character, 5 bytes here,
  // reaches the device description unchanged.
  EXPECT_EQ(Usb.Usb.SerialNumber, (UsbStringBytes{5, 3, 'A', 0, 'B'})) << "raw, as given";
  EXPECT_EQ(Usb.Usb.Languages, (std::vector<uint16_t>{0x0407, 0x0409}));
  // The unset case needs its own text, because the shared one gives manufacturer, product and
  // serial. Unset has to stay different from the two-byte descriptor above.
  EXPECT_FALSE(ParseOk(R"(
[machine]
name = "m"
[[machine.controllers]]
kind = "xhci"
device = 6
disks = [{ kind = "usb" }]
)")
                   .Controllers->at(0)
                   .Disks[0]
                   .Usb.Manufacturer)
      << "not given: no string (index 0)";

  const DiskDescription &Scsi = C[3].Disks.at(0);
  EXPECT_EQ(Scsi.Kind, DiskKind::Scsi);
  EXPECT_EQ(Scsi.Port, 1);
  EXPECT_EQ(Scsi.Lun, 3);
  EXPECT_EQ(Scsi.Vendor, "QVSCSI");

  ASSERT_EQ(S.Boot.size(), 1u);
  const auto &Media = S.Boot[0].Media;
  ASSERT_EQ(Media.size(), 2u);
  // A change names its drive either by slot or by address, so Slot is unset here. The address
  // "3:1" counts from 1 and is stored from 0: controller 2, disk 0. In the same way "1:2" is
  // controller 0, disk 1, the atapi drive.
  EXPECT_FALSE(Media[0].Slot.has_value());
  EXPECT_EQ(Media[0].Controller, 2u);
  EXPECT_EQ(Media[0].Disk, 0u);
  EXPECT_EQ(Media[0].Image, "");
  EXPECT_EQ(Media[1].Controller, 0u);
  EXPECT_EQ(Media[1].Disk, 1u);
  EXPECT_EQ(Media[1].Image, "dir/cd.iso");
}

TEST(ScenarioMachine, NetworkMapsOntoTheCardConfig) {
  Scenario S = ParseOk(kFullMachine);
  ASSERT_TRUE(S.Network.has_value());
  EXPECT_TRUE(S.NetworkPresent);
  const NetworkCardConfig &N = *S.Network;
  EXPECT_EQ(N.Device, 8);
  EXPECT_EQ(N.Function, 1);
  EXPECT_EQ(N.VendorId, 0x1AF4);
  EXPECT_EQ(N.DeviceId, 0x1000);
  EXPECT_EQ(N.MacAddress, (std::array<uint8_t, 6>{2, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(N.MediaPresent);
  EXPECT_EQ(N.Model, "Acme Gigabit");
  EXPECT_TRUE(N.Ipv6);
  EXPECT_EQ(N.Ip4.Policy, Ip4Config2PolicyStatic);
  EXPECT_EQ(N.Ip4.Address, (Ipv4{192, 168, 1, 10}));
  EXPECT_EQ(N.Ip4.SubnetMask, (Ipv4{255, 255, 255, 0}));
  // The text has one gateway as a plain string, while the card config keeps a list, so it becomes
  // a list of one.
  EXPECT_EQ(N.Ip4.Gateways, (std::vector<Ipv4>{{192, 168, 1, 1}}));
  EXPECT_EQ(N.Ip4.DnsServers, (std::vector<Ipv4>{{1, 1, 1, 1}, {8, 8, 8, 8}}));
  EXPECT_EQ(N.Boot.Answer, NetworkBootAnswer::Error);
  EXPECT_EQ(N.Boot.ErrorStatus, EFI_TIMEOUT);

  struct AnswerCase {
    const char *Boot;
    NetworkBootAnswer Answer;
    const char *File;
  };
  // Besides a status name, the boot key can hold the word not_found, or a path, which is resolved
  // against the scenario's directory like a disk image.
  const AnswerCase Answers[] = {{"not_found", NetworkBootAnswer::NotFound, ""},
                                {"pxe/boot.efi", NetworkBootAnswer::Image, "dir/pxe/boot.efi"}};
  for (const AnswerCase &Case : Answers) {
    Scenario A = ParseOk(std::string("[machine]\nname = \"m\"\n[machine.network]\nboot = \"") + Case.Boot + "\"\n");
    EXPECT_EQ(A.Network->Boot.Answer, Case.Answer) << Case.Boot;
    EXPECT_EQ(A.Network->Boot.ImageFile, Case.File) << Case.Boot;
  }
  // present = false clears the flag even with the laptop preset chosen; the component test below
  // shows that no NetworkCard is then built.
  Scenario Dropped = ParseOk("[machine]\nname = \"m\"\ndevices = \"laptop\"\nnetwork = { present = false }\n");
  EXPECT_FALSE(Dropped.NetworkPresent);
}

// Where a file's content lands depends on its type: pe goes into a section, the hex of a freeform
// file into a raw section, and the hex of a raw file into Raw, with no sections at all.
TEST(ScenarioMachine, FvFilesMapOntoTheVolumeConfig) {
  Scenario S = ParseOk(kFullMachine);
  ASSERT_EQ(S.FvFiles.size(), 4u);
  // FvApplications runs parallel to FvFiles, with an element even for a file that names no
  // application, so the same index fits both.
  ASSERT_EQ(S.FvApplications.size(), 4u);
  const FvFileConfig &App = S.FvFiles[0];
  EXPECT_EQ(App.Type, EFI_FV_FILETYPE_APPLICATION) << "the default type";
  EXPECT_EQ(App.Name, (EFI_GUID{0x5C0A9A3E, 0x1F4B, 0x4E7D, {0x9B, 0x1A, 0x0D, 0x3E, 0x5F, 0x7A, 0x9C, 0x11}}));
  ASSERT_EQ(App.Sections.size(), 2u);
  EXPECT_EQ(App.Sections[0].Type, EFI_SECTION_PE32);
  EXPECT_EQ(App.Sections[0].HostFile, "") << "an application name waits for the apps directory";
  // SampleApp has no directory part and is kept as an application name; bin/Driver.efi below is a
  // path and is resolved at once against the scenario's directory.
  EXPECT_EQ(S.FvApplications[0], "SampleApp");
  EXPECT_EQ(App.Sections[1].Type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(App.Sections[1].Text, u"Tool");

  EXPECT_EQ(S.FvFiles[1].Type, EFI_FV_FILETYPE_DRIVER);
  // No name was given, so there is no user interface section, and the driver has one section where
  // the application has two.
  ASSERT_EQ(S.FvFiles[1].Sections.size(), 1u);
  EXPECT_EQ(S.FvFiles[1].Sections[0].HostFile, "dir/bin/Driver.efi");
  EXPECT_EQ(S.FvApplications[1], "");

  EXPECT_EQ(S.FvFiles[2].Type, EFI_FV_FILETYPE_RAW);
  EXPECT_TRUE(S.FvFiles[2].Sections.empty());
  EXPECT_EQ(S.FvFiles[2].Raw, (std::vector<uint8_t>{0xde, 0xad}));

  EXPECT_EQ(S.FvFiles[3].Type, EFI_FV_FILETYPE_FREEFORM);
  ASSERT_EQ(S.FvFiles[3].Sections.size(), 1u);
  EXPECT_EQ(S.FvFiles[3].Sections[0].Type, EFI_SECTION_RAW);
  EXPECT_EQ(S.FvFiles[3].Sections[0].Data, std::vector<uint8_t>{0x01});
}

// Finds the devices component by its dynamic type and returns the first match, or nullptr if there
// is none. The pointer refers to the component in the list, not to a copy, so a caller that keeps
// it sees what a later ChangeMedia does.
MachineDevicesComponent *DevicesOf(const MachineComponents &Components) {
  for (BootComponent *Component : Components.List()) {
    if (auto *Devices = dynamic_cast<MachineDevicesComponent *>(Component)) return Devices;
  }
  return nullptr;
}

// Counts the components that are a T or derive from it, so a test can state that a machine has
// exactly one network card or none.
template <class T> size_t CountOf(const MachineComponents &Components) {
  size_t Count = 0;
  for (BootComponent *Component : Components.List())
    Count += dynamic_cast<T *>(Component) != nullptr ? 1 : 0;
  return Count;
}

TEST(ScenarioMachine, ControllersReplaceThePresetAndMediaChangeByAddressOrSlot) {
  Scenario S = ParseOk(kFullMachine);
  MachineComponents Components(S, "state", "apps");
  MachineDevicesComponent *Devices = DevicesOf(Components);
  ASSERT_NE(Devices, nullptr) << "a machine without a preset still gets its controllers";
  EXPECT_EQ(Devices->Devices().Controllers.size(), 4u);
  EXPECT_EQ(Devices->Devices().StateDir, "state");
  EXPECT_EQ(CountOf<NetworkCard>(Components), 1u);
  Components.ChangeMedia(S.Boot[0].Media);
  const auto &Changed = Devices->Devices().Controllers;
  // Presence follows the media in both directions: the USB drive loses its media and is no longer
  // present, while the atapi drive, declared with present = false, becomes present once it gets an
  // image.
  EXPECT_FALSE(Changed[2].Disks[0].Present);
  EXPECT_EQ(Changed[0].Disks[1].Image, "dir/cd.iso");
  EXPECT_TRUE(Changed[0].Disks[1].Present);
  EXPECT_EQ(Changed[0].Disks[0].Image, "dir/disks/a.img") << "other drives keep their media";

  Scenario Laptop = ParseOk(R"(
[machine]
name = "m"
devices = "laptop"
network = { present = false }
[[boot]]
index = 2
disks = [{ slot = "usb", image = "u.img" }]
)");
  MachineComponents LaptopComponents(Laptop, "");
  EXPECT_EQ(CountOf<NetworkCard>(LaptopComponents), 0u);
  LaptopComponents.ChangeMedia(Laptop.Boot[0].Media);
  // The whole preset is walked to show that the change by slot reached the USB drive and left the
  // other drives alone.
  for (const auto &Controller : DevicesOf(LaptopComponents)->Devices().Controllers) {
    for (const auto &Disk : Controller.Disks)
      EXPECT_EQ(Disk.Image, Disk.Kind == DiskKind::Usb ? "dir/u.img" : "");
  }
}

// A boot's own controllers replace the laptop's drives from that boot on, and its `disks` address them.
TEST(ScenarioMachine, ABootsControllersReplaceTheDrivesAndItsDisksAddressThem) {
  Scenario S = ParseOk(R"(
[machine]
name = "m"
devices = "laptop"
[[boot]]
index = 2
disks = [{ disk = "1:2", image = "stick.img" }]
[[boot.controllers]]
kind = "xhci"
device = 4
disks = [{ kind = "usb", port = 0 }, { kind = "usb", port = 3 }]
)");
  ASSERT_EQ(S.Boot.size(), 1u);
  ASSERT_TRUE(S.Boot[0].Controllers);
  ASSERT_EQ(S.Boot[0].Controllers->size(), 1u);
  // The second drive has port 3, yet the address "1:2" means the second entry of the list, not a
  // port.
  EXPECT_EQ(S.Boot[0].Controllers->at(0).Disks.at(1).Port, 3);
  EXPECT_FALSE(S.Controllers) << "the machine itself keeps the preset";
  MachineComponents Components(S, "");
  // Controllers go first: the media address counts within the boot's own controllers, so in the
  // other order it would be applied to the laptop's drives instead.
  Components.ChangeControllers(*S.Boot[0].Controllers);
  Components.ChangeMedia(S.Boot[0].Media);
  const auto &Now = DevicesOf(Components)->Devices().Controllers;
  ASSERT_EQ(Now.size(), 1u);
  EXPECT_EQ(Now[0].Disks[1].Image, "dir/stick.img");
}

struct BadCase {
  const char *Entries; // after "[machine]\nname = \"m\"\n" (lines 1-2)
  uint32_t Line;
  // A part of the error text, which may start in the middle of the key path and stop before the
  // end of the sentence.
  const char *Message;
};

const BadCase kBadMachines[] = {
    {"[[machine.controllers]]\nkind = \"ide\"\ndevice = 1\n", 4,
     "machine.controllers[1].kind: 'ide' is not a controller kind"},
    {"[[machine.controllers]]\nkind = \"nvme\"\n", 3, "machine.controllers[1].device: missing"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 0x20\n", 5,
     "machine.controllers[1].device: expected a number"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\nfunction = 8\n", 6, "machine.controllers[1].function:"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\nbus = 1\n", 6, "machine.controllers[1].bus: unknown key"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\n[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\n", 8,
     "machine.controllers[2].device: a second controller"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [\n { kind = \"usb\" },\n]\n", 7,
     "machine.controllers[1].disks[1].kind: this kind of drive cannot sit"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [\n { kind = \"nvme\", nsid = 0 },\n]\n", 7,
     "disks[1].nsid: NVMe namespaces count from 1"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [\n { kind = \"nvme\", eui64 = \"01-02\" },\n]\n",
     7, "disks[1].eui64: expected 8 bytes, got 2"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", image = \"a\", size_mib = 1 "
     "},\n]\n",
     7, "disks[1].size_mib: give an image or the size"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", block_size = 1000 },\n]\n", 7,
     "disks[1].block_size: a power of two"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", tcg_discovery = \"xyz\" "
     "},\n]\n",
     7, "disks[1].tcg_discovery: not hex"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", security_protocols = [1] "
     "},\n]\n",
     7, "disks[1].security_protocols: needs tcg_discovery"},
    {"[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\ndisks = [\n { kind = \"usb\", usb = { vendor = 1 } },\n]\n",
     7, "disks[1].usb.vendor: unknown key"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", colour = \"red\" },\n]\n", 7,
     "disks[1].colour: unknown key"},
    {"[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\ndisks = [\n { kind = \"usb\", usb = { serial = 5 } },\n]\n",
     7, "disks[1].usb.serial: expected a string, or { hex"},
    {"[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\ndisks = [\n { kind = \"usb\", usb = { serial = { hex = "
     "\"zz\" } } },\n]\n",
     7, "disks[1].usb.serial.hex: not hex"},
    {"[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\ndisks = [\n { kind = \"usb\", usb = { product = { bytes = "
     "\"00\" } } },\n]\n",
     7, "disks[1].usb.product.hex: missing"},
    {"[[machine.controllers]]\nkind = \"xhci\"\ndevice = 1\ndisks = [\n { kind = \"usb\", usb = { languages = [\"en\"] "
     "} },\n]\n",
     7, "disks[1].usb.languages: expected a list of language ids"},
    {"[[machine.controllers]]\nkind = \"ahci\"\ndevice = 1\ndisks = [\n { kind = \"ata\", identify = \"0x12\" },\n]\n",
     7, "disks[1].identify: not hex"},
    {"[machine.network]\nmac = \"52:54:00\"\n", 4, "machine.network.mac: expected 6 bytes"},
    {"[machine.network]\nipv6 = \"yes\"\n", 4, "machine.network.ipv6:"},
    {"[machine.network]\nip4 = { address = \"300.1.1.1\" }\n", 4, "machine.network.ip4.address: '300.1.1.1' is not"},
    {"[machine.network]\nip4 = { policy = \"auto\" }\n", 4, "machine.network.ip4.policy: 'auto' is not an IPv4 policy"},
    {"[machine.network]\nip4 = { dns = [\"1.1.1\"] }\n", 4, "machine.network.ip4.dns: expected an IPv4 address"},
    {"[machine.network]\nboot = \"EFI_NO_SUCH\"\n", 4, "machine.network.boot: 'EFI_NO_SUCH' is not an EFI status"},
    {"[machine.network]\nspeed = 1000\n", 4, "machine.network.speed: unknown key"},
    {"[[machine.fv_files]]\ntype = \"driver\"\n", 3, "machine.fv_files[1].guid: missing"},
    {"[[machine.fv_files]]\nguid = \"qv\"\ntype = \"peim\"\n", 5,
     "machine.fv_files[1].type: 'peim' is not a firmware volume file type"},
    {"[[machine.fv_files]]\nguid = \"qv\"\ntype = \"raw\"\npe = \"SampleApp\"\n", 6,
     "machine.fv_files[1].pe: a raw file has no sections"},
    {"[[machine.fv_files]]\nguid = \"qv\"\n[[machine.fv_files]]\nguid = \"qv\"\n", 6,
     "machine.fv_files[2].guid: a second file"},
    {"[[machine.fv_files]]\nguid = \"qv\"\nsize = 1\n", 5, "machine.fv_files[1].size: unknown key"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\n[[boot]]\nindex = 1\ndisks = [{ slot = \"usb\", image = "
     "\"\" }]\n",
     8, "boot[1].disks[1].slot: this machine has its own controllers"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [{ kind = \"nvme\" }]\n[[boot]]\nindex = 1\n"
     "disks = [{ disk = \"1:2\", image = \"\" }]\n",
     9, "boot[1].disks[1].disk: the machine has no disk 1:2"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [{ kind = \"nvme\" }]\n[[boot]]\nindex = 1\n"
     "disks = [{ disk = \"nvme\", image = \"\" }]\n",
     9, "boot[1].disks[1].disk: 'nvme' is not \"C:D\""},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [{ kind = \"nvme\" }]\n[[boot]]\nindex = 1\n"
     "disks = [{ disk = \"1:1\" }]\n",
     9, "boot[1].disks[1].image: missing"},
    {"[[boot]]\nindex = 1\ndisks = [{ slot = \"usb\", image = \"\" }]\n", 5,
     "boot[1].disks: the machine has no drives"},
    {"[[boot]]\nindex = 1\n[[boot.controllers]]\nkind = \"nvme\"\ndevice = 1\n", 5,
     "boot[1].controllers: the machine has no drives to replace"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\ndisks = [{ kind = \"nvme\" }, { kind = \"nvme\", nsid = 2 "
     "}]\n"
     "[[boot]]\nindex = 1\ndisks = [{ disk = \"1:2\", image = \"\" }]\n[[boot.controllers]]\nkind = \"nvme\"\ndevice = "
     "1\n"
     "disks = [{ kind = \"nvme\" }]\n",
     9, "boot[1].disks[1].disk: the machine has no disk 1:2"},
    {"[[machine.controllers]]\nkind = \"nvme\"\ndevice = 1\n[[boot]]\nindex = 1\n[[boot.controllers]]\nkind = \"ide\"\n"
     "device = 1\n",
     9, "boot[1].controllers[1].kind: 'ide' is not a controller kind"},
};

// The cases with boot controllers show which list an address is checked against: the machine has a
// second drive, but the boot's own controllers have one, so "1:2" is refused for that boot.
TEST(ScenarioMachine, BadEntriesNameFileLineAndKey) {
  for (const BadCase &Case : kBadMachines) {
    std::string Error;
    EXPECT_FALSE(ParseScenario(std::string("[machine]\nname = \"m\"\n") + Case.Entries, "t.toml", Error))
        << Case.Entries;
    // rfind with position 0 can match at the start alone, so this is a prefix test for file and
    // line.
    EXPECT_EQ(Error.rfind("t.toml:" + std::to_string(Case.Line) + ": ", 0), 0u) << Case.Entries << "-> " << Error;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.Entries << "-> " << Error;
  }
  std::string Error;
  EXPECT_FALSE(
      ParseScenario("[machine]\nname = \"m\"\ndevices = \"laptop\"\ndisks = []\ncontrollers = []\n", "t.toml", Error));
  EXPECT_NE(Error.find("t.toml:4: machine.disks: the laptop's drive slots are gone"), std::string::npos) << Error;
}

// --- The booted machine, through the qvsim binary ---------------------------------------------------

std::string ReadFile(const fs::path &Path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // which the JSON parse in ReportOfRun then turns into a discarded value.
  std::ifstream File(Path, std::ios::binary);
  std::stringstream Buffer;
  Buffer << File.rdbuf();
  return Buffer.str();
}

// Fixture for tests that start the qvsim binary. SetUp makes a private temporary directory, where
// a test may write its scenario and where ReportOfRun puts the report and the captured output;
// TearDown deletes it with everything inside.
class ScenarioMachineRun : public testing::Test {
protected:
  void SetUp() override {
#ifndef QV_QVSIM
    // GTEST_SKIP returns from SetUp, so without the binary the test body does not run and mDir
    // stays empty.
    GTEST_SKIP() << "qvsim is not built in this tree";
#endif
    std::string Template = (fs::temp_directory_path() / "qvsim-machine-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer, and Template holds the real path afterwards.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    mDir = Template;
  }
  void TearDown() override {
    // TearDown runs after a skipped or failed SetUp too, when there is no directory to delete.
    if (!mDir.empty()) fs::remove_all(mDir);
  }

  // The report of a run that must meet its expectations.
  nlohmann::json ReportOfRun(const fs::path &Scenario) {
#ifdef QV_QVSIM
    fs::path Json = mDir / "report.json", Out = mDir / "out";
    // The paths are in single quotes so that the shell keeps a path with spaces in one piece. Both
    // output streams go to one file, which is shown if the run fails.
    std::string Command = std::string("'") + QV_QVSIM + "' run '" + Scenario.string() + "' --json '" + Json.string() +
                          "' >'" + Out.string() + "' 2>&1";
    int Raw = std::system(Command.c_str());
    // A run ended by a signal is not WIFEXITED and counts as a failure as well. The expectations
    // in a scenario are checked by qvsim itself, so an exit code of 0 is how a test learns that
    // they were met.
    EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0) << ReadFile(Out);
    // With exceptions turned off, a missing or broken report parses to a discarded value, which
    // the callers check for.
    return nlohmann::json::parse(ReadFile(Json), nullptr, false);
#else
    return nlohmann::json::value_t::discarded;
#endif
  }

  // The device paths of each boot's handles, after a run that must meet its expectations.
  std::vector<std::vector<std::string>> HandlesOfRun(const fs::path &Scenario) {
    // The outer index is the boot, in report order. It stays empty when there is no usable report,
    // so the size check in the calling test fails before an index can run out of range.
    std::vector<std::vector<std::string>> Boots;
#ifdef QV_QVSIM
    auto Report = ReportOfRun(Scenario);
    if (Report.is_discarded()) return Boots;
    for (const auto &Boot : Report["boots"]) {
      Boots.emplace_back();
      for (const auto &Handle : Boot["handles"])
        Boots.back().push_back(Handle["device_path"].get<std::string>());
    }
#endif
    return Boots;
  }

  fs::path mDir;
};

// Compares whole paths: a partition's path begins with its disk's path, and finding the partition
// must not count as finding the disk.
bool Lists(const std::vector<std::string> &Paths, const std::string &Path) {
  return std::find(Paths.begin(), Paths.end(), Path) != Paths.end();
}

// The part of the path below the USB controller's PCI node, so a test puts its own controller in
// front: Pci(0x6,0x0) in one, Pci(0x4,0x0) in the other. The partition starts at block 0x800 and
// has 0xF800 blocks, so it ends at 0x800 + 0xF800 = 0x10000.
constexpr const char *kUsbPartition = "/USB(0x0,0x0)/HD(1,MBR,0x51D5B000,0x800,0xF800)";

// Runs a scenario with its own controllers over two boots. The NVMe disk, its partition, the
// network card and the firmware volume must be there both times, while the USB partition must
// appear on the second boot alone.
TEST_F(ScenarioMachineRun, OwnDevicesBootAndTheSecondBootSeesTheNewStick) {
  auto Boots = HandlesOfRun(std::string(QV_TEST_DATA_DIR) + "/scenarios/devices.toml");
  ASSERT_EQ(Boots.size(), 2u);
  const std::string Nvme = "PciRoot(0x0)/Pci(0x5,0x0)/NVMe(0x1,88-77-66-55-44-33-22-11)";
  for (const auto &Paths : Boots) {
    EXPECT_TRUE(Lists(Paths, Nvme));
    EXPECT_TRUE(Lists(Paths, Nvme + "/HD(1,GPT,51D5E000-0000-4000-8000-000000000001,0x800,0x77DF)"));
    EXPECT_TRUE(Lists(Paths, "PciRoot(0x0)/Pci(0x7,0x0)/MAC(525400ABCDEF,0x1)"));
    EXPECT_TRUE(Lists(Paths, "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)"));
    EXPECT_FALSE(Lists(Paths, "PciRoot(0x0)/Pci(0x1F,0x2)")) << "the laptop's controllers are not there";
  }
  // The stick itself is there on the first boot already; without this check, the missing partition
  // below could also mean a missing drive.
  EXPECT_TRUE(Lists(Boots[0], "PciRoot(0x0)/Pci(0x6,0x0)/USB(0x0,0x0)"));
  EXPECT_FALSE(Lists(Boots[0], std::string("PciRoot(0x0)/Pci(0x6,0x0)") + kUsbPartition)) << "a blank stick";
  EXPECT_TRUE(Lists(Boots[1], std::string("PciRoot(0x0)/Pci(0x6,0x0)") + kUsbPartition));
}

// Legacy Region 2 without a Legacy BIOS: the mailbox is armed for the labelled volume, and the
// legacy boot that would use it cannot start (EFI_NOT_FOUND). Without it the next boot writes nothing.
TEST_F(ScenarioMachineRun, LegacyRegionAloneArmsTheMailboxButNothingBoots) {
  fs::path Scenario = mDir / "region.toml";
  // The temporary stream closes at the end of the statement, so the file is complete before qvsim
  // reads it. The variable bytes expected after both boots are the little-endian status
  // 0x800000000000000E, EFI_NOT_FOUND.
  std::ofstream(Scenario) << R"(drivers = ["PartitionRestore"]
applications = ["RecoveryRequester"]
boots = 2
[machine]
name = "region"
[[machine.controllers]]
kind = "ahci"
device = 0x1F
function = 2
disks = [{ kind = "ata", image = "${images}/recovery-mbr-ntfs.img" }]
[[boot]]
index = 1
[boot.expect]
mailbox = { flag = 1, lba = 0x800, writes = 3 }
protocols_absent = ["DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D"]
variables = [{ name = "RecoveryRequestStatus", guid = "qv", hex = "0E 00 00 00 00 00 00 80" }]
[[boot]]
index = 2
legacy_region = { present = false }
[boot.expect]
mailbox = { flag = 0, lba = 0, writes = 0 }
variables = [{ name = "RecoveryRequestStatus", guid = "qv", hex = "0E 00 00 00 00 00 00 80" }]
)";
  auto Report = ReportOfRun(Scenario);
  ASSERT_FALSE(Report.is_discarded());
  ASSERT_EQ(Report["boots"].size(), 2u);
  EXPECT_TRUE(Report["boots"][0]["legacy_boots"].empty());
}

// The preset's USB slot starts without media and gets an image before boot 2, so the partition has
// to be missing first and present after.
TEST_F(ScenarioMachineRun, ALaptopSlotTakesANewImageBeforeABoot) {
  fs::path Scenario = mDir / "swap.toml";
  std::ofstream(Scenario) << R"(boots = 2
[machine]
name = "swap"
devices = "laptop"
[[machine.disks]]
slot = "usb"
image = ""
[[boot]]
index = 2
disks = [{ slot = "usb", image = "${images}/usb.img" }]
)";
  auto Boots = HandlesOfRun(Scenario);
  ASSERT_EQ(Boots.size(), 2u);
  const std::string Partition = std::string("PciRoot(0x0)/Pci(0x4,0x0)") + kUsbPartition;
  EXPECT_FALSE(Lists(Boots[0], Partition));
  EXPECT_TRUE(Lists(Boots[1], Partition));
}

// Load File sits on the network boot children below the interface, as on OVMF, and the stand-in's
// name sits on the disk it was given for.
TEST_F(ScenarioMachineRun, NetworkBootChildrenCarryLoadFileAndTheNamedDiskItsName) {
  auto Report = ReportOfRun(std::string(QV_TEST_DATA_DIR) + "/scenarios/machine-device-data.toml");
  ASSERT_FALSE(Report.is_discarded());
  // Protocols by device path. Looking up a path that is not in the report yields an empty set, so
  // the comparisons with DevicePath and LoadFile below fail for a missing handle.
  std::map<std::string, std::set<std::string>> Protocols;
  for (const auto &Handle : Report["boots"][0]["handles"])
    Protocols[Handle["device_path"]] = Handle["protocols"].get<std::set<std::string>>();
  const std::string Interface = "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400ABCDEF,0x1)";
  const std::string Zero = "0000:0000:0000:0000:0000:0000:0000:0000";
  EXPECT_EQ(Protocols[Interface].count("LoadFile"), 0u);
  EXPECT_EQ(Protocols[Interface + "/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"],
            (std::set<std::string>{"DevicePath", "LoadFile"}));
  EXPECT_EQ(Protocols[Interface + "/IPv6(" + Zero + ",0x0,Static," + Zero + ",0x0," + Zero + ")"],
            (std::set<std::string>{"DevicePath", "LoadFile"}));
  EXPECT_EQ(Protocols["PciRoot(0x0)/Pci(0x6,0x0)/Scsi(0x0,0x0)"].count("DeviceName"), 1u);
}

} // namespace
} // namespace qv::host::qvsim
