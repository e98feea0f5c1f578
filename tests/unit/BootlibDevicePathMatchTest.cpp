// The boot library's device-path tests: the platform-to-option match rule, the classifiers of paths
// and options, and the setup switch test. Paths are written as OVMF prints them and read through
// the kit's text parser; the raw cases are the malformed bytes no text can spell.
#include <string>
#include <vector>

#include "KitFixture.h"
#include "bootlib/DevicePathMatch.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"

namespace {

using Bytes = std::vector<UINT8>;

// The result borrows Path's buffer, so the vector must stay alive and keep its size while the
// pointer is in use. The tests hold their bytes in named locals for that.
const EFI_DEVICE_PATH_PROTOCOL *Dp(const Bytes &Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// The generic text form of a messaging node, for the nodes the text parser has no name for.
std::u16string Msg(UINT8 SubType, size_t PayloadBytes, const std::u16string &Lead = u"") {
  std::u16string Hex = Lead;
  // Pads Lead with zero digits to two digits per payload byte, and would cut a longer Lead. With
  // Lead "FE80" and 56 payload bytes the text has 112 digits: FE, 80, then 54 zero bytes.
  Hex.resize(2 * PayloadBytes, u'0');
  const char16_t *Digits = u"0123456789ABCDEF";
  return u"Msg(0x" + std::u16string{Digits[SubType >> 4], Digits[SubType & 15]} + u"," + Hex + u")";
}
// The sizeof counts the 4-byte node header, which the text form leaves out: a 60-byte IPv6 node
// has 56 payload bytes here, the same count MatchRule writes for its FE80 variant.
const std::u16string kIpv6 = Msg(MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH) - 4);
const std::u16string kWiFi = Msg(MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH) - 4, u"5156"); // SSID "QV"

// Whole paths such as kSsd and kNic start without a slash, while the suffixes kEsp, kIpv4Dhcp and
// kIpv4Static bring their own. Plain concatenation then gives valid text; kIpv6 and kWiFi need the
// slash added.
const std::u16string kSsd = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
const std::u16string kEsp = u"/HD(1,GPT,AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE,0x800,0xF7DF)/\\EFI\\BOOT\\BOOTX64.EFI";
const std::u16string kNic = u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)";
const std::u16string kIpv4Dhcp = u"/IPv4(0.0.0.0)";
const std::u16string kIpv4Static = u"/IPv4(192.168.0.5,TCP,Static,192.168.0.9)";

// Raw nodes for the malformed cases.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
// Joins the parts in order and adds no end node of its own, so a case decides whether and where
// its path ends.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts)
    All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// Supplies the two inputs the tests need: path text turned into bytes a vector owns, and an option
// record laid over such bytes.
class BootlibDevicePathMatch : public KitFixture {
protected:
  // The parser returns a pool allocation; its bytes are copied into the vector and the pool block
  // is freed here. If the text does not parse, the test is marked failed and a lone end node is
  // returned, so callers still get a well-formed path instead of null.
  Bytes PathOf(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
    EXPECT_NE(Path, nullptr) << "unparsed";
    if (Path == nullptr) return kEnd;
    // The size includes the closing end node. MalformedOrEmptyPathsNeverMatch relies on this when
    // it cuts the last 4 bytes off a path.
    UINTN Size = GetDevicePathSize(Path);
    Bytes Out(reinterpret_cast<UINT8 *>(Path), reinterpret_cast<UINT8 *>(Path) + Size);
    FreePool(Path);
    return Out;
  }
  // A record over a path and optional data, owning nothing: the classifiers only read it.
  static QV_LOAD_OPTION Option(const Bytes &Path, Bytes &Data, UINT8 Class = 0) {
    QV_LOAD_OPTION Record{};
    // The record points into Path and Data, so both must outlive it. The cast is needed because
    // the field is not const.
    Record.FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp(Path));
    // data() of an empty vector may be non-null, so the case without optional data is spelled out
    // as a null pointer with size 0.
    Record.OptionalData = Data.empty() ? nullptr : Data.data();
    Record.OptionalDataSize = (UINT32)Data.size();
    Record.TagData = QvTagWithDevice(0, Class, 0);
    Record.TagSignature = QV_OPTION_TAG_SIGNATURE;
    return Record;
  }
};

