// Boot descriptions: device data to the exact text through the providers' pure functions, the
// generic texts of every device kind, and GetDeviceDescription / GetNetworkDescription against the
// emulated core with the laptop's devices and real protocols on handles of our own. IDENTIFY and
// INQUIRY data of real drives come from the emulated machine's own builders.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceName.h"
#include "DevicesFixture.h"
#include "KitFixture.h"
#include "bootlib/BootDescription.h"
#include "bootlib/BootDescriptionGeneric.h"
#include "bootlib/DeviceStrings.h"
#include "devices/IdentifyData.h"
#include "devices/NetworkCard.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"
#include "kit/String.h"
#include "runtime/HostText.h"

namespace {

using Bytes = std::vector<UINT8>;

// Stands in for a null text on both sides of a comparison, so a missing description and an empty
// one never compare equal.
constexpr const char *kNoText = "<no text>";

// Makes a null pointer comparable with an ordinary string: Describe's result and a row's Expected
// both pass through here, so "no text" matches on either side.
std::string Narrow(const CHAR16 *Text) { return Text == nullptr ? kNoText : qv::host::Utf8FromUtf16(Text); }

// UTF-16LE bytes of Text, with its terminator unless Terminated is false.
Bytes Utf16(std::u16string_view Text, bool Terminated = true) {
  Bytes Out;
  for (char16_t C : Text) {
    // The low byte goes first whatever the host's byte order, so 'Q' becomes 0x51 0x00.
    Out.push_back((UINT8)C);
    Out.push_back((UINT8)(C >> 8));
  }
  if (Terminated) Out.insert(Out.end(), {0, 0});
  return Out;
}

// IDENTIFY data with Model stored as ATA strings are (the emulated drives' own writer), cut to Size.
Bytes Identify(std::string_view Model, size_t Size = ATA_IDENTIFY_DATA_SIZE) {
  // The block is built at full size and cut afterwards, so writing the model stays within the
  // buffer even when the caller asks for 93 bytes and the model field itself gets truncated.
  Bytes Data(ATA_IDENTIFY_DATA_SIZE, 0);
  // The writer is given the field's length in 16-bit words, hence the division by two.
  qv::host::PutAtaString(&Data[QV_ATA_MODEL_OFFSET], QV_ATA_MODEL_LENGTH / 2, Model);
  Data.resize(Size);
  return Data;
}

// INQUIRY data with the vendor and product bytes exactly as given, cut to Size.
Bytes Inquiry(std::string_view Vendor, std::string_view Product, size_t Size = SCSI_STANDARD_INQUIRY_SIZE) {
  // Bytes that a short vendor or product does not cover stay zero, not spaces. A NUL ends a field,
  // so "QV" and "DISK" give "QV DISK" with no trailing space, while the emulated drive's padded
  // data gives "QVCORP QV SCSI DISK " with one.
  Bytes Data(SCSI_STANDARD_INQUIRY_SIZE, 0);
  // The copy is clamped to the field's width, so a longer vendor cannot run into the product bytes
  // behind it.
  std::memcpy(&Data[QV_SCSI_VENDOR_OFFSET], Vendor.data(), std::min<size_t>(Vendor.size(), QV_SCSI_VENDOR_LENGTH));
  std::memcpy(&Data[QV_SCSI_PRODUCT_OFFSET], Product.data(), std::min<size_t>(Product.size(), QV_SCSI_PRODUCT_LENGTH));
  Data.resize(Size);
  return Data;
}

// Fills in the kind and the two names and leaves the remaining fields at their defaults; a test
// that needs a capacity sets SizeBytes itself.
qv::host::DiskDescription Disk(qv::host::DiskKind Kind, std::string Model, std::string Vendor = "QV") {
  qv::host::DiskDescription D;
  D.Kind = Kind;
  D.Model = std::move(Model);
  D.Vendor = std::move(Vendor);
  return D;
}
template <size_t N> Bytes Vec(const std::array<uint8_t, N> &Data) { return Bytes(Data.begin(), Data.end()); }

// ---- USB descriptors, raw
Bytes DeviceDescriptor(UINT8 Manufacturer, UINT8 Product, UINT8 Serial, UINT8 Length = 18,
                       UINT8 Type = USB_DESC_TYPE_DEVICE) {
  // Two-byte fields are little-endian, so 0x81, 0x07 is vendor 0x0781. Length changes just the
  // stated length in the first byte: 18 bytes are returned even when it says 17, which isolates
  // the check of that field from a short read. A string index of 0 means the device has no such
  // string.
  return {Length, Type, 0x00, 0x03, 0, 0, 0, 9, 0x81, 0x07, 0x83, 0x55, 0x00, 0x01, Manufacturer, Product, Serial, 1};
}
Bytes StringDescriptor(std::u16string_view Text) {
  // The length byte covers the two header bytes plus two per character, so 126 characters give
  // 254. With 127 the sum is 256 and the cast would wrap it to 0, which makes 126 the longest Text
  // that may be passed.
  Bytes Out = {(UINT8)(2 + 2 * Text.size()), USB_DESC_TYPE_STRING};
  Bytes Chars = Utf16(Text, false);
  Out.insert(Out.end(), Chars.begin(), Chars.end());
  return Out;
}
// The language table is a list of little-endian 16-bit identifiers; these two bytes are 0x0409, US
// English.
const Bytes kEnglish = {0x09, 0x04};

// What was read from a USB device, as raw bytes. A row that gives just the device descriptor gets
// the English table and three unreadable strings. An empty vector differs from
// StringDescriptor(u""), which is a valid two-byte descriptor that carries no characters.
struct USB_INPUT {
  Bytes Device;
  Bytes Languages = kEnglish;
  Bytes Manufacturer, Product, Serial; // empty: could not be read
};

// Picks the function Describe calls, and with it the ROW fields that count: Usb for Usb, Path and
// Facts for Generic, and Data for the other four.
enum class SOURCE { Identify, Inquiry, ChildName, DeviceName, Usb, Generic };

// One device's data and what the description must be. Data holds IDENTIFY or INQUIRY bytes, or a
// name's UTF-16LE bytes (read up to its size, terminator or not).
struct ROW {
  const char *Name;
  SOURCE From;
  Bytes Data;
  USB_INPUT Usb;
  std::u16string Path;
  // Read for Generic rows alone. The first flag marks removable media, as in kRemovable; the
  // second is the one set for the non-block file system row.
  QV_GENERIC_DEVICE_FACTS Facts;
  // A bare pointer that owns nothing, so the text must outlive the row. That is why computed
  // expectations such as k128 and kOverLongUsb live at namespace scope and are not built inside
  // the table.
  const char16_t *Expected; // null: no text
};
ROW FromBytes(const char *Name, SOURCE From, Bytes Data, const char16_t *Expected) {
  return {Name, From, std::move(Data), {}, {}, {FALSE, FALSE}, Expected};
}
// The terminator becomes part of Data and so of the character count handed on: an empty name
// arrives as one character, the NUL, and not as zero characters.
ROW FromName(const char *Name, SOURCE From, std::u16string_view Text, const char16_t *Expected) {
  return FromBytes(Name, From, Utf16(Text), Expected);
}
ROW FromUsb(const char *Name, USB_INPUT Usb, const char16_t *Expected) {
  return {Name, SOURCE::Usb, {}, std::move(Usb), {}, {FALSE, FALSE}, Expected};
}
// Facts comes last because most callers leave it out; both flags are then FALSE.
ROW FromPath(const char *Name, std::u16string Path, const char16_t *Expected,
             QV_GENERIC_DEVICE_FACTS Facts = {FALSE, FALSE}) {
  return {Name, SOURCE::Generic, {}, {}, std::move(Path), Facts, Expected};
}

const std::u16string kNic = u"PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)";
// Written as a raw messaging node of subtype 0x1C. Its 4 + 60 hex digits make 32 bytes, the full
// width of an SSID field, with 0x51 0x56 being "QV" and the rest zero.
const std::u16string kWiFi = u"/Msg(0x1C,5156" + std::u16string(60, u'0') + u")"; // SSID "QV"
// The 112 hex digits are 56 bytes of payload; with the 4-byte node header that gives the 60 bytes
// of a full IPv6 node.
const std::u16string kIpv6 = u"/Msg(0x0D," + std::u16string(112, u'0') + u")";
const std::u16string kSata = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr QV_GENERIC_DEVICE_FACTS kRemovable = {TRUE, FALSE};

const std::u16string k300(300, u'N');
// What is left of k300 after the cut to the longest description, 128 characters.
const std::u16string k128(128, u'N');
// 126 characters of manufacturer and the joining space take 127 places, so a single character of
// the product fits in the 128 and the serial is lost entirely.
const std::u16string kOverLongUsb = std::u16string(126, u'M') + u" P";

// Runs rows through the providers' pure functions, with no handles or protocols involved; the kit
// fixture is needed for the path conversion and its pool memory.
class BootlibDescriptionTable : public KitFixture {
protected:
  // Turns path text into its binary form and moves it from the pool into a vector, whose length
  // then is the exact bound given to the function under test. A text that does not convert is
  // reported as a failure and yields an empty path.
  Bytes PathOf(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
    EXPECT_NE(Path, nullptr);
    if (Path == nullptr) return {};
    Bytes Out(reinterpret_cast<UINT8 *>(Path), reinterpret_cast<UINT8 *>(Path) + GetDevicePathSize(Path));
    FreePool(Path);
    return Out;
  }

