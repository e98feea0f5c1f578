// Finding the image a boot option's path names, for launching: short forms, USB class and WWID
// paths and firmware file paths are completed first; a removable medium without the named file
// boots its \EFI\BOOT\BOOTX64.EFI.
#include "bootlib/BootEnumeration.h"

#include "BootOrderService.h"
#include "bootlib/PeCheck.h"
#include "bootlib/ShortForm.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/String.h"

namespace {

// Relative to a volume's root; ReadLoaderOn joins it to the volume's device path.
inline constexpr CHAR16 REMOVABLE_MEDIA_LOADER[] = u"\\EFI\\BOOT\\BOOTX64.EFI";

// The image found and the full path it was read from.
struct BOOT_IMAGE {
  // Owns the file's bytes until LocateBootImage releases them to its caller.
  PoolPtr<VOID> Buffer;
  UINTN Size = 0;
  // A pool copy of its own, never a pointer into the path being tried, so it outlives the search's
  // temporaries.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path;
};

const EFI_DEVICE_PATH_PROTOCOL *AtOffset(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Path) + Offset);
}

// The length checks let the matchers copy a whole node structure without reading past the node,
// and keep the serial length computed in MatchesUsbWwid from going below zero.
BOOLEAN IsUsbIdNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MESSAGING_DEVICE_PATH &&
                 ((Node->SubType == MSG_USB_CLASS_DP && DevicePathNodeLength(Node) >= sizeof(USB_CLASS_DEVICE_PATH)) ||
                  (Node->SubType == MSG_USB_WWID_DP && DevicePathNodeLength(Node) >= sizeof(USB_WWID_DEVICE_PATH)))
             ? TRUE
             : FALSE;
}

// Offset of the first USB class or USB WWID node of Path; -1 when it has none.
INTN FindUsbIdNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    // An offset serves the callers better than a pointer: it is also the byte count of the nodes
    // in front, which TryUsbDevices compares. 0 is a valid result, for a path that starts with the
    // USB node.
    if (IsUsbIdNode(Node)) return reinterpret_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(Path);
  }
  return -1;
}

// ---- USB class and WWID paths name a kind of USB device, not a port.
struct USB_IDENTITY {
  // IsUsbDeviceNamed fills both descriptors before either matcher runs; a device that fails to
  // give one of them matches nothing.
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
};

// The wildcard is passed in because its width follows the field: 0xFFFF for the 16-bit ids, 0xFF
// for the class bytes, which are widened to 16 bits here.
BOOLEAN FieldMatches(UINT16 Wanted, UINT16 Wildcard, UINT16 Actual) { return Wanted == Wildcard || Wanted == Actual; }

// A class of 0 in the device descriptor means each interface names its own class.
BOOLEAN MatchesUsbClass(const USB_CLASS_DEVICE_PATH &Node, const USB_IDENTITY &Usb) {
  // All three class values come from the same descriptor, never mixed. A device with class 0 and
  // an interface of 0x08/0x06/0x50 therefore matches a node asking for 0x08/0xFF/0xFF with both
  // ids 0xFFFF.
  BOOLEAN ByInterface = Usb.Device.DeviceClass == 0;
  UINT8 Class = ByInterface ? Usb.Interface.InterfaceClass : Usb.Device.DeviceClass;
  UINT8 SubClass = ByInterface ? Usb.Interface.InterfaceSubClass : Usb.Device.DeviceSubClass;
  UINT8 Protocol = ByInterface ? Usb.Interface.InterfaceProtocol : Usb.Device.DeviceProtocol;
  return FieldMatches(Node.VendorId, 0xFFFF, Usb.Device.IdVendor) &&
                 FieldMatches(Node.ProductId, 0xFFFF, Usb.Device.IdProduct) &&
                 FieldMatches(Node.DeviceClass, 0xFF, Class) && FieldMatches(Node.DeviceSubClass, 0xFF, SubClass) &&
                 FieldMatches(Node.DeviceProtocol, 0xFF, Protocol)
             ? TRUE
             : FALSE;
}

