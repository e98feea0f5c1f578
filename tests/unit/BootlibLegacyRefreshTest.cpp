// The legacy option refresh against the emulated core: PCI devices that answer GetLocation, a legacy
// BIOS with a BBS table, and the stored options, BootOrder and legacy list it brings in line.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "LegacyFixture.h"
#include "StoreCoreFixture.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionTag.h"
#include "kit/Globals.h"
#include "runtime/VariableStore.h"
#include "uefi/PciIo.h"

namespace qv::host::test {
namespace {

constexpr char kSata[] = "PciRoot(0x0)/Pci(0x1F,0x2)";
constexpr char kNic[] = "PciRoot(0x0)/Pci(0x19,0x0)";
constexpr char kNicIpv4[] = "PciRoot(0x0)/Pci(0x19,0x0)/IPv4(0.0.0.0)";

struct FakePci {
  EFI_PCI_IO_PROTOCOL Protocol{}; // first: GetLocation turns This back into the fake
  UINTN Device = 0, Function = 0;
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                       UINTN *Function) {
    auto &Self = *reinterpret_cast<FakePci *>(This);
    *Segment = 0;
    *Bus = 0;
    *Device = Self.Device;
    *Function = Self.Function;
    return EFI_SUCCESS;
  }
};

class BootlibLegacyRefresh : public StoreCoreFixture {
protected:
  void SetUp() override {
    StoreCoreFixture::SetUp();
    AddPci(kSata, 0x1F, 2);
    AddPci(kNic, 0x19, 0);
  }
  VOID AddPci(const std::string &Path, UINTN Device, UINTN Function) {
    Paths.push_back(PathBytes(Path));
    FakePci &Pci = Pcis.emplace_back();
    Pci.Protocol.GetLocation = FakePci::GetLocation;
    Pci.Device = Device;
    Pci.Function = Function;
    EFI_HANDLE Handle = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.back().data());
    (void)Install(Handle, EFI_PCI_IO_PROTOCOL::Guid, &Pci.Protocol);
  }
  VOID InstallBios() { (void)Install(nullptr, EFI_LEGACY_BIOS_PROTOCOL::Guid, &Bios.Protocol); }
  // A stored BBS option on the SATA controller (or Device) with index Index.
  VOID PutBbsOption(UINT16 Number, UINT16 DeviceType, UINT16 Index, const std::u16string &Text,
                    const char *Device = kSata, UINT16 StatusFlags = 0) {
    std::string Ascii(Text.begin(), Text.end());
    Put(OptionName(Number), gEfiGlobalVariableGuid,
        OptionImage(LOAD_OPTION_ACTIVE, Text, BbsPath(DeviceType, Ascii, PathBytes(Device), StatusFlags),
                    {uint8_t(Index), uint8_t(Index >> 8)}, QvTagWithDevice(0, DeviceType == 3 ? 1 : 2, 0)));
  }
  std::vector<UINT16> BootOrder() const {
    const Variable *Found = Store.Find(u"BootOrder", gEfiGlobalVariableGuid);
    std::vector<UINT16> Out;
    for (size_t I = 0; Found != nullptr && I + 1 < Found->Data.size(); I += 2)
      Out.push_back(UINT16(Found->Data[I] | Found->Data[I + 1] << 8));
    return Out;
  }
  // Description, BBS index and node flags of Boot####; nullopt when it is gone.
  struct SEEN {
    std::u16string Description;
    UINT16 Index;
    UINT16 StatusFlags;
  };
  std::optional<SEEN> Seen(UINT16 Number) {
    QV_LOAD_OPTION Option;
    if (EFI_ERROR(ReadBootOption(Number, &Option))) return std::nullopt;
    QV_BBS_NODE Node{};
    UINT16 Index = 0xFFFF;
    (void)GetBbsIndex(&Option, 0x10000, &Index);
    (void)ParseOptionBbsNode(&Option, &Node);
    SEEN Out{Option.Description, Index, Node.StatusFlags};
    (void)FreeLoadOption(&Option);
    return Out;
  }

  FakeLegacyBios Bios;
  std::deque<Bytes> Paths;
  std::deque<FakePci> Pcis;
};

