/*
 * Builds one boot's network card out of a PCI function, an interface handle below it and one or
 * two network boot children below that. Start works downwards because each step needs the one
 * before: the PCI function gives the device path, the Simple Network object gives the mode that
 * the IPv4 settings and boot files are built on, and the driver must hold and name the PCI
 * function before the handles below it are tied and named. A failure goes into the problem list as
 * text instead of being returned; only a missing PCI function or interface handle ends Start
 * early. Stop forgets the handles but leaves the protocol objects for the next Start to replace.
 */
#include "devices/NetworkCard.h"

#include <cstdio>
#include <cstring>

#include "devices/DevicePathNodes.h"

namespace qv::host {

namespace {

constexpr uint8_t kClassNetwork = 0x02;
constexpr uint8_t kSubClassEthernet = 0x00;

// Room for "0x", the 16 digits of a 64-bit status and the terminator makes 19, so 24 characters
// never truncate.
std::string StatusText(EFI_STATUS Status) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Status));
  return Text;
}

// "52:54:00:12:34:56"
std::u16string MacText(const std::array<uint8_t, 6> &Mac) {
  // Six pairs and five colons are 17 characters plus the terminator; the returned range leaves the
  // terminator out.
  char Text[18];
  std::snprintf(Text, sizeof(Text), "%02X:%02X:%02X:%02X:%02X:%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return std::u16string(Text, Text + 17);
}

// The nodes the network boot driver puts below the interface: addresses all zero until a boot
// leases some, as OVMF's PXE children carry them.
std::vector<uint8_t> Ipv4Child(const std::vector<uint8_t> &Interface) {
  auto Node = MakeNode<IPv4_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  return AppendNode(Interface, Node);
}

std::vector<uint8_t> Ipv6Child(const std::vector<uint8_t> &Interface) {
  auto Node = MakeNode<IPv6_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
  return AppendNode(Interface, Node);
}

} // namespace

// The base addresses are fixed here: 0x20000 bytes of memory at 0xFEB80000 and 0x40 bytes of I/O
// space at 0xC000, where the first flag marks the I/O one.
PciFunctionConfig NetworkPciFunction(const NetworkCardConfig &Config) {
  PciFunctionConfig Pci;
  Pci.Device = Config.Device;
  Pci.Function = Config.Function;
  Pci.VendorId = Config.VendorId;
  Pci.DeviceId = Config.DeviceId;
  Pci.RevisionId = 0x03;
  Pci.ClassCode = kClassNetwork;
  Pci.SubClass = kSubClassEthernet;
  Pci.SubsystemVendorId = Config.SubsystemVendorId;
  Pci.SubsystemId = Config.SubsystemId;
  Pci.Bars[0] = {0x20000, 0xFEB80000, false, false, false};
  Pci.Bars[1] = {0x40, 0xC000, true, false, false};
  return Pci;
}

// An empty result also tells StartDriver to install no Component Name 2. The model is widened one
// char at a time, which suits ASCII text.
std::u16string NetworkControllerName(const NetworkCardConfig &Config) {
  if (Config.Model.empty()) return {};
  return std::u16string(Config.Model.begin(), Config.Model.end()) + u" - " + MacText(Config.MacAddress);
}

NetworkCard::NetworkCard(NetworkCardConfig Config)
    : mConfig(std::move(Config)), mNames(std::make_unique<ComponentNames>(u"QV Simulated Ethernet Driver")) {}

NetworkCard::~NetworkCard() = default;

