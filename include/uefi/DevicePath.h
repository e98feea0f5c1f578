// Device path nodes and the device path text/utility protocols (UEFI 2.10).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"

// ---- Network address types used by messaging nodes (UEFI 2.10)
struct EFI_MAC_ADDRESS {
  // Wide enough for any hardware address type. A 6-byte Ethernet address fills only the first
  // bytes, so compare no more than the length that the interface type implies.
  UINT8 Addr[32];
};
// Octets are kept in network order. Being a byte array, it has alignment 1 and can sit at any
// offset in a node without padding.
struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
// Nothing in the union records which family is stored, so the protocol in use has to tell the
// reader. An IPv4 address occupies only the first 4 of the 16 bytes. The UINT32 view raises the
// alignment to 4, so do not overlay the union on an unaligned buffer.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};
static_assert(sizeof(EFI_MAC_ADDRESS) == 32);
static_assert(sizeof(EFI_IPv4_ADDRESS) == 4);
static_assert(sizeof(EFI_IPv6_ADDRESS) == 16);
static_assert(sizeof(EFI_IP_ADDRESS) == 16);

// ---- Node types
constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 BBS_DEVICE_PATH = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

// Both end subtypes share type 0x7F, so a walker has to look at the subtype as well: 0xFF stops
// the whole path, while 0x01 only closes one instance and another instance follows it.
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Subtype numbers are scoped by the node type. The value 0x01 is PCI under hardware, ACPI_DP under
// ACPI and ATAPI under messaging, so test Type before SubType.
constexpr UINT8 HW_PCI_DP = 0x01;
constexpr UINT8 HW_PCCARD_DP = 0x02;
constexpr UINT8 HW_MEMMAP_DP = 0x03;
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 HW_CONTROLLER_DP = 0x05;
constexpr UINT8 HW_BMC_DP = 0x06;

constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
constexpr UINT8 ACPI_ADR_DP = 0x03;
constexpr UINT8 ACPI_NVDIMM_DP = 0x04;

constexpr UINT8 MSG_ATAPI_DP = 0x01;
constexpr UINT8 MSG_SCSI_DP = 0x02;
constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;
constexpr UINT8 MSG_1394_DP = 0x04;
constexpr UINT8 MSG_USB_DP = 0x05;
constexpr UINT8 MSG_I2O_DP = 0x06;
// The values skip from 0x06 to 0x09. They are wire format, so keep each one explicit instead of
// turning the list into a counting enum.
constexpr UINT8 MSG_INFINIBAND_DP = 0x09;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
constexpr UINT8 MSG_IPv4_DP = 0x0C;
constexpr UINT8 MSG_IPv6_DP = 0x0D;
constexpr UINT8 MSG_UART_DP = 0x0E;
constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
constexpr UINT8 MSG_USB_WWID_DP = 0x10;
constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
constexpr UINT8 MSG_SATA_DP = 0x12;
constexpr UINT8 MSG_ISCSI_DP = 0x13;
constexpr UINT8 MSG_VLAN_DP = 0x14;
constexpr UINT8 MSG_FIBRECHANNELEX_DP = 0x15;
constexpr UINT8 MSG_SASEX_DP = 0x16;
constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
constexpr UINT8 MSG_URI_DP = 0x18;
constexpr UINT8 MSG_UFS_DP = 0x19;
constexpr UINT8 MSG_SD_DP = 0x1A;
constexpr UINT8 MSG_BLUETOOTH_DP = 0x1B;
constexpr UINT8 MSG_WIFI_DP = 0x1C;
constexpr UINT8 MSG_EMMC_DP = 0x1D;
constexpr UINT8 MSG_BLUETOOTH_LE_DP = 0x1E;
constexpr UINT8 MSG_DNS_DP = 0x1F;
constexpr UINT8 MSG_NVDIMM_NAMESPACE_DP = 0x20;
constexpr UINT8 MSG_REST_SERVICE_DP = 0x21;
constexpr UINT8 MSG_NVME_OF_NAMESPACE_DP = 0x22;

constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 MEDIA_CDROM_DP = 0x02;
// The vendor subtype differs by type (0x04 hardware, 0x0A messaging, 0x03 media), although all
// three use the VENDOR_DEVICE_PATH layout.
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

constexpr UINT8 BBS_BBS_DP = 0x01;

// Every node is byte-packed: nodes follow each other at arbitrary byte offsets, so
// multi-byte fields are unaligned and must be accessed through these packed types.
#pragma pack(push, 1)

struct EFI_DEVICE_PATH_PROTOCOL {
  // A static member takes no space in the object, so the struct stays at 4 bytes and serves both
  // as the protocol interface and as the header of each node. An interface pointer is therefore a
  // pointer to the first node of the path.
  static constexpr EFI_GUID Guid = {0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
  UINT8 Type;
  UINT8 SubType;
  // Two bytes rather than a UINT16 so the node header has byte alignment everywhere.
  UINT8 Length[2];
};
// This is also the smallest valid node length. A walker that adds the length to its position must
// reject anything below 4; a length of 0 would keep it on the same node forever.
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

// ---- Hardware
struct PCI_DEVICE_PATH {
  // Each node struct begins with this header, so a header pointer can be cast to the specific type
  // once Type and SubType match and the length covers the fields to be read.
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device, the reverse of the usual device.function notation. Take care
  // with positional initializers: device 0x1F, function 2 is stored as the bytes 02 1F.
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);
static_assert(offsetof(PCI_DEVICE_PATH, Function) == 4);

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);
static_assert(offsetof(MEMMAP_DEVICE_PATH, StartingAddress) == 8);
static_assert(offsetof(MEMMAP_DEVICE_PATH, EndingAddress) == 16);

