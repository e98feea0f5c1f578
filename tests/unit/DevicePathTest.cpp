// Device path library and text conversion, checked against texts measured on OVMF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace {

// A malloc-backed pool that counts live allocations and can be told to fail, and a handle
// database with one handle that carries a device path.
struct FAKE_FIRMWARE {
  // Value-initialized, so a service that SetUp does not fill in stays null, and library code that
  // calls it crashes the test instead of going unnoticed.
  EFI_BOOT_SERVICES BootServices{};
  EFI_SYSTEM_TABLE SystemTable{};
  // Maps each block not yet freed to its requested size. FakeFreePool uses it to recognize its own
  // blocks, the tests to find leaks.
  std::map<VOID *, UINTN> Live;
  // Allocations left before AllocatePool fails; negative: never fail.
  int FailAfter = -1;
  // Only ever compared, never dereferenced, so any value different from the other handles in the
  // tests would do.
  EFI_HANDLE PathHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
  std::vector<UINT8> HandlePath;
};
// The firmware callbacks have fixed signatures with no room for a context, so they reach the
// current fixture's state through this pointer. It is valid between SetUp and TearDown.
FAKE_FIRMWARE *mFake;

// FailAfter counts down to 0 and stays there: with 2, two allocations succeed and all later ones
// fail until a test sets it again. A request for 0 bytes still gets a block of its own to track.
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (mFake->FailAfter == 0) return EFI_OUT_OF_RESOURCES;
  if (mFake->FailAfter > 0) --mFake->FailAfter;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  mFake->Live[*Buffer] = Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  // A pointer that is not live, such as one freed before, is refused here and never reaches free.
  if (mFake->Live.erase(Buffer) == 0) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}
// Knows one handle and one protocol. The caller gets a pointer into HandlePath, not a copy, so the
// vector must not change while that pointer is in use.
EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Handle != mFake->PathHandle || !(*Protocol == EFI_DEVICE_PATH_PROTOCOL::Guid)) return EFI_UNSUPPORTED;
  *Interface = mFake->HandlePath.data();
  return EFI_SUCCESS;
}

// Blanks are dropped before the digits are paired, so grouping in the test data is only for the
// reader: "0101 0600" and "01010600" both give 01 01 06 00. Multi-byte numbers are written in
// memory order, low byte first, so a length of 6 is 0600.
std::vector<UINT8> Hex(const char *Text) {
  std::vector<UINT8> Bytes;
  std::string Digits;
  for (const char *C = Text; *C != 0; ++C) {
    if (*C != ' ') Digits += *C;
  }
  // Stops before a single digit left at the end, which is dropped.
  for (size_t Index = 0; Index + 1 < Digits.size(); Index += 2)
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  return Bytes;
}
// Nodes followed by an End-Entire node.
std::vector<UINT8> Path(const char *Nodes) {
  std::vector<UINT8> Bytes = Hex(Nodes);
  // Type 7F, subtype FF, length 4. Path("") therefore gives the shortest valid path, the end node
  // alone.
  for (UINT8 Byte : {0x7F, 0xFF, 0x04, 0x00})
    Bytes.push_back(Byte);
  return Bytes;
}
// A view of the vector's bytes, without a copy. A temporary vector passed here lives to the end of
// the full expression, long enough for a call inside an assertion but not for a stored pointer.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const std::vector<UINT8> &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}
// Null gives an empty string, so a failed conversion shows up as a text mismatch instead of a
// crash. Characters outside ASCII become question marks.
std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; ++Text)
    Result += *Text < 0x80 ? (char)*Text : '?';
  return Result;
}
// Widens char by char, which is right only for ASCII texts.
std::u16string Wide(const char *Text) { return std::u16string(Text, Text + std::strlen(Text)); }