void NetworkCard::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  mProblems.clear();
  // Cleared before anything can fail, so an early return leaves no handle of the previous boot
  // visible.
  mHandle = mIp4Handle = mIp6Handle = nullptr;
  mNames->Clear();
  // Dropped in reverse order of construction, since the later objects were built on the Simple
  // Network object or its mode.
  mBoot6.reset();
  mBoot.reset();
  mIp4.reset();
  mMnp.reset();
  mSnp.reset();
  EFI_STATUS Status = PciFunction::Create(Bs, NetworkPciFunction(mConfig), mPci);
  if (EFI_ERROR(Status)) {
    mPci.reset();
    mProblems.push_back("the PCI function could not be created: " + StatusText(Status));
    return;
  }
  auto Mac = MakeNode<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  std::memcpy(Mac.MacAddress.Addr, mConfig.MacAddress.data(), mConfig.MacAddress.size());
  Mac.IfType = NET_IFTYPE_ETHERNET;
  // The paths live in members because the handles installed below publish pointers into these
  // buffers; they must not be resized while the boot runs.
  mDevicePath = mPci->ChildPath(&Mac, sizeof(Mac));
  mIp4Path = Ipv4Child(mDevicePath);
  mIp6Path = mConfig.Ipv6 ? Ipv6Child(mDevicePath) : std::vector<uint8_t>{};

  mSnp = std::make_unique<SimpleNetworkDevice>(Bs, mConfig);
  mMnp = std::make_unique<ManagedNetworkService>(Bs, *mSnp);
  mIp4 = std::make_unique<Ip4Config2Store>(Bs, mConfig.Ip4, mSnp->Mode());
  mBoot = std::make_unique<NetworkBootFile>(mConfig.Boot, mSnp->Mode());
  std::string Error;
  // An image that cannot be prepared is only reported: the boot child is still installed further
  // down.
  if (!mBoot->Prepare(Error)) mProblems.push_back("network boot image: " + Error);
  if (mConfig.Ipv6) {
    // The second boot file has the same configuration as the first, but is an object of its own
    // because each child publishes its own Load File protocol.
    mBoot6 = std::make_unique<NetworkBootFile>(mConfig.Boot, mSnp->Mode());
    if (!mBoot6->Prepare(Error)) mProblems.push_back("network boot image (IPv6): " + Error);
  }
  StartDriver(Bs, ImageHandle);

  // mHandle is null here, so the firmware creates a new handle carrying all four protocols, or
  // none of them on failure.
  Status = Bs->InstallMultipleProtocolInterfaces(&mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, mDevicePath.data(),
                                                 &EFI_SIMPLE_NETWORK_PROTOCOL::Guid, mSnp->Protocol(),
                                                 &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid, mMnp->Binding(),
                                                 &EFI_IP4_CONFIG2_PROTOCOL::Guid, mIp4->Protocol(), nullptr);
  if (EFI_ERROR(Status)) {
    mHandle = nullptr;
    mProblems.push_back("the interface handle could not be installed: " + StatusText(Status));
    return;
  }
  AdoptChildHandle(Bs, ImageHandle, mHandle);
  // The interface is the driver's own child, so it answers for it as for the controller.
  if (mNames->Names(mPci->Handle())) mNames->Add(mPci->Handle(), mHandle, NetworkControllerName(mConfig));
  mIp4Handle = StartBootChild(Bs, ImageHandle, mIp4Path, *mBoot, "IPv4");
  if (mBoot6) mIp6Handle = StartBootChild(Bs, ImageHandle, mIp6Path, *mBoot6, "IPv6");
}

// The component's image is the card's driver: it manages the PCI function and names it.
void NetworkCard::StartDriver(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle) {
  // Without an image there is no driver: the handles still get installed, but nothing manages the
  // PCI function and nothing is named.
  if (ImageHandle == nullptr) return;
  if (EFI_ERROR(ManageController(Bs, ImageHandle, mPci->Handle()))) {
    mProblems.push_back("the driver could not open the PCI function");
    return;
  }
  std::u16string Name = NetworkControllerName(mConfig);
  if (Name.empty()) return;
  EFI_HANDLE Handle = ImageHandle;
  // Handle is not null, so the protocol is added to the image's handle instead of to a new one.
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                             mNames->Protocol()))) {
    mProblems.push_back("the driver's component names could not be installed");
    return;
  }
  // A null child stands for the controller itself. Start looks for this entry before it names the
  // interface, so a failure above leaves both unnamed.
  mNames->Add(mPci->Handle(), nullptr, Name);
}

// A failure is recorded but the child stays installed, as its protocols work without the tie to
// the PCI function.
void NetworkCard::AdoptChildHandle(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle, EFI_HANDLE Child) {
  if (ImageHandle == nullptr) return;
  if (EFI_ERROR(AdoptChild(Bs, ImageHandle, mPci->Handle(), Child)))
    mProblems.push_back("a child handle could not be tied to the PCI function");
}

// Load File sits on the network boot driver's child, not on the interface, as on OVMF.
EFI_HANDLE NetworkCard::StartBootChild(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle, std::vector<uint8_t> &Path,
                                       NetworkBootFile &Boot, const char *What) {
  // Path and Boot are references to the card's members because the new handle keeps pointing at
  // both after this returns.
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = Bs->InstallMultipleProtocolInterfaces(&Child, &EFI_DEVICE_PATH_PROTOCOL::Guid, Path.data(),
                                                            &EFI_LOAD_FILE_PROTOCOL::Guid, Boot.Protocol(), nullptr);
  if (EFI_ERROR(Status)) {
    mProblems.push_back(std::string("the ") + What + " boot handle could not be installed: " + StatusText(Status));
    return nullptr;
  }
  AdoptChildHandle(Bs, ImageHandle, Child);
  return Child;
}

// The boot's core goes away with its handles after the components stop, so nothing is uninstalled.
void NetworkCard::Stop() {
  mHandle = mIp4Handle = mIp6Handle = nullptr;
  // The names are keyed by handles that end with the boot.
  mNames->Clear();
}

} // namespace qv::host