  // Points into Data without copying, so the row must stay alive during the call. An unread string
  // becomes a null pointer with size 0.
  static QV_USB_STRING_BYTES Span(const Bytes &Data) { return {Data.empty() ? nullptr : Data.data(), Data.size()}; }

  // The text a row's provider makes, checked for the shape every description has.
  std::string Describe(const ROW &Row) {
    QV_DESCRIPTION_TEXT Out;
    // Every case either assigns Status or returns, so this value shows up just for a SOURCE
    // outside the enum.
    EFI_STATUS Status = EFI_NOT_FOUND;
    switch (Row.From) {
    case SOURCE::Identify:
      Status = DescribeAtaIdentify(Row.Data.data(), Row.Data.size(), &Out);
      break;
    case SOURCE::Inquiry:
      Status = DescribeScsiInquiry(Row.Data.data(), Row.Data.size(), &Out);
      break;
    case SOURCE::ChildName:
      // The two name functions take a count of characters while Data holds bytes, hence the
      // halving. Passing bytes as they are also means the text need not start on a CHAR16
      // boundary.
      Status = DescribeControllerChildName(Row.Data.data(), Row.Data.size() / 2, &Out);
      break;
    case SOURCE::DeviceName:
      Status = DescribeDeviceName(Row.Data.data(), Row.Data.size() / 2, &Out);
      break;
    case SOURCE::Usb: {
      QV_USB_DEVICE_STRINGS Strings = {Row.Usb.Device.empty() ? nullptr : Row.Usb.Device.data(),
                                       Row.Usb.Device.size(),
                                       Row.Usb.Languages.empty() ? nullptr : Row.Usb.Languages.data(),
                                       Row.Usb.Languages.size(),
                                       Span(Row.Usb.Manufacturer),
                                       Span(Row.Usb.Product),
                                       Span(Row.Usb.Serial)};
      Status = DescribeUsbStrings(&Strings, &Out);
      break;
    }
    case SOURCE::Generic: {
      Bytes Path = PathOf(Row.Path);
      // This function returns the text itself and no status, so the case returns here and skips
      // the length checks below, which apply to Out. Path has to stay in scope until the call is
      // done.
      const CHAR16 *Text = GetGenericDescription(Path.data(), Path.size(), &Row.Facts);
      return Narrow(Text);
    }
    }
    // Having no text is a normal outcome and leaves before Out is read. Any other failure status
    // is reported by the next check.
    if (Status == EFI_NOT_FOUND) return kNoText;
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_GE(Out.Length, 1u);
    EXPECT_LE(Out.Length, QV_DESCRIPTION_MAX_LENGTH);
    // The scan may go one character past the longest text, so a 128-character description counts
    // as 128 only if its terminator is really there; without one the result would be 129 and
    // differ from Length.
    EXPECT_EQ(StrnLenS(Out.Text, QV_DESCRIPTION_MAX_LENGTH + 1), Out.Length) << "terminated at its length";
    return Narrow(Out.Text);
  }
};

// Shows the shared clean-up rules by example: control characters count as spaces, runs of spaces
// shrink to one, leading ones go, and a NUL ends the field. A trailing run still leaves one space:
// the 19 characters of "QV LAPTOP SSD 256GB" are padded to 40, and the 21 spaces become the single
// one at the end of the expected text. Text with nothing but spaces is no text.
TEST_F(BootlibDescriptionTable, DeviceDataToExactText) {
  using qv::host::DiskKind;
  // Sizes sit on both sides of a limit. The model ends at byte 54 + 40 = 94 and the INQUIRY
  // product at 16 + 16 = 32, so one byte less gives no text. A child name splits at its last word:
  // the model is cut to 39 characters and the serial to 19. Where the 39th is itself a space, it
  // serves as the joining one, so "GOE S1" has no double space. A USB string stating 9 bytes holds
  // (9 - 2) / 2 = 3 whole characters, and one stating more bytes than were read counts as missing.
  const ROW Rows[] = {
      // ---- SATA and ATAPI: the IDENTIFY model, byte pairs swapped; the padding leaves one space.
      FromBytes("SATA SSD", SOURCE::Identify,
                Vec(qv::host::BuildAtaIdentify(Disk(DiskKind::Ata, "QV LAPTOP SSD 256GB"), 1024)),
                u"QV LAPTOP SSD 256GB "),
      FromBytes("ATAPI DVD", SOURCE::Identify, Vec(qv::host::BuildAtapiIdentify(Disk(DiskKind::Atapi, "QV DVD-ROM"))),
                u"QV DVD-ROM "),
      FromBytes("model filling all 40 characters", SOURCE::Identify,
                Identify("QV MODEL THAT FILLS ALL FORTY CHARACTERS"), u"QV MODEL THAT FILLS ALL FORTY CHARACTERS"),
      FromBytes("model all spaces", SOURCE::Identify, Identify(""), nullptr),
      FromBytes("model ended by a NUL", SOURCE::Identify, Identify(std::string_view("QV SSD\0GARBAGE", 14)), u"QV SSD"),
      FromBytes("model starting with a NUL", SOURCE::Identify, Identify(std::string_view("\0QV SSD", 7)), nullptr),
      FromBytes("model with controls", SOURCE::Identify,
                Identify("QV\tSSD\x01\x7F"
                         "X\r\n"),
                u"QV SSD X "),
      FromBytes("model with leading and double spaces", SOURCE::Identify, Identify("   QV   LAPTOP  SSD"),
                u"QV LAPTOP SSD "),
      FromBytes("IDENTIFY of 94 bytes", SOURCE::Identify, Identify("QV SSD", 94), u"QV SSD "),
      FromBytes("IDENTIFY under 94 bytes", SOURCE::Identify, Identify("QV SSD", 93), nullptr),
      // ---- SCSI: vendor, a space, product.
      FromBytes("SCSI disk", SOURCE::Inquiry,
                qv::host::BuildScsiInquiry(Disk(DiskKind::Scsi, "QV SCSI DISK", "QVCORP")), u"QVCORP QV SCSI DISK "),
      FromBytes("INQUIRY fields without padding", SOURCE::Inquiry, Inquiry("VENDOR01", "PRODUCT123456789"),
                u"VENDOR01 PRODUCT123456789"),
      FromBytes("padded INQUIRY", SOURCE::Inquiry, Inquiry("        ", "   QV  DISK     "), u"QV DISK "),
      FromBytes("INQUIRY vendor ended by a NUL", SOURCE::Inquiry, Inquiry(std::string_view("QV\0XXXXX", 8), "DISK"),
                u"QV DISK"),
      FromBytes("INQUIRY all spaces", SOURCE::Inquiry, Inquiry("        ", "                "), nullptr),
      FromBytes("INQUIRY of 32 bytes", SOURCE::Inquiry, Inquiry("QV", "DISK", 32), u"QV DISK"),
      FromBytes("INQUIRY under 32 bytes", SOURCE::Inquiry, Inquiry("QV", "DISK", 31), nullptr),
      // ---- NVMe: the controller driver's child name, rearranged as model and serial.
      FromName("NVMe child name", SOURCE::ChildName, u"QV NVMe SSD QVNVME0001", u"QV NVMe SSD QVNVME0001"),
      FromName("NVMe child name with padded fields", SOURCE::ChildName,
               u"QV NVMe SSD" + std::u16string(29, u' ') + u"QVNVME0001" + std::u16string(10, u' '),
               u"QV NVMe SSD QVNVME0001"),
      FromName("child name with tabs", SOURCE::ChildName, u"QV\tNVMe\t\tSSD\tQVNVME0001\t", u"QV NVMe SSD QVNVME0001"),
      FromName("long model and serial", SOURCE::ChildName,
               u"MODEL-0123456789-0123456789-0123456789-0123456789 SERIAL-0123456789-0123",
               u"MODEL-0123456789-0123456789-0123456789- SERIAL-0123456789-0"),
      FromName("model cut at a space", SOURCE::ChildName,
               u"QV NVMe SSD WITH A MODEL NAME THAT GOE ON PAST THIRTY-NINE S1",
               u"QV NVMe SSD WITH A MODEL NAME THAT GOE S1"),
      FromName("child name of one word", SOURCE::ChildName, u"QVNVMESSD", u"QVNVMESSD"),
      FromName("child name all spaces", SOURCE::ChildName, u"   ", nullptr),
      // ---- USB: manufacturer, product and serial; missing strings count as empty.
      FromUsb("USB stick",
              {DeviceDescriptor(1, 2, 3), kEnglish, StringDescriptor(u"QV Storage"),
               StringDescriptor(u"USB Flash Disk"), StringDescriptor(u"QVUSB0001")},
              u"QV Storage USB Flash Disk QVUSB0001"),
      FromUsb("USB manufacturer missing (index 0)",
              {DeviceDescriptor(0, 2, 3), kEnglish, StringDescriptor(u"Ignored"), StringDescriptor(u"USB Flash Disk"),
               StringDescriptor(u"QVUSB0001")},
              u"USB Flash Disk QVUSB0001"),
      FromUsb("USB serial missing leaves the joining space",
              {DeviceDescriptor(1, 2, 0), kEnglish, StringDescriptor(u"QV Storage"), StringDescriptor(u"Flash")},
              u"QV Storage Flash "),
      FromUsb("USB strings all missing", {DeviceDescriptor(0, 0, 0)}, nullptr),
      FromUsb("USB strings unreadable", {DeviceDescriptor(1, 2, 3)}, nullptr),
      FromUsb(
          "USB strings empty",
          {DeviceDescriptor(1, 2, 3), kEnglish, StringDescriptor(u""), StringDescriptor(u""), StringDescriptor(u"")},
          nullptr),
      FromUsb("USB strings over-long",
              {DeviceDescriptor(1, 2, 3), kEnglish, StringDescriptor(std::u16string(126, u'M')),
               StringDescriptor(std::u16string(126, u'P')), StringDescriptor(std::u16string(126, u'S'))},
              kOverLongUsb.c_str()),
      FromUsb("USB string of odd length",
              {DeviceDescriptor(0, 2, 0), kEnglish, {}, Bytes{9, USB_DESC_TYPE_STRING, 'Q', 0, 'V', 0, '1', 0, 'X'}},
              u"QV1 "),
      FromUsb("USB string with a bad type",
              {DeviceDescriptor(1, 2, 0), kEnglish, Bytes{6, USB_DESC_TYPE_DEVICE, 'Q', 0, 'V', 0},
               StringDescriptor(u"Flash")},
              u"Flash "),
      FromUsb("USB string longer than it was read",
              {DeviceDescriptor(1, 2, 0), kEnglish, Bytes{40, USB_DESC_TYPE_STRING, 'Q', 0, 'V', 0},
               StringDescriptor(u"Flash")},
              u"Flash "),
      FromUsb("USB string with a length under its header",
              {DeviceDescriptor(0, 2, 0), kEnglish, {}, Bytes{1, USB_DESC_TYPE_STRING, 'Q', 0}}, nullptr),
      FromUsb("USB device descriptor with a bad length",
              {DeviceDescriptor(1, 0, 0, 17), kEnglish, StringDescriptor(u"QV Storage")}, nullptr),
      FromUsb("USB device descriptor with a bad type",
              {DeviceDescriptor(1, 0, 0, 18, USB_DESC_TYPE_CONFIG), kEnglish, StringDescriptor(u"QV Storage")},
              nullptr),
      FromUsb("USB device without English",
              {DeviceDescriptor(1, 0, 0), Bytes{0x07, 0x04}, StringDescriptor(u"QV Speicher")}, nullptr),
      FromUsb("USB device with English second",
              {DeviceDescriptor(1, 0, 0), Bytes{0x07, 0x04, 0x09, 0x04}, StringDescriptor(u"QV Storage")},
              u"QV Storage "),
      // ---- The device name protocol.
      FromName("device name", SOURCE::DeviceName, u"QV Recovery Stick", u"QV Recovery Stick"),
      FromName("device name with controls and spaces", SOURCE::DeviceName, u"\t  QV\x1B  Recovery\x85Stick  ",
               u"QV Recovery Stick "),
      FromName("device name of 300 characters", SOURCE::DeviceName, k300, k128.c_str()),
      FromName("device name empty", SOURCE::DeviceName, u"", nullptr),
      // ---- The generic texts, one row per row of their table and the cases around them.
      FromPath("non-block file system", u"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)", u"UEFI Non-Block Boot Device",
               {FALSE, TRUE}),
      FromPath("floppy controller", u"PciRoot(0x0)/Pci(0x1F,0x0)/Floppy(0x0)", u"Floppy"),
      FromPath("standard floppy", u"PciRoot(0x0)/Pci(0x1F,0x0)/Acpi(PNP0700,0x0)", u"Floppy"),
      FromPath("floppy id as the root itself", u"Floppy(0x0)", u"Misc Device"),
      FromPath("serial port after the root", u"PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)", u"Misc Device"),
      FromPath("SATA disk", kSata, u"Hard Drive"),
      FromPath("SATA optical drive", u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", u"DVD/CDROM", kRemovable),
      FromPath("ATAPI drive", u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)", u"DVD/CDROM", kRemovable),
      FromPath("SATA with a logical unit", kSata + u"/Unit(0x1)", u"Hard Drive"),
      FromPath("SATA partition", kSata + u"/HD(1,MBR,0x1234ABCD,0x800,0x7800)", u"Hard Drive"),
      FromPath("SCSI disk", u"PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x0,0x0)", u"SCSI Device"),
      FromPath("USB stick", u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)", u"USB Device", kRemovable),
      FromPath("USB class", u"UsbClass(0x781,0x5583,0x8,0x6,0x50)", u"USB Device"),
      FromPath("fixed disk on a controller", u"PciRoot(0x0)/Pci(0x1,0x1)/Ctrl(0x0)", u"Hard Drive"),
      FromPath("removable disk on a controller", u"PciRoot(0x0)/Pci(0x1,0x1)/Ctrl(0x0)", u"Removable Disk", kRemovable),
      FromPath("IPv4", kNic + u"/IPv4(0.0.0.0)", u"IPV4 Network"),
      FromPath("Wi-Fi IPv4", kNic + kWiFi + u"/IPv4(0.0.0.0)", u"Wi-Fi IPV4 Network"),
      FromPath("IPv6", kNic + kIpv6, u"IPV6 Network"),
      FromPath("Wi-Fi IPv6", kNic + kWiFi + kIpv6, u"Wi-Fi IPV6 Network"),
      FromPath("USB network adapter", u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x1,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0)",
               u"IPV4 Network"),
      FromPath("HTTP boot", kNic + u"/IPv4(0.0.0.0)/Uri(http://192.168.0.9/boot.efi)", u"Http"),
      FromPath("MAC address", kNic, u"Misc Device"),
      FromPath("VLAN", kNic + u"/Vlan(0x5)", u"Misc Device"),
      FromPath("NVMe namespace", u"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)", u"Misc Device"),
  };
  // The check does not stop the loop, so one run reports all rows that differ, with the row's name
  // to tell them apart.
  for (const ROW &Row : Rows)
    EXPECT_EQ(Describe(Row), Narrow(Row.Expected)) << Row.Name;
}

// Covers what the table cannot: counts far beyond the buffer, odd addresses, null arguments and a
// path whose nodes are broken.
TEST_F(BootlibDescriptionTable, NamesAreReadWithinTheirBound) {
  // Unterminated and exactly as long as the scan bound: reading one character more would leave the
  // buffer, which the address sanitizer reports.
  std::vector<char16_t> Unterminated(QV_DEVICE_NAME_MAX_SCAN, u'A');
  QV_DESCRIPTION_TEXT Out;
  // MAX_UINTN makes the caller's count useless as a limit, so the provider's own scan bound has to
  // stop the reading.
  ASSERT_EQ(DescribeDeviceName(Unterminated.data(), MAX_UINTN, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out.Length, QV_DESCRIPTION_MAX_LENGTH);
  ASSERT_EQ(DescribeControllerChildName(Unterminated.data(), MAX_UINTN, &Out), EFI_SUCCESS);
  // The text has no space and is therefore a single word, taken as a model without a serial and
  // cut at the model's limit, not at the description's.
  EXPECT_EQ(Out.Length, QV_CHILD_MODEL_MAX_LENGTH);
  // A name at an odd address is read byte by byte.
  Bytes Odd = Utf16(u"QV Stick");
  // One byte in front shifts the text to an odd address. The vector is then 1 + 16 + 2 = 19 bytes,
  // and 19 / 2 = 9 still counts the eight characters and their terminator.
  Odd.insert(Odd.begin(), 0xEE);
  ASSERT_EQ(DescribeDeviceName(Odd.data() + 1, Odd.size() / 2, &Out), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Out.Text), "QV Stick");
  // A null name is a device without a name and gives EFI_NOT_FOUND; a null result pointer is a
  // caller's mistake and gives EFI_INVALID_PARAMETER.
  EXPECT_EQ(DescribeDeviceName(nullptr, 10, &Out), EFI_NOT_FOUND);
  EXPECT_EQ(DescribeDeviceName(Odd.data(), 10, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetGenericDescription(nullptr, 100, nullptr), nullptr);
  // The first node states a length of 2, less than its own 4-byte header, so stepping by it would
  // land inside the node. The end node behind it looks correct, yet the whole path must be
  // refused.
  const Bytes Malformed = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(GetGenericDescription(Malformed.data(), Malformed.size(), nullptr), nullptr);
}

// ---- Against the emulated core

// Component name protocols answering from a table, by (controller, child), in the languages given.
struct FAKE_NAMES {
  // A null child stands for the controller's own name, which is a separate entry from the names of
  // its children.
  std::map<std::pair<EFI_HANDLE, EFI_HANDLE>, std::u16string> Names;
  // Tests replace the two lists to change which languages a protocol answers in; an empty list
  // makes that protocol refuse every request.
  std::vector<std::string> Languages2 = {"en-US"}; // EFI_COMPONENT_NAME2_PROTOCOL
  std::vector<std::string> Languages = {"eng"};    // EFI_COMPONENT_NAME_PROTOCOL
};
// The protocol functions have no argument that leads to the test's table, so they reach it through
// this pointer. The fixture sets it, and they use it unchecked.
FAKE_NAMES *gNames = nullptr;

// Both name protocols end here and differ just in the list of languages they pass. An unaccepted
// language and an unknown pair give the same EFI_UNSUPPORTED.
EFI_STATUS Answer(const std::vector<std::string> &Languages, EFI_HANDLE Controller, EFI_HANDLE Child,
                  const CHAR8 *Language, CHAR16 **Name) {
  if (std::find(Languages.begin(), Languages.end(), Language) == Languages.end()) return EFI_UNSUPPORTED;
  // The name is handed out as a pointer into this map entry, not as a copy, so it holds until the
  // test changes or removes the entry, and the receiver must not free it.
  auto Found = gNames->Names.find({Controller, Child});
  if (Found == gNames->Names.end()) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16 *>(Found->second.c_str());
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  const CHAR8 *Language, CHAR16 **Name) {
  return Answer(gNames->Languages2, Controller, Child, Language, Name);
}
EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 const CHAR8 *Language, CHAR16 **Name) {
  return Answer(gNames->Languages, Controller, Child, Language, Name);
}

// A USB I/O whose bus driver takes no requests from its users: only the decoded strings it hands out.
struct FAKE_USB_BUS {
  EFI_USB_IO_PROTOCOL Protocol{};
  // Must be set before BusString is called, which allocates its result through it.
  EFI_BOOT_SERVICES *Bs = nullptr;
  // The 1, 2, 3 near the end are the manufacturer, product and serial string indexes, and they are
  // the keys to use in Strings.
  EFI_USB_DEVICE_DESCRIPTOR Device = {18, USB_DESC_TYPE_DEVICE, 0x0200, 0, 0, 0, 64, 0x0781, 0x5583, 0x0100, 1, 2, 3,
                                      1};
  UINT16 Languages[1] = {USB_LANGUAGE_EN_US};
  // An index without an entry is answered with EFI_NOT_FOUND, which is how a test takes a string
  // away.
  std::map<UINT8, std::u16string> Strings;
};
// Set by the one test that installs this bus; the functions below follow it unchecked, so it must
// be valid whenever the handle is described.
FAKE_USB_BUS *gUsbBus = nullptr;

// Refusing control transfers rules out reading raw descriptors, so the strings can reach the
// description only through the decoded calls below.
EFI_STATUS EFIAPI RefuseRequest(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_REQUEST *, EFI_USB_DATA_DIRECTION, UINT32, VOID *,
                                UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BusDeviceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_DEVICE_DESCRIPTOR *Out) {
  *Out = gUsbBus->Device;
  return EFI_SUCCESS;
}
// The table belongs to the fake bus and is not copied. Its size is in bytes, so the single
// language counts as 2.
EFI_STATUS EFIAPI BusLanguages(EFI_USB_IO_PROTOCOL *, UINT16 **Table, UINT16 *Size) {
  *Table = gUsbBus->Languages;
  *Size = sizeof(gUsbBus->Languages);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BusString(EFI_USB_IO_PROTOCOL *, UINT16 Language, UINT8 Index, CHAR16 **String) {
  auto Found = gUsbBus->Strings.find(Index);
  if (Language != USB_LANGUAGE_EN_US || Found == gUsbBus->Strings.end()) return EFI_NOT_FOUND;
  // The terminator is included: "QV Storage" has 10 characters and takes (10 + 1) * 2 = 22 bytes.
  UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
  VOID *Copy = nullptr;
  // In UEFI the caller frees the string this call returns, so each call gives a fresh pool copy; a
  // pointer into the map would end in freeing memory the pool does not own.
  if (EFI_ERROR(gUsbBus->Bs->AllocatePool(EfiBootServicesData, Size, &Copy))) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Copy, Found->second.c_str(), Size);
  *String = static_cast<CHAR16 *>(Copy);
  return EFI_SUCCESS;
}

// Describes handles of a running emulated core. Tests either look up the handles the emulated
// devices made or build their own with AddHandle, AddPciController and AddDriverFor, then compare
// the text.
class BootlibDescriptionMachine : public qv::host::test::DevicesFixture {
protected:
  // The devices start with an image of their own, as in a boot, so their NVMe driver names the
  // namespaces.
  void SetUp() override {
    // This calls the core's set-up directly and repeats the device start below with another image
    // handle. The core has to exist first, since both the kit and the devices are given its system
    // table.
    CoreFixture::SetUp();
    KitInitialize(nullptr, St);
    // The protocol carries no interface; installing it on a null handle is just a way to obtain a
    // new handle to serve as the image.
    EFI_HANDLE DevicesImage = Install(nullptr, qv::host::test::kTestProtocolA, nullptr);
    Devices.Start(DevicesImage, St);
    EXPECT_TRUE(Devices.Errors().empty()) << Devices.Errors().front();
    gNames = &Names;
  }
  void TearDown() override {
    // From here on the fake name functions must not be called, as they would follow a null
    // pointer.
    gNames = nullptr;
    DevicesFixture::TearDown();
  }

