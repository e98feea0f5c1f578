// The disks of the simulated machine: Block I/O argument checks, Disk I/O read-modify-write, the
// identification data read back through Disk Info (built or given raw), the NVMe driver's names for
// its namespaces, TCG discovery, USB strings (decoded and raw) and media changes.
#include "DevicesFixture.h"

#include <cstring>
#include <vector>

#include "devices/TcgDiscovery.h"
#include "uefi/BlockIo.h"
#include "uefi/DiskInfo.h"
#include "uefi/DiskIo.h"
#include "uefi/DriverBinding.h"
#include "uefi/PciIo.h"
#include "uefi/StorageSecurityCommand.h"
#include "uefi/UsbIo.h"

namespace qv::host::test {
namespace {

using DevicesStorageTest = DevicesFixture;

// ATA strings swap the two characters of each word; decoded independently of the builder.
std::string AtaText(const uint8_t *Data, size_t FirstWord, size_t Words) {
  // Word W occupies bytes 2 * W and 2 * W + 1, with its first character in the second byte: "QV"
  // is stored as 'V', 'Q'.
  std::string Out;
  for (size_t W = FirstWord; W < FirstWord + Words; ++W) {
    Out += char(Data[2 * W + 1]);
    Out += char(Data[2 * W]);
  }
  // Cuts the space padding at the end. For a field of spaces alone find_last_not_of gives npos,
  // and npos + 1 wraps to 0, so the result is empty.
  return Out.substr(0, Out.find_last_not_of(' ') + 1);
}
// For fields whose characters are stored in plain order, as in NVMe Identify and SCSI INQUIRY
// data; the padding is cut as in AtaText.
std::string PaddedText(const uint8_t *Data, size_t Offset, size_t Length) {
  std::string Out(reinterpret_cast<const char *>(Data) + Offset, Length);
  return Out.substr(0, Out.find_last_not_of(' ') + 1);
}

// Each refused row breaks one rule and keeps its other arguments valid, so the expected status can
// be traced to that rule. The empty drive, for instance, is asked with its own current media id
// and a whole 2048-byte block, which leaves the missing medium as the reason.
TEST_F(DevicesStorageTest, BlockIoChecksArguments) {
  auto *Ssd = Protocol<EFI_BLOCK_IO_PROTOCOL>(kSsdPath);
  auto *Optical = Protocol<EFI_BLOCK_IO_PROTOCOL>(kOpticalPath);
  ASSERT_NE(Ssd, nullptr);
  ASSERT_NE(Optical, nullptr);
  EXPECT_EQ(Ssd->Revision, EFI_BLOCK_IO_PROTOCOL_REVISION3);
  EXPECT_FALSE(Ssd->Media->LogicalPartition);
  EXPECT_EQ(Optical->Media->BlockSize, 2048u);
  EXPECT_TRUE(Optical->Media->RemovableMedia);
  EXPECT_FALSE(Optical->Media->MediaPresent);
  // The id and the last block come from the live media data, so the rows hold for whatever size
  // the default disk has. Reading 1024 bytes at Last needs one block more than there is, while 512
  // bytes at Last still fit.
  const UINT32 Id = Ssd->Media->MediaId;
  const EFI_LBA Last = Ssd->Media->LastBlock;
  // Aligned on purpose: Buffer + 1 is then certain to be misaligned, and the other rows cannot
  // fail for their alignment.
  alignas(16) static uint8_t Buffer[4096];
  const struct {
    const char *Name;
    EFI_BLOCK_IO_PROTOCOL *Io;
    bool Write;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Expected;
  } Cases[] = {
      {"read first block", Ssd, false, Id, 0, 512, Buffer, EFI_SUCCESS},
      {"write last block", Ssd, true, Id, Last, 512, Buffer, EFI_SUCCESS},
      {"empty transfer", Ssd, false, Id, 0, 0, Buffer, EFI_SUCCESS},
      {"partial block", Ssd, false, Id, 0, 513, Buffer, EFI_BAD_BUFFER_SIZE},
      {"past the end", Ssd, false, Id, Last, 1024, Buffer, EFI_INVALID_PARAMETER},
      {"lba beyond", Ssd, false, Id, Last + 1, 512, Buffer, EFI_INVALID_PARAMETER},
      {"null buffer", Ssd, false, Id, 0, 512, nullptr, EFI_INVALID_PARAMETER},
      {"misaligned", Ssd, false, Id, 0, 512, Buffer + 1, EFI_INVALID_PARAMETER},
      {"stale media id", Ssd, false, Id + 1, 0, 512, Buffer, EFI_MEDIA_CHANGED},
      {"empty drive", Optical, false, Optical->Media->MediaId, 0, 2048, Buffer, EFI_NO_MEDIA},
  };
  for (const auto &Case : Cases) {
    EFI_STATUS Status = Case.Write ? Case.Io->WriteBlocks(Case.Io, Case.MediaId, Case.Lba, Case.Size, Case.Buffer)
                                   : Case.Io->ReadBlocks(Case.Io, Case.MediaId, Case.Lba, Case.Size, Case.Buffer);
    EXPECT_EQ(Status, Case.Expected) << Case.Name;
  }
}

TEST(DevicesBlockDevice, ReadOnlyMediumRefusesWrites) {
  DiskDescription Disk;
  Disk.SizeBytes = 8 * 512;
  std::string Error;
  // Declared before Drive, which is given the raw pointer: the medium is destroyed after the
  // device that uses it.
  auto Medium = OpenDiskMedium(Disk, "", "ro", Error);
  ASSERT_NE(Medium, nullptr) << Error;
  BlockDevice Drive({512, 0, false, true, false});
  // The second argument is the media id that the calls below have to pass.
  Drive.SetMedium(Medium.get(), 1);
  uint8_t Block[512] = {};
  EXPECT_EQ(Drive.WriteBlocks(1, 0, 512, Block), EFI_WRITE_PROTECTED);
  // One byte at offset 3 would need a read-modify-write of block 0; this path has to refuse too,
  // not just whole-block writes.
  EXPECT_EQ(Drive.WriteDisk(1, 3, 1, Block), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Drive.ReadBlocks(1, 0, 512, Block), EFI_SUCCESS);
}

// Writes through one protocol and reads back through the other, so Block I/O and Disk I/O have to
// work on the same medium. Disk I/O counts in bytes: block 10 begins at 10 * 512.
TEST_F(DevicesStorageTest, DiskIoWritesUnalignedRangesThroughReadModifyWrite) {
  auto *Blocks = Protocol<EFI_BLOCK_IO_PROTOCOL>(kNvmePath);
  auto *Disk = Protocol<EFI_DISK_IO_PROTOCOL>(kNvmePath);
  ASSERT_NE(Disk, nullptr);
  const UINT32 Id = Blocks->Media->MediaId;
  std::vector<uint8_t> Pattern(3 * 512);
  for (size_t I = 0; I < Pattern.size(); ++I)
    Pattern[I] = uint8_t(I * 7 + 1);
  ASSERT_EQ(Blocks->WriteBlocks(Blocks, Id, 10, Pattern.size(), Pattern.data()), EFI_SUCCESS);
  // Spans the tail of block 10, all of block 11 and the head of block 12.
  std::vector<uint8_t> Middle(700, 0xEE);
  ASSERT_EQ(Disk->WriteDisk(Disk, Id, 10 * 512 + 300, Middle.size(), Middle.data()), EFI_SUCCESS);
  std::vector<uint8_t> Expected = Pattern;
  // The write starts at byte 300 of the pattern and ends before byte 1000. Bytes 0 to 299 and 1000
  // to 1535 must still hold the pattern, which fails if a partly covered block is written without
  // being read first.
  std::fill(Expected.begin() + 300, Expected.begin() + 1000, 0xEE);
  std::vector<uint8_t> Back(Pattern.size());
  ASSERT_EQ(Blocks->ReadBlocks(Blocks, Id, 10, Back.size(), Back.data()), EFI_SUCCESS);
  EXPECT_EQ(Back, Expected);
  std::vector<uint8_t> Slice(5);
  // Starts two bytes before the overwritten range: two pattern bytes come first, then three of
  // 0xEE.
  ASSERT_EQ(Disk->ReadDisk(Disk, Id, 10 * 512 + 298, Slice.size(), Slice.data()), EFI_SUCCESS);
  EXPECT_EQ(Slice, std::vector<uint8_t>(Expected.begin() + 298, Expected.begin() + 303));
  // The medium's size in bytes. Four bytes from End - 2 would run two bytes past it, and the whole
  // read is refused, not shortened.
  const UINT64 End = (Blocks->Media->LastBlock + 1) * 512;
  EXPECT_EQ(Disk->ReadDisk(Disk, Id, End - 2, 4, Slice.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Disk->ReadDisk(Disk, Id + 1, 0, 4, Slice.data()), EFI_MEDIA_CHANGED);
}

TEST_F(DevicesStorageTest, AtaIdentifyCarriesSwappedStringsCapacityAndChecksum) {
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(kSsdPath);
  auto *Blocks = Protocol<EFI_BLOCK_IO_PROTOCOL>(kSsdPath);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Interface, EFI_DISK_INFO_AHCI_INTERFACE_GUID);
  uint8_t Data[512] = {};
  // Too small on purpose. The failed call stores the needed size in Size, and the second call
  // passes that value straight back, as a caller that asks for the size first would do.
  UINT32 Size = 100;
  EXPECT_EQ(Info->Identify(Info, Data, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 512u);
  ASSERT_EQ(Info->Identify(Info, Data, &Size), EFI_SUCCESS);
  // Positions and lengths are in words of two characters: the model has 20 words from word 27, the
  // serial number 10 from word 10 and the firmware revision 4 from word 23.
  EXPECT_EQ(AtaText(Data, 27, 20), "QV LAPTOP SSD 256GB");
  EXPECT_EQ(AtaText(Data, 10, 10), "QVSSD0001");
  EXPECT_EQ(AtaText(Data, 23, 4), "QV01");
  uint64_t Lba48 = 0;
  // The 48-bit sector count lies in words 100 to 103, lowest word first. The loop starts at the
  // highest word and shifts it up by 16 bits per step. The result is a count, hence one more than
  // LastBlock.
  for (int W = 3; W >= 0; --W)
    Lba48 = (Lba48 << 16) | uint64_t(Data[2 * (100 + W)] | (Data[2 * (100 + W) + 1] << 8));
  EXPECT_EQ(Lba48, Blocks->Media->LastBlock + 1);
  // The last word holds the signature 0xA5 in byte 510 and a checksum in byte 511, chosen so that
  // all 512 bytes add up to 0 modulo 256. A change to any field of the built data needs the
  // checksum computed after it.
  uint8_t Sum = 0;
  for (uint8_t Byte : Data)
    Sum = uint8_t(Sum + Byte);
  EXPECT_EQ(Data[510], 0xA5);
  EXPECT_EQ(Sum, 0);
  // Channel starts at a value other than the expected 0, so an output left unwritten is noticed.
  UINT32 Channel = 9, Device = 0;
  ASSERT_EQ(Info->WhichIde(Info, &Channel, &Device), EFI_SUCCESS);
  EXPECT_EQ(Channel, 0u);
  // INQUIRY is a SCSI command: an ATA disk has no such data unless its description gives some.
  EXPECT_EQ(Info->Inquiry(Info, Data, &Size), EFI_NOT_FOUND);
}

TEST_F(DevicesStorageTest, OpticalDriveIdentifiesAsAtapiCdrom) {
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(kOpticalPath);
  ASSERT_NE(Info, nullptr);
  // The drive has no medium in it, yet it identifies itself: this data belongs to the drive and
  // not to the disc.
  uint8_t Data[512] = {};
  UINT32 Size = sizeof(Data);
  ASSERT_EQ(Info->Identify(Info, Data, &Size), EFI_SUCCESS);
  // Word 0 tells what the device is. Bits 15 and 14 read 10 for an ATAPI device, and bits 8 to 12
  // hold the device type, 5 for CD/DVD.
  uint16_t General = uint16_t(Data[0] | (Data[1] << 8));
  EXPECT_EQ(General >> 14, 2) << "ATAPI device";
  EXPECT_EQ((General >> 8) & 0x1F, 5) << "CD/DVD";
  EXPECT_EQ(AtaText(Data, 27, 20), "QV DVD-ROM");
}

TEST_F(DevicesStorageTest, NvmeIdentifyCarriesControllerAndNamespaceData) {
  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(kNvmePath);
  auto *Blocks = Protocol<EFI_BLOCK_IO_PROTOCOL>(kNvmePath);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Interface, EFI_DISK_INFO_NVME_INTERFACE_GUID);
  std::vector<uint8_t> Data(8192);
  // Room for the controller data alone. The call succeeds with these 4096 bytes; the namespace
  // data follows when the buffer has room for both parts, as in the second call.
  UINT32 Size = NVME_IDENTIFY_DATA_SIZE;
  ASSERT_EQ(Info->Identify(Info, Data.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4096u);
  // NVMe strings are plain ASCII padded with spaces, with no swapping of characters: serial number
  // at byte 4, model at 24, firmware revision at 64.
  EXPECT_EQ(PaddedText(Data.data(), 4, 20), "QVNVME0001");
  EXPECT_EQ(PaddedText(Data.data(), 24, 40), "QV NVMe SSD");
  EXPECT_EQ(PaddedText(Data.data(), 64, 8), "1.0");
  Size = UINT32(Data.size());
  ASSERT_EQ(Info->Identify(Info, Data.data(), &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, 8192u);
  // The namespace data starts at byte 4096, and its first eight bytes are the namespace size in
  // blocks. Copying them straight into an integer relies on a little-endian host.
  uint64_t Nsze = 0;
  std::memcpy(&Nsze, &Data[4096], 8);
  EXPECT_EQ(Nsze, Blocks->Media->LastBlock + 1);
  // The EUI-64 lies at byte 120 of the namespace data. It is stored as 1 to 8, whereas the device
  // path text in kNvmePath prints the same bytes from 08 down to 01.
  EXPECT_EQ(std::vector<uint8_t>(Data.begin() + 4096 + 120, Data.begin() + 4096 + 128),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The first LBA format begins at byte 128, and its third byte is the block size as a power of
  // two: 9 stands for 512.
  EXPECT_EQ(1u << Data[4096 + 130], 512u);
}

TEST_F(DevicesStorageTest, UsbStickOffersDescriptorsStringsAndInquiry) {
  auto *Usb = Protocol<EFI_USB_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Usb, nullptr);
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  ASSERT_EQ(Usb->UsbGetDeviceDescriptor(Usb, &Device), EFI_SUCCESS);
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  ASSERT_EQ(Usb->UsbGetInterfaceDescriptor(Usb, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface.InterfaceClass, USB_MASS_STORE_CLASS);
  EXPECT_EQ(Interface.InterfaceProtocol, USB_MASS_STORE_BOT);
  EFI_USB_ENDPOINT_DESCRIPTOR Endpoint{};
  // Endpoints are asked for by index from 0, not by address: index 1 is the second and last one.
  EXPECT_EQ(Usb->UsbGetEndpointDescriptor(Usb, 1, &Endpoint), EFI_SUCCESS);
  EXPECT_EQ(Usb->UsbGetEndpointDescriptor(Usb, 2, &Endpoint), EFI_NOT_FOUND);
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  ASSERT_EQ(Usb->UsbGetSupportedLanguages(Usb, &Languages, &TableSize), EFI_SUCCESS);
  // The table size is in bytes, so 2 means a single language id.
  ASSERT_EQ(TableSize, 2u);
  EXPECT_EQ(Languages[0], USB_LANGUAGE_EN_US);
  const struct {
    UINT8 Index;
    const char *Text;
  } Strings[] = {{Device.StrManufacturer, "QV Storage"},
                 {Device.StrProduct, "USB Flash Disk"},
                 {Device.StrSerialNumber, "QVUSB0001"}};
  // The indexes come from the device descriptor, not from fixed numbers, so the order in which the
  // stick numbers its strings is free to change. Each returned string is the caller's to free.
  for (const auto &S : Strings) {
    CHAR16 *Text = nullptr;
    ASSERT_EQ(Usb->UsbGetStringDescriptor(Usb, USB_LANGUAGE_EN_US, S.Index, &Text), EFI_SUCCESS) << S.Text;
    EXPECT_EQ(Utf8FromUtf16(Text), S.Text);
    (void)Bs->FreePool(Text);
  }
  CHAR16 *Text = nullptr;
  // A language the stick does not list is refused even though the string exists. Index 0 is
  // refused as well, since it names the table of languages and not a string.
  EXPECT_EQ(Usb->UsbGetStringDescriptor(Usb, 0x0407, Device.StrProduct, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Usb->UsbGetStringDescriptor(Usb, USB_LANGUAGE_EN_US, 0, &Text), EFI_NOT_FOUND);

  auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Interface, EFI_DISK_INFO_USB_INTERFACE_GUID);
  // Larger than the 36 bytes that standard INQUIRY data takes. Bit 7 of byte 1 marks a removable
  // medium, and the space-padded texts follow at bytes 8, 16 and 32.
  uint8_t Inquiry[96] = {};
  UINT32 Size = sizeof(Inquiry);
  ASSERT_EQ(Info->Inquiry(Info, Inquiry, &Size), EFI_SUCCESS);
  EXPECT_EQ(Inquiry[1] & 0x80, 0x80) << "removable";
  EXPECT_EQ(PaddedText(Inquiry, 8, 8), "QV");
  EXPECT_EQ(PaddedText(Inquiry, 16, 16), "USB Flash Disk");
  EXPECT_EQ(PaddedText(Inquiry, 32, 4), "1.00");
}

// A machine of the scenario's own: an NVMe controller with a namespace whose data is the built one
// and two given raw, next to an AHCI controller whose disks report raw data too.
class DevicesRawDataTest : public DevicesFixture {
protected:
  // Controller Identify data with nothing but a model and a serial number in a field of spaces.
  // Neither text is terminated or checked for length: the model has to fit in 40 bytes and the
  // serial number in 20.
  static std::vector<uint8_t> ModelAndSerial(const char *Model, const char *Serial) {
    std::vector<uint8_t> Data(NVME_IDENTIFY_DATA_SIZE, ' ');
    std::memcpy(&Data[24], Model, std::strlen(Model));
    std::memcpy(&Data[4], Serial, std::strlen(Serial));
    return Data;
  }
  // The description is set before the base SetUp runs, because that is where the devices are
  // started. No reboot is needed this way.
  void SetUp() override {
    ControllerDescription Nvme;
    Nvme.Kind = ControllerKind::Nvme;
    Nvme.Device = 0x3;
    DiskDescription Built;
    Built.Kind = DiskKind::Nvme;
    Built.Model = "QV NVME DRIVE";
    // A copy of Built, so it differs just in its namespace id and its raw data. The model set in
    // the description does not reach the drive's answer once Identify is given.
    DiskDescription Odd = Built;
    Odd.NamespaceId = 2;
    // The literals are split after each hex escape because B and 1 are hex digits themselves:
    // "\x01B" would be read as one escape.
    Odd.Identify = ModelAndSerial("  A\x01"
                                  "B  C",
                                  "SN\x7f"
                                  "1");
    DiskDescription Short = Built;
    Short.NamespaceId = 3;
    // The model field covers bytes 24 to 63 and needs 64 bytes in all. These 63 end one byte short
    // of that, so no name can be made from them.
    Short.Identify = std::vector<uint8_t>(63, 'x');
    Nvme.Disks = {Built, Odd, Short};
    ControllerDescription Ahci;
    Ahci.Kind = ControllerKind::Ahci;
    Ahci.Device = 0x1F;
    Ahci.Function = 2;
    DiskDescription Ssd;
    Ssd.Identify = std::vector<uint8_t>(40, ' ');
    Ssd.Inquiry = std::vector<uint8_t>{0x00, 0x01};
    DiskDescription Optical;
    Optical.Kind = DiskKind::Atapi;
    Optical.Port = 1;
    // Given, but empty. This differs from leaving the field unset: the drive then answers that it
    // has no INQUIRY data instead of building some.
    Optical.Inquiry = std::vector<uint8_t>{};
    Ahci.Disks = {Ssd, Optical};
    MachineDevices Machine;
    Machine.Controllers = {Nvme, Ahci};
    Devices.SetDevices(Machine);
    DevicesFixture::SetUp();
  }

  // Asks the disk at Path for its Identify or INQUIRY data with a buffer of Room bytes. The result
  // is cut to the size the protocol reports and is empty on failure. Status stays as the caller
  // set it when the disk has no Disk Info protocol.
  std::vector<uint8_t> Read(const std::string &Path, bool Identify, UINT32 Room, EFI_STATUS &Status) {
    auto *Info = Protocol<EFI_DISK_INFO_PROTOCOL>(Path);
    // EXPECT and a plain return, since ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_NE(Info, nullptr) << Path;
    if (Info == nullptr) return {};
    std::vector<uint8_t> Data(Room);
    UINT32 Size = Room;
    Status = Identify ? Info->Identify(Info, Data.data(), &Size) : Info->Inquiry(Info, Data.data(), &Size);
    Data.resize(Status == EFI_SUCCESS ? Size : 0);
    return Data;
  }

  // The agent that opened Controller's PCI I/O BY_DRIVER, or null.
  EFI_HANDLE DriverOf(EFI_HANDLE Controller) {
    // Boot services allocate the list, and it is freed here after the handle has been copied out
    // of it. A controller without PCI I/O gives an error and no list.
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(Bs->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &Entries, &Count)))
      return nullptr;
    EFI_HANDLE Driver = nullptr;
    for (UINTN I = 0; I < Count; ++I) {
      // Attributes is a set of bits, so the flag is tested with a mask: a driver may have opened
      // the protocol BY_DRIVER together with EXCLUSIVE.
      if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) Driver = Entries[I].AgentHandle;
    }
    (void)Bs->FreePool(Entries);
    return Driver;
  }
};

// The descriptions set no EUI-64, so the namespace id is all that tells these three paths apart.
constexpr const char *kRawNvme = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)";
constexpr const char *kOddNvme = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x2,00-00-00-00-00-00-00-00)";
constexpr const char *kShortNvme = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x3,00-00-00-00-00-00-00-00)";

