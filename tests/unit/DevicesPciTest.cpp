// The PCI side of the simulated machine: device paths as OVMF prints them, configuration space seen
// through PCI I/O and through the root bridge.
#include "DevicesFixture.h"

#include "uefi/BlockIo.h"
#include "uefi/PciRootBridgeIo.h"

namespace qv::host::test {
namespace {

using DevicesPciTest = DevicesFixture;

// Each text is looked up by comparing it with the path text of all handles in the core, so a null
// handle means that no device prints exactly that path. The protocol is then asked of that same
// handle: a disk row fails if Block I/O sits on a handle other than the one with the disk's path.
TEST_F(DevicesPciTest, DevicePathsMatchOvmfText) {
  const struct {
    const char *Path;
    const EFI_GUID *Protocol;
  } Cases[] = {
      {"PciRoot(0x0)", &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::Guid},
      {"PciRoot(0x0)/Pci(0x1F,0x2)", &EFI_PCI_IO_PROTOCOL::Guid},
      {"PciRoot(0x0)/Pci(0x3,0x0)", &EFI_PCI_IO_PROTOCOL::Guid},
      {"PciRoot(0x0)/Pci(0x4,0x0)", &EFI_PCI_IO_PROTOCOL::Guid},
      {kSsdPath, &EFI_BLOCK_IO_PROTOCOL::Guid},
      {kOpticalPath, &EFI_BLOCK_IO_PROTOCOL::Guid},
      {kNvmePath, &EFI_BLOCK_IO_PROTOCOL::Guid},
      {kUsbPath, &EFI_BLOCK_IO_PROTOCOL::Guid},
  };
  for (const auto &Case : Cases) {
    EFI_HANDLE Handle = FindByPath(Case.Path);
    ASSERT_NE(Handle, nullptr) << Case.Path;
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, Case.Protocol, &Interface), EFI_SUCCESS) << Case.Path;
  }
}

TEST_F(DevicesPciTest, PciIoReportsClassCodesAndLocation) {
  const struct {
    const char *Path;
    uint8_t Device, Function, Class, SubClass, ProgIf;
  } Cases[] = {
      {"PciRoot(0x0)/Pci(0x1F,0x2)", 0x1F, 2, 0x01, 0x06, 0x01},
      {"PciRoot(0x0)/Pci(0x3,0x0)", 0x03, 0, 0x01, 0x08, 0x02},
      {"PciRoot(0x0)/Pci(0x4,0x0)", 0x04, 0, 0x0C, 0x03, 0x30},
  };
  for (const auto &Case : Cases) {
    auto *Io = Protocol<EFI_PCI_IO_PROTOCOL>(Case.Path);
    ASSERT_NE(Io, nullptr) << Case.Path;
    // The class code is three bytes in ascending order of meaning: programming interface,
    // subclass, base class. The AHCI row therefore reads back 01 06 01 and the NVMe row 02 08 01.
    UINT8 ClassCode[3] = {};
    ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode), EFI_SUCCESS);
    EXPECT_EQ(ClassCode[0], Case.ProgIf) << Case.Path;
    EXPECT_EQ(ClassCode[1], Case.SubClass) << Case.Path;
    EXPECT_EQ(ClassCode[2], Case.Class) << Case.Path;
    // The start values differ from every expected result, so an output that GetLocation leaves
    // unwritten fails the checks below.
    UINTN Segment = 9, Bus = 9, Device = 0, Function = 9;
    ASSERT_EQ(Io->GetLocation(Io, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
    EXPECT_EQ(Segment, 0u);
    EXPECT_EQ(Bus, 0u);
    EXPECT_EQ(Device, Case.Device);
    EXPECT_EQ(Function, Case.Function);
  }
}

TEST_F(DevicesPciTest, ConfigAccessChecksRangeWidthAndBuffer) {
  auto *Io = Protocol<EFI_PCI_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x3,0x0)");
  ASSERT_NE(Io, nullptr);
  UINT32 Dword = 0;
  // Configuration space is 256 bytes here: a dword at 0xFC ends exactly at 0x100 and fits, while
  // two of them would end at 0x104. That refusal has to come before any copying, since Dword has
  // room for one element.
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0xFC, 1, &Dword), EFI_SUCCESS);
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0xFC, 2, &Dword), EFI_UNSUPPORTED);
  // Offset 2 lies in range but is not a multiple of the four-byte width.
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x02, 1, &Dword), EFI_UNSUPPORTED);
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthMaximum, 0, 1, &Dword), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  // A FIFO read keeps the offset: both elements are the vendor id.
  UINT16 Fifo[2] = {};
  // Without the FIFO width the second element would come from offset 2, which holds the device id.
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthFifoUint16, 0, 2, Fifo), EFI_SUCCESS);
  EXPECT_EQ(Fifo[0], 0x1B36);
  EXPECT_EQ(Fifo[1], 0x1B36);
}