TEST_F(BootlibDevicePathMatch, MatchRule) {
  // A is the path looked for and B the one searched, so swapping a pair can change the answer:
  // kSsd is found in kSsd + kEsp, not the reverse. Strict and Loose differ in three rows, the two
  // with another address of the same IP version and the Wi-Fi one. Two Wi-Fi paths match loosely
  // even across IPv4 and IPv6, which wired paths do not.
  const struct {
    const char *Name;
    std::u16string A, B;
    BOOLEAN Strict, Loose;
  } Cases[] = {
      {"disk path within the option's file path", kSsd, kSsd + kEsp, TRUE, TRUE},
      {"the same path", kSsd, kSsd, TRUE, TRUE},
      {"another SATA port", kSsd, u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)" + kEsp, FALSE, FALSE},
      {"the nodes split by another node", kSsd, u"PciRoot(0x0)/Pci(0x1F,0x2)/Ctrl(0x0)/Sata(0x0,0xFFFF,0x0)", FALSE,
       FALSE},
      {"A longer than B", kSsd + kEsp, kSsd, FALSE, FALSE},
      {"a short form found inside the full path", kEsp.substr(1), kSsd + kEsp, TRUE, TRUE},
      {"another PCI function", u"PciRoot(0x0)/Pci(0x1F,0x2)", u"PciRoot(0x0)/Pci(0x1F,0x3)/Sata(0x0,0xFFFF,0x0)", FALSE,
       FALSE},
      // The k-th PCI node of A must be the k-th of B: the NIC behind a bridge is another card.
      {"same device number behind a bridge", kNic + kIpv4Dhcp,
       u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)" + kIpv4Dhcp, FALSE, FALSE},
      {"the run is there, but A's first PCI node is not B's first", u"Pci(0x0,0x0)/NVMe(0x1,01-00-00-00-00-00-00-00)",
       u"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/NVMe(0x1,01-00-00-00-00-00-00-00)", FALSE, FALSE},
      {"IPv4 with another address", kNic + kIpv4Dhcp, kNic + kIpv4Static, FALSE, TRUE},
      {"IPv6 with another address", kNic + u"/" + kIpv6, kNic + u"/" + Msg(MSG_IPv6_DP, 56, u"FE80"), FALSE, TRUE},
      {"IPv4 against IPv6", kNic + kIpv4Dhcp, kNic + u"/" + kIpv6, FALSE, FALSE},
      {"both Wi-Fi", kNic + u"/" + kWiFi + kIpv4Dhcp, kNic + u"/" + kWiFi + u"/" + kIpv6, FALSE, TRUE},
      {"loose still needs the PCI function", kNic + kIpv4Dhcp,
       u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)" + kIpv4Static, FALSE, FALSE},
      {"one network path, one card", kNic + kIpv4Dhcp, kNic, FALSE, FALSE},
  };
  for (const auto &Case : Cases) {
    Bytes A = PathOf(Case.A);
    Bytes B = PathOf(Case.B);
    // The last argument selects the loose rule. Both modes run on the same bytes, so a row pins
    // down how far loosening goes.
    EXPECT_EQ(DevicePathMatches(Dp(A), Dp(B), FALSE), Case.Strict) << Case.Name;
    EXPECT_EQ(DevicePathMatches(Dp(A), Dp(B), TRUE), Case.Loose) << Case.Name << " (loose)";
  }
}