// Shared by the hardware, messaging and media vendor nodes; vendor data follows.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Selects the format of the data behind the node. That data is the node length minus 20 bytes
  // long, so a node of length 20 carries none.
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // Starts at offset 5 and is held as single bytes, so copy or assemble it into an integer before
  // using it as an address.
  UINT8 BaseAddress[8];
};
static_assert(sizeof(BMC_DEVICE_PATH) == 13);

// ---- ACPI
constexpr UINT32 PNP_EISA_ID_CONST = 0x41D0; // compressed EISA "PNP"
// Puts the product number in the upper half and the vendor code in the lower. EISA_PNP_ID(0x0A03),
// a PCI root bridge, gives 0x0A0341D0. Bits of PnpId above the low 16 are shifted out and lost.
constexpr UINT32 EISA_PNP_ID(UINT32 PnpId) { return (PnpId << 16) | PNP_EISA_ID_CONST; }
// Inverse of EISA_PNP_ID for the number only: 0x0A0341D0 gives 0x0A03. The vendor half is dropped
// unchecked, so compare the low 16 bits with PNP_EISA_ID_CONST first when the vendor matters.
constexpr UINT32 EISA_ID_TO_NUM(UINT32 EisaId) { return EisaId >> 16; }

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  // Tells apart devices that share a HID, such as several root bridges, so match both fields.
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
static_assert(offsetof(ACPI_HID_DEVICE_PATH, UID) == 8);

// Followed by three NUL-terminated CHAR8 strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
// The strings start at offset 16. Each keeps its terminator even when empty, so the shortest
// complete node is 16 + 3 = 19 bytes.
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
static_assert(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID) == 12);

// Further _ADR values may follow when the node length exceeds 8.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The first of one or more values; their number is (node length - 4) / 4. A length of 16 means
  // three values.
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

// ---- Messaging
struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0 is the primary channel and 1 the secondary; in the next field 0 is the master and 1 the
  // slave.
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);
static_assert(offsetof(ATAPI_DEVICE_PATH, Lun) == 6);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Fills offsets 4 to 7 so that WWN lands at 8. Keep it zero: paths are commonly compared byte by
  // byte, and stray values would make equal devices look different.
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);

// WWN and LUN are big-endian byte arrays here, unlike the older node above.
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // Offsets and total size equal those of the older node, so only the subtype (0x03 or 0x15) tells
  // a reader which byte order applies.
  UINT8 WWN[8];
  UINT8 Lun[8];
};
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  // A 64-bit IEEE 1394 identifier, not a 16-byte EFI_GUID.
  UINT64 Guid;
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Port on the parent hub or root hub. A device behind hubs has one USB node per tier, so the
  // full position is the chain of nodes and not this number alone.
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // 0xFFFF here or in ProductId matches any value, as does 0xFF in the three class fields. The
  // node is a pattern to match against and not the location of one device.
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);
static_assert(offsetof(USB_CLASS_DEVICE_PATH, DeviceClass) == 8);

// Followed by the serial number as CHAR16 without a terminator.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
// The serial number starts at offset 10 and has (node length - 10) / 2 characters. A node length
// of 34 means 12 characters; add a terminator when copying it out.
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId; // IOC GUID or service ID, depending on ResourceFlags bit 0
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);
static_assert(offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24);

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  // Tells how many bytes of the 32-byte address field are meaningful. It sits at 4 + 32 = 36
  // whatever the real address length is.
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);
static_assert(offsetof(MAC_ADDR_DEVICE_PATH, IfType) == 36);

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // TRUE for a static address, FALSE for one obtained through DHCP.
  BOOLEAN StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
static_assert(offsetof(IPv4_DEVICE_PATH, StaticIpAddress) == 18);
// The one-byte flag at 18 leaves the gateway at an odd offset. Check that the node length reaches
// 27 before reading the gateway and the mask, since they are the last fields.
static_assert(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == 19);

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  // A code and not a flag: 0 is manual, 1 stateless autoconfiguration and 2 stateful
  // configuration.
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
static_assert(offsetof(IPv6_DEVICE_PATH, IpAddressOrigin) == 42);
static_assert(offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44);

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  // An enumerated code, not a count: 1 is one stop bit, 2 is one and a half, and 3 is two. Parity
  // is coded too, while DataBits is the plain number.
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // 0xFFFF when the device is attached directly to the HBA port.
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