BOOLEAN MatchesUsbWwid(const EFI_DEVICE_PATH_PROTOCOL *Node, EFI_USB_IO_PROTOCOL *UsbIo, const USB_IDENTITY &Usb) {
  USB_WWID_DEVICE_PATH Wwid;
  // Nodes are packed one after another in a path and may sit at any alignment, so the fixed part
  // is copied out before its 16-bit fields are read.
  CopyMem(&Wwid, Node, sizeof(Wwid));
  if (Wwid.InterfaceNumber != Usb.Interface.InterfaceNumber || Wwid.VendorId != Usb.Device.IdVendor ||
      Wwid.ProductId != Usb.Device.IdProduct)
    return FALSE;
  // What follows the fixed part is the serial number: 20 extra bytes mean 10 characters.
  UINTN SerialBytes = DevicePathNodeLength(Node) - sizeof(USB_WWID_DEVICE_PATH);
  // A node without a serial number accepts any device with the right ids and interface number.
  if (SerialBytes < sizeof(CHAR16)) return TRUE;
  CHAR16 *Serial = nullptr;
  // From here the node demands a serial number, so a device that has none, or does not hand it
  // over, is no match.
  if (Usb.Device.StrSerialNumber == 0 ||
      EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, USB_LANGUAGE_EN_US, Usb.Device.StrSerialNumber, &Serial)))
    return FALSE;
  PoolPtr<CHAR16> Owned(Serial);
  UINTN Length = SerialBytes / sizeof(CHAR16);
  // The node's serial is unaligned and unterminated.
  const UINT8 *Wanted = reinterpret_cast<const UINT8 *>(Node) + sizeof(USB_WWID_DEVICE_PATH);
  // Equal lengths are required first, so that a serial that merely begins with the wanted one is
  // refused and the comparison stays inside the device's string.
  if (StrLen(Serial) != Length) return FALSE;
  return CompareMem(Wanted, Serial, Length * sizeof(CHAR16)) == 0 ? TRUE : FALSE;
}

BOOLEAN IsUsbDeviceNamed(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  USB_IDENTITY Usb;
  if (EFI_ERROR(HandleProtocol(Handle, &UsbIo)) || EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Usb.Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Usb.Interface)))
    return FALSE;
  // The subtype alone decides here, since the node has already passed IsUsbIdNode; what is not
  // WWID is a USB class node.
  if (Node->SubType == MSG_USB_WWID_DP) return MatchesUsbWwid(Node, UsbIo, Usb);
  USB_CLASS_DEVICE_PATH Class;
  CopyMem(&Class, Node, sizeof(Class));
  return MatchesUsbClass(Class, Usb);
}

// ---- A firmware file path gets the volume it names.
BOOLEAN IsFvFileNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
                 DevicePathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)
             ? TRUE
             : FALSE;
}

// The memory-mapped node and the firmware file node of Path, when Path is just those two.
const EFI_DEVICE_PATH_PROTOCOL *FvFileOfMemoryMappedPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Null tells CompleteFvFilePath that the path has another form and needs no volume. The file
  // node is checked before the node after it is looked at, so the walk does not step beyond the
  // end node.
  if (Path->Type != HARDWARE_DEVICE_PATH || Path->SubType != HW_MEMMAP_DP) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *File = NextDevicePathNode(Path);
  return IsFvFileNode(File) && IsDevicePathEnd(NextDevicePathNode(File)) ? File : nullptr;
}

BOOLEAN VolumeHoldsFile(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *FileNode) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Volume))) return FALSE;
  EFI_GUID Name;
  // The file name GUID is copied for the same alignment reason as the USB nodes.
  CopyMem(&Name, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(FileNode)->FvFileName, sizeof(Name));
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  // With a null buffer pointer ReadFile reports only size, type and attributes, so this tests for
  // the file without loading it.
  return !EFI_ERROR(Volume->ReadFile(Volume, &Name, nullptr, &Size, &Type, &Attributes, &Authentication)) ? TRUE
                                                                                                          : FALSE;
}

// The volume whose own path starts with the memory-mapped node, or else any volume with the file.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> CompleteFvFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *File = FvFileOfMemoryMappedPath(Path);
  if (File == nullptr) return {};
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_FIRMWARE_VOLUME2_PROTOCOL>(&Handles, &Count))) return {};
  EFI_HANDLE Holder = nullptr;
  // The whole first node is compared, header and address range included, so a volume at the
  // recorded place wins even if another one holds the same file. Whether this volume has the file
  // shows only when it is read.
  for (UINTN Index = 0; Index < Count && Holder == nullptr; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *Own = DevicePathFromHandle(Handles.Get()[Index]);
    UINTN NodeSize = DevicePathNodeLength(Path);
    if (Own != nullptr && DevicePathNodeLength(Own) == NodeSize && CompareMem(Own, Path, NodeSize) == 0)
      Holder = Handles.Get()[Index];
  }
  // Reached with no holder only when no volume sits at the recorded range; the first volume in
  // handle order that has the file is then taken.
  for (UINTN Index = 0; Index < Count && Holder == nullptr; ++Index) {
    if (VolumeHoldsFile(Handles.Get()[Index], File)) Holder = Handles.Get()[Index];
  }
  const EFI_DEVICE_PATH_PROTOCOL *Volume = Holder != nullptr ? DevicePathFromHandle(Holder) : nullptr;
  if (Volume == nullptr) return {};
  // The volume's own path takes the place of the memory-mapped node, and the file node is added
  // behind it.
  return PoolPtr<EFI_DEVICE_PATH_PROTOCOL>(AppendDevicePathNode(Volume, File));
}

