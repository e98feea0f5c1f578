/*
 * Builds the simulated PCI tree and its disks anew for each boot, while the disk media live on
 * between boots. Start puts up the NVMe driver's name protocol, then the root bridge, then the
 * plain functions and the controllers; each controller starts its own disks. A disk is a handle
 * with a device path and I/O protocols whose storage is held in a DRIVE, so those objects have to
 * outlast the handle. Stop tears the tree down but leaves mMedia alone, which is how writes and
 * media ids reach the next boot. Failures are collected in mErrors and mostly cost just the device
 * concerned.
 */
#include "devices/MachineDevicesComponent.h"

#include <algorithm>
#include <cstring>

#include "devices/DevicePathNodes.h"
#include "devices/IdentifyData.h"
#include "uefi/DevicePath.h"

namespace qv::host {

// One drive address's medium, kept in mMedia across Stop and Start. Present and Image record what
// Medium was opened for, so CurrentMedium can tell whether the description has changed since.
struct MachineDevicesComponent::MEDIUM_SLOT {
  std::unique_ptr<DiskMedium> Medium; // null: the drive is empty
  std::string Image;
  bool Present = false;
  // Raised before it is first handed out, so the first medium state of a drive has id 1.
  uint32_t MediaId = 0;
};

// Everything behind one disk handle. The installed interfaces point into these members, so a DRIVE
// is held by unique_ptr: growing mDrives then moves no installed data. Security refers to *Blocks
// and is declared after it, which makes it go first on destruction.
struct MachineDevicesComponent::DRIVE {
  // Positions in the description, not in mDrives, since disks that fail to start leave gaps.
  size_t Controller = 0;
  size_t Disk = 0;
  std::vector<uint8_t> DevicePath;
  std::unique_ptr<BlockDevice> Blocks;
  std::unique_ptr<DiskInfoDevice> Info;
  std::unique_ptr<StorageSecurityDevice> Security;
  std::unique_ptr<UsbIoDevice> Usb;
  EFI_HANDLE Handle = nullptr;
};

namespace {

struct CONTROLLER_TRAITS {
  ControllerKind Kind;
  const char *Name;
  uint16_t VendorId, DeviceId;
  uint8_t ClassCode, SubClass, ProgIf;
  uint8_t BarIndex; // the controller's register BAR
  uint64_t BarSize;
  bool Bar64;
  // A controller with one disk kind repeats it, so the check in StartController can compare both
  // entries without a count.
  DiskKind Disks[2]; // the disk kinds it carries
};

// The controllers of QEMU's q35 machine, as OVMF meets them.
const CONTROLLER_TRAITS kControllers[] = {
    {ControllerKind::Ahci,
     "AHCI",
     0x8086,
     0x2922,
     PCI_CLASS_MASS_STORAGE,
     PCI_CLASS_MASS_STORAGE_SATADPA,
     PCI_IF_MASS_STORAGE_AHCI,
     5,
     0x1000,
     false,
     {DiskKind::Ata, DiskKind::Atapi}},
    {ControllerKind::Nvme,
     "NVMe",
     0x1B36,
     0x0010,
     PCI_CLASS_MASS_STORAGE,
     PCI_CLASS_MASS_STORAGE_SOLID_STATE,
     PCI_IF_MASS_STORAGE_SOLID_STATE_ENTERPRISE_NVMHCI,
     0,
     0x4000,
     true,
     {DiskKind::Nvme, DiskKind::Nvme}},
    {ControllerKind::Scsi,
     "SCSI",
     0x1000,
     0x0012,
     PCI_CLASS_MASS_STORAGE,
     PCI_CLASS_MASS_STORAGE_SCSI,
     0,
     1,
     0x400,
     false,
     {DiskKind::Scsi, DiskKind::Scsi}},
    {ControllerKind::Xhci,
     "xHCI",
     0x1B36,
     0x000D,
     PCI_CLASS_SERIAL,
     PCI_CLASS_SERIAL_USB,
     PCI_IF_XHCI,
     0,
     0x4000,
     true,
     {DiskKind::Usb, DiskKind::Usb}},
};

// The first row is the fallback for a kind with no row, so a new ControllerKind without its own
// entry would show up as AHCI.
const CONTROLLER_TRAITS &TraitsOf(ControllerKind Kind) {
  for (const CONTROLLER_TRAITS &T : kControllers) {
    if (T.Kind == Kind) return T;
  }
  return kControllers[0];
}

struct DISK_TRAITS {
  DiskKind Kind;
  const EFI_GUID *Interface;
  uint32_t IoAlign;
};

// A new DiskKind needs a row here, or TraitsOf gives it the interface GUID and alignment of Ata.
const DISK_TRAITS kDisks[] = {
    {DiskKind::Ata, &EFI_DISK_INFO_AHCI_INTERFACE_GUID, 2},  {DiskKind::Atapi, &EFI_DISK_INFO_AHCI_INTERFACE_GUID, 2},
    {DiskKind::Nvme, &EFI_DISK_INFO_NVME_INTERFACE_GUID, 4}, {DiskKind::Scsi, &EFI_DISK_INFO_SCSI_INTERFACE_GUID, 4},
    {DiskKind::Usb, &EFI_DISK_INFO_USB_INTERFACE_GUID, 0},
};

const DISK_TRAITS &TraitsOf(DiskKind Kind) {
  for (const DISK_TRAITS &T : kDisks) {
    if (T.Kind == Kind) return T;
  }
  return kDisks[0];
}

// An optical drive is removable and read-only with 2048-byte blocks whatever the description says.
DiskDescription Effective(const DiskDescription &Disk) {
  DiskDescription Out = Disk;
  if (Disk.Kind != DiskKind::Atapi) return Out;
  Out.BlockSize = 2048;
  Out.Removable = true;
  Out.ReadOnly = true;
  return Out;
}

// The node that goes below the controller, followed by an end node, which StartDrive cuts off
// again before joining the paths.
std::vector<uint8_t> DiskNode(const DiskDescription &Disk) {
  // Checked before the kind, so it replaces the path node alone; Disk Info and the other protocols
  // still follow Disk.Kind.
  if (Disk.VendorNode) {
    auto Node = MakeNode<VENDOR_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_VENDOR_DP);
    Node.Guid = *Disk.VendorNode;
    return AppendNode({}, Node);
  }
  switch (Disk.Kind) {
  case DiskKind::Ata:
  case DiskKind::Atapi: {
    auto Node = MakeNode<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
    Node.HBAPortNumber = Disk.Port;
    Node.PortMultiplierPortNumber = Disk.PortMultiplierPort;
    Node.Lun = Disk.Lun;
    return AppendNode({}, Node);
  }
  case DiskKind::Nvme: {
    auto Node = MakeNode<NVME_NAMESPACE_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
    Node.NamespaceId = Disk.NamespaceId;
    UINT64 Eui = 0;
    std::memcpy(&Eui, Disk.Eui64.data(), sizeof(Eui)); // the Identify Namespace bytes, as NVMe drivers copy them
    Node.NamespaceUuid = Eui;
    return AppendNode({}, Node);
  }
  case DiskKind::Scsi: {
    auto Node = MakeNode<SCSI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
    Node.Pun = Disk.Port;
    Node.Lun = Disk.Lun;
    return AppendNode({}, Node);
  }
  case DiskKind::Usb: {
    auto Node = MakeNode<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
    Node.ParentPortNumber = UINT8(Disk.Port);
    Node.InterfaceNumber = 0;
    return AppendNode({}, Node);
  }
  }
  return {};
}

// Builds the identification data for the disk's kind, then lets raw overrides replace it. VendorId
// is the id the PCI function really carries, since the one in Controller may be 0 for the default.
// BlockCount is 0 for a drive without a medium.
DiskInfoData InfoFor(const DiskDescription &Disk, const ControllerDescription &Controller, uint16_t VendorId,
                     uint64_t BlockCount) {
  DiskInfoData Data;
  Data.Interface = *TraitsOf(Disk.Kind).Interface;
  switch (Disk.Kind) {
  case DiskKind::Ata: {
    auto Identify = BuildAtaIdentify(Disk, BlockCount);
    Data.Identify.assign(Identify.begin(), Identify.end());
    Data.Ide = std::make_pair(uint32_t(Disk.Port), uint32_t(Disk.PortMultiplierPort));
    break;
  }
  case DiskKind::Atapi: {
    auto Identify = BuildAtapiIdentify(Disk);
    Data.Identify.assign(Identify.begin(), Identify.end());
    Data.Inquiry = BuildScsiInquiry(Disk);
    Data.Ide = std::make_pair(uint32_t(Disk.Port), uint32_t(Disk.PortMultiplierPort));
    break;
  }
  case DiskKind::Nvme:
    Data.Identify = BuildNvmeIdentifyController(Disk, VendorId, Controller.SubsystemVendorId);
    Data.IdentifyNamespace = BuildNvmeIdentifyNamespace(Disk, BlockCount);
    break;
  case DiskKind::Scsi:
  case DiskKind::Usb:
    Data.Inquiry = BuildScsiInquiry(Disk);
    break;
  }
  // Overrides come after the switch so that they win for every kind. An override that is given but
  // empty leaves the drive without that data, while an absent one keeps what was built above.
  if (Disk.Identify) {
    Data.Identify = *Disk.Identify;
    Data.IdentifyNamespace.clear();
  }
  if (Disk.Inquiry) Data.Inquiry = *Disk.Inquiry;
  return Data;
}

// Names a drive by its address, leaving the image out on purpose of the lookup: a new image at the
// same address then finds the old slot and counts as a media change. It also names the overlay, so
// changing the format would orphan saved ones. An Ata disk on port 0 of Pci(0x1F,0x2) with the
// default fields gives "31.2-0-0.65535.0.1".
std::string SlotKey(const ControllerDescription &Controller, const DiskDescription &Disk) {
  return std::to_string(Controller.Device) + "." + std::to_string(Controller.Function) + "-" +
         std::to_string(int(Disk.Kind)) + "-" + std::to_string(Disk.Port) + "." +
         std::to_string(Disk.PortMultiplierPort) + "." + std::to_string(Disk.Lun) + "." +
         std::to_string(Disk.NamespaceId);
}

// InstallMultipleProtocolInterfaces stops at the first null GUID, so unused trailing pairs are
// passed as nulls.
EFI_STATUS InstallPairs(EFI_BOOT_SERVICES *Bs, EFI_HANDLE *Handle,
                        const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  // Six is the most StartDrive passes: four fixed pairs, security and USB. Further pairs would be
  // dropped by the loop, so the array, the loop bound and the call have to grow together.
  std::pair<const EFI_GUID *, VOID *> P[6] = {};
  for (size_t I = 0; I < Pairs.size() && I < 6; ++I)
    P[I] = Pairs[I];
  return Bs->InstallMultipleProtocolInterfaces(Handle, P[0].first, P[0].second, P[1].first, P[1].second, P[2].first,
                                               P[2].second, P[3].first, P[3].second, P[4].first, P[4].second,
                                               P[5].first, P[5].second, nullptr);
}

} // namespace