// Installs the fake firmware before each test and checks afterwards that the pool is empty.
// Results handed to Own live until TearDown, so a test may nest calls freely without freeing
// anything itself.
class DevicePathTest : public ::testing::Test {
protected:
  void SetUp() override {
    mFake = &Fake;
    Fake.BootServices.AllocatePool = FakeAllocatePool;
    Fake.BootServices.FreePool = FakeFreePool;
    Fake.BootServices.HandleProtocol = FakeHandleProtocol;
    Fake.SystemTable.BootServices = &Fake.BootServices;
    // Comes last, when the service table is complete and mFake is set, so the library never sees a
    // half-filled table.
    KitInitialize(nullptr, &Fake.SystemTable);
  }
  void TearDown() override {
    // The order matters: the owned results go first, or they would count as leaks, and the library
    // is detached only after that, because freeing them still needs the fake pool.
    Owned.clear();
    EXPECT_TRUE(Fake.Live.empty()) << Fake.Live.size() << " pool allocations leaked";
    KitInitialize(nullptr, nullptr);
    mFake = nullptr;
  }
  // Takes a pool result so the fixture frees it and the leak check sees only real leaks.
  template <class T> T *Own(T *Pointer) {
    // Null passes through unrecorded, so results expected to be null can be wrapped too. A pointer
    // may be handed over only once, since each entry is freed. The double cast lets const results
    // in.
    if (Pointer != nullptr) Owned.emplace_back(const_cast<VOID *>(static_cast<const VOID *>(Pointer)));
    return Pointer;
  }
  std::string ToText(const std::vector<UINT8> &Bytes, BOOLEAN DisplayOnly = FALSE) {
    // The buffer size is passed along, so malformed bytes give null and thus an empty string.
    return Narrow(Own(ConvertDevicePathBytesToText(Bytes.data(), Bytes.size(), DisplayOnly, FALSE)));
  }
  // The bytes of the path a text gives (empty when conversion fails).
  std::vector<UINT8> FromText(const char *Text) {
    std::u16string Wide16 = Wide(Text);
    EFI_DEVICE_PATH_PROTOCOL *Result = Own(ConvertTextToDevicePath(Wide16.c_str()));
    if (Result == nullptr) return {};
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Result);
    // The size includes the end node, so the result can be compared directly with what Path
    // builds.
    return std::vector<UINT8>(Bytes, Bytes + GetDevicePathSize(Result));
  }

  FAKE_FIRMWARE Fake;
  std::vector<PoolPtr<VOID>> Owned;
};

// Nodes is hex without the closing end node, which Path adds; Text is what the path prints as, or
// is parsed from.
struct TEXT_CASE {
  const char *Nodes;
  const char *Text;
};

// ACPI node, length 0x0C, with PNP0A03 packed as d041030a and UID 0. The blank at the end
// separates it from whatever literal is joined to it.
#define PCI_ROOT_0 "02010c00 d041030a 00000000 "
// Two nodes. The PCI node stores the function before the device, so 02 1f is Pci(0x1F,0x2). The
// SATA node holds port 0, multiplier port 0xFFFF and LUN 0.
#define SATA_0 "0101 0600 02 1f 0312 0a00 0000 ffff 0000 "