TEST_F(DevicesRawDataTest, RawIdentifyAndInquiryReplaceTheBuiltDataWhole) {
  const struct {
    const char *Path;
    bool Identify;
    EFI_STATUS Status;
    size_t Size;
  } kReads[] = {
      {kSsdPath, true, EFI_SUCCESS, 40},       // short IDENTIFY data, as given
      {kSsdPath, false, EFI_SUCCESS, 2},       // INQUIRY data an ATA disk does not build
      {kOpticalPath, true, EFI_SUCCESS, 512},  // built: nothing given for it
      {kOpticalPath, false, EFI_NOT_FOUND, 0}, // given empty: the drive has none
      {kOddNvme, true, EFI_SUCCESS, 4096},     // no namespace data after a raw Identify
      {kRawNvme, true, EFI_SUCCESS, 2 * 4096}, // built: controller and namespace data
      {kShortNvme, true, EFI_SUCCESS, 63},
  };
  // The buffer of 3 * 4096 bytes is larger than any expected answer, so the sizes compared come
  // from the drive and not from the room offered.
  for (const auto &Read : kReads) {
    EFI_STATUS Status = EFI_SUCCESS;
    // The loop variable hides the fixture's method of the same name, hence this->.
    std::vector<uint8_t> Data = this->Read(Read.Path, Read.Identify, 3 * 4096, Status);
    EXPECT_EQ(Status, Read.Status) << Read.Path << (Read.Identify ? " identify" : " inquiry");
    EXPECT_EQ(Data.size(), Read.Size) << Read.Path << (Read.Identify ? " identify" : " inquiry");
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // A buffer of 64 bytes is less than the 512 of built ATA data but enough for the 40 given: the
  // size check goes by the real length of the raw data.
  EXPECT_EQ(Read(kSsdPath, true, 64, Status), std::vector<uint8_t>(40, ' '));
}

// As a boot library finds it: the driver that opened the NVMe controller BY_DRIVER names each
// namespace "MODEL SERIAL" from the Identify data the drive reports, whatever is in it.
TEST_F(DevicesRawDataTest, TheNvmeDriverNamesEachNamespaceByModelAndSerial) {
  // The controller's PCI I/O leads to everything else: who opened it BY_DRIVER is the driver, that
  // driver's handle carries the component name protocol, and who opened it as a child is a
  // namespace.
  EFI_HANDLE Controller = FindByPath("PciRoot(0x0)/Pci(0x3,0x0)");
  ASSERT_NE(Controller, nullptr);
  EFI_HANDLE Driver = DriverOf(Controller);
  ASSERT_NE(Driver, nullptr);
  EXPECT_EQ(DriverOf(FindByPath("PciRoot(0x0)/Pci(0x1F,0x2)")), nullptr) << "only NVMe has a driver of ours";
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  // Names join model and serial number with one space. Padding at the end of a field is dropped,
  // while leading spaces, inner runs of spaces and control characters come through as they are.
  // The language may be "en" or "en-US".
  const struct {
    EFI_HANDLE Child;
    const CHAR8 *Language;
    EFI_STATUS Status;
    std::u16string Name;
  } kQuestions[] = {
      {FindByPath(kRawNvme), "en", EFI_SUCCESS, u"QV NVME DRIVE QV0000000001"},
      {FindByPath(kRawNvme), "en-US", EFI_SUCCESS, u"QV NVME DRIVE QV0000000001"},
      {FindByPath(kOddNvme), "en", EFI_SUCCESS,
       u"  A\x01"
       u"B  C SN\x7f"
       u"1"},
      {FindByPath(kShortNvme), "en", EFI_UNSUPPORTED, u""}, // too short to hold a serial
      {FindByPath(kSsdPath), "en", EFI_UNSUPPORTED, u""},   // not this controller's child
      {FindByPath(kRawNvme), "de-DE", EFI_UNSUPPORTED, u""},
  };
  for (const auto &Question : kQuestions) {
    CHAR16 *Name = nullptr;
    // A null child would ask for the name of the controller itself, so a path that was not found
    // has to stop the test here.
    ASSERT_NE(Question.Child, nullptr);
    EXPECT_EQ(Names->GetControllerName(Names, Controller, Question.Child, Question.Language, &Name), Question.Status);
    // Name is looked at after a success alone; on the refused rows it may still be null.
    if (Question.Status == EFI_SUCCESS) EXPECT_EQ(std::u16string(Name), Question.Name);
  }
  // Each namespace is the controller's child in the driver model, as OVMF's NVMe driver makes them.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &Entries, &Count), EFI_SUCCESS);
  size_t Children = 0;
  // The list also holds the driver's own BY_DRIVER entry, so the children are counted by their
  // attribute and not by Count.
  for (UINTN I = 0; I < Count; ++I)
    Children += (Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 ? 1 : 0;
  (void)Bs->FreePool(Entries);
  // The namespace with short Identify data counts too: it has no name, but it is still a child of
  // the controller.
  EXPECT_EQ(Children, 3u);
}

// The default laptop with TCG discovery data on its SSD. The fixture keeps a copy of those bytes,
// so that a test can compare the drive's answer with what the drive was given.
class DevicesSecurityTest : public DevicesFixture {
protected:
  void SetUp() override {
    MachineDevices Machine = DefaultLaptopDevices();
    Discovery = BuildTcgLevel0Discovery({});
    // The first disk of the first controller is the one found at kSsdPath. Giving it discovery
    // data is what makes it offer the security command protocol.
    Machine.Controllers[0].Disks[0].TcgDiscovery = Discovery;
    Devices.SetDevices(Machine);
    DevicesFixture::SetUp();
  }
  std::vector<uint8_t> Discovery;
};

TEST_F(DevicesSecurityTest, Level0DiscoveryRoundTrips) {
  auto *Ssc = Protocol<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(kSsdPath);
  auto *Blocks = Protocol<EFI_BLOCK_IO_PROTOCOL>(kSsdPath);
  ASSERT_NE(Ssc, nullptr);
  const UINT32 Id = Blocks->Media->MediaId;
  std::vector<uint8_t> Buffer(512);
  UINTN Got = 0;
  // The ComID as a caller that swaps it to big-endian passes it, and as one that does not.
  for (UINT16 ComId : {UINT16(0x0100), UINT16(0x0001)}) {
    // Both byte orders of ComID 1 have to give the same answer, because callers differ in whether
    // they swap it before the call.
    ASSERT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_1, ComId, Buffer.size(), Buffer.data(), &Got),
              EFI_SUCCESS);
    ASSERT_EQ(Got, Discovery.size());
    EXPECT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + Got), Discovery);
  }
  // Independent reading of the response: header length, then the feature codes in order.
  uint32_t Length = uint32_t(Buffer[0] << 24 | Buffer[1] << 16 | Buffer[2] << 8 | Buffer[3]);
  EXPECT_EQ(Length + 4, Got);
  std::vector<uint16_t> Codes;
  // The header takes 48 bytes, then come the features: a two-byte code, a version byte and a
  // length byte that leaves out these four. A feature of length 12 at 48 puts the next one at 48 +
  // 4 + 12 = 64. The condition keeps the reads inside the bytes received.
  for (size_t At = 48; At + 4 <= Got; At += 4 + Buffer[At + 3])
    Codes.push_back(uint16_t(Buffer[At] << 8 | Buffer[At + 1]));
  EXPECT_EQ(Codes, (std::vector<uint16_t>{0x0001, 0x0002, 0x0203}));

  ASSERT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_INFORMATION, 0, Buffer.size(), Buffer.data(), &Got),
            EFI_SUCCESS);
  // Six reserved bytes come first, then the length of the list as a big-endian word and one byte
  // per protocol. Here 0, 3 announces three: the information protocol itself and the two TCG ones.
  EXPECT_EQ(std::vector<uint8_t>(Buffer.begin() + 6, Buffer.begin() + Got),
            (std::vector<uint8_t>{0, 3, 0x00, 0x01, 0x02}));
  // A buffer that is too short is filled and reported with a warning, which EFI_ERROR does not
  // count as a failure. Got tells how much was delivered, not how much there was.
  ASSERT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_1, 0x0100, 16, Buffer.data(), &Got),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Got, 16u);
}