TEST_F(BootlibLegacyRefresh, UsableEntriesWithAPciPathGetOneOptionEach) {
  Bios.Set(1, BBS_TYPE_HARDDRIVE);
  Bios.Set(2, BBS_TYPE_CDROM);
  Bios.Set(3, BBS_TYPE_HARDDRIVE, 0, 0x05, 0); // no PCI device there
  Bios.Set(4, BBS_TYPE_HARDDRIVE).BootPriority = BBS_IGNORE_ENTRY;
  Bios.Set(21, BBS_TYPE_EMBEDDED_NETWORK, 0, 0x19, 0);
  InstallBios();
  PutBootOrder({});

  RefreshLegacyBootOptions();
  std::vector<UINT16> Order = BootOrder();
  ASSERT_EQ(Order.size(), 3u);
  EXPECT_EQ(Seen(Order[0])->Description, u"Harddisk");
  EXPECT_EQ(Seen(Order[0])->Index, 1);
  EXPECT_EQ(Seen(Order[1])->Description, u"CDROM");
  EXPECT_EQ(Seen(Order[2])->Description, u"Network");
  EXPECT_EQ(Seen(Order[2])->Index, 21);

  // Steady: the same numbers, nothing added.
  RefreshLegacyBootOptions();
  EXPECT_EQ(BootOrder(), Order);
}

TEST_F(BootlibLegacyRefresh, WithoutLegacyBiosNothingIsTouched) {
  PutBbsOption(1, BBS_TYPE_HARDDRIVE, 9, u"Gone");
  PutBootOrder({1});
  RefreshLegacyBootOptions();
  EXPECT_TRUE(Seen(1).has_value());
  EXPECT_EQ(BootOrder(), std::vector<UINT16>{1});
}

TEST_F(BootlibLegacyRefresh, StoredOptionsFollowTheirEntries) {
  Bios.Set(1, BBS_TYPE_CDROM);
  Bios.Set(3, BBS_TYPE_HARDDRIVE).StatusFlags = BBS_STATUS_ENABLED | BBS_STATUS_MEDIA_PRESENT;
  Bios.Set(6, BBS_TYPE_HARDDRIVE, 0, 0x19, 0);
  Bios.Set(21, BBS_TYPE_EMBEDDED_NETWORK, 0, 0x19, 0);
  InstallBios();
  // 1: the disk moved from index 2 to 3 (on-board): it follows, and takes the new flags.
  PutBbsOption(1, BBS_TYPE_HARDDRIVE, 2, u"Harddisk");
  // 2: its entry is gone (0xFFFF): deleted, from the legacy list too.
  PutBbsOption(2, BBS_TYPE_HARDDRIVE, 9, u"Harddisk", kNic);
  // 3: the network entry's ROM text changed: kept under its number and renamed.
  PutBbsOption(3, BBS_TYPE_EMBEDDED_NETWORK, 21, u"PXE 1.0", kNicIpv4);
  // 4: an index outside the table.
  PutBbsOption(4, BBS_TYPE_HARDDRIVE, 40, u"Harddisk");
  // 5: a disk whose text no entry has any more.
  PutBbsOption(5, BBS_TYPE_HARDDRIVE, 1, u"CDROM");
  PutBootOrder({1, 2, 3, 4, 5});
  QV_ORDER_RECORD List = OrderRecord({1, 2, 3});
  const auto *Raw = reinterpret_cast<const uint8_t *>(&List);
  Put(u"QV_LegacyBootOrder", gQvVendorGuid, Bytes(Raw, Raw + sizeof(List)));

  RefreshLegacyBootOptions();
  ASSERT_TRUE(Seen(1));
  EXPECT_EQ(Seen(1)->Index, 3);
  EXPECT_EQ(Seen(1)->StatusFlags, BBS_STATUS_ENABLED | BBS_STATUS_MEDIA_PRESENT);
  ASSERT_TRUE(Seen(3));
  EXPECT_EQ(Seen(3)->Description, u"Network");
  const Variable *Stored = Store.Find(u"QV_LegacyBootOrder", gQvVendorGuid);
  ASSERT_NE(Stored, nullptr);
  std::memcpy(&List, Stored->Data.data(), sizeof(List));
  EXPECT_EQ(std::vector<UINT16>(List.Items, List.Items + List.Count), (std::vector<UINT16>{1, 3}));
  // 2, 4 and 5 went; the CD-ROM at 1 and the disk at 6 are new (under freed numbers), after the
  // options that stayed.
  std::vector<UINT16> Order = BootOrder();
  std::vector<UINT16> Indexes;
  for (UINT16 Number : Order)
    Indexes.push_back(Seen(Number) ? Seen(Number)->Index : 0xFFFF);
  EXPECT_EQ(Indexes, (std::vector<UINT16>{3, 21, 1, 6}));
  EXPECT_EQ(std::vector<UINT16>(Order.begin(), Order.begin() + 2), (std::vector<UINT16>{1, 3}));
}

} // namespace
} // namespace qv::host::test