// Texts measured on OVMF (DisplayOnly FALSE, AllowShortcuts FALSE).
const TEXT_CASE mOvmfTexts[] = {
    {PCI_ROOT_0 SATA_0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"},
    {PCI_ROOT_0 "0101 0600 00 02 0312 0a00 0200 ffff 0000", "PciRoot(0x0)/Pci(0x2,0x0)/Sata(0x2,0xFFFF,0x0)"},
    {PCI_ROOT_0 SATA_0
     "0401 2a00 01000000 0008000000000000 dff7000000000000 aaaaaaaa bbbb cccc dddd eeeeeeeeeeee 02 02",
     "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE,0x800,0xF7DF)"},
    {PCI_ROOT_0 SATA_0 "0401 2a00 01000000 0008000000000000 0078000000000000 cdab3412 000000000000000000000000 01 01",
     "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x7800)"},
    {PCI_ROOT_0 "0101 0600 00 03 0317 1000 01000000 0000000000000000",
     "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)"},
    {PCI_ROOT_0 "0101 0600 00 03 0317 1000 01000000 0102030405060708",
     "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)"},
    {PCI_ROOT_0 "0101 0600 00 04 0305 0600 00 00", "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)"},
    {"0407 1400 c9bdb87c ebf8 344f aaea3ee4af6516a1 0406 1400 21aa2c46 1476 0345 836e8ab6f4662331",
     "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"},
};

// The first three fields of a GUID are stored low byte first and the last eight bytes in reading
// order, so c9bdb87c prints as 7CB8BDC9 while aaea3ee4af6516a1 keeps its order. Both macros must
// name the same GUID.
#define GUID_1 "c9bdb87c ebf8 344f aaea3ee4af6516a1"
#define GUID_1_TEXT "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"

// The other node kinds, in OVMF's text forms.
const TEXT_CASE mNodeKinds[] = {
    {"0201 0c00 d041050a 01000000", "Acpi(PNP0A05,0x1)"},
    {"0201 0c00 d041080a 02000000", "PcieRoot(0x2)"},
    {"0201 0c00 d0410105 00000000", "Serial(0x0)"},
    {"0201 0c00 78563412 00000000", "Acpi(0x12345678,0x0)"},
    {"0202 1b00 d041030a 00000000 d041080a 41424300 553100 58595a00", "AcpiEx(PNP0A03,PNP0A08,0x0,ABC,XYZ,U1)"},
    {"0202 1700 d041030a 00000000 00000000 00 5549443700 00", "AcpiExp(PNP0A03,0,UID7)"},
    {"0203 0c00 00010180 00020180", "AcpiAdr(0x80010100,0x80010200)"},
    {"0102 0500 03", "PcCard(0x3)"},
    {"0103 1800 0b000000 000000fe00000000 fffffffe00000000", "MemoryMapped(0xB,0xFE000000,0xFEFFFFFF)"},
    {"0104 1400 " GUID_1, "VenHw(" GUID_1_TEXT ")"},
    {"0104 1700 " GUID_1 " 0102ab", "VenHw(" GUID_1_TEXT ",0102AB)"},
    {"0105 0800 01000000", "Ctrl(0x1)"},
    {"0106 0d00 01 00100000 00000000", "BMC(0x1,0x1000)"},
    {"0301 0800 01 00 0000", "Ata(Secondary,Master,0x0)"},
    {"0302 0800 0100 0200", "Scsi(0x1,0x2)"},
    {"0303 1800 00000000 0807060504030201 0000000000000000", "Fibre(0x102030405060708,0x0)"},
    {"0315 1800 00000000 0102030405060708 0000000000000001", "FibreEx(0x0102030405060708,0x0000000000000001)"},
    {"0304 1000 00000000 efcdab9078563412", "I1394(1234567890ABCDEF)"},
    {"0306 0800 05000000", "I2O(0x5)"},
    {"0310 1200 0000 8107 6755 41004200 31003200", "UsbWwid(0x781,0x5567,0x0,\"AB12\")"},
    {"0311 0500 01", "Unit(0x1)"},
    {"030f 0b00 6d04 2bc5 ff 01 02", "UsbClass(0x46D,0xC52B,0xFF,0x1,0x2)"},
    {"030f 0b00 6d04 2bc5 03 01 02", "UsbHID(0x46D,0xC52B,0x1,0x2)"},
    {"030f 0b00 0000 0000 fe 01 00", "UsbDeviceFirmwareUpdate(0x0,0x0,0x0)"},
    {"030b 2500 525400123456 0000000000000000000000000000000000000000000000000000 01", "MAC(525400123456,0x1)"},
    {"030c 1b00 c0a80002 c0a80001 0000 0000 0600 01 c0a800fe ffffff00",
     "IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)"},
    {"030e 1300 00000000 00c2010000000000 08 01 01", "Uart(115200,8,N,1)"},
    // Measured: OVMF names no terminal type when it prints (it parses the names, see below).
    {"030a 1400 5347c1e0 bef9 d211 9a0c0090273fc14d", "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {"030a 1400 6560a6df 19b4 d311 9a2d0090273fc14d", "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
    {"030a 1400 " GUID_1, "VenMsg(" GUID_1_TEXT ")"},
    {"030d 3c00 fe80000000000000000000000000abcd 20010db8000000000000000000000001 0000 0000 0600 01 40"
     " fe800000000000000000000000000001",
     "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0001,TCP,StatelessAutoConfigure,FE80:0000:0000:0000:0000:0000:0000:ABCD,"
     "0x40,FE80:0000:0000:0000:0000:0000:0000:0001)"},
    {"0314 0600 6400", "Vlan(100)"},
    {"0318 0b00 687474703a2f2f", "Uri(http://)"},
    {"0319 0600 00 01", "UFS(0x0,0x1)"},
    {"031a 0500 00", "SD(0x0)"},
    {"031d 0500 01", "eMMC(0x1)"},
    {"0401 2a00 ffffffff 0000000000000000 0000000000000000 00000000000000000000000000000000 00 00",
     "HD(-1,0,0,0x0,0x0)"},
    {"0402 1800 00000000 0008000000000000 0010000000000000", "CDROM(0x0,0x800,0x1000)"},
    {"0403 1600 " GUID_1 " 1234", "VenMedia(" GUID_1_TEXT ",1234)"},
    {"0404 3000 5c00450046004900 5c0042004f004f005400 5c0042004f004f0054005800360034002e00450046004900 0000",
     "\\EFI\\BOOT\\BOOTX64.EFI"},
    {"0405 1400 " GUID_1, "Media(" GUID_1_TEXT ")"},
    {"0408 1800 00000000 0000000000000000 ff01000000000000", "Offset(0x0,0x1FF)"},
    {"0409 2600 0010000000000000 ff1f000000000000 5a53ab77 fc45 4b62 5560f7b281d1f96e 0000",
     "VirtualDisk(0x1000,0x1FFF,0)"},
    {"0409 2600 0010000000000000 ff1f000000000000 " GUID_1 " 0100", "RamDisk(0x1000,0x1FFF,1," GUID_1_TEXT ")"},
    {"0501 0d00 0200 0000 4469736b00", "BBS(HD,Disk,0x0)"},
    {"0501 0c00 8000 0100 4e494300", "BBS(0x80,NIC,0x1)"},
    // Nodes without a text form of their own, and known nodes too short to read.
    {"0107 0500 ab", "HardwarePath(7,AB)"},
    {"0204 0800 01000000", "AcpiPath(4,01000000)"},
    {"03c8 0400", "Msg(200)"},
    {"040a 0400", "MediaPath(10)"},
    {"0502 0600 0102", "BbsPath(2,0102)"},
    {"1001 0500 ff", "Path(16,1,FF)"},
    {"0101 0500 00", "HardwarePath(1,00)"},
    // Instances: each ends in an End-Instance node, the last in End-Entire; OVMF puts '/' before the
    // first node of every instance but the first (measured: "PciRoot(0x0),/Pci(0x1F,0x2)").
    {PCI_ROOT_0 "0101 0600 00 01 7f01 0400 " PCI_ROOT_0 "0101 0600 00 02",
     "PciRoot(0x0)/Pci(0x1,0x0),/PciRoot(0x0)/Pci(0x2,0x0)"},
    {PCI_ROOT_0 "7f01 0400 0101 0600 02 1f", "PciRoot(0x0),/Pci(0x1F,0x2)"},
};

TEST_F(DevicePathTest, PathsPrintAndParseAsOnOvmf) {
  // Each case is checked both ways: the bytes must print as the text, and the text must parse back
  // to exactly the same bytes. Cases that lose information in the text belong in the next test.
  auto Check = [&](const TEXT_CASE &Case) {
    std::vector<UINT8> Bytes = Path(Case.Nodes);
    EXPECT_EQ(ToText(Bytes), Case.Text);
    EXPECT_EQ(FromText(Case.Text), Bytes) << Case.Text;
  };
  for (const TEXT_CASE &Case : mOvmfTexts)
    Check(Case);
  for (const TEXT_CASE &Case : mNodeKinds)
    Check(Case);
}

// Where OVMF's parser does not read back what its printer wrote, ours reads the text as OVMF's does
// (measured on OVMF: the run's device-path corpus gives both parsers the same text).
TEST_F(DevicePathTest, LossyTextsParseAsOvmfParsesThem) {
  // Printed gives Text, but Text parses to Parsed, which differs from Printed. For IPv4 the node
  // grows from 0x13 to 0x1B bytes, the eight added ones being a zero gateway and mask.
  struct LOSSY_CASE {
    const char *Printed;
    const char *Text;
    const char *Parsed;
  };
  static const LOSSY_CASE CASES[] = {
      // The older IPv4 node without gateway and mask: OVMF makes only the longer one.
      {"030c 1300 00000000 0a000001 0000 0000 1100 00", "IPv4(10.0.0.1,UDP,DHCP,0.0.0.0)",
       "030c 1b00 00000000 0a000001 0000 0000 1100 00 00000000 00000000"},
      {"030c 1300 00000000 c0a80001 0000 0000 0600 01", "IPv4(192.168.0.1,TCP,Static,0.0.0.0)",
       "030c 1b00 00000000 c0a80001 0000 0000 0600 01 00000000 00000000"},
      // Only 1 is the second channel or drive.
      {"0301 0800 03 02 0000", "Ata(Primary,Master,0x0)", "0301 0800 00 00 0000"},
      // A zero baud rate and data bit count print as DEFAULT, which reads as 115200 and 8.
      {"030e 1300 00000000 0000000000000000 00 00 00", "Uart(DEFAULT,DEFAULT,D,D)",
       "030e 1300 00000000 00c2010000000000 08 00 00"},
  };
  for (const LOSSY_CASE &Case : CASES) {
    // Checks the two directions separately, since here the bytes do not survive the round trip.
    EXPECT_EQ(ToText(Path(Case.Printed)), Case.Text);
    EXPECT_EQ(FromText(Case.Text), Path(Case.Parsed)) << Case.Text;
  }
}

TEST_F(DevicePathTest, DisplayOnlyUsesShortForms) {
  // In the extended ACPI nodes the UID string wins when there is one, giving PciRoot(U1); with an
  // empty string the number is used, giving PciRoot(0x5). If the HID is no root bridge, as with
  // PNP0A05, the CID decides.
  static const TEXT_CASE CASES[] = {
      // Root bridges by HID or CID, PCI before PCIe when the HID says PCI (measured on OVMF).
      {"0202 1b00 d041030a 00000000 d041080a 41424300 553100 58595a00", "PciRoot(U1)"},
      {"0202 1500 d041050a 00000000 d041080a 00 553400 00", "PcieRoot(U4)"},
      {"0202 1500 d041080a 00000000 d041030a 00 553200 00", "PcieRoot(U2)"},
      {"0202 1300 d041030a 05000000 00000000 00 00 00", "PciRoot(0x5)"},
      {"0202 1700 d041030a 00000000 00000000 00 5549443700 00", "PciRoot(UID7)"},
      {"030d 3c00 fe80000000000000000000000000abcd 20010db8000000000000000000000001 3412 5000 0600 01 40"
       " fe800000000000000000000000000001",
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0001)"},
      {"0301 0800 01 00 0300", "Ata(0x3)"},
      {"0402 1800 01000000 0008000000000000 0010000000000000", "CDROM(0x1)"},
      {"030c 1b00 c0a80002 c0a80001 0000 0000 0600 01 c0a800fe ffffff00", "IPv4(192.168.0.1)"},
      {"0501 0d00 0200 0000 4469736b00", "BBS(HD,Disk)"},
      {PCI_ROOT_0 SATA_0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"},
  };
  // Only printing is checked. Short forms leave out fields, such as protocol and remote address in
  // IPv4, so they cannot be parsed back to the same bytes.
  for (const TEXT_CASE &Case : CASES)
    EXPECT_EQ(ToText(Path(Case.Nodes), TRUE), Case.Text);
}

// OVMF's parser takes decimal, either case of hex, lower-case GUIDs and EISA ids, and empty
// arguments as zero; text naming no node is a file path.
TEST_F(DevicePathTest, ParserAcceptsOvmfInputForms) {
  // Only parsing is checked, as the printer writes other spellings of the same nodes. Foo names no
  // node, so its text becomes a file path of length 0x12: 4 header bytes and 7 characters of 2
  // bytes, the final zero included.
  static const TEXT_CASE CASES[] = {
      {PCI_ROOT_0 SATA_0, "PciRoot(0)/Pci(31,2)/Sata(0x0,0XfFfF,)"},
      {"0201 0c00 d041030a 00000000", "Acpi(pnp0a03,0)"},
      {"0401 2a00 01000000 0008000000000000 dff7000000000000 aaaaaaaa bbbb cccc dddd eeeeeeeeeeee 02 02",
       "HD(1,GPT,aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee,2048,0xf7df)"},
      {"0404 1200 46006f006f002800 3100 2900 0000", "Foo(1)"},
      {PCI_ROOT_0 "0101 0600 00 01", "/PciRoot(0x0)//Pci(0x1,0x0)/"},
      {"0101 0600 00 01", "HardwarePath(1,0001)"},
      {"030d 3c00 00000000000000000000000000000000 00000000000000000000000000000000 0000 0000 0000 02 00"
       " 00000000000000000000000000000000",
       "IPv6(::)"},
      {"030d 3c00 00000000000000000000000000000000 20010db8000000000000000000000001 0000 0000 1100 00 00"
       " 00000000000000000000000000000000",
       "IPv6(2001:db8::1,UDP,Static)"},
      {"030a 1400 5347c1e0 bef9 d211 9a0c0090273fc14d", "VenPcAnsi()"},
      {"030a 1400 6560a6df 19b4 d311 9a2d0090273fc14d", "VenVt100()"},
      {"030a 1400 0bc7ae7b e057 764c 8e872f9e28088343", "VenVt100Plus()"},
      {"030a 1400 d6a015ad ec8b cf4a a073d01de77e2d88", "VenUtf8()"},
  };
  for (const TEXT_CASE &Case : CASES)
    EXPECT_EQ(FromText(Case.Text), Path(Case.Nodes)) << Case.Text;
}

TEST_F(DevicePathTest, ParserRejectsMalformedArguments) {
  // The cases cover values too large for their field, such as 0x100 for a byte or 0x100000000 for
  // 32 bits, surplus arguments, missing digits or brackets, and addresses of the wrong length. The
  // Path(127,...) entries would create end nodes, type 0x7F with subtype 0xFF or 1, in the middle
  // of a path.
  static const char *const CASES[] = {
      "Pci(0x100,0x0)",
      "Pci(0x1,0x2,0x3)",
      "Pci(zz,0)",
      "Pci(0x,0)",
      "PciRoot(0x0)/Sata(0x0",
      "Ctrl(0x100000000)",
      "HD(1,GPT,AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEE,0x0,0x0)",
      "MAC(5254001234,0x1)",
      "VenHw(" GUID_1_TEXT ",ABC)",
      "IPv4(1.2.3)",
      "IPv4(1.2.3.256)",
      "IPv6(1::2::3)",
      "IPv6(1:2:3:4:5:6:7)",
      "IPv6(1:2:3:4:5:6:7:8:9)",
      "IPv6(12345::)",
      "IPv6(1:)",
      "NVMe(0x1,00-00-00-00-00-00-00)",
      "Uart(115200,8,Q,1)",
      "Path(127,255)",
      "Path(127,1)",
  };
  for (const char *Text : CASES) {
    std::u16string Wide16 = Wide(Text);
    // Own is given null when all goes well; if a path does come back, it is freed and only this
    // check fails. Parts allocated before the error was found are caught by the leak check in
    // TearDown.
    EXPECT_EQ(Own(ConvertTextToDevicePath(Wide16.c_str())), nullptr) << Text;
  }
  EXPECT_EQ(ConvertTextToDevicePath(nullptr), nullptr);
}

TEST_F(DevicePathTest, TextToDeviceNodeTakesExactlyOneNode) {
  EFI_DEVICE_PATH_PROTOCOL *Node = Own(ConvertTextToDeviceNode(u"Pci(0x1F,0x2)"));
  ASSERT_NE(Node, nullptr);
  // Six bytes of PCI node and four of end node: the single node comes back terminated, so
  // functions that walk a path can be used on it.
  EXPECT_EQ(GetDevicePathSize(Node), 10u);
  EXPECT_EQ(Narrow(Own(ConvertDeviceNodeToText(Node, FALSE, FALSE))), "Pci(0x1F,0x2)");
  // A second node, a comma that opens another instance, and an empty text are all refused, since
  // none of them is exactly one node.
  EXPECT_EQ(ConvertTextToDeviceNode(u"Pci(0x1F,0x2)/Pci(0x0,0x0)"), nullptr);
  EXPECT_EQ(ConvertTextToDeviceNode(u"Pci(0x1F,0x2),"), nullptr);
  EXPECT_EQ(ConvertTextToDeviceNode(u""), nullptr);
}

// Each buffer is a heap allocation of exactly its size, so ASan reports any read past it.
TEST_F(DevicePathTest, MalformedBytesAreRejectedWithoutReadingPast) {
  // Each text goes through Hex, not Path, so no end node is added behind the broken bytes. A
  // node's length counts its own four-byte header, so 0, 1 and 3 are impossible, and trusting a
  // length of 0 would keep a walk on the same node forever.
  static const char *const CASES[] = {
      "",                                   // nothing
      "7fff04",                             // truncated end node
      "0101 0000 7fff 0400",                // length 0
      "0101 0100 7fff 0400",                // length 1
      "0101 0300 7fff 0400",                // length 3
      "0101 2000 0001 7fff 0400",           // node runs past the buffer
      "0101 0600 0001",                     // no end node
      "0101 0600 0001 7f01 0400",           // ends with End-Instance
      "0101 ffff 0001 7fff 0400",           // huge length
      "0101 0600 0001 7f02 0400 7fff 0400", // unknown end subtype
      "7fff 0800 0000",                     // end node longer than the buffer
  };
  for (const char *Case : CASES) {
    std::vector<UINT8> Bytes = Hex(Case);
    // The empty case gets one byte, so there is a real address to pass together with size 0.
    std::unique_ptr<UINT8[]> Exact(new UINT8[Bytes.size() + (Bytes.empty() ? 1 : 0)]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!Bytes.empty()) std::memcpy(Exact.get(), Bytes.data(), Bytes.size());
    // An arbitrary marker: a rejected path must leave the caller's size untouched.
    UINTN Size = 0x5A5A;
    EXPECT_EQ(ValidateDevicePath(Exact.get(), Bytes.size(), &Size), EFI_INVALID_PARAMETER) << Case;
    EXPECT_EQ(Size, 0x5A5Au) << Case;
    EXPECT_EQ(ConvertDevicePathBytesToText(Exact.get(), Bytes.size(), FALSE, FALSE), nullptr) << Case;
    // Zero stands for an invalid path here, which is unambiguous because even an empty path has
    // the four bytes of its end node.
    EXPECT_EQ(GetDevicePathSizeBounded(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact.get()), Bytes.size()), 0u);
  }
  UINTN Size = 0;
  // The null check must come before the size is believed, as 8 bytes would be enough for a path.
  EXPECT_EQ(ValidateDevicePath(nullptr, 8, &Size), EFI_INVALID_PARAMETER);
}

TEST_F(DevicePathTest, ValidatorStopsAtEndEntireWithinLargerBuffer) {
  std::vector<UINT8> Bytes = Path(PCI_ROOT_0);
  // The added bytes are no valid node, so validation succeeds only if it stops at the end node.
  Bytes.resize(Bytes.size() + 7, 0xEE);
  UINTN Size = 0;
  ASSERT_EQ(ValidateDevicePath(Bytes.data(), Bytes.size(), &Size), EFI_SUCCESS);
  // 12 bytes of ACPI node and 4 of end node. With a bound of 15, the end node is cut by one byte
  // and the path does not count as valid.
  EXPECT_EQ(Size, 16u);
  EXPECT_EQ(GetDevicePathSizeBounded(AsPath(Bytes), 15), 0u);
  EXPECT_EQ(GetDevicePathSizeBounded(AsPath(Bytes), 16), 16u);
}

TEST_F(DevicePathTest, AppendDuplicateCompareAndSize) {
  std::vector<UINT8> Root = Path(PCI_ROOT_0);
  std::vector<UINT8> Sata = Path(SATA_0);
  std::vector<UINT8> Both = Path(PCI_ROOT_0 SATA_0);
  EXPECT_EQ(GetDevicePathSize(AsPath(Both)), Both.size());

  // Joining drops the first path's end node, so the result has a single one. A null path counts as
  // empty, and two nulls give just an end node, not null.
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePath(AsPath(Root), AsPath(Sata))), AsPath(Both)));
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePath(AsPath(Root), nullptr)), AsPath(Root)));
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePath(nullptr, AsPath(Sata))), AsPath(Sata)));
  EXPECT_EQ(GetDevicePathSize(Own(AppendDevicePath(nullptr, nullptr))), END_DEVICE_PATH_LENGTH);
  EXPECT_TRUE(CompareDevicePath(Own(DuplicateDevicePath(AsPath(Both))), AsPath(Both)));

  // One bare node without an end node behind it: AppendDevicePathNode must take its extent from
  // the node's own length field and read no further.
  std::vector<UINT8> PciNode = Hex("0101 0600 02 1f");
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePathNode(AsPath(Root), AsPath(PciNode))),
                                AsPath(Path(PCI_ROOT_0 "0101 0600 02 1f"))));
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePathNode(nullptr, AsPath(PciNode))), AsPath(Path("0101 0600 02 1f"))));
  // A length of 2 is less than the node header, so nothing can be appended.
  EXPECT_EQ(AppendDevicePathNode(AsPath(Root), AsPath(Hex("0101 0200"))), nullptr);

  // Same prefix, different length; same length, different byte.
  EXPECT_FALSE(CompareDevicePath(AsPath(Root), AsPath(Both)));
  EXPECT_FALSE(CompareDevicePath(AsPath(Root), AsPath(Path("02010c00 d041030a 01000000"))));
  // Null equals only null; it is not treated as an empty path here, unlike in AppendDevicePath.
  EXPECT_FALSE(CompareDevicePath(AsPath(Root), nullptr));
  EXPECT_TRUE(CompareDevicePath(nullptr, nullptr));

  EFI_DEVICE_PATH_PROTOCOL *Node = Own(CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, 6));
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(DevicePathNodeLength(Node), 6);
  EXPECT_EQ(DevicePathSubType(Node), MSG_USB_DP);
  // The length includes the four-byte header, so 3 cannot be a node.
  EXPECT_EQ(CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, 3), nullptr);
}