  std::string Description(EFI_HANDLE Handle) {
    CHAR16 *Text = GetDeviceDescription(Handle);
    // The description is pool memory owned by the caller, so it is copied into a string before it
    // is freed.
    std::string Out = Narrow(Text);
    FreePool(Text);
    return Out;
  }
  std::string NetworkDescription(EFI_HANDLE Handle) {
    CHAR16 *Text = GetNetworkDescription(Handle);
    std::string Out = Narrow(Text);
    FreePool(Text);
    return Out;
  }

  // A new handle carrying the path Text describes and the given protocols.
  EFI_HANDLE AddHandle(const std::u16string &Text, std::vector<std::pair<const EFI_GUID *, VOID *>> Protocols) {
    EFI_HANDLE Handle = nullptr;
    if (!Text.empty()) {
      EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Text.c_str());
      EXPECT_NE(Path, nullptr);
      auto *Bytes = reinterpret_cast<UINT8 *>(Path);
      // The core keeps the pointer it is given, so the path is copied from the pool into storage
      // owned by the fixture before the original is freed.
      Paths.emplace_back(Bytes, Bytes + GetDevicePathSize(Path));
      FreePool(Path);
      Protocols.push_back({&EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.back().data()});
    }
    // The first Install gets a null handle and creates one; the later ones add their protocol to
    // it. With neither a path nor protocols the result stays null.
    for (auto [Guid, Interface] : Protocols)
      Handle = Install(Handle, *Guid, Interface);
    return Handle;
  }
  // A driver that manages Controller (it opens its PCI I/O BY_DRIVER) and carries both name protocols.
  EFI_HANDLE AddDriverFor(EFI_HANDLE Controller) {
    EFI_HANDLE Driver =
        AddHandle(u"", {{&EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Name2}, {&EFI_COMPONENT_NAME_PROTOCOL::Guid, &Name1}});
    VOID *Interface = nullptr;
    // The open is what ties the driver to the controller: the core records Driver as the agent,
    // and a lookup can then find whose name protocols to ask. Controller must already carry the
    // PCI I/O protocol, as those from AddPciController do.
    EXPECT_EQ(Bs->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &Interface, Driver, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_SUCCESS);
    return Driver;
  }
  EFI_HANDLE AddPciController(UINT8 Device) {
    // Device picks one hex digit and so must be below 16: 0x6 gives "PciRoot(0x0)/Pci(0x6,0x0)".
    // Child paths in the tests must begin with exactly this text to belong to the controller.
    std::u16string Text = u"PciRoot(0x0)/Pci(0x" + std::u16string(1, u"0123456789ABCDEF"[Device]) + u",0x0)";
    return AddHandle(Text, {{&EFI_PCI_IO_PROTOCOL::Guid, &PciIo}});
  }