TEST_F(BootlibDevicePathMatch, MalformedOrEmptyPathsNeverMatch) {
  Bytes Good = PathOf(kSsd);
  // Drops the 4-byte end node, so a case can append a bad node where the walk still reaches it and
  // then close the path again.
  Bytes Body(Good.begin(), Good.end() - 4);
  // A node starts with type, subtype and a little-endian 16-bit length that counts the header
  // itself. This one claims 2 bytes, less than its own 4-byte header.
  const Bytes ShortNode = {0x01, 0x01, 0x02, 0x00};
  // An option data node that holds bytes looking like a node: a node only counts at a boundary.
  const Bytes Inner = {0x04, 0x04, 0x08, 0x00, 0x01, 0x05, 0x04, 0x00};
  // These are the same four bytes as the payload of Inner. A plain byte search would find them at
  // offset 4, but a walk by node length steps from offset 0 to 8 and passes over them.
  const Bytes InnerLooking = {0x01, 0x05, 0x04, 0x00};
  // The cut rows keep valid bytes and shrink just the size passed in: Good.size() - 1 leaves three
  // of the end node's four bytes. Other rows lie in their headers, such as a length of 0xFF with 8
  // bytes left, or type 0x7F with subtype 0x02, which ends neither a path nor an instance.
  const struct {
    const char *Name;
    Bytes A, B;
    UINTN ACut, BCut; // bytes of the buffer the bounded form sees; 0: the whole vector
  } Cases[] = {
      {"empty A", kEnd, Good, 0, 0},
      {"A with a node under 4 bytes", Cat({ShortNode, kEnd}), Good, 0, 0},
      {"B with a node under 4 bytes", Good, Cat({Body, ShortNode, kEnd}), 0, 0},
      {"A without an end in its buffer", Good, Good, Good.size() - 1, 0},
      {"B's end node past its buffer", Good, Cat({Body, kEnd}), 0, Good.size() - 2},
      {"B with a node longer than the buffer", Good, Cat({Body, {0x04, 0x04, 0xFF, 0x00}, kEnd}), 0, 0},
      {"A with an end-type node that is no end", Cat({Body, {0x7F, 0x02, 0x04, 0x00}, kEnd}), Good, 0, 0},
      {"bytes inside a node are no node", Cat({InnerLooking, kEnd}), Cat({Inner, kEnd}), 0, 0},
  };
  for (const auto &Case : Cases) {
    UINTN ASize = Case.ACut != 0 ? Case.ACut : Case.A.size();
    UINTN BSize = Case.BCut != 0 ? Case.BCut : Case.B.size();
    // Both modes are checked because the loose rule relaxes the comparison of addresses, not the
    // demand for well-formed paths.
    EXPECT_FALSE(DevicePathMatchesBounded(Case.A.data(), ASize, Case.B.data(), BSize, FALSE)) << Case.Name;
    EXPECT_FALSE(DevicePathMatchesBounded(Case.A.data(), ASize, Case.B.data(), BSize, TRUE)) << Case.Name;
  }
  // The control: undamaged and uncut, Good matches itself, so the refusals above come from the
  // damage.
  EXPECT_TRUE(DevicePathMatchesBounded(Good.data(), Good.size(), Good.data(), Good.size(), FALSE));
  // A PCI node too short for its numbers is well formed; it is compared as bytes, not by function.
  Bytes ShortPci = Cat({{0x01, 0x01, 0x04, 0x00}, kEnd});
  EXPECT_TRUE(DevicePathMatches(Dp(ShortPci), Dp(ShortPci), FALSE));
  EXPECT_FALSE(DevicePathMatches(nullptr, Dp(Good), TRUE));
  EXPECT_FALSE(DevicePathMatches(Dp(Good), nullptr, TRUE));
}

TEST_F(BootlibDevicePathMatch, PathClassifiers) {
  // A row states all five answers, so it also checks that the other classifiers stay silent. A
  // network card counts as a network path once an IP node follows, and a Uri node after that takes
  // it out again. A BBS network entry has its own classifier and must stand at the head of the
  // path: behind PciRoot it is not recognised.
  const struct {
    std::u16string Text;
    BOOLEAN Network, BbsNetwork, WiFi, Sata, Nvme;
  } Cases[] = {
      {kNic + kIpv4Dhcp, TRUE, FALSE, FALSE, FALSE, FALSE},
      {kNic + u"/" + kIpv6, TRUE, FALSE, FALSE, FALSE, FALSE},
      {kNic + u"/" + kWiFi + kIpv4Dhcp, TRUE, FALSE, TRUE, FALSE, FALSE},
      {kNic + kIpv4Dhcp + u"/Uri(http://192.168.0.9/boot.efi)", FALSE, FALSE, FALSE, FALSE, FALSE},
      {kNic, FALSE, FALSE, FALSE, FALSE, FALSE},
      {u"BBS(Network,QV PXE,0x0)", FALSE, TRUE, FALSE, FALSE, FALSE},
      {u"BBS(HD,QV SSD,0x0)", FALSE, FALSE, FALSE, FALSE, FALSE},
      {u"PciRoot(0x0)/BBS(Network,QV PXE,0x0)", FALSE, FALSE, FALSE, FALSE, FALSE},
      {kSsd + kEsp, FALSE, FALSE, FALSE, TRUE, FALSE},
      {u"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)", FALSE, FALSE, FALSE, FALSE, TRUE},
  };
  for (const auto &Case : Cases) {
    Bytes Path = PathOf(Case.Text);
    // Narrowing unit by unit is enough here because the path texts are plain ASCII.
    std::string Name(Case.Text.begin(), Case.Text.end());
    EXPECT_EQ(IsNetworkPath(Dp(Path)), Case.Network) << Name;
    EXPECT_EQ(IsBbsNetworkEntry(Dp(Path)), Case.BbsNetwork) << Name;
    EXPECT_EQ(IsWiFiPath(Dp(Path)), Case.WiFi) << Name;
    EXPECT_EQ(FindSataNode(Dp(Path)) != nullptr, Case.Sata) << Name;
    EXPECT_EQ(FindNvmeNode(Dp(Path)) != nullptr, Case.Nvme) << Name;
  }
}