// ---- The removable-media fallback
PoolPtr<CHAR16> VolumeLabel(EFI_HANDLE Handle) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &FileSystem)) || EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) return {};
  UINTN Size = 0;
  PoolPtr<CHAR16> Label;
  // The first call, with size 0, only asks how much room the label needs. The extra zeroed
  // character keeps the label terminated even if the file system leaves the terminator out.
  if (Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    Label.Reset(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
    if (Label && EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, Label.Get())))
      Label.Reset();
  }
  (void)Root->Close(Root);
  return Label;
}

BOOLEAN IsExcludedVolume(BOOT_ORDER_SERVICE_PROTOCOL *Service, EFI_HANDLE Handle) {
  // Exclusion needs a positive answer: without the service, or when the label cannot be read, the
  // volume stays eligible.
  if (Service == nullptr || Service->IsExcludedVolumeLabel == nullptr) return FALSE;
  PoolPtr<CHAR16> Label = VolumeLabel(Handle);
  return Label && Service->IsExcludedVolumeLabel(Label.Get()) ? TRUE : FALSE;
}

BOOLEAN ReadLoaderOn(EFI_HANDLE Volume, BOOT_IMAGE *Image) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileDevicePath(Volume, REMOVABLE_MEDIA_LOADER));
  if (!Path) return FALSE;
  UINTN Size = 0;
  PoolPtr<VOID> Buffer(ReadBootImageFile(Path.Get(), &Size));
  // A file that exists but fails the loader check counts as not found, so the search goes on to
  // the next volume.
  if (!Buffer || !IsRemovableMediaLoader(Buffer.Get(), Size)) return FALSE;
  // The casts move ownership, as std::move would. *Image is written only after each check has
  // passed, so a failed volume leaves it untouched.
  Image->Buffer = static_cast<PoolPtr<VOID> &&>(Buffer);
  Image->Size = Size;
  Image->Path = static_cast<PoolPtr<EFI_DEVICE_PATH_PROTOCOL> &&>(Path);
  return TRUE;
}

// The device itself may not be connected yet: a removable medium is often first met here.
VOID ConnectDevice(const EFI_DEVICE_PATH_PROTOCOL *Device) {
  // LocateDevicePath moves this pointer past the nodes it matched and does not write to the path.
  // Ending on the end node means that a handle exists for exactly this device, not just for a
  // parent such as its controller.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Device);
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::Guid, &Remaining, &Handle)) &&
      IsDevicePathEnd(Remaining))
    (void)gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
}

BOOLEAN FindRemovableMediaLoader(const EFI_DEVICE_PATH_PROTOCOL *Device, BOOT_IMAGE *Image) {
  // Connecting must come before the handle search, because the file system handles of a new medium
  // appear only once drivers are bound to it.
  ConnectDevice(Device);
  BOOT_ORDER_SERVICE_PROTOCOL *Service = nullptr;
  (void)LocateProtocol(&Service);
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(&Handles, &Count))) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Volume = Handles.Get()[Index];
    // A prefix match lets a whole-disk path find the file systems on its partitions, whose paths
    // continue the disk's own.
    if (!DevicePathStartsWith(DevicePathFromHandle(Volume), Device) || IsExcludedVolume(Service, Volume)) continue;
    if (ReadLoaderOn(Volume, Image)) return TRUE;
  }
  return FALSE;
}

// Volume completion, reading and the fallback, for one full path.
BOOLEAN TryFullPath(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOT_IMAGE *Image) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Completed = CompleteFvFilePath(Path);
  // Full points into Completed or at the caller's path, so it is valid only within this call; the
  // image therefore gets a duplicate.
  const EFI_DEVICE_PATH_PROTOCOL *Full = Completed ? Completed.Get() : Path;
  UINTN Size = 0;
  PoolPtr<VOID> Buffer(ReadBootImageFile(Full, &Size));
  if (Buffer) {
    Image->Path.Reset(DuplicateDevicePath(Full));
    if (!Image->Path) return FALSE;
    Image->Buffer = static_cast<PoolPtr<VOID> &&>(Buffer);
    Image->Size = Size;
    return TRUE;
  }
  return FindRemovableMediaLoader(Full, Image);
}