MachineDevicesComponent::MachineDevicesComponent(MachineDevices Devices)
    : mDevices(std::move(Devices)), mNvmeNames(std::make_unique<ComponentNames>(u"NVM Express Driver")) {}
MachineDevicesComponent::~MachineDevicesComponent() = default;

// The component's image is the NVMe driver: it manages the NVMe controllers and names their
// namespaces, which is where firmware looks for a disk's model and serial.
void MachineDevicesComponent::StartNvmeDriver(EFI_BOOT_SERVICES *Bs, EFI_HANDLE ImageHandle) {
  // Stays null unless the names get installed below; StartController and NameChild take null to
  // mean that no driver manages anything.
  mNvmeDriver = nullptr;
  mNvmeNames->Clear();
  bool HasNvme = std::any_of(mDevices.Controllers.begin(), mDevices.Controllers.end(),
                             [](const ControllerDescription &C) { return C.Kind == ControllerKind::Nvme; });
  if (ImageHandle == nullptr || !HasNvme) return;
  // The service takes the handle by pointer. As it is not null, the protocol is added to the
  // image's own handle instead of a new one.
  EFI_HANDLE Handle = ImageHandle;
  if (EFI_ERROR(Bs->InstallProtocolInterface(&Handle, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, EFI_NATIVE_INTERFACE,
                                             mNvmeNames->Protocol()))) {
    mErrors.push_back("NVMe driver: component names not installed");
    return;
  }
  mNvmeDriver = ImageHandle;
}