TEST_F(BootlibDevicePathMatch, FindersReturnTheFirstWholeNode) {
  // A SATA node too short for its fields comes first; the finder must skip it, not hand it out.
  Bytes Second = PathOf(u"Sata(0x2,0x0,0x0)/Sata(0x3,0x0,0x0)");
  // The raw node has SATA's type and subtype but a length of 6, so it holds 2 payload bytes where
  // the fields need 6. Handing it out would give port 9; the expected port 2 shows that it was
  // skipped and that the earlier of the two whole nodes was taken.
  Bytes Path = Cat({{0x03, 0x12, 0x06, 0x00, 0x09, 0x00}, Second});
  const SATA_DEVICE_PATH *Sata = FindSataNode(Dp(Path));
  // ASSERT rather than EXPECT, because the next line reads through the pointer.
  ASSERT_NE(Sata, nullptr);
  UINT16 Port = Sata->HBAPortNumber; // packed fields are copied out before gtest binds them
  EXPECT_EQ(Port, 2);
  Bytes Nvme = PathOf(u"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,01-02-03-04-05-06-07-08)");
  const NVME_NAMESPACE_DEVICE_PATH *Namespace = FindNvmeNode(Dp(Nvme));
  ASSERT_NE(Namespace, nullptr);
  UINT32 NamespaceId = Namespace->NamespaceId;
  EXPECT_EQ(NamespaceId, 2u);
  // Only the first instance counts.
  Bytes TwoInstances = PathOf(u"PciRoot(0x0),PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  // The comma in the text ends the first instance, which holds just PciRoot. The SATA node belongs
  // to the second, so the finder must report nothing.
  EXPECT_EQ(FindSataNode(Dp(TwoInstances)), nullptr);
  // The length is below the header size and no end node follows in these 4 bytes, so the walk must
  // stop here instead of stepping on.
  const Bytes Malformed = {0x03, 0x12, 0x02, 0x00};
  EXPECT_EQ(FindSataNode(Dp(Malformed)), nullptr);
  EXPECT_EQ(FindNvmeNode(nullptr), nullptr);
  EXPECT_FALSE(IsNetworkPath(nullptr));
}

TEST_F(BootlibDevicePathMatch, UsbOptions) {
  // Stores the index low byte first and adds two zero bytes: 18 becomes 12 00 00 00 in hex.
  auto BbsIndex = [](UINT16 Index) { return Bytes{(UINT8)Index, (UINT8)(Index >> 8), 0, 0}; };
  // The BBS rows test both edges of the accepted range, 18 to 20. The index in the optional data
  // decides, not the device type in the path: BBS(USB,...) without data is refused. A single byte
  // 19 is refused as well, since the index takes two bytes.
  const struct {
    const char *Name;
    std::u16string Path;
    Bytes Data;
    BOOLEAN Usb;
  } Cases[] = {
      {"USB stick", u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)", {}, TRUE},
      {"USB class node", u"UsbClass(0x781,0x5583,0x8,0x6,0x50)", {}, TRUE},
      {"partition on a USB stick", u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)" + kEsp, {}, TRUE},
      {"SATA disk", kSsd, {}, FALSE},
      {"BBS index 18", u"BBS(HD,USB,0x0)", BbsIndex(18), TRUE},
      {"BBS index 20", u"BBS(HD,USB,0x0)", BbsIndex(20), TRUE},
      {"BBS index 17", u"BBS(HD,USB,0x0)", BbsIndex(17), FALSE},
      {"BBS index 21", u"BBS(HD,USB,0x0)", BbsIndex(21), FALSE},
      {"BBS index in one byte", u"BBS(HD,USB,0x0)", {19}, FALSE},
      {"BBS without optional data", u"BBS(USB,USB,0x0)", {}, FALSE},
  };
  for (const auto &Case : Cases) {
    Bytes Path = PathOf(Case.Path);
    // A copy, because Option takes a mutable reference and Case is const. It has to live until
    // IsUsbOption has read the record.
    Bytes Data = Case.Data;
    QV_LOAD_OPTION Record = Option(Path, Data);
    EXPECT_EQ(IsUsbOption(&Record), Case.Usb) << Case.Name;
  }
  EXPECT_FALSE(IsUsbOption(nullptr));
}

TEST_F(BootlibDevicePathMatch, SetupSwitches) {
  const std::u16string Stick = u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";
  const std::u16string Optical = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)";
  // Index 19 lies inside the USB range that UsbOptions tests, and two bytes are just enough to
  // hold it.
  const Bytes UsbBbs = {19, 0};
  // QV_BootOptions: network, -, fast, delay, CD-ROM, USB. Absent: no variable.
  const Bytes AllOn = {1, 0, 0, 0, 1, 1};
  const Bytes CdOff = {1, 0, 0, 0, 0, 1};
  const Bytes UsbOff = {1, 0, 0, 0, 1, 0};
  // Long enough for the CD-ROM switch at byte 4 but not for the USB switch at byte 5, so one value
  // serves as readable for optical drives and unreadable for USB sticks.
  const Bytes FiveBytes = {1, 0, 0, 0, 1};
  const Bytes FourBytes = {1, 0, 0, 0};
  const Bytes Absent;
  // USB options ask byte 5 and other removable ones, class 1, ask byte 4. A switch that is
  // missing, through a short value or no variable, counts as off. Network entries pass whatever
  // their class, even a network card on USB, and so do fixed disks of class 2 and class 0 devices.
  const struct {
    const char *Name;
    std::u16string Path;
    Bytes Data;
    UINT8 Class;
    Bytes Switches;
    BOOLEAN Allowed;
  } Cases[] = {
      {"USB stick, USB on", Stick, {}, 1, AllOn, TRUE},
      {"USB stick, USB off", Stick, {}, 1, UsbOff, FALSE},
      {"USB stick, CD-ROM off only", Stick, {}, 1, CdOff, TRUE},
      {"USB stick, byte 5 past the stored size", Stick, {}, 1, FiveBytes, FALSE},
      {"USB stick, no variable", Stick, {}, 1, Absent, FALSE},
      {"USB network card, USB off", Stick + u"/MAC(525400123456,0x1)" + kIpv4Dhcp, {}, 0, UsbOff, TRUE},
      {"legacy USB entry, USB off", u"BBS(HD,USB,0x0)", UsbBbs, 1, UsbOff, FALSE},
      {"legacy USB entry, CD-ROM off", u"BBS(HD,USB,0x0)", UsbBbs, 1, CdOff, TRUE},
      {"optical drive, CD-ROM on", Optical, {}, 1, AllOn, TRUE},
      {"optical drive, CD-ROM off", Optical, {}, 1, CdOff, FALSE},
      {"optical drive, byte 4 past the stored size", Optical, {}, 1, FourBytes, FALSE},
      {"optical drive, USB byte readable, CD-ROM not", Optical, {}, 1, FiveBytes, TRUE},
      {"optical drive, no variable", Optical, {}, 1, Absent, FALSE},
      {"removable network entry, CD-ROM off", kNic + kIpv4Dhcp, {}, 1, CdOff, TRUE},
      {"removable legacy network entry, no variable", u"BBS(Network,PXE,0x0)", {}, 1, Absent, TRUE},
      {"fixed disk, everything off", kSsd, {}, 2, {0, 0, 0, 0, 0, 0}, TRUE},
      {"file system or network device, no variable", kNic + kIpv4Dhcp, {}, 0, Absent, TRUE},
  };
  for (const auto &Case : Cases) {
    // Cleared for each row, or a row with Absent would still read the switches of the row before
    // it.
    Fake.Variables.clear();
    if (!Case.Switches.empty()) Fake.PutVariable(QV_BOOT_OPTIONS_NAME, gQvVendorGuid, Case.Switches);
    Bytes Path = PathOf(Case.Path);
    Bytes Data = Case.Data;
    QV_LOAD_OPTION Record = Option(Path, Data, Case.Class);
    EXPECT_EQ(IsOptionSwitchAllowed(&Record), Case.Allowed) << Case.Name;
  }
  EXPECT_FALSE(IsOptionSwitchAllowed(nullptr));
}

} // namespace