TEST_F(DevicePathTest, PrefixComparesWholeNodes) {
  // A disk with the file path A behind it, so that shorter, equal and longer prefixes can be tried
  // against one path.
  std::vector<UINT8> Disk = Path(PCI_ROOT_0 SATA_0 "0404 0800 4100 0000");
  EXPECT_TRUE(DevicePathStartsWith(AsPath(Disk), AsPath(Path(PCI_ROOT_0 SATA_0))));
  EXPECT_TRUE(DevicePathStartsWith(AsPath(Disk), AsPath(Disk)));
  // The prefix's end node is not compared, so an empty path is a prefix of this one. In the next
  // line the roles are swapped, and a path longer than the one tested is no prefix.
  EXPECT_TRUE(DevicePathStartsWith(AsPath(Disk), AsPath(Path(""))));
  EXPECT_FALSE(DevicePathStartsWith(AsPath(Path(PCI_ROOT_0)), AsPath(Disk)));
  // Pci(0x1F,0x2) against Pci(0x1F,0x3).
  EXPECT_FALSE(DevicePathStartsWith(AsPath(Disk), AsPath(Path(PCI_ROOT_0 "0101 0600 03 1f"))));
  // A node of the same bytes but a different length is a different node.
  EXPECT_FALSE(DevicePathStartsWith(AsPath(Disk), AsPath(Path("02010800 d041030a"))));
  EXPECT_FALSE(DevicePathStartsWith(nullptr, AsPath(Disk)));
}