void MachineDevicesComponent::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mErrors.clear();
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  // Has to come before the controllers, which look at mNvmeDriver to decide whether they are
  // managed.
  StartNvmeDriver(Bs, ImageHandle);
  // Every function attaches to the root bridge, so without it no device can be started in this
  // boot.
  if (EFI_ERROR(PciRootBridge::Create(Bs, mRoot))) {
    mErrors.push_back("PciRoot(0x0): not installed");
    return;
  }
  for (const PciFunctionConfig &Config : mDevices.PlainFunctions) {
    std::unique_ptr<PciFunction> F;
    if (EFI_ERROR(PciFunction::Create(Bs, Config, F))) {
      mErrors.push_back("Pci(" + std::to_string(Config.Device) + "," + std::to_string(Config.Function) +
                        "): not installed");
      continue;
    }
    // The bridge gets a plain pointer while mFunctions owns the function; moving the unique_ptr
    // does not change the object's address.
    mRoot->Attach(F.get());
    mFunctions.push_back(std::move(F));
  }
  // Shared by reference across the controllers, so each register window starts after the one
  // before.
  uint64_t NextBarAddress = 0xC0000000;
  for (size_t C = 0; C < mDevices.Controllers.size(); ++C)
    StartController(Bs, C, NextBarAddress);
}