TEST_F(DevicesPciTest, BarSizingAndCommandFollowWrites) {
  auto *Io = Protocol<EFI_PCI_IO_PROTOCOL>("PciRoot(0x0)/Pci(0x1F,0x2)");
  ASSERT_NE(Io, nullptr);
  // BAR5 (ABAR) of 4 KiB: writing all ones reads back the size mask, as firmware sizes BARs.
  UINT32 Ones = 0xFFFFFFFF, Bar = 0;
  // BAR n sits at 0x10 + 4 * n, so BAR5 is at 0x24. For a size of 0x1000 the low 12 bits cannot be
  // set, which leaves 0xFFFFF000.
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint32, 0x24, 1, &Ones), EFI_SUCCESS);
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint32, 0x24, 1, &Bar), EFI_SUCCESS);
  EXPECT_EQ(Bar, 0xFFFFF000u);
  // The vendor id is read-only.
  UINT16 Vendor = 0x1234;
  // The write reports success although it changes nothing, as on real configuration space; the
  // read back is what shows that it was ignored.
  ASSERT_EQ(Io->Pci.Write(Io, EfiPciIoWidthUint16, 0, 1, &Vendor), EFI_SUCCESS);
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint16, 0, 1, &Vendor), EFI_SUCCESS);
  EXPECT_EQ(Vendor, 0x8086);
  // Enabling attributes sets the command register; unsupported attributes are refused.
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable,
                           EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  // The mask 0x7 covers I/O space, memory space and bus mastering. Memory (2) and bus master (4)
  // give 6, so the check also proves that I/O space stayed off.
  UINT16 Command = 0;
  ASSERT_EQ(Io->Pci.Read(Io, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &Command), EFI_SUCCESS);
  EXPECT_EQ(Command & 0x7, EFI_PCI_COMMAND_MEMORY_SPACE | EFI_PCI_COMMAND_BUS_MASTER);
  EXPECT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  // Read after the refused request, so this also shows that the refusal left the two enabled
  // attributes as they were.
  UINT64 Current = 0;
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationGet, 0, &Current), EFI_SUCCESS);
  EXPECT_EQ(Current, EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
}

TEST_F(DevicesPciTest, RootBridgeReachesFunctionsAndFloatsAbsentOnes) {
  auto *Root = Protocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>("PciRoot(0x0)");
  ASSERT_NE(Root, nullptr);
  UINT32 Ids = 0;
  // One dword at offset 0 holds both ids: the vendor 0x8086 in the low half and the device 0x2922
  // in the high half.
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0x1F, 2, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0x29228086u);
  // An absent function on an existing bus is no error: the read succeeds with all ones, which is
  // how enumeration finds out that a slot is empty. A bus outside the bridge is refused instead.
  ASSERT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0x1E, 0, 0), 1, &Ids), EFI_SUCCESS);
  EXPECT_EQ(Ids, 0xFFFFFFFFu);
  EXPECT_EQ(Root->Pci.Read(Root, EfiPciWidthUint32, EFI_PCI_ADDRESS(1, 0, 0, 0), 1, &Ids), EFI_INVALID_PARAMETER);
}

TEST(DevicesPciFunction, RefusesBadLocationsAndBars) {
  // The boot services table is all null pointers, so both refusals have to come before any service
  // is called.
  EFI_BOOT_SERVICES Bs{};
  std::unique_ptr<PciFunction> F;
  PciFunctionConfig Config;
  Config.Device = 32;
  EXPECT_EQ(PciFunction::Create(&Bs, Config, F), EFI_INVALID_PARAMETER);
  // A valid device number again (they run from 0 to 31), so that the BAR size alone causes the
  // next refusal: 0x3000 is not a power of two and has no size mask.
  Config.Device = 1;
  Config.Bars[0].Size = 0x3000;
  EXPECT_EQ(PciFunction::Create(&Bs, Config, F), EFI_INVALID_PARAMETER);
  EXPECT_EQ(F, nullptr);
}

} // namespace
} // namespace qv::host::test