TEST_F(DevicesSecurityTest, SecurityCommandsCheckArgumentsAndProtocols) {
  auto *Ssc = Protocol<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(kSsdPath);
  auto *Blocks = Protocol<EFI_BLOCK_IO_PROTOCOL>(kSsdPath);
  ASSERT_NE(Ssc, nullptr);
  const UINT32 Id = Blocks->Media->MediaId;
  uint8_t Buffer[512];
  UINTN Got = 0;
  // These calls repeat the valid discovery request with one argument spoiled each time: the media
  // id, the buffer, then the pointer for the received size.
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id + 1, 0, 1, 0x0100, sizeof(Buffer), Buffer, &Got), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, 1, 0x0100, sizeof(Buffer), nullptr, &Got), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, 1, 0x0100, sizeof(Buffer), Buffer, nullptr), EFI_INVALID_PARAMETER);
  // A protocol that the drive does not list is the device's refusal and not an argument error, in
  // both directions.
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, 0xEF, 0, sizeof(Buffer), Buffer, &Got), EFI_DEVICE_ERROR);
  EXPECT_EQ(Ssc->SendData(Ssc, Id, 0, 0xEF, 0, sizeof(Buffer), Buffer), EFI_DEVICE_ERROR);
  // Protocol 2 is on the default list, so data sent to it is accepted.
  EXPECT_EQ(Ssc->SendData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_2, 0x07FE, sizeof(Buffer), Buffer), EFI_SUCCESS);
  // A drive without TCG data offers no security command protocol at all.
  EXPECT_EQ(Protocol<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(kNvmePath), nullptr);
}