// Installs one controller's PCI function and then its disks. The function must exist first,
// because the disks' paths and the driver's claim on the controller both build on it.
void MachineDevicesComponent::StartController(EFI_BOOT_SERVICES *Bs, size_t Index, uint64_t &NextBarAddress) {
  const ControllerDescription &Controller = mDevices.Controllers[Index];
  const CONTROLLER_TRAITS &Traits = TraitsOf(Controller.Kind);
  PciFunctionConfig Config;
  Config.Device = Controller.Device;
  Config.Function = Controller.Function;
  // Vendor and device id are replaced separately, so a description can override one and keep the
  // default for the other.
  Config.VendorId = Controller.VendorId != 0 ? Controller.VendorId : Traits.VendorId;
  Config.DeviceId = Controller.DeviceId != 0 ? Controller.DeviceId : Traits.DeviceId;
  Config.ClassCode = Traits.ClassCode;
  Config.SubClass = Traits.SubClass;
  Config.ProgIf = Traits.ProgIf;
  Config.SubsystemVendorId = Controller.SubsystemVendorId;
  Config.SubsystemId = Controller.SubsystemId;
  Config.Bars[Traits.BarIndex] = {Traits.BarSize, NextBarAddress, false, Traits.Bar64, false};
  // Steps are at least 64 KiB: a 0x1000-byte window at 0xC0000000 puts the next at 0xC0010000. The
  // address moves on before the function is created, so a failure here does not shift the
  // controllers that follow.
  NextBarAddress += Traits.BarSize < 0x10000 ? 0x10000 : Traits.BarSize;
  std::unique_ptr<PciFunction> F;
  if (EFI_ERROR(PciFunction::Create(Bs, Config, F))) {
    mErrors.push_back(std::string(Traits.Name) + " at Pci(" + std::to_string(Controller.Device) + "," +
                      std::to_string(Controller.Function) + "): not installed");
    return;
  }
  mRoot->Attach(F.get());
  // Opening the controller for the driver can fail; the controller and its disks are then still
  // installed, just without driver names.
  bool Managed = Controller.Kind == ControllerKind::Nvme && mNvmeDriver != nullptr;
  if (Managed && EFI_ERROR(ManageController(Bs, mNvmeDriver, F->Handle()))) {
    mErrors.push_back(std::string(Traits.Name) + " at Pci(" + std::to_string(Controller.Device) + "," +
                      std::to_string(Controller.Function) + "): its driver could not open it");
    Managed = false;
  }
  // A null child names the controller itself. This has to precede the disks, as NameChild looks
  // for this entry to see whether the parent is managed.
  if (Managed) mNvmeNames->Add(F->Handle(), nullptr, u"NVM Express Controller");
  for (size_t D = 0; D < Controller.Disks.size(); ++D) {
    DiskKind Kind = Controller.Disks[D].Kind;
    // A skipped disk keeps its index, so DiskHandle still finds the disks after it by their place
    // in the description.
    if (Kind != Traits.Disks[0] && Kind != Traits.Disks[1]) {
      mErrors.push_back(std::string(Traits.Name) + " disk " + std::to_string(D) + ": wrong kind for the controller");
      continue;
    }
    StartDrive(Bs, Controller, *F, Index, D);
  }
  mFunctions.push_back(std::move(F));
}