  FAKE_NAMES Names;
  // The driver-name function is null, so a description may ask for controller names only. The
  // language string here stays "en-US" even when a test changes Languages2; what counts in these
  // tests is what the function accepts.
  EFI_COMPONENT_NAME2_PROTOCOL Name2 = {nullptr, ControllerName2, "en-US"};
  EFI_COMPONENT_NAME_PROTOCOL Name1 = {nullptr, ControllerName, "eng"};
  // All functions are null here and in the next two interfaces: their presence on a handle is what
  // matters, and none of their functions may be called.
  EFI_PCI_IO_PROTOCOL PciIo{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{};
  EFI_LOAD_FILE_PROTOCOL LoadFile{};
  // A deque grows at its end without moving its elements, so path pointers already given to the
  // core stay valid as more handles are added.
  std::deque<Bytes> Paths;
  std::unique_ptr<qv::host::NetworkCard> Card; // outlives the core, which keeps the card's paths
};

TEST_F(BootlibDescriptionMachine, DefaultLaptopDrives) {
  using qv::host::test::kNvmePath;
  using qv::host::test::kOpticalPath;
  using qv::host::test::kSsdPath;
  using qv::host::test::kUsbPath;
  const struct {
    const char *Path;
    const char *Expected;
  } Rows[] = {
      {kSsdPath, "QV LAPTOP SSD 256GB "},
      {kOpticalPath, "QV DVD-ROM "},
      {kUsbPath, "QV Storage USB Flash Disk QVUSB0001"},
      {kNvmePath, "QV NVMe SSD QVNVME0001"}, // the machine's NVMe driver names its namespaces
  };
  for (const auto &Row : Rows) {
    EFI_HANDLE Handle = FindByPath(Row.Path);
    // Stops the test on a missing device, because a null handle would otherwise show up as a
    // misleading text mismatch.
    ASSERT_NE(Handle, nullptr) << Row.Path;
    EXPECT_EQ(Description(Handle), Row.Expected) << Row.Path;
  }
  // A device name does not override what the drive says itself.
  const std::u16string Name = u"QV Platform Name";
  EFI_HANDLE Ssd = FindByPath(kSsdPath);
  // The interface pointer of this protocol is the name text itself, not a structure, so Name must
  // stay alive while it is installed.
  Install(Ssd, DEVICE_NAME_PROTOCOL::Guid, const_cast<char16_t *>(Name.c_str()));
  EXPECT_EQ(Description(Ssd), "QV LAPTOP SSD 256GB ");
  EXPECT_EQ(Description(nullptr), kNoText);
}

TEST_F(BootlibDescriptionMachine, DrivesThatSayLessFallThrough) {
  qv::host::MachineDevices Machine = qv::host::DefaultLaptopDevices();
  // The index relies on the order of controllers in the default laptop, where the USB one is
  // third.
  Machine.Controllers[2].Disks[0].Usb = {}; // the stick with no strings at all
  qv::host::ControllerDescription Scsi;
  Scsi.Kind = qv::host::ControllerKind::Scsi;
  // Determines the Pci(0x5,0x0) node in the path looked up at the end.
  Scsi.Device = 0x5;
  Scsi.Disks = {Disk(qv::host::DiskKind::Scsi, "QV SCSI DISK", "QVCORP")};
  Scsi.Disks[0].SizeBytes = 1 << 20;
  Machine.Controllers.push_back(Scsi);
  Devices.SetDevices(Machine);
  // The changed machine takes effect with the reboot, so handles have to be looked up after it.
  Reboot();
  EXPECT_EQ(Description(FindByPath(qv::host::test::kUsbPath)), "USB Device");
  EXPECT_EQ(Description(FindByPath("PciRoot(0x0)/Pci(0x5,0x0)/Scsi(0x0,0x0)")), "QVCORP QV SCSI DISK ");
}

TEST_F(BootlibDescriptionMachine, ControllerChildName) {
  EFI_HANDLE Controller = AddPciController(0x6);
  // The path extends the controller's by one node, which is how the description gets from the
  // namespace to the controller. The handle has no protocol of its own to say more.
  EFI_HANDLE Namespace = AddHandle(u"PciRoot(0x0)/Pci(0x6,0x0)/NVMe(0x1,01-00-00-00-00-00-00-00)", {});
  EFI_HANDLE Unnamed = AddHandle(u"PciRoot(0x0)/Pci(0x6,0x0)/NVMe(0x2,02-00-00-00-00-00-00-00)", {});
  EXPECT_EQ(Description(Namespace), "Misc Device") << "no driver manages the controller yet";
  AddDriverFor(Controller);
  Names.Names[{Controller, Namespace}] = u"QV NVMe SSD" + std::u16string(29, u' ') + u"QVNVME0001          ";
  Names.Names[{Controller, nullptr}] = u"QV NVMe Controller";
  EXPECT_EQ(Description(Namespace), "QV NVMe SSD QVNVME0001");
  // The driver answers for the controller alone, with a null child. Using that name would give all
  // unnamed namespaces the same text, so the generic one is expected.
  EXPECT_EQ(Description(Unnamed), "Misc Device") << "the controller's own name is no child's";
  // A driver that speaks only "en" is asked again in it; the older protocol is not asked for disks.
  Names.Languages2 = {"en"};
  EXPECT_EQ(Description(Namespace), "QV NVMe SSD QVNVME0001");
  // The older protocol still accepts "eng" at this point, so the generic text proves that it was
  // not consulted.
  Names.Languages2 = {};
  EXPECT_EQ(Description(Namespace), "Misc Device");
}

TEST_F(BootlibDescriptionMachine, DeviceNameAndGenericText) {
  // The installed interface points into this copy, which lives until the end of the test.
  const std::u16string Long = k300;
  EFI_HANDLE Named = AddHandle(u"PciRoot(0x0)/Pci(0x7,0x0)/Ctrl(0x0)",
                               {{&DEVICE_NAME_PROTOCOL::Guid, const_cast<char16_t *>(Long.c_str())}});
  // The protocol is present but its text pointer is null; this counts as no name, and the path's
  // generic text follows.
  EFI_HANDLE NullName = AddHandle(u"PciRoot(0x0)/Pci(0x8,0x0)/Ctrl(0x0)", {{&DEVICE_NAME_PROTOCOL::Guid, nullptr}});
  EFI_HANDLE NonBlock =
      AddHandle(u"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)", {{&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &FileSystem}});
  // Without a device path there is nothing to derive even a generic text from, so the result is no
  // text at all.
  EFI_HANDLE NoPath = AddHandle(u"", {{&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, &FileSystem}});
  EXPECT_EQ(Description(Named), std::string(128, 'N'));
  EXPECT_EQ(Description(NullName), "Hard Drive");
  EXPECT_EQ(Description(NonBlock), "UEFI Non-Block Boot Device");
  EXPECT_EQ(Description(NoPath), kNoText);
}

TEST_F(BootlibDescriptionMachine, NetworkDescription) {
  // Device 2 matches the Pci(0x2,0x0) node in kNic, so both network handles lie below this
  // controller.
  EFI_HANDLE Card = AddPciController(0x2);
  EFI_HANDLE Ipv4 = AddHandle(kNic + u"/IPv4(0.0.0.0)", {{&EFI_LOAD_FILE_PROTOCOL::Guid, &LoadFile}});
  EFI_HANDLE WiFi6 = AddHandle(kNic + kWiFi + kIpv6, {{&EFI_LOAD_FILE_PROTOCOL::Guid, &LoadFile}});
  EXPECT_EQ(NetworkDescription(Ipv4), "IPV4 Network") << "no driver names the card";
  AddDriverFor(Card);
  // The null child means the controller's own name, the very entry that is refused for disks. It
  // goes through the same space clean-up: the double space shrinks to one and the trailing one
  // stays.
  Names.Names[{Card, nullptr}] = u"QV Gigabit  525400123456 ";
  EXPECT_EQ(NetworkDescription(Ipv4), "IPV4 Network - QV Gigabit 525400123456 ");
  EXPECT_EQ(NetworkDescription(WiFi6), "Wi-Fi IPV6 Network - QV Gigabit 525400123456 ");
  // A driver with only the older protocol names the card too.
  Names.Languages2 = {};
  EXPECT_EQ(NetworkDescription(Ipv4), "IPV4 Network - QV Gigabit 525400123456 ");
  Names.Names[{Card, nullptr}] = k300;
  // The prefix "IPV4 Network - " takes 15 of the 128 characters, which leaves 113 for the name.
  std::string Cut = "IPV4 Network - " + std::string(128 - 15, 'N');
  EXPECT_EQ(NetworkDescription(Ipv4), Cut);
  Names.Names[{Card, nullptr}] = u"   ";
  EXPECT_EQ(NetworkDescription(Ipv4), "IPV4 Network") << "an empty name is no name";
  // GetDeviceDescription of the same handle is the generic text alone.
  EXPECT_EQ(Description(Ipv4), "IPV4 Network");
}

TEST_F(BootlibDescriptionMachine, NetworkCardOfTheMachine) {
  qv::host::NetworkCardConfig Config;
  Config.Ipv6 = true;
  // Held by the fixture and not by the test body, since the core still refers to the card's paths
  // when the test ends.
  Card = std::make_unique<qv::host::NetworkCard>(Config);
  Card->Start(C->CreateComponentImage("NetworkCard"), St);
  ASSERT_TRUE(Card->Problems().empty()) << Card->Problems().front();
  // Nothing is faked here: the card's own driver supplies the name, MAC address included, and the
  // description adds the generic text in front.
  EXPECT_EQ(NetworkDescription(Card->Ip4Handle()),
            "IPV4 Network - Intel(R) PRO/1000 MT Network Connection - 52:54:00:12:34:56");
  EXPECT_EQ(NetworkDescription(Card->Ip6Handle()),
            "IPV6 Network - Intel(R) PRO/1000 MT Network Connection - 52:54:00:12:34:56");
}

TEST_F(BootlibDescriptionMachine, UsbBusThatTakesNoRequests) {
  FAKE_USB_BUS Bus;
  Bus.Bs = Bs;
  Bus.Protocol.UsbControlTransfer = RefuseRequest;
  Bus.Protocol.UsbGetDeviceDescriptor = BusDeviceDescriptor;
  Bus.Protocol.UsbGetSupportedLanguages = BusLanguages;
  Bus.Protocol.UsbGetStringDescriptor = BusString;
  // The product is longer than fits: "QV Storage " takes 11 characters, leaving 128 - 11 = 117 for
  // it, and the serial does not appear.
  Bus.Strings = {{1, u"QV Storage"}, {2, std::u16string(200, u'P')}, {3, u"QVUSB0002"}};
  gUsbBus = &Bus;
  EFI_HANDLE Stick =
      AddHandle(u"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x1,0x0)", {{&EFI_USB_IO_PROTOCOL::Guid, &Bus.Protocol}});
  // A decoded string is taken as far as a descriptor could carry one: 126 characters.
  EXPECT_EQ(Description(Stick), "QV Storage " + std::string(117, 'P'));
  Bus.Strings = {{2, u"USB Flash Disk"}};
  EXPECT_EQ(Description(Stick), "USB Flash Disk ") << "strings the bus cannot give are missing";
  // With no strings left the USB provider has nothing to offer, and the USB node in the path gives
  // the generic text.
  Bus.Strings = {};
  EXPECT_EQ(Description(Stick), "USB Device");
  // Bus ends with this test, so the pointer must not be left referring to it.
  gUsbBus = nullptr;
}

} // namespace
