/*
 * Chooses a fixed text for a device from the shape of its device path and two facts given by the
 * caller. The path is first validated, then walked once to record the nodes that matter, and the
 * rows of a table are tested against that record in order. The first fitting row supplies the
 * text, so specific rows must stand before general ones. The texts are constants, never allocated
 * or freed.
 */
#include "bootlib/BootDescriptionGeneric.h"

#include "kit/DevicePathLib.h"

namespace {

// The product part of the PNP identifier; EISA_PNP_ID adds the PNP vendor code to form the value
// stored in a node's HID.
constexpr UINT32 PNP_FLOPPY_CONTROLLER = 0x0604;
constexpr UINT32 PNP_FLOPPY_STANDARD = 0x0700;

// The nodes of a path the rows look at, gathered in one walk of its first instance.
struct PATH_SHAPE {
  const EFI_DEVICE_PATH_PROTOCOL *Last;          // the node before the end; null for an empty path
  const EFI_DEVICE_PATH_PROTOCOL *LastMessaging; // logical-unit nodes skipped
  // For PciRoot/Pci/Acpi(PNP0604) this is the last node: the root is not considered and the PCI
  // node is hardware.
  const EFI_DEVICE_PATH_PROTOCOL *FirstAfterRootNotHardware;
  BOOLEAN HasWiFi;
  BOOLEAN HasController;
  BOOLEAN RemovableMedia;
  BOOLEAN NonBlockFileSystem;
};

BOOLEAN Is(const EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType) {
  // Accepts null so that rows can test nodes a path did not have; an empty path therefore falls
  // through to the last row unless a caller's fact matches.
  return Node != nullptr && Node->Type == Type && Node->SubType == SubType;
}

VOID NoteNode(PATH_SHAPE *Shape, const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN IsRoot) {
  // Overwritten at each step, so after the walk it holds the final node.
  Shape->Last = Node;
  // In Usb/Unit the USB node stays recorded; otherwise a disk behind a logical unit would lose its
  // bus type.
  if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType != MSG_DEVICE_LOGICAL_UNIT_DP) Shape->LastMessaging = Node;
  // The root is normally an ACPI node itself and would hide a floppy node further down if it were
  // counted.
  if (!IsRoot && Shape->FirstAfterRootNotHardware == nullptr && Node->Type != HARDWARE_DEVICE_PATH) {
    Shape->FirstAfterRootNotHardware = Node;
  }
  if (Is(Node, MESSAGING_DEVICE_PATH, MSG_WIFI_DP)) Shape->HasWiFi = TRUE;
  if (Is(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)) Shape->HasController = TRUE;
}

// FALSE when the path is malformed within MaxSize.
BOOLEAN ReadShape(const VOID *Path, UINTN MaxSize, PATH_SHAPE *Shape) {
  UINTN Size = 0;
  // Validation must come first: the loop below has no bound of its own and trusts node lengths and
  // the end node.
  if (EFI_ERROR(ValidateDevicePath(Path, MaxSize, &Size))) return FALSE;
  const auto *Node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
  for (BOOLEAN IsRoot = TRUE; !IsDevicePathEndType(Node); Node = NextDevicePathNode(Node), IsRoot = FALSE)
    NoteNode(Shape, Node, IsRoot);
  return TRUE;
}

// ---- Rows
BOOLEAN IsNonBlockFileSystem(const PATH_SHAPE &Shape) { return Shape.NonBlockFileSystem; }

BOOLEAN IsFloppy(const PATH_SHAPE &Shape) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Shape.FirstAfterRootNotHardware;
  // The length is checked before the cast, so a short ACPI node is not read beyond its end.
  if (!Is(Node, ACPI_DEVICE_PATH, ACPI_DP) || DevicePathNodeLength(Node) < sizeof(ACPI_HID_DEVICE_PATH)) return FALSE;
  UINT32 Hid = reinterpret_cast<const ACPI_HID_DEVICE_PATH *>(Node)->HID;
  return Hid == EISA_PNP_ID(PNP_FLOPPY_CONTROLLER) || Hid == EISA_PNP_ID(PNP_FLOPPY_STANDARD);
}

