// Names shared by the two directions of the device path text conversion (DevicePathText.cpp and
// DevicePathFromText.cpp); not for other users.
#pragma once

#include "uefi/DevicePath.h"

namespace DevicePathTextTables {

struct NAMED_GUID {
  EFI_GUID Guid;
  const CHAR16 *Name;
};

// Messaging vendor nodes with these GUIDs name a terminal type. The parser takes the names; the
// printer writes the GUID, as OVMF does.
inline constexpr NAMED_GUID mTerminalVendors[] = {
    {{0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}, u"VenPcAnsi"},
    {{0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}}, u"VenVt100"},
    {{0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}}, u"VenVt100Plus"},
    {{0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}}, u"VenUtf8"},
};

// RAM disk types with their own text name; other types print as RamDisk with the GUID.
inline constexpr NAMED_GUID mRamDiskTypes[] = {
    {{0x77ab535a, 0x45fc, 0x624b, {0x55, 0x60, 0xf7, 0xb2, 0x81, 0xd1, 0xf9, 0x6e}}, u"VirtualDisk"},
    {{0x3d5abd30, 0x4175, 0x87ce, {0x6d, 0x64, 0xd2, 0xad, 0xe5, 0x23, 0xc4, 0xbb}}, u"VirtualCD"},
    {{0x5cea02c9, 0x4d07, 0x69d3, {0x26, 0x9f, 0x44, 0x96, 0xfb, 0xe0, 0x96, 0xf9}}, u"PersistentVirtualDisk"},
    {{0x08018188, 0x42cd, 0xbb48, {0x10, 0x0f, 0x53, 0x87, 0xd5, 0x3d, 0xed, 0x3d}}, u"PersistentVirtualCD"},
};

// ACPI nodes with a PNP HID that have their own name; the text then carries only the UID.
struct NAMED_PNP {
  UINT32 PnpId;
  const CHAR16 *Name;
};
inline constexpr NAMED_PNP mAcpiNames[] = {
    {0x0A03, u"PciRoot"},  {0x0A08, u"PcieRoot"}, {0x0604, u"Floppy"},
    {0x0301, u"Keyboard"}, {0x0501, u"Serial"},   {0x0401, u"ParallelPort"},
};

// USB classes with their own text name. A SubClass of ANY_SUBCLASS matches every subclass and the
// text then carries the subclass; otherwise the name fixes it and the text leaves it out.
inline constexpr UINT16 ANY_SUBCLASS = 0x100;
struct USB_CLASS_NAME {
  UINT8 Class;
  UINT16 SubClass;
  const CHAR16 *Name;
};
inline constexpr USB_CLASS_NAME mUsbClassNames[] = {
    {0x01, ANY_SUBCLASS, u"UsbAudio"},        {0x02, ANY_SUBCLASS, u"UsbCDCControl"},
    {0x03, ANY_SUBCLASS, u"UsbHID"},          {0x06, ANY_SUBCLASS, u"UsbImage"},
    {0x07, ANY_SUBCLASS, u"UsbPrinter"},      {0x08, ANY_SUBCLASS, u"UsbMassStorage"},
    {0x09, ANY_SUBCLASS, u"UsbHub"},          {0x0A, ANY_SUBCLASS, u"UsbCDCData"},
    {0x0B, ANY_SUBCLASS, u"UsbSmartCard"},    {0x0E, ANY_SUBCLASS, u"UsbVideo"},
    {0xDC, ANY_SUBCLASS, u"UsbDiagnostic"},   {0xE0, ANY_SUBCLASS, u"UsbWireless"},
    {0xFE, 0x01, u"UsbDeviceFirmwareUpdate"}, {0xFE, 0x02, u"UsbIrdaBridge"},
    {0xFE, 0x03, u"UsbTestAndMeasurement"},
};

// BBS device types by value; the others print in hex.
inline constexpr const CHAR16 *mBbsTypeNames[] = {nullptr, u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};

// Node types whose generic text names the type and carries only the subtype; other types print as
// Path(type,subtype,...).
struct GENERIC_NAME {
  UINT8 Type;
  const CHAR16 *Name;
};
inline constexpr GENERIC_NAME mGenericNames[] = {
    {HARDWARE_DEVICE_PATH, u"HardwarePath"}, {ACPI_DEVICE_PATH, u"AcpiPath"}, {MESSAGING_DEVICE_PATH, u"Msg"},
    {MEDIA_DEVICE_PATH, u"MediaPath"},       {BBS_DEVICE_PATH, u"BbsPath"},
};

} // namespace DevicePathTextTables
