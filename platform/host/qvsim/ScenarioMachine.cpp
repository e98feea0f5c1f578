// The [machine] keys that describe its hardware: the preset's drive slots, a device list of the
// scenario's own, the network card and the files of the firmware volume; and the media a [[boot]]
// puts in the drives.
#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

#include "ScenarioParts.h"
#include "StatusText.h"
#include "ValueText.h"
#include "runtime/HostText.h"

namespace qv::host::qvsim {
namespace {

// One word of a scenario and what it stands for.
template <class T> struct Named {
  const char *Name;
  T Value;
};

// Joins the names with ", " for use in error messages. The separator is empty for the first entry,
// so kDiskSlots gives "ssd, nvme, usb, optical".
template <class T, size_t N> std::string NameList(const Named<T> (&Table)[N]) {
  std::string List;
  for (const auto &Entry : Table)
    List += (List.empty() ? "" : ", ") + std::string(Entry.Name);
  return List;
}

// Looks the key's text up by exact match, so case matters. An absent key gives nullopt and the
// caller keeps its default; a word outside the table fails and the message lists the accepted
// ones.
template <class T, size_t N>
std::optional<T> OptNamed(ScenarioFields &Fields, std::string_view Key, const Named<T> (&Table)[N], const char *What) {
  auto Text = Fields.OptString(Key);
  if (!Text) return std::nullopt;
  const auto *Found =
      std::find_if(std::begin(Table), std::end(Table), [&](const Named<T> &Entry) { return *Text == Entry.Name; });
  // Fail must not return here: Found would be the end of the table, and the line after the check
  // reads through it.
  if (Found == std::end(Table))
    Fields.Fail(Key, "'" + *Text + "' is not " + std::string(What) + " (" + NameList(Table) + ")");
  return Found->Value;
}

// Builds on OptNamed, which has already failed on a wrong word, so an empty result here can only
// mean that the key is absent.
template <class T, size_t N>
T RequiredNamed(ScenarioFields &Fields, std::string_view Key, const Named<T> (&Table)[N], const char *What) {
  auto Value = OptNamed(Fields, Key, Table, What);
  if (!Value) Fields.Fail(Key, "missing (required): one of " + NameList(Table));
  return *Value;
}

// An absent key leaves Out as it was, so the defaults stay in the structs being filled. The limit
// is the largest value of T (65535 for a uint16_t), which is what keeps the narrowing cast from
// losing bits.
template <class T> void SetNumber(ScenarioFields &Fields, std::string_view Key, T &Out) {
  if (auto Value = Fields.OptNumber(Key, std::numeric_limits<T>::max())) Out = static_cast<T>(*Value);
}

void SetString(ScenarioFields &Fields, std::string_view Key, std::string &Out) {
  if (auto Value = Fields.OptString(Key)) Out = *Value;
}

void SetBool(ScenarioFields &Fields, std::string_view Key, bool &Out) {
  if (auto Value = Fields.OptBool(Key)) Out = *Value;
}

// Returns nullopt only for an absent key; text that is not hex fails instead. Callers can
// therefore tell "not given" from "given" and keep a default or an empty optional for the former.
std::optional<std::vector<uint8_t>> OptHex(ScenarioFields &Fields, std::string_view Key) {
  auto Text = Fields.OptString(Key);
  if (!Text) return std::nullopt;
  auto Bytes = ParseHex(*Text);
  if (!Bytes) Fields.Fail(Key, "not hex bytes (two hex digits a byte; spaces, ':' and '-' allowed)");
  return Bytes;
}

// Takes exactly N bytes or none. The size has to be checked before the copy, because Out has room
// for N bytes only and a shorter run would leave a mix of new and default bytes.
template <size_t N> void SetFixedHex(ScenarioFields &Fields, std::string_view Key, std::array<uint8_t, N> &Out) {
  auto Bytes = OptHex(Fields, Key);
  if (!Bytes) return;
  if (Bytes->size() != N)
    Fields.Fail(Key, "expected " + std::to_string(N) + " bytes, got " + std::to_string(Bytes->size()));
  std::copy(Bytes->begin(), Bytes->end(), Out.begin());
}

// PCI device 0 to 0x1F and function 0 to 7 on bus 0.
void PciAddressFields(ScenarioFields &Fields, uint8_t &Device, uint8_t &Function) {
  // The limits are the widths of the PCI address fields, 5 bits for the device and 3 for the
  // function. Both keys are optional here; a caller that needs one has to check for it first, as
  // ControllerFields does.
  if (auto Value = Fields.OptNumber("device", 0x1F)) Device = static_cast<uint8_t>(*Value);
  if (auto Value = Fields.OptNumber("function", 7)) Function = static_cast<uint8_t>(*Value);
}

// The slash is part of the prefix, so what follows it is a relative path. Without the slash the
// text would not match and would be taken as an ordinary path.
constexpr std::string_view kImagesPrefix = "${images}/";

// Paths in a scenario are relative to its file, so it runs from any directory; `${images}/` names
// the images this qvsim's build made.
std::string ImagePath(ScenarioFields &Fields, std::string_view Key, const std::string &Given,
                      const std::string &ScenarioFile) {
  // An empty path means a drive with no media and has to stay empty. Joined to the scenario's
  // directory it would turn into the name of that directory.
  if (Given.empty()) return Given;
  if (Given.starts_with(kImagesPrefix)) {
#ifdef QV_IMAGES_DIR
    // The prefix is cut off before joining, so "${images}/a.img" becomes a.img in the images
    // directory. lexically_normal works on the text alone, so a file that does not exist goes
    // unnoticed here.
    return (std::filesystem::path(QV_IMAGES_DIR) / Given.substr(kImagesPrefix.size())).lexically_normal().string();
#else
    Fields.Fail(Key, "this qvsim was built without disk images, so ${images} names nothing");
#endif
  }
  std::filesystem::path Path(Given);
  if (Path.is_absolute()) return Given;
  // For the scenario "tests/a.toml", the path "../img/d.img" is joined to "tests" and normalized
  // to "img/d.img".
  return (std::filesystem::path(ScenarioFile).parent_path() / Path).lexically_normal().string();
}

// An image file, or "" for a drive with no media; required.
std::string MediumImage(ScenarioFields &Fields, const std::string &ScenarioFile) {
  auto Image = Fields.OptString("image");
  if (!Image) Fields.Fail("image", "missing (required): an image file, or \"\" for a drive with no media");
  return ImagePath(Fields, "image", *Image, ScenarioFile);
}

// --- The laptop preset's drive slots -------------------------------------------------------------

const Named<DiskSlot> kDiskSlots[] = {
    {"ssd", DiskSlot::Ssd}, {"nvme", DiskSlot::Nvme}, {"usb", DiskSlot::Usb}, {"optical", DiskSlot::Optical}};

MachineDisk DiskFields(ScenarioFields &Fields, const std::string &ScenarioFile) {
  MachineDisk Disk;
  Disk.Slot = RequiredNamed(Fields, "slot", kDiskSlots, "a drive of the laptop");
  Disk.Image = MediumImage(Fields, ScenarioFile);
  return Disk;
}

// Reads the disks of the laptop preset. MachineDevices and Controllers must be set in Out before
// this call, since both decide whether the key is allowed at all; a machine with controllers of
// its own names its images in their entries.
std::vector<MachineDisk> DiskList(ScenarioFields &Machine, const Scenario &Out) {
  if (Machine.Has("disks") && Out.MachineDevices != "laptop")
    Machine.Fail("disks", "unknown key on a machine without drives (devices = \"laptop\" has them)");
  if (Machine.Has("disks") && Out.Controllers)
    Machine.Fail("disks", "the laptop's drive slots are gone when controllers are given: put the images there");
  auto Disks =
      Entries<MachineDisk>(Machine, "disks", [&](ScenarioFields &Entry) { return DiskFields(Entry, Out.File); });
  // Compares each entry with the ones before it, so the later of two equal slots is reported. With
  // ssd, usb, ssd the failure comes at I = 2, K = 0.
  for (size_t I = 0; I < Disks.size(); ++I) {
    for (size_t K = 0; K < I; ++K) {
      if (Disks[K].Slot != Disks[I].Slot) continue;
      // The reader Entries passed to the callback is out of reach by now, so a new one is made
      // over the same table. This works because Disks has one element per table, in the same
      // order, and it lets the message point at the offending entry.
      ScenarioFields Entry(*Machine.TableArray("disks")[I], EntryPath(Machine.KeyPath("disks"), I));
      Entry.Fail("slot", "a second disk for this drive");
    }
  }
  return Disks;
}

// --- [[machine.controllers]] ----------------------------------------------------------------------

const Named<ControllerKind> kControllerKinds[] = {{"ahci", ControllerKind::Ahci},
                                                  {"nvme", ControllerKind::Nvme},
                                                  {"scsi", ControllerKind::Scsi},
                                                  {"xhci", ControllerKind::Xhci}};

// These words also cover the drives of a controller entry, where not each kind fits each
// controller; Holds decides that after the word has been read.
const Named<DiskKind> kDiskKinds[] = {{"ata", DiskKind::Ata},
                                      {"atapi", DiskKind::Atapi},
                                      {"nvme", DiskKind::Nvme},
                                      {"scsi", DiskKind::Scsi},
                                      {"usb", DiskKind::Usb}};

// Which drives each controller can hold, so a misplaced one fails here and not in the boot.
struct ControllerDrives {
  // A controller that takes one kind of drive has that kind in both First and Second, so Holds
  // needs no special case for it.
  ControllerKind Controller;
  DiskKind First;
  DiskKind Second;
};

const ControllerDrives kControllerDrives[] = {{ControllerKind::Ahci, DiskKind::Ata, DiskKind::Atapi},
                                              {ControllerKind::Nvme, DiskKind::Nvme, DiskKind::Nvme},
                                              {ControllerKind::Scsi, DiskKind::Scsi, DiskKind::Scsi},
                                              {ControllerKind::Xhci, DiskKind::Usb, DiskKind::Usb}};

// Answers from the first row for the controller. A controller kind without a row in the table
// holds nothing, so a new kind needs a row here before any drive is accepted on it.
bool Holds(ControllerKind Controller, DiskKind Disk) {
  for (const auto &Entry : kControllerDrives) {
    if (Entry.Controller == Controller) return Disk == Entry.First || Disk == Entry.Second;
  }
  return false;
}

// The limit also keeps the shift in DiskMedium within 64 bits: 2^20 MiB shifted left by 20 is 2^40
// bytes.
constexpr uint64_t kMaxSizeMib = 1ull << 20; // 1 TiB of blank disk

// A text (its descriptor is built, cut at the 126 characters bLength holds), or { hex = "..." }:
// the descriptor's bytes exactly as the device sends them, right or wrong.
void SetUsbString(ScenarioFields &Fields, std::string_view Key, std::optional<UsbStringBytes> &Out) {
  // Taken as a raw node because the value may be a string or a table, and a typed getter would
  // accept only one of them.
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return;
  if (auto Text = Node->value_exact<std::string>()) {
    Out = UsbStringDescriptor(Utf16FromUtf8(*Text));
    return;
  }
  if (!Node->is_table()) Fields.Fail(Key, "expected a string, or { hex = \"...\" } for the raw descriptor");
  // A reader of its own for the inner table, with the outer key in its path, so that a failure
  // names the key within the braces.
  ScenarioFields Raw(*Node->as_table(), Fields.KeyPath(Key));
  auto Bytes = OptHex(Raw, "hex");
  if (!Bytes) Raw.Fail("hex", "missing (required): the descriptor's bytes");
  // Only "hex" is accepted in the table, so a misspelled or extra key fails and is not silently
  // ignored.
  Raw.RejectUnknown();
  Out = *Bytes;
}

// A list in the scenario replaces the default as a whole and is not added to it. An empty list is
// accepted and gives no languages, which differs from leaving the key out.
std::vector<uint16_t> LanguageList(ScenarioFields &Fields, std::string_view Key, std::vector<uint16_t> Default) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return Default;
  const toml::array *Array = Node->as_array();
  if (Array == nullptr) Fields.Fail(Key, "expected a list of language ids (0x0409)");
  std::vector<uint16_t> Ids;
  for (const toml::node &Element : *Array) {
    auto Id = NodeNumber(Element, UINT16_MAX);
    if (!Id) Fields.Fail(Key, "expected a list of language ids from 0 to 0xFFFF");
    Ids.push_back(static_cast<uint16_t>(*Id));
  }
  // bLength is one byte and counts the two header bytes as well. 126 ids of two bytes make 2 + 252
  // = 254, which fits in 255; one more would make 256.
  if (Ids.size() > 126) Fields.Fail(Key, "at most 126 languages fit string descriptor 0");
  return Ids;
}

// Without a "usb" table the defaults of UsbDeviceInfo are returned as they are. With one, each key
// given replaces its own default and the others stay.
UsbDeviceInfo UsbFields(ScenarioFields &Disk) {
  UsbDeviceInfo Usb;
  const toml::table *Table = Disk.OptTable("usb");
  if (Table == nullptr) return Usb;
  ScenarioFields Fields(*Table, Disk.KeyPath("usb"));
  SetNumber(Fields, "vendor_id", Usb.VendorId);
  SetNumber(Fields, "product_id", Usb.ProductId);
  SetNumber(Fields, "bcd_device", Usb.BcdDevice);
  SetNumber(Fields, "bcd_usb", Usb.BcdUsb);
  SetNumber(Fields, "bulk_max_packet", Usb.BulkMaxPacket);
  SetUsbString(Fields, "manufacturer", Usb.Manufacturer);
  SetUsbString(Fields, "product", Usb.Product);
  SetUsbString(Fields, "serial", Usb.SerialNumber);
  // The current value goes in as the default, so an absent key writes the same languages back.
  Usb.Languages = LanguageList(Fields, "languages", Usb.Languages);
  Fields.RejectUnknown();
  return Usb;
}

// Fills the medium from either an image or a blank size; giving neither leaves both at their
// defaults. The conflict is checked before either key is read. The block size is independent of
// that choice and may come with either.
void DiskMedium(ScenarioFields &Fields, const std::string &ScenarioFile, DiskDescription &Disk) {
  if (Fields.Has("image") && Fields.Has("size_mib"))
    Fields.Fail("size_mib", "give an image or the size of a blank disk, not both");
  if (Fields.Has("image")) Disk.Image = MediumImage(Fields, ScenarioFile);
  if (auto Mib = Fields.OptNumber("size_mib", kMaxSizeMib)) {
    // OptNumber is given only an upper limit, so zero has to be refused separately. A size of 64
    // becomes 64 << 20 = 67108864 bytes.
    if (*Mib == 0) Fields.Fail("size_mib", "a blank disk has at least 1 MiB");
    Disk.SizeBytes = *Mib << 20;
  }
  if (auto Size = Fields.OptNumber("block_size", 65536)) {
    // A power of two shares no set bit with the number below it: 4096 & 4095 is 0, while 1000 &
    // 999 is 992 and fails. The minimum of 512 also keeps out zero, which would pass the bit test.
    if (*Size < 512 || (*Size & (*Size - 1)) != 0) Fields.Fail("block_size", "a power of two from 512 to 65536");
    Disk.BlockSize = static_cast<uint32_t>(*Size);
  }
}

// How the Storage Security Command of a drive with `tcg_discovery` answers.
void SecurityFields(ScenarioFields &Fields, DiskDescription &Disk) {
  // Has only asks whether a key is there, so both dependent keys can be checked before their
  // values are read. If both are given without tcg_discovery, the message names
  // security_protocols.
  const bool Protocols = Fields.Has("security_protocols"), Status = Fields.Has("tcg_discovery_status");
  if ((Protocols || Status) && Disk.TcgDiscovery.empty())
    Fields.Fail(Protocols ? "security_protocols" : "tcg_discovery_status", "needs tcg_discovery: the drive has none");
  if (Protocols) {
    std::vector<uint8_t> Ids;
    // The value limit of UINT8_MAX is what lets each id be cast to a byte without loss.
    for (uint64_t Id : NumberList(Fields, "security_protocols", UINT8_MAX, 255))
      Ids.push_back(uint8_t(Id));
    Disk.SecurityProtocols = Ids;
  }
  if (Status) Disk.TcgDiscoveryStatus = StatusField(Fields, "tcg_discovery_status");
}

// Reads one drive of a controller. The controller's kind comes from the caller, so a drive that
// does not fit fails before the rest of its keys are read. Keys left out keep the defaults of
// DiskDescription.
DiskDescription ControllerDiskFields(ScenarioFields &Fields, ControllerKind Controller,
                                     const std::string &ScenarioFile) {
  DiskDescription Disk;
  Disk.Kind = RequiredNamed(Fields, "kind", kDiskKinds, "a drive kind");
  if (!Holds(Controller, Disk.Kind)) Fields.Fail("kind", "this kind of drive cannot sit on this controller");
  DiskMedium(Fields, ScenarioFile, Disk);
  SetBool(Fields, "removable", Disk.Removable);
  SetBool(Fields, "present", Disk.Present);
  SetBool(Fields, "read_only", Disk.ReadOnly);
  SetBool(Fields, "write_caching", Disk.WriteCaching);
  SetString(Fields, "model", Disk.Model);
  SetString(Fields, "serial", Disk.Serial);
  SetString(Fields, "firmware", Disk.Firmware);
  SetString(Fields, "vendor", Disk.Vendor);
  SetNumber(Fields, "port", Disk.Port);
  SetNumber(Fields, "port_multiplier_port", Disk.PortMultiplierPort);
  SetNumber(Fields, "lun", Disk.Lun);
  // In NVMe, 0xFFFFFFFF addresses all namespaces at once and 0 is not a valid id, so the range is
  // 1 to 0xFFFFFFFE.
  if (auto Nsid = Fields.OptNumber("nsid", UINT32_MAX - 1)) {
    if (*Nsid == 0) Fields.Fail("nsid", "NVMe namespaces count from 1");
    Disk.NamespaceId = static_cast<uint32_t>(*Nsid);
  }
  SetFixedHex(Fields, "eui64", Disk.Eui64);
  Disk.Usb = UsbFields(Fields);
  if (auto Bytes = OptHex(Fields, "tcg_discovery")) Disk.TcgDiscovery = *Bytes;
  // Has to come after tcg_discovery has been stored, because SecurityFields looks at
  // Disk.TcgDiscovery to decide whether its keys are allowed.
  SecurityFields(Fields, Disk);
  if (Fields.Has("vendor_node")) Disk.VendorNode = GuidField(Fields, "vendor_node");
  // Identify and Inquiry stay empty optionals when their keys are absent. Their length is not
  // checked here, so bytes of any count pass.
  Disk.Identify = OptHex(Fields, "identify");
  Disk.Inquiry = OptHex(Fields, "inquiry");
  return Disk;
}

// Reads one controller together with its drives. The kind has to be read first, since the callback
// for the drives hands it to ControllerDiskFields for the check of what may sit where.
ControllerDescription ControllerFields(ScenarioFields &Fields, const std::string &ScenarioFile) {
  ControllerDescription Controller;
  Controller.Kind = RequiredNamed(Fields, "kind", kControllerKinds, "a controller kind");
  // PciAddressFields treats both keys as optional, which suits the network card, so the required
  // device is checked here. The function may be left out and keeps its default.
  if (!Fields.Has("device")) Fields.Fail("device", "missing (required): the PCI device on bus 0, 0 to 0x1F");
  PciAddressFields(Fields, Controller.Device, Controller.Function);
  SetNumber(Fields, "vendor_id", Controller.VendorId);
  SetNumber(Fields, "device_id", Controller.DeviceId);
  SetNumber(Fields, "subsystem_vendor_id", Controller.SubsystemVendorId);
  SetNumber(Fields, "subsystem_id", Controller.SubsystemId);
  Controller.Disks = Entries<DiskDescription>(Fields, "disks", [&](ScenarioFields &Entry) {
    return ControllerDiskFields(Entry, Controller.Kind, ScenarioFile);
  });
  return Controller;
}

// Serves both [machine] and [[boot]]. An absent key gives nullopt, while an empty list gives an
// engaged optional with no controllers. Callers test the optional and not its size, so the two
// must not be merged: an empty list still means a machine with controllers of its own.
std::optional<std::vector<ControllerDescription>> ControllerList(ScenarioFields &Machine, const std::string &File) {
  if (!Machine.Has("controllers")) return std::nullopt;
  auto Controllers = Entries<ControllerDescription>(
      Machine, "controllers", [&](ScenarioFields &Entry) { return ControllerFields(Entry, File); });
  for (size_t I = 0; I < Controllers.size(); ++I) {
    for (size_t K = 0; K < I; ++K) {
      // Only the pair has to be unique. Device 3 function 0 and device 3 function 1 can stand side
      // by side; a second device 3 function 0 fails at the later entry.
      if (Controllers[K].Device != Controllers[I].Device || Controllers[K].Function != Controllers[I].Function)
        continue;
      ScenarioFields Entry(*Machine.TableArray("controllers")[I], EntryPath(Machine.KeyPath("controllers"), I));
      Entry.Fail("device", "a second controller at this PCI device and function");
    }
  }
  return Controllers;
}

// --- [machine.network] ------------------------------------------------------------------------------

std::optional<Ipv4> ParseIpv4(std::string_view Text) {
  Ipv4 Address{};
  size_t Part = 0;
  // Each round reads one part and moves Start past the dot after it. The function succeeds only
  // from inside the loop, when the text ends exactly with the fourth part.
  for (size_t Start = 0; Part < Address.size(); ++Part) {
    // The last part has no dot after it; find then returns npos, and min turns that into the end
    // of the text.
    size_t End = std::min(Text.find('.', Start), Text.size());
    // A part must have one to three characters before it is parsed, so "1..2.3" fails at its empty
    // second part.
    auto Value = End > Start && End - Start <= 3 ? ParseNumber(Text.substr(Start, End - Start)) : std::nullopt;
    if (!Value || *Value > 255) return std::nullopt;
    Address[Part] = static_cast<uint8_t>(*Value);
    if (End == Text.size()) return Part == Address.size() - 1 ? std::optional(Address) : std::nullopt;
    Start = End + 1;
  }
  // Reached when four parts were read and text is left over, as in "1.2.3.4.5" or "1.2.3.4." with
  // its trailing dot.
  return std::nullopt;
}

constexpr const char *kIpv4Form = "an IPv4 address (\"192.168.1.10\")";

// An absent key keeps the address already in Out; text that is not an address fails with the text
// quoted.
void SetIpv4(ScenarioFields &Fields, std::string_view Key, Ipv4 &Out) {
  auto Text = Fields.OptString(Key);
  if (!Text) return;
  auto Address = ParseIpv4(*Text);
  if (!Address) Fields.Fail(Key, "'" + *Text + "' is not " + kIpv4Form);
  Out = *Address;
}

// One address or a list of them.
void SetIpv4List(ScenarioFields &Fields, std::string_view Key, std::vector<Ipv4> &Out) {
  const toml::node *Node = Fields.Take(Key);
  if (Node == nullptr) return;
  // A single value is put in a list of one, so both forms go through the same check below. The
  // pointers refer to nodes of the parsed document and are used only within this call.
  std::vector<const toml::node *> Items;
  if (const toml::array *Array = Node->as_array()) {
    for (const toml::node &Item : *Array)
      Items.push_back(&Item);
  } else {
    Items.push_back(Node);
  }
  // The addresses given replace the defaults instead of being added to them, so an empty list
  // leaves none. This comes after the check for an absent key, which must keep the defaults.
  Out.clear();
  for (const toml::node *Item : Items) {
    // Only a string counts as an address; any other type gives no text and ends in the same
    // failure as a malformed one.
    auto Text = Item->value_exact<std::string>();
    auto Address = Text ? ParseIpv4(*Text) : std::nullopt;
    if (!Address) Fields.Fail(Key, std::string("expected ") + kIpv4Form + " or a list of them");
    Out.push_back(*Address);
  }
}

const Named<EFI_IP4_CONFIG2_POLICY> kIp4Policies[] = {{"dhcp", Ip4Config2PolicyDhcp},
                                                      {"static", Ip4Config2PolicyStatic}};

// Changes only what the "ip4" table names, so a card without that table keeps its configuration.
// No key is checked against another: addresses may be given whatever the policy is.
void Ip4Fields(ScenarioFields &Network, NetworkIp4Config &Ip4) {
  const toml::table *Table = Network.OptTable("ip4");
  if (Table == nullptr) return;
  ScenarioFields Fields(*Table, Network.KeyPath("ip4"));
  if (auto Policy = OptNamed(Fields, "policy", kIp4Policies, "an IPv4 policy")) Ip4.Policy = *Policy;
  SetIpv4(Fields, "address", Ip4.Address);
  SetIpv4(Fields, "subnet", Ip4.SubnetMask);
  SetIpv4List(Fields, "gateway", Ip4.Gateways);
  SetIpv4List(Fields, "dns", Ip4.DnsServers);
  Fields.RejectUnknown();
}

// "not_found", an EFI status name the download fails with, or the image file the server sends.
NetworkBootConfig BootAnswerField(ScenarioFields &Fields, const std::string &ScenarioFile) {
  NetworkBootConfig Boot;
  auto Text = Fields.OptString("boot");
  // An absent key and "not_found" give the same result, the default NetworkBootConfig, so its
  // default Answer has to stay the one for a file that is not found.
  if (!Text || *Text == "not_found") return Boot;
  if (Text->empty()) Fields.Fail("boot", "\"not_found\", an EFI status name or an image file");
  // The prefix is reserved for status names, so a misspelled status fails here and is not taken
  // for a file. An image whose own name starts with EFI_ can be given as "./EFI_x.img".
  if (Text->starts_with("EFI_")) {
    auto Status = ParseStatus(*Text);
    if (!Status) Fields.Fail("boot", "'" + *Text + "' is not an EFI status name");
    Boot.Answer = NetworkBootAnswer::Error;
    Boot.ErrorStatus = *Status;
    return Boot;
  }
  Boot.Answer = NetworkBootAnswer::Image;
  Boot.ImageFile = ImagePath(Fields, "boot", *Text, ScenarioFile);
  return Boot;
}

// Fills a local card and stores it in Out.Network at the end, so without a "network" table that
// member is left alone. Whether the card is present is kept in the scenario itself and not in the
// card's configuration.
void NetworkFields(ScenarioFields &Machine, Scenario &Out) {
  const toml::table *Table = Machine.OptTable("network");
  if (Table == nullptr) return;
  ScenarioFields Fields(*Table, Machine.KeyPath("network"));
  NetworkCardConfig Card;
  SetBool(Fields, "present", Out.NetworkPresent);
  PciAddressFields(Fields, Card.Device, Card.Function);
  SetNumber(Fields, "vendor_id", Card.VendorId);
  SetNumber(Fields, "device_id", Card.DeviceId);
  SetNumber(Fields, "subsystem_vendor_id", Card.SubsystemVendorId);
  SetNumber(Fields, "subsystem_id", Card.SubsystemId);
  SetFixedHex(Fields, "mac", Card.MacAddress);
  SetString(Fields, "model", Card.Model);
  SetBool(Fields, "media_present", Card.MediaPresent);
  SetBool(Fields, "ipv6", Card.Ipv6);
  Ip4Fields(Fields, Card.Ip4);
  Card.Boot = BootAnswerField(Fields, Out.File);
  Fields.RejectUnknown();
  Out.Network = Card;
}

// --- [[machine.fv_files]] ---------------------------------------------------------------------------

const Named<EFI_FV_FILETYPE> kFvFileTypes[] = {{"application", EFI_FV_FILETYPE_APPLICATION},
                                               {"driver", EFI_FV_FILETYPE_DRIVER},
                                               {"raw", EFI_FV_FILETYPE_RAW},
                                               {"freeform", EFI_FV_FILETYPE_FREEFORM}};

// Tells a path from a bare application name: "shell" is an application, while "shell.efi" and
// "tools/shell" are files. The size test means that ".efi" alone, with nothing before it, does not
// count as a file.
bool NamesAFile(const std::string &Name) {
  return Name.find('/') != std::string::npos || (Name.size() > 4 && Name.ends_with(".efi"));
}

// Carries the two results of one entry through Entries, which returns one value per table;
// FvFileList splits them again.
struct FvEntry {
  FvFileConfig File;
  std::string Application; // a bare application name, found in the apps directory later
};

// Turns one entry into a firmware volume file. A raw file is plain bytes; the other types are
// built from sections, appended in the fixed order pe, hex, name whatever the order in the
// scenario. Each of the three is optional, so a file may end up with no sections.
FvEntry FvFileFields(ScenarioFields &Fields, const std::string &ScenarioFile) {
  FvEntry Entry;
  FvFileConfig &File = Entry.File;
  File.Name = GuidField(Fields, "guid");
  File.Type =
      OptNamed(Fields, "type", kFvFileTypes, "a firmware volume file type").value_or(EFI_FV_FILETYPE_APPLICATION);
  // Read before the types part ways because both use it: as the whole content of a raw file, and
  // as one section of the others.
  auto Hex = OptHex(Fields, "hex");
  if (File.Type == EFI_FV_FILETYPE_RAW) {
    // Without this check the two keys would have no effect on a raw file, as the function returns
    // before it reads them.
    for (const char *Key : {"name", "pe"}) {
      if (Fields.Has(Key)) Fields.Fail(Key, "a raw file has no sections: give its bytes as hex");
    }
    File.Raw = Hex.value_or(std::vector<uint8_t>{});
    return Entry;
  }
  if (auto Pe = Fields.OptString("pe")) {
    if (Pe->empty()) Fields.Fail("pe", "an application name or a .efi file");
    FvSectionConfig Section;
    Section.Type = EFI_SECTION_PE32;
    // A file gets its path now. A bare name leaves HostFile unset in the PE32 section and goes to
    // Entry.Application, so the section is complete only once that name has been resolved.
    if (NamesAFile(*Pe))
      Section.HostFile = ImagePath(Fields, "pe", *Pe, ScenarioFile);
    else
      Entry.Application = *Pe;
    File.Sections.push_back(Section);
  }
  // Only the data is set, so this section keeps the default type of FvSectionConfig.
  if (Hex) {
    FvSectionConfig Section;
    Section.Data = *Hex;
    File.Sections.push_back(Section);
  }
  if (auto Name = Fields.OptString("name")) {
    FvSectionConfig Section;
    Section.Type = EFI_SECTION_USER_INTERFACE;
    Section.Text = Utf16FromUtf8(*Name);
    File.Sections.push_back(Section);
  }
  return Entry;
}

void FvFileList(ScenarioFields &Machine, Scenario &Out) {
  auto Files =
      Entries<FvEntry>(Machine, "fv_files", [&](ScenarioFields &Entry) { return FvFileFields(Entry, Out.File); });
  for (size_t I = 0; I < Files.size(); ++I) {
    for (size_t K = 0; K < I; ++K) {
      if (Files[K].File.Name != Files[I].File.Name) continue;
      ScenarioFields Entry(*Machine.TableArray("fv_files")[I], EntryPath(Machine.KeyPath("fv_files"), I));
      Entry.Fail("guid", "a second file named " + GuidText(Files[I].File.Name));
    }
    Out.FvFiles.push_back(Files[I].File);
    Out.FvApplications.push_back(Files[I].Application);
  }
}

// --- [[boot]] disks ---------------------------------------------------------------------------------

// "C:D": the D-th disk of the C-th controller, both counted from 1 as their entries are.
bool ParseDiskAddress(std::string_view Text, size_t &Controller, size_t &Disk) {
  // Both outputs are written only on success. "1:2" gives Controller 0 and Disk 1, the zero-based
  // indexes that BootMediumFields checks against the lists.
  size_t Colon = Text.find(':');
  if (Colon == std::string_view::npos) return false;
  auto C = ParseNumber(Text.substr(0, Colon));
  auto D = ParseNumber(Text.substr(Colon + 1));
  // Zero has to be refused before the subtraction below, which would otherwise wrap around to a
  // huge index.
  if (!C || !D || *C == 0 || *D == 0) return false;
  Controller = *C - 1;
  Disk = *D - 1;
  return true;
}

// The machine decides how a drive is named: by "disk" if it has controllers of its own, by "slot"
// if not. The wrong key gets its own message, so the author of a scenario learns which one to use.
BootMedium BootMediumFields(ScenarioFields &Fields, const Scenario &Machine) {
  BootMedium Medium;
  if (Machine.Controllers) {
    if (Fields.Has("slot"))
      Fields.Fail("slot", "this machine has its own controllers: name the drive with disk = \"C:D\"");
    std::string Address = Fields.String("disk");
    if (!ParseDiskAddress(Address, Medium.Controller, Medium.Disk))
      Fields.Fail("disk", "'" + Address + "' is not \"C:D\" (controller and disk entries, from 1)");
    const auto &Controllers = *Machine.Controllers;
    // The controller index is tested first, and || stops there if it is out of range, so the
    // subscript in the second test is reached only with a valid index.
    if (Medium.Controller >= Controllers.size() || Medium.Disk >= Controllers[Medium.Controller].Disks.size())
      Fields.Fail("disk", "the machine has no disk " + Address);
  } else {
    if (Fields.Has("disk")) Fields.Fail("disk", "only for a machine with controllers of its own: use slot");
    Medium.Slot = RequiredNamed(Fields, "slot", kDiskSlots, "a drive of the laptop");
  }
  Medium.Image = MediumImage(Fields, Machine.File);
  return Medium;
}

} // namespace