// Returns the medium now in the drive, or null when it is empty or cannot be opened, and sets
// MediaId in every case. The slot keeps ownership.
DiskMedium *MachineDevicesComponent::CurrentMedium(const ControllerDescription &Controller, const DiskDescription &Disk,
                                                   uint32_t &MediaId) {
  std::unique_ptr<MEDIUM_SLOT> &Slot = mMedia[SlotKey(Controller, Disk)];
  bool Fresh = Slot == nullptr;
  if (Fresh) Slot = std::make_unique<MEDIUM_SLOT>();
  // Same presence and same image mean the same medium: it is handed out again with its id, so
  // earlier writes are still there.
  if (!Fresh && Slot->Present == Disk.Present && Slot->Image == Disk.Image) {
    MediaId = Slot->MediaId;
    return Slot->Medium.get();
  }
  // The old medium is closed before the new one is opened, since both would use the slot key as
  // their overlay name.
  Slot->Medium.reset();
  Slot->Present = Disk.Present;
  Slot->Image = Disk.Image;
  // Removal counts as a change as well: a disk first seen with id 1 gets 2 when taken out and 3
  // when put back.
  ++Slot->MediaId;
  MediaId = Slot->MediaId;
  if (!Disk.Present) return nullptr;
  std::string Error;
  Slot->Medium = OpenDiskMedium(Disk, mDevices.StateDir, SlotKey(Controller, Disk), Error);
  if (!Slot->Medium) mErrors.push_back("disk " + SlotKey(Controller, Disk) + ": " + Error);
  return Slot->Medium.get();
}