TEST_F(DevicePathTest, InstancesSplitAndJoin) {
  std::vector<UINT8> First = Path(PCI_ROOT_0 "0101 0600 00 01");
  std::vector<UINT8> Second = Path("0101 0600 00 02");
  // The end node of the first path turns into an End-Instance node, which prints as a comma, and
  // the second path supplies the final end node.
  EFI_DEVICE_PATH_PROTOCOL *Joined = Own(AppendDevicePathInstance(AsPath(First), AsPath(Second)));
  ASSERT_NE(Joined, nullptr);
  EXPECT_TRUE(IsDevicePathMultiInstance(Joined));
  EXPECT_FALSE(IsDevicePathMultiInstance(AsPath(First)));
  EXPECT_EQ(Narrow(Own(ConvertDevicePathToText(Joined, FALSE, FALSE))), "PciRoot(0x0)/Pci(0x1,0x0),/Pci(0x2,0x0)");

  // The cursor moves inside Joined, while each call returns a separate copy closed with its own
  // end node. Joined must therefore stay allocated during the walk.
  const EFI_DEVICE_PATH_PROTOCOL *Cursor = Joined;
  UINTN Size = 0;
  EXPECT_TRUE(CompareDevicePath(Own(GetNextDevicePathInstance(&Cursor, &Size)), AsPath(First)));
  // The size counts the end node of the copy: 12 + 6 + 4 = 22 bytes here and 6 + 4 = 10 for the
  // second instance.
  EXPECT_EQ(Size, First.size());
  EXPECT_TRUE(CompareDevicePath(Own(GetNextDevicePathInstance(&Cursor, &Size)), AsPath(Second)));
  EXPECT_EQ(Size, Second.size());
  // The last instance sets the cursor to null, which is how a loop knows it is done. A further
  // call returns null and leaves Size alone, as the 77 shows.
  EXPECT_EQ(Cursor, nullptr);
  Size = 77;
  EXPECT_EQ(GetNextDevicePathInstance(&Cursor, &Size), nullptr);
  EXPECT_EQ(Size, 77u);

  // The two arguments are not treated alike: without a path the instance is copied, but without an
  // instance there is nothing to add and the result is null.
  EXPECT_TRUE(CompareDevicePath(Own(AppendDevicePathInstance(nullptr, AsPath(Second))), AsPath(Second)));
  EXPECT_EQ(AppendDevicePathInstance(AsPath(First), nullptr), nullptr);

  // Empty instances survive the text round trip.
  EXPECT_EQ(FromText(","), Hex("7f01 0400 7fff 0400"));
  EXPECT_EQ(ToText(Hex("7f01 0400 7f01 0400 7fff 0400")), ",,");
}