// A drive that lists only some protocols and whose Level 0 Discovery fails: what a scenario gives
// to show a drive that cannot be queried.
TEST_F(DevicesSecurityTest, ListedProtocolsAndAFailingDiscovery) {
  // SetUp has already started a drive that works. The changed description counts from the next
  // start of the devices, hence the Reboot before any protocol is looked up.
  MachineDevices Machine = DefaultLaptopDevices();
  DiskDescription &Ssd = Machine.Controllers[0].Disks[0];
  Ssd.TcgDiscovery = Discovery;
  // This list replaces the default one: protocol 2 is missing from it, which the last two calls
  // depend on.
  Ssd.SecurityProtocols = std::vector<uint8_t>{0x00, 0x01};
  // The discovery data is still set, so the drive goes on offering the security protocol; the
  // status takes the place of the answer.
  Ssd.TcgDiscoveryStatus = EFI_NO_RESPONSE;
  Devices.SetDevices(Machine);
  Reboot();
  auto *Ssc = Protocol<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(kSsdPath);
  ASSERT_NE(Ssc, nullptr);
  const UINT32 Id = Protocol<EFI_BLOCK_IO_PROTOCOL>(kSsdPath)->Media->MediaId;
  std::vector<uint8_t> Buffer(512);
  UINTN Got = 0;
  // The list of protocols can still be read, and its length word now says 2. A caller learns that
  // TCG is supported before its discovery fails.
  ASSERT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_INFORMATION, 0, Buffer.size(), Buffer.data(), &Got),
            EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(Buffer.begin() + 6, Buffer.begin() + Got), (std::vector<uint8_t>{0, 2, 0x00, 0x01}));
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_1, 0x0100, Buffer.size(), Buffer.data(), &Got),
            EFI_NO_RESPONSE);
  // Same protocol, other ComID: the configured status belongs to the discovery request and does
  // not spread to the rest of protocol 1.
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_1, 0x07FE, Buffer.size(), Buffer.data(), &Got),
            EFI_SUCCESS)
      << "only the discovery fails";
  // Protocol 2 worked in the default setup; leaving it off the list is enough to have it refused,
  // for receiving and for sending.
  EXPECT_EQ(Ssc->ReceiveData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_2, 0x07FE, Buffer.size(), Buffer.data(), &Got),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(Ssc->SendData(Ssc, Id, 0, SECURITY_PROTOCOL_TCG_2, 0x07FE, 4, Buffer.data()), EFI_DEVICE_ERROR);
}