// Each USB device that the path's class or WWID node names, in handle order.
BOOLEAN TryUsbDevices(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN NodeOffset, BOOT_IMAGE *Image) {
  // A path of the form USB class node, partition, file is tried as the device's own path,
  // partition, file. If nothing follows the USB node, Rest is the end node and the device's own
  // path is tried alone.
  const EFI_DEVICE_PATH_PROTOCOL *Node = AtOffset(Path, NodeOffset);
  const EFI_DEVICE_PATH_PROTOCOL *Rest = NextDevicePathNode(Node);
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_USB_IO_PROTOCOL>(&Handles, &Count))) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    const EFI_DEVICE_PATH_PROTOCOL *Own = DevicePathFromHandle(Handle);
    if (Own == nullptr || !IsUsbDeviceNamed(Handle, Node)) continue;
    // The nodes before the USB node, if any, must lead to this device too.
    if (NodeOffset != 0 && (GetDevicePathSize(Own) < NodeOffset || CompareMem(Own, Path, NodeOffset) != 0)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Full(AppendDevicePath(Own, Rest));
    // A matching device without a bootable image does not end the search; the next match gets its
    // turn.
    if (Full && TryFullPath(Full.Get(), Image)) return TRUE;
  }
  return FALSE;
}

BOOLEAN TryUsbPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN NodeOffset, BOOT_IMAGE *Image) {
  if (TryUsbDevices(Path, NodeOffset, Image)) return TRUE;
  // Only a path that names nothing but the USB device can be on a controller not connected yet.
  if (NodeOffset != 0) return FALSE;
  (void)ConnectUsbHostControllers();
  // The second pass fetches the handles anew, so it sees the USB devices that connecting the
  // controllers has just produced.
  return TryUsbDevices(Path, NodeOffset, Image);
}

} // namespace

EFI_STATUS ConnectUsbHostControllers() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  EFI_STATUS Last = EFI_NOT_FOUND;
  if (EFI_ERROR(LocateHandleBuffer<EFI_PCI_IO_PROTOCOL>(&Handles, &Count))) return Last;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    UINT8 ClassCode[3] = {};
    if (EFI_ERROR(HandleProtocol(Handles.Get()[Index], &PciIo)) ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(ClassCode), ClassCode)))
      continue;
    // The class code is stored low byte first: programming interface, subclass, base class. An
    // xHCI controller reads 0x30, 0x03, 0x0C; byte 0 is not checked, so each kind of USB host
    // controller qualifies.
    if (ClassCode[2] == PCI_CLASS_SERIAL && ClassCode[1] == PCI_CLASS_SERIAL_USB)
      Last = gBS->ConnectController(Handles.Get()[Index], nullptr, nullptr, TRUE);
  }
  return Last;
}

VOID *LocateBootImage(EFI_DEVICE_PATH_PROTOCOL **Path, UINTN *Size) {
  if (Path == nullptr || *Path == nullptr || Size == nullptr || gBS == nullptr) return nullptr;
  // The short form is expanded on a copy: the caller's path stays as it was unless an image is found.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Working(DuplicateDevicePath(*Path));
  if (!Working) return nullptr;
  // ExpandShortFormPath frees the path it replaces, so Working must give up ownership first or the
  // old path would be freed twice. Reset then takes back whatever came out, which may be null.
  EFI_DEVICE_PATH_PROTOCOL *Expanded = Working.Release();
  ExpandShortFormPath(&Expanded);
  Working.Reset(Expanded);
  if (!Working) return nullptr;

  BOOT_IMAGE Image;
  INTN UsbNode = FindUsbIdNode(Working.Get());
  BOOLEAN Found = UsbNode >= 0 ? TryUsbPath(Working.Get(), (UINTN)UsbNode, &Image) : TryFullPath(Working.Get(), &Image);
  if (!Found) return nullptr;
  // The caller's path is freed only now that a replacement is in hand, and it must be pool memory.
  // Releasing the path and the buffer keeps Image's destructor from freeing what the caller now
  // owns.
  FreePool(*Path);
  *Path = Image.Path.Release();
  *Size = Image.Size;
  return Image.Buffer.Release();
}