// Controllers have to come first, since DiskList checks Out.Controllers. The caller must already
// have set Out.File, which relative paths need, and Out.MachineDevices.
void MachineDeviceFields(ScenarioFields &Machine, Scenario &Out) {
  Out.Controllers = ControllerList(Machine, Out.File);
  Out.Disks = DiskList(Machine, Out);
  NetworkFields(Machine, Out);
  FvFileList(Machine, Out);
}

// Reads the media of one boot against the machine they go into. An engaged Controllers counts as
// having drives even if the list is empty; each "C:D" then fails on its own in BootMediumFields.
std::vector<BootMedium> BootMediaList(ScenarioFields &Fields, const Scenario &Machine) {
  if (Fields.Has("disks") && Machine.MachineDevices != "laptop" && !Machine.Controllers)
    Fields.Fail("disks", "the machine has no drives");
  return Entries<BootMedium>(Fields, "disks", [&](ScenarioFields &Entry) { return BootMediumFields(Entry, Machine); });
}

// Returns nullopt if the boot gives no controllers, which leaves the machine's own in force. A
// machine with neither the laptop preset nor a controller list has nothing to replace, and the key
// fails.
std::optional<std::vector<ControllerDescription>> BootControllerList(ScenarioFields &Fields, const Scenario &Machine) {
  if (Fields.Has("controllers") && Machine.MachineDevices != "laptop" && !Machine.Controllers)
    Fields.Fail("controllers", "the machine has no drives to replace (give [[machine.controllers]], even empty)");
  return ControllerList(Fields, Machine.File);
}

} // namespace qv::host::qvsim