// A stick whose strings are what a scenario can make of them: missing, empty, odd-length, over-long,
// of the wrong type, and offered in German only.
class DevicesUsbStringsTest : public DevicesFixture {
protected:
  // The base SetUp comes first here and starts the default devices; the changed description then
  // takes effect through Reboot. Usb_ can be looked up only after that, since the reboot builds a
  // fresh core with new protocols.
  void SetUp() override {
    MachineDevices Machine = DefaultLaptopDevices();
    UsbDeviceInfo &Usb = Machine.Controllers[2].Disks[0].Usb;
    Usb.Manufacturer.reset();
    // Two header bytes, one whole character and half of another: bLength 5 covers an odd number of
    // text bytes.
    Usb.Product = UsbStringBytes{5, USB_DESC_TYPE_STRING, 'Q', 0, 'V'};
    // 200 characters would take 402 bytes, more than the single length byte can tell. The builder
    // stops at 126 characters, which make 2 + 2 * 126 = 254 bytes.
    Usb.SerialNumber = UsbStringDescriptor(std::u16string(200, u'9'));
    DevicesFixture::SetUp();
    Devices.SetDevices(Machine);
    Reboot();
    Usb_ = Protocol<EFI_USB_IO_PROTOCOL>(kUsbPath);
    ASSERT_NE(Usb_, nullptr);
    ASSERT_EQ(Usb_->UsbGetDeviceDescriptor(Usb_, &Device), EFI_SUCCESS);
  }
  // GET_DESCRIPTOR as a boot library sends it, into a buffer of 0xEE: the bytes written (up to the
  // last one that is not 0xEE), or nullopt when the device stalls.
  std::optional<std::vector<uint8_t>> Get(UINT8 Type, UINT8 Index, UINT16 Language, UINT16 Length = 255) {
    // The request's value carries the type in its high byte and the index in its low byte, so
    // string 2 is asked for as 0x0302. The language goes into the index field of the request.
    EFI_USB_DEVICE_REQUEST Request = {USB_REQ_TYPE_STANDARD_DEVICE_IN, USB_REQ_GET_DESCRIPTOR,
                                      UINT16(Type << 8 | Index), Language, Length};
    // The buffer keeps its 255 bytes whatever Length says, so a device that ignores a shorter
    // Length is noticed by the extra bytes. Data that itself ends in 0xEE would lose its tail in
    // the trimming below.
    std::vector<uint8_t> Data(255, 0xEE);
    // Starts as neither a stall nor success, so both checks below need the transfer to have
    // written it.
    UINT32 Status = 0xFF;
    EFI_STATUS Result = Usb_->UsbControlTransfer(Usb_, &Request, EfiUsbDataIn, 500, Data.data(), Data.size(), &Status);
    if (EFI_ERROR(Result)) {
      // A failure for any other reason than a stall fails the test, although the caller still gets
      // nullopt.
      EXPECT_EQ(Status, EFI_USB_ERR_STALL);
      return std::nullopt;
    }
    EXPECT_EQ(Status, EFI_USB_NOERROR);
    while (!Data.empty() && Data.back() == 0xEE)
      Data.pop_back();
    return Data;
  }
  // Belongs to the current boot: after each Reboot it has to be looked up again, and Device read
  // again with it.
  EFI_USB_IO_PROTOCOL *Usb_ = nullptr;
  EFI_USB_DEVICE_DESCRIPTOR Device{};
};