TEST_F(DevicePathTest, FilePathFollowsTheHandlesDevicePath) {
  Fake.HandlePath = Path(PCI_ROOT_0 SATA_0);
  // Compares addresses: the path belongs to the handle and is returned without a copy, so it must
  // not be given to Own.
  EXPECT_EQ(DevicePathFromHandle(Fake.PathHandle), AsPath(Fake.HandlePath));
  EXPECT_EQ(DevicePathFromHandle(reinterpret_cast<EFI_HANDLE>(0x2000)), nullptr);

  // The file node is joined to the device path of the handle. Backslashes belong to the file name,
  // while the slash before it is the text form's node separator.
  EFI_DEVICE_PATH_PROTOCOL *File = Own(FileDevicePath(Fake.PathHandle, u"\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_EQ(Narrow(Own(ConvertDevicePathToText(File, FALSE, FALSE))),
            "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  // Without a handle the result is the file node alone, 4 header bytes plus the letter and its
  // final zero. A handle that has no device path gives null instead, as the next line checks.
  EXPECT_TRUE(CompareDevicePath(Own(FileDevicePath(nullptr, u"A")), AsPath(Path("0404 0800 4100 0000"))));
  EXPECT_EQ(FileDevicePath(reinterpret_cast<EFI_HANDLE>(0x2000), u"A"), nullptr);
  EXPECT_EQ(FileDevicePath(nullptr, nullptr), nullptr);
  // 0x8000 characters take 65536 bytes even before header and final zero, more than the 16-bit
  // length field of a node can hold.
  std::u16string TooLong(0x8000, u'a');
  EXPECT_EQ(FileDevicePath(nullptr, TooLong.c_str()), nullptr);
}

// Every allocation in turn fails: each conversion returns null or its full result, and frees
// what it had allocated.
TEST_F(DevicePathTest, ExhaustedPoolGivesNullWithoutLeaks) {
  // The hard disk case has four nodes of different kinds, so both conversions have plenty to build
  // before they finish.
  const TEXT_CASE &Case = mOvmfTexts[2];
  std::vector<UINT8> Bytes = Path(Case.Nodes);
  std::u16string Text = Wide(Case.Text);
  for (int FailAfter = 0; FailAfter < 8; ++FailAfter) {
    // Set again before each conversion, because the first one uses up the count. Both are thus cut
    // off at the same allocation number.
    Fake.FailAfter = FailAfter;
    CHAR16 *Printed = ConvertDevicePathBytesToText(Bytes.data(), Bytes.size(), FALSE, FALSE);
    Fake.FailAfter = FailAfter;
    EFI_DEVICE_PATH_PROTOCOL *Parsed = ConvertTextToDevicePath(Text.c_str());
    // Failures are switched off before the checks, so nothing that runs after the conversions is
    // affected by them.
    Fake.FailAfter = -1;
    // Null is accepted as a result, but a text or path that does come back has to be complete; a
    // shortened one fails.
    if (Printed != nullptr) EXPECT_EQ(Narrow(Printed), Case.Text);
    if (Parsed != nullptr) EXPECT_TRUE(CompareDevicePath(Parsed, AsPath(Bytes)));
    // Freed here and not through Own, because the pool has to be empty at the end of each round
    // for the message to name the allocation that leaked.
    FreePool(Printed);
    FreePool(Parsed);
    EXPECT_TRUE(Fake.Live.empty()) << "failing allocation " << FailAfter;
  }
}

} // namespace