void MachineDevicesComponent::StartDrive(EFI_BOOT_SERVICES *Bs, const ControllerDescription &Controller,
                                         const PciFunction &Parent, size_t C, size_t D) {
  DiskDescription Disk = Effective(Controller.Disks[D]);
  auto Drive = std::make_unique<DRIVE>();
  Drive->Controller = C;
  Drive->Disk = D;
  std::vector<uint8_t> Node = DiskNode(Disk);
  // The size of a bare node header is the size of the end node being left off: a SATA node of 10
  // bytes arrives as 14, and 10 are passed on.
  Drive->DevicePath = Parent.ChildPath(Node.data(), Node.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  Drive->Blocks = std::make_unique<BlockDevice>(
      BlockDeviceShape{Disk.BlockSize, TraitsOf(Disk.Kind).IoAlign, Disk.Removable, Disk.ReadOnly, Disk.WriteCaching});
  uint32_t MediaId = 0;
  DiskMedium *Medium = CurrentMedium(Controller, Disk, MediaId);
  // Called for an empty drive too, with a null medium, so the block device still gets the current
  // id. The medium belongs to its slot and outlives this drive.
  Drive->Blocks->SetMedium(Medium, MediaId);
  uint64_t BlockCount = Medium != nullptr ? Medium->BlockCount() : 0;
  DiskInfoData Info = InfoFor(Disk, Controller, Parent.Config().VendorId, BlockCount);
  // Has to be taken before Info is moved away on the next line. It reads the final Identify data,
  // so a raw override changes the name as well.
  std::u16string ChildName = Disk.Kind == DiskKind::Nvme ? NvmeChildName(Info.Identify) : std::u16string();
  Drive->Info = std::make_unique<DiskInfoDevice>(std::move(Info));
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs = {
      {&EFI_DEVICE_PATH_PROTOCOL::Guid, Drive->DevicePath.data()},
      {&EFI_BLOCK_IO_PROTOCOL::Guid, Drive->Blocks->BlockIo()},
      {&EFI_DISK_IO_PROTOCOL::Guid, Drive->Blocks->DiskIo()},
      {&EFI_DISK_INFO_PROTOCOL::Guid, Drive->Info->Protocol()},
  };
  if (!Disk.TcgDiscovery.empty()) {
    Drive->Security = std::make_unique<StorageSecurityDevice>(*Drive->Blocks, Disk.TcgDiscovery);
    if (Disk.SecurityProtocols) Drive->Security->SetProtocols(*Disk.SecurityProtocols);
    Drive->Security->SetDiscoveryStatus(Disk.TcgDiscoveryStatus);
    Pairs.push_back({&EFI_STORAGE_SECURITY_COMMAND_PROTOCOL::Guid, Drive->Security->Protocol()});
  }
  if (Disk.Kind == DiskKind::Usb) {
    Drive->Usb = std::make_unique<UsbIoDevice>(Bs, Disk.Usb);
    Pairs.push_back({&EFI_USB_IO_PROTOCOL::Guid, Drive->Usb->Protocol()});
  }
  // The service installs all the pairs or none, so on failure the DRIVE can be destroyed here
  // without leaving pointers to it in the handle database.
  if (EFI_ERROR(InstallPairs(Bs, &Drive->Handle, Pairs))) {
    mErrors.push_back("disk " + SlotKey(Controller, Disk) + ": not installed");
    return;
  }
  // Needs the handle that the installation has just created.
  NameChild(Bs, Parent, Drive->Handle, ChildName);
  mDrives.push_back(std::move(Drive));
}

// Only a child of a managed controller has a driver to name it; a too-short Identify gives no name.
void MachineDevicesComponent::NameChild(EFI_BOOT_SERVICES *Bs, const PciFunction &Parent, EFI_HANDLE Child,
                                        const std::u16string &Name) {
  // Controllers of other kinds, and an NVMe one the driver could not open, have no entry in
  // mNvmeNames and stop here.
  if (mNvmeDriver == nullptr || !mNvmeNames->Names(Parent.Handle())) return;
  if (EFI_ERROR(AdoptChild(Bs, mNvmeDriver, Parent.Handle(), Child))) return;
  if (!Name.empty()) mNvmeNames->Add(Parent.Handle(), Child, Name);
}

// The boot's core, with every handle, goes away after this; only the media stay.
void MachineDevicesComponent::Stop() {
  // Order matters: drives go before the functions they hang from, and the bridge lets go of its
  // plain pointers before the functions are freed. mRoot is null when Start could not create it.
  mNvmeNames->Clear();
  mNvmeDriver = nullptr;
  mDrives.clear();
  if (mRoot) mRoot->DetachAll();
  mFunctions.clear();
  mRoot.reset();
}

// Null when that disk was skipped or could not be installed, or when no boot is running.
EFI_HANDLE MachineDevicesComponent::DiskHandle(size_t C, size_t D) const {
  for (const auto &Drive : mDrives) {
    if (Drive->Controller == C && Drive->Disk == D) return Drive->Handle;
  }
  return nullptr;
}

} // namespace qv::host