// Followed by the iSCSI target name (CHAR8, not terminated).
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
};
// The target name starts at offset 18 and is the node length minus 18 bytes long.
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Namespace IDs are unique only within one controller, so the nodes leading up to this one are
  // needed to identify the disk.
  UINT32 NamespaceId;
  UINT64 NamespaceUuid; // IEEE EUI-64
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);
static_assert(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid) == 8);

// The URI is not NUL-terminated; its length is the node length minus 4.
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR8 Uri[];
};
// The flexible array adds nothing to the size, so sizeof covers just the header. A length of 4 is
// an empty URI, and allocations must add the text length themselves.
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Same layout as the eMMC node below; only the subtype (0x1A or 0x1D) separates the two.
  UINT8 SlotNumber;
};
static_assert(sizeof(SD_DEVICE_PATH) == 5);

struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
};
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A name may use all 32 bytes and then has no terminator, so bound every read by the array size.
  UINT8 SSId[32];
};
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);

// ---- Media
constexpr UINT8 MBR_TYPE_PCAT = 0x01;
// This and the value above go into MBRType; the three constants below go into SignatureType.
constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Partitions count from 1.
  UINT32 PartitionNumber;
  // Start and size are in logical blocks, not bytes. Multiply by the block size of the medium
  // before using them as byte offsets.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  // MBR: the 32-bit disk signature in bytes 0..3; GPT: the partition's unique GUID.
  UINT8 Signature[16];
  UINT8 MBRType;
  // Says how to read Signature, while MBRType says which partition table was found. On a GPT disk
  // both are 2; on an MBR disk with a signature both are 1.
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40);

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Index into the El Torito boot catalog; 0 is the initial/default entry.
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);
static_assert(offsetof(CDROM_DEVICE_PATH, PartitionStart) == 8);

// PathName is NUL-terminated CHAR16 and unaligned: copy it out before treating it as a string.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[];
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
static_assert(offsetof(FILEPATH_DEVICE_PATH, PathName) == 4);
// Add the string's size in bytes, terminator included, to get the node length. A two-character
// name takes 3 * 2 = 6 bytes, so its node is 10 long.
constexpr UINTN SIZE_OF_FILEPATH_DEVICE_PATH = offsetof(FILEPATH_DEVICE_PATH, PathName);

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Names a file inside a firmware volume, while FvName in the next struct names the volume. The
  // layouts are identical, so the subtype (0x06 or 0x07) has to be checked.
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);
static_assert(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8);

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The disk's size is EndingAddress - StartingAddress + 1: 0x100000 to 0x1FFFFF is 0x100000
  // bytes. With no filler before it, this field sits unaligned at offset 4.
  UINT64 StartingAddress;
  UINT64 EndingAddress; // inclusive: the address of the last byte
  EFI_GUID DiskType;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, DiskType) == 20);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance) == 36);

// ---- BBS: legacy BIOS boot devices
constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
constexpr UINT16 BBS_TYPE_CDROM = 0x03;
constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
constexpr UINT16 BBS_TYPE_USB = 0x05;
constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
constexpr UINT16 BBS_TYPE_BEV = 0x80;
constexpr UINT16 BBS_TYPE_UNKNOWN = 0xFF;

struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
  CHAR8 String[]; // NUL-terminated ASCII description
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);
// An empty description still has its terminator, so the shortest complete node is 9 bytes.
static_assert(offsetof(BBS_BBS_DEVICE_PATH, String) == 8);

#pragma pack(pop)

// Joins the two length bytes, low byte first: {0x2A, 0x00} gives 42 and {0x04, 0x01} gives 260.
// The result counts the 4-byte header. Node must not be null, and the value is returned unchecked,
// so callers walking a path have to reject lengths below 4 or beyond their buffer.
constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}

// ---- Text conversion and utility protocols (UEFI 2.10)
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};
  // The returned strings are pool allocations owned by the caller.
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts);
};
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16);

// Reverse direction of the protocol above. The returned nodes and paths are pool allocations that
// the caller frees.
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDeviceNode)(const CHAR16 *TextDeviceNode);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDevicePath)(const CHAR16 *TextDevicePath);
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 16);

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x0379be4e, 0xd706, 0x437d, {0xb0, 0x37, 0xed, 0xb8, 0x2f, 0xb7, 0x72, 0xa4}};
  // Includes the end node.
  UINTN(EFIAPI *GetDevicePathSize)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *DuplicateDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  // Joins two whole paths into a new allocation with a single end node. Neither source is changed
  // or freed.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Src2);
  // Takes one bare node, unlike AppendDevicePath; the result gets its own end node.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDeviceNode)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDevicePathInstance)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
  // Advances *DevicePathInstance past the returned instance; the size includes its end node.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *GetNextDevicePathInstance)(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                                UINTN *DevicePathInstanceSize);
  BOOLEAN(EFIAPI *IsDevicePathMultiInstance)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  // NodeLength includes the 4-byte header, so pass the size of the whole node struct. The caller
  // fills in the fields after the header.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *CreateDeviceNode)(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);
};
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64);
// Eight 8-byte pointers, the last at 7 * 8 = 56. Callers reach the functions by offset, so the
// member order must not change.
static_assert(offsetof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL, CreateDeviceNode) == 56);