TEST_F(DevicesUsbStringsTest, StringsComeDecodedOrRawAsTheDeviceHasThem) {
  EXPECT_EQ(Device.StrManufacturer, 0) << "a missing string has index 0";
  ASSERT_NE(Device.StrProduct, 0);
  ASSERT_NE(Device.StrSerialNumber, 0);

  // Decoded as a bus driver does: the characters bLength covers, the odd byte dropped.
  CHAR16 *Text = nullptr;
  // bLength 5 less the two header bytes leaves 3, which is one whole character.
  ASSERT_EQ(Usb_->UsbGetStringDescriptor(Usb_, USB_LANGUAGE_EN_US, Device.StrProduct, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"Q");
  (void)Bs->FreePool(Text);
  ASSERT_EQ(Usb_->UsbGetStringDescriptor(Usb_, USB_LANGUAGE_EN_US, Device.StrSerialNumber, &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), std::u16string(126, u'9')) << "a built descriptor holds 126 characters";
  (void)Bs->FreePool(Text);

  // Raw, exactly as given, cut to the request's length.
  EXPECT_EQ(Get(USB_DESC_TYPE_STRING, Device.StrProduct, USB_LANGUAGE_EN_US),
            (std::vector<uint8_t>{5, USB_DESC_TYPE_STRING, 'Q', 0, 'V'}));
  auto Serial = Get(USB_DESC_TYPE_STRING, Device.StrSerialNumber, USB_LANGUAGE_EN_US);
  ASSERT_TRUE(Serial);
  EXPECT_EQ(Serial->size(), 254u);
  EXPECT_EQ((*Serial)[0], 254);
  // A caller that asks for the header alone still gets the full length, 254, in the first byte and
  // can then ask again for that many bytes.
  EXPECT_EQ(Get(USB_DESC_TYPE_STRING, Device.StrSerialNumber, USB_LANGUAGE_EN_US, 2),
            (std::vector<uint8_t>{254, USB_DESC_TYPE_STRING}));
  // Index 0 is the table of languages in the form of a string descriptor: four bytes with the one
  // id 0x0409, low byte first.
  EXPECT_EQ(Get(USB_DESC_TYPE_STRING, 0, 0), (std::vector<uint8_t>{4, USB_DESC_TYPE_STRING, 0x09, 0x04}));
  auto Descriptor = Get(USB_DESC_TYPE_DEVICE, 0, 0, sizeof(EFI_USB_DEVICE_DESCRIPTOR));
  ASSERT_TRUE(Descriptor);
  // The raw transfer and the decoded call have to describe the same device, byte for byte.
  EXPECT_EQ(std::memcmp(Descriptor->data(), &Device, sizeof(Device)), 0);
  // What the device lacks it stalls.
  EXPECT_FALSE(Get(USB_DESC_TYPE_STRING, 9, USB_LANGUAGE_EN_US));
  EXPECT_FALSE(Get(USB_DESC_TYPE_STRING, Device.StrProduct, 0x0407));
  EXPECT_FALSE(Get(0x22, 0, 0));
}

TEST_F(DevicesUsbStringsTest, BadDescriptorsAndOtherLanguagesAreRefusedDecoded) {
  // Starts again from the default laptop and not from the strings that SetUp installed, so all
  // three strings are set anew.
  MachineDevices Machine = DefaultLaptopDevices();
  UsbDeviceInfo &Usb = Machine.Controllers[2].Disks[0].Usb;
  // An empty descriptor is not a missing one: the string still has an index and the raw request
  // succeeds with no bytes, whereas reset() takes the index away.
  Usb.Manufacturer = UsbStringBytes{};                                   // nothing at all
  Usb.Product = UsbStringBytes{6, USB_DESC_TYPE_DEVICE, 'Q', 0, 'V', 0}; // another type
  Usb.SerialNumber = UsbStringBytes{1, USB_DESC_TYPE_STRING};            // bLength below its header
  Usb.Languages = {0x0407};
  Devices.SetDevices(Machine);
  Reboot();
  // The pointer and the descriptor from SetUp belong to the previous boot.
  Usb_ = Protocol<EFI_USB_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Usb_, nullptr);
  ASSERT_EQ(Usb_->UsbGetDeviceDescriptor(Usb_, &Device), EFI_SUCCESS);
  UINT16 *Languages = nullptr;
  UINT16 Size = 0;
  ASSERT_EQ(Usb_->UsbGetSupportedLanguages(Usb_, &Languages, &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, 2u);
  EXPECT_EQ(Languages[0], 0x0407);
  for (UINT8 Index : {Device.StrManufacturer, Device.StrProduct, Device.StrSerialNumber}) {
    CHAR16 *Text = nullptr;
    // The two statuses tell the causes apart. English is not on the stick's list, so the string
    // counts as not found; German is listed, so the call gets as far as the bad descriptor and
    // reports a device error.
    EXPECT_EQ(Usb_->UsbGetStringDescriptor(Usb_, USB_LANGUAGE_EN_US, Index, &Text), EFI_NOT_FOUND) << int(Index);
    EXPECT_EQ(Usb_->UsbGetStringDescriptor(Usb_, 0x0407, Index, &Text), EFI_DEVICE_ERROR) << int(Index);
  }
  // An empty vector and not nullopt: the transfer went through without a stall and brought
  // nothing.
  EXPECT_EQ(Get(USB_DESC_TYPE_STRING, Device.StrManufacturer, 0x0407), std::vector<uint8_t>{});
  // The raw path passes on the wrong type byte as it is and cuts the six bytes to the three
  // requested. Checking the descriptor is left to the decoded call.
  EXPECT_EQ(Get(USB_DESC_TYPE_STRING, Device.StrProduct, 0x0407, 3),
            (std::vector<uint8_t>{6, USB_DESC_TYPE_DEVICE, 'Q'}));
}

TEST_F(DevicesStorageTest, MediaChangeBetweenBootsGivesNewMediaIdAndKeepsPath) {
  auto *Stick = Protocol<EFI_BLOCK_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Stick, nullptr);
  // Kept through all the boots below, in the role of a caller that remembers an old id.
  const UINT32 FirstId = Stick->Media->MediaId;
  uint8_t Block[512];
  std::memset(Block, 0x5A, sizeof(Block));
  // A marker in block 3, to be found again after the reboot. Reboot stops and restarts the same
  // Devices object, so it is there that the data and the media id live on, not in the core.
  ASSERT_EQ(Stick->WriteBlocks(Stick, FirstId, 3, sizeof(Block), Block), EFI_SUCCESS);

  // Unchanged media keep their id and their data into the next boot.
  Reboot();
  // Looked up again after each reboot, since the earlier pointer belongs to a core that has been
  // replaced.
  Stick = Protocol<EFI_BLOCK_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Stick, nullptr);
  EXPECT_EQ(Stick->Media->MediaId, FirstId);
  uint8_t Back[512] = {};
  ASSERT_EQ(Stick->ReadBlocks(Stick, FirstId, 3, sizeof(Back), Back), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Back, Block, sizeof(Back)), 0);

  // The stick is pulled: same path, new id, no media.
  MachineDevices Machine = DefaultLaptopDevices();
  Machine.Controllers[2].Disks[0].Present = false;
  Devices.SetDevices(Machine);
  Reboot();
  Stick = Protocol<EFI_BLOCK_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Stick, nullptr);
  EXPECT_FALSE(Stick->Media->MediaPresent);
  // The id moves on when the medium is removed, not just when the next one is inserted.
  EXPECT_GT(Stick->Media->MediaId, FirstId);
  // Asked with the current id, so that the missing medium and not a stale id is what gets
  // reported.
  EXPECT_EQ(Stick->ReadBlocks(Stick, Stick->Media->MediaId, 0, sizeof(Back), Back), EFI_NO_MEDIA);

  // Another medium goes in: a caller holding the old id is told the media changed.
  Machine.Controllers[2].Disks[0].Present = true;
  Devices.SetDevices(Machine);
  Reboot();
  Stick = Protocol<EFI_BLOCK_IO_PROTOCOL>(kUsbPath);
  ASSERT_NE(Stick, nullptr);
  EXPECT_TRUE(Stick->Media->MediaPresent);
  // A medium is present and the request is otherwise valid, so the old id alone is refused:
  // putting a medium back does not bring FirstId back.
  EXPECT_EQ(Stick->ReadBlocks(Stick, FirstId, 0, sizeof(Back), Back), EFI_MEDIA_CHANGED);
  EXPECT_EQ(Stick->ReadBlocks(Stick, Stick->Media->MediaId, 0, sizeof(Back), Back), EFI_SUCCESS);
}