// Looks at the last messaging node, not the last node, so a partition or file node after it does
// not matter.
BOOLEAN IsAtaDisk(const PATH_SHAPE &Shape) {
  return Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_ATAPI_DP) ||
         Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
}

BOOLEAN IsScsiDisk(const PATH_SHAPE &Shape) { return Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_SCSI_DP); }

BOOLEAN IsUsbDevice(const PATH_SHAPE &Shape) {
  return Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_USB_DP) ||
         Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
         Is(Shape.LastMessaging, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
}

BOOLEAN IsControllerDisk(const PATH_SHAPE &Shape) { return Shape.HasController; }

BOOLEAN IsWiFiIpv4(const PATH_SHAPE &Shape) {
  // The Wi-Fi node may be anywhere, but the address node must be last. This row has to precede
  // IsIpv4, which fits the same paths.
  return Shape.HasWiFi && Is(Shape.Last, MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
}
BOOLEAN IsIpv4(const PATH_SHAPE &Shape) { return Is(Shape.Last, MESSAGING_DEVICE_PATH, MSG_IPv4_DP); }
BOOLEAN IsWiFiIpv6(const PATH_SHAPE &Shape) {
  return Shape.HasWiFi && Is(Shape.Last, MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
}
BOOLEAN IsIpv6(const PATH_SHAPE &Shape) { return Is(Shape.Last, MESSAGING_DEVICE_PATH, MSG_IPv6_DP); }
// A path ending IPv4/Uri is HTTP, not IPv4, because these rows look only at the final node.
BOOLEAN IsHttp(const PATH_SHAPE &Shape) { return Is(Shape.Last, MESSAGING_DEVICE_PATH, MSG_URI_DP); }
BOOLEAN IsAnything(const PATH_SHAPE &) { return TRUE; }

struct GENERIC_ROW {
  BOOLEAN (*Fits)(const PATH_SHAPE &Shape);
  const CHAR16 *Text;          // fixed media, or any media
  const CHAR16 *RemovableText; // removable media; null: Text
};

// Tried in this order; the last row fits every path.
const GENERIC_ROW mGenericRows[] = {
    {IsNonBlockFileSystem, QV_NON_BLOCK_BOOT_DEVICE_TEXT, nullptr},
    {IsFloppy, u"Floppy", nullptr},
    {IsAtaDisk, u"Hard Drive", u"DVD/CDROM"},
    {IsScsiDisk, u"SCSI Device", nullptr},
    {IsUsbDevice, u"USB Device", nullptr},
    {IsControllerDisk, u"Hard Drive", u"Removable Disk"},
    {IsWiFiIpv4, u"Wi-Fi IPV4 Network", nullptr},
    {IsIpv4, u"IPV4 Network", nullptr},
    {IsWiFiIpv6, u"Wi-Fi IPV6 Network", nullptr},
    {IsIpv6, u"IPV6 Network", nullptr},
    {IsHttp, u"Http", nullptr},
    {IsAnything, u"Misc Device", nullptr},
};

} // namespace

const CHAR16 *GetGenericDescription(const VOID *Path, UINTN MaxSize, const QV_GENERIC_DEVICE_FACTS *Facts) {
  // Zeroed so that a null Facts means fixed media and no non-block file system.
  PATH_SHAPE Shape = {};
  if (Facts != nullptr) {
    Shape.RemovableMedia = Facts->RemovableMedia;
    Shape.NonBlockFileSystem = Facts->NonBlockFileSystem;
  }
  if (!ReadShape(Path, MaxSize, &Shape)) return nullptr;
  for (const GENERIC_ROW &Row : mGenericRows) {
    // Order settles overlaps: a SATA node below a Controller node fits IsAtaDisk first, so
    // removable media there gives "DVD/CDROM" and not "Removable Disk".
    if (!Row.Fits(Shape)) continue;
    // Removable media changes the text only in rows that have a second one; a removable USB device
    // is still "USB Device".
    return Shape.RemovableMedia && Row.RemovableText != nullptr ? Row.RemovableText : Row.Text;
  }
  return nullptr;
}