// Builds its own core because the fixture's StartDevices expects a start without errors.
TEST(DevicesMachine, DiskOnTheWrongControllerIsReported) {
  MachineDevices Machine;
  ControllerDescription Nvme;
  Nvme.Kind = ControllerKind::Nvme;
  Nvme.Device = 3;
  DiskDescription Sata;
  // An ATA disk under an NVMe controller: the mismatch that has to be reported.
  Sata.Kind = DiskKind::Ata;
  Nvme.Disks = {Sata};
  Machine.Controllers = {Nvme};
  // The clock and the runtime services are handed over by pointer, so they are declared before the
  // core and outlive it.
  VirtualClock Clock;
  EFI_RUNTIME_SERVICES Runtime{};
  CoreConfig Config;
  Config.Clock = &Clock;
  Config.RuntimeServices = &Runtime;
  Core C(Config);
  MachineDevicesComponent Devices(Machine);
  Devices.Start(nullptr, C.SystemTable());
  // Start returns normally and leaves the problem in Errors(), so a caller has to look there. One
  // misplaced disk gives exactly one entry.
  ASSERT_EQ(Devices.Errors().size(), 1u);
  EXPECT_NE(Devices.Errors()[0].find("wrong kind"), std::string::npos);
  // The refused disk gets no handle: asking for it by controller and disk index gives null.
  EXPECT_EQ(Devices.DiskHandle(0, 0), nullptr);
  // The devices are stopped while the core they were started on still exists, in the same order as
  // in the fixture's TearDown.
  Devices.Stop();
}

} // namespace
} // namespace qv::host::test
