// Device path to text. Every node form and number style follows what OVMF prints, so texts can be
// compared with it and with tools that parse its output.
#include "kit/DevicePathText.h"

#include "kit/DevicePathLib.h"
#include "kit/DevicePathTextTables.h"
#include "kit/Memory.h"

using namespace DevicePathTextTables;

namespace {

// A growable CHAR16 string in pool memory. After an allocation failure it ignores further output
// and Finish() returns null, so formatters need not check every append.
class TEXT_BUILDER {
public:
  TEXT_BUILDER() = default;
  // A copied builder would share mBuffer, and both destructors would free it.
  TEXT_BUILDER(const TEXT_BUILDER &) = delete;
  TEXT_BUILDER &operator=(const TEXT_BUILDER &) = delete;
  // Frees text that was never handed out, such as after a failed allocation. Finish() clears
  // mBuffer, so a returned string outlives the builder.
  ~TEXT_BUILDER() { FreePool(mBuffer); }

  VOID Char(CHAR16 C) {
    if (!Reserve(1)) return;
    mBuffer[mLength++] = C;
  }
  VOID Str(const CHAR16 *S) {
    while (*S != 0)
      Char(*S++);
  }
  // A CHAR8 string that may lack its terminator inside the node.
  VOID Ascii(const UINT8 *S, UINTN MaxLength) {
    // The bound is tested before the byte is read, so a string without a terminator stops at
    // MaxLength. Each byte becomes one CHAR16 with no decoding of multi-byte sequences.
    for (UINTN Index = 0; Index < MaxLength && S[Index] != 0; ++Index)
      Char((CHAR16)S[Index]);
  }
  // Collects digits from the lowest up and then writes them in reverse. Width is a minimum and not
  // a limit: 0x1F with width 4 gives 001F, while 0x12345 with width 4 gives 12345.
  VOID HexDigits(UINT64 Value, UINTN Width) {
    static const CHAR16 DIGITS[] = u"0123456789ABCDEF";
    // Sixteen digits hold any 64-bit value at 4 bits each.
    CHAR16 Digits[16];
    UINTN Count = 0;
    // The body runs before the test, so 0 still yields one digit.
    do {
      Digits[Count++] = DIGITS[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    for (; Width > Count; --Width)
      Char(u'0');
    while (Count != 0)
      Char(Digits[--Count]);
  }
  // No padding: 0 prints as 0x0 and 31 as 0x1F.
  VOID Hex(UINT64 Value) {
    Str(u"0x");
    HexDigits(Value, 0);
  }
  VOID Dec(UINT64 Value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    CHAR16 Digits[20];
    UINTN Count = 0;
    do {
      Digits[Count++] = (CHAR16)(u'0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count != 0)
      Char(Digits[--Count]);
  }
  // OVMF prints these 32-bit fields with a signed conversion.
  VOID DecSigned32(UINT32 Value) {
    if ((Value & 0x80000000U) == 0) return Dec(Value);
    Char(u'-');
    // Two's complement magnitude, with the 1 added in 64 bits. 0xFFFFFFFF inverts to 0 and prints
    // -1; 0x80000000 inverts to 0x7FFFFFFF and prints -2147483648.
    Dec((UINT64)(~Value) + 1);
  }
  // Prints bytes in memory order with no separators, so 0A FF becomes 0AFF.
  VOID HexBytes(const UINT8 *Bytes, UINTN Count) {
    for (UINTN Index = 0; Index < Count; ++Index)
      HexDigits(Bytes[Index], 2);
  }
  VOID Guid(const UINT8 *Bytes) {
    EFI_GUID G;
    // Bytes may be unaligned inside a node, so the GUID is copied out before its integer fields
    // are read.
    CopyMem(&G, Bytes, sizeof(G));
    // The first three fields print as integers, so the stored bytes 78 56 34 12 read 12345678.
    // Data4 is a byte array and keeps its memory order, split after two bytes.
    HexDigits(G.Data1, 8);
    Char(u'-');
    HexDigits(G.Data2, 4);
    Char(u'-');
    HexDigits(G.Data3, 4);
    Char(u'-');
    HexBytes(G.Data4, 2);
    Char(u'-');
    HexBytes(G.Data4 + 2, 6);
  }
  UINTN Length() const { return mLength; }
  CHAR16 Last() const { return mLength != 0 ? mBuffer[mLength - 1] : 0; }

  CHAR16 *Finish() {
    // Reserving 0 extra characters still makes room for the terminator, so a builder that received
    // no output returns an allocated empty string and not null.
    if (mFailed || !Reserve(0)) return nullptr;
    mBuffer[mLength] = 0;
    CHAR16 *Result = mBuffer;
    // Ownership passes to the caller here. Nothing may be appended afterwards, because mLength and
    // mCapacity still describe the buffer that was given away.
    mBuffer = nullptr;
    return Result;
  }

private:
  // Room for Extra more characters and the terminator.
  bool Reserve(UINTN Extra) {
    if (mFailed) return false;
    // The extra 1 is the terminator's slot. With 63 characters in a capacity of 64, one more needs
    // 65, so the buffer grows to 128.
    if (mLength + Extra + 1 <= mCapacity) return true;
    UINTN Capacity = mCapacity < 64 ? 64 : mCapacity * 2;
    while (Capacity < mLength + Extra + 1)
      Capacity *= 2;
    auto *Buffer = static_cast<CHAR16 *>(AllocatePool(Capacity * sizeof(CHAR16)));
    if (Buffer == nullptr) {
      // The failure is permanent, so a text can never come out with a gap in it. The old buffer
      // stays in mBuffer until the destructor frees it.
      mFailed = true;
      return false;
    }
    // The old text must be copied before its buffer is freed. On the first growth mLength is 0 and
    // there is nothing to copy.
    CopyMem(Buffer, mBuffer, mLength * sizeof(CHAR16));
    FreePool(mBuffer);
    mBuffer = Buffer;
    mCapacity = Capacity;
    return true;
  }

  CHAR16 *mBuffer = nullptr;
  // Characters written so far, not counting a terminator.
  UINTN mLength = 0;
  // Counted in CHAR16 units, not bytes; 0 until the first reservation.
  UINTN mCapacity = 0;
  bool mFailed = false;
};

// One node's bytes; fields are read unaligned. The table's minimum length guarantees that fixed
// fields are inside the node, variable parts are bounded by Length.
struct NODE_VIEW {
  // Borrowed from the caller's path, so a view must not outlive it.
  const UINT8 *Bytes;
  UINTN Length;

  UINT8 U8(UINTN Offset) const { return Bytes[Offset]; }
  // Fields are put together byte by byte in little-endian order, which works at any address: 34 12
  // reads as 0x1234. The wider readers build on this one.
  UINT16 U16(UINTN Offset) const { return (UINT16)(Bytes[Offset] | (Bytes[Offset + 1] << 8)); }
  UINT32 U32(UINTN Offset) const { return (UINT32)U16(Offset) | ((UINT32)U16(Offset + 2) << 16); }
  UINT64 U64(UINTN Offset) const { return (UINT64)U32(Offset) | ((UINT64)U32(Offset + 4) << 32); }
  const UINT8 *At(UINTN Offset) const { return Bytes + Offset; }
  // Offset must not exceed Length, or the unsigned result wraps to a huge count. Loops that use it
  // advance by one element only after checking that a whole element remains.
  UINTN Rest(UINTN Offset) const { return Length - Offset; }
};

// Shared signature of the node formatters. Those that leave DisplayOnly unnamed print the same
// text in both modes.
typedef VOID (*TO_TEXT)(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly);

// Opens the form only; the caller has to write the closing parenthesis.
VOID Call(TEXT_BUILDER &Text, const CHAR16 *Name) {
  Text.Str(Name);
  Text.Char(u'(');
}
// Writes the comma itself, so it suits every argument except the first.
VOID HexArg(TEXT_BUILDER &Text, UINT64 Value) {
  Text.Char(u',');
  Text.Hex(Value);
}

// ---- Hardware
VOID PciToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Pci");
  // The device number comes first in the text: device 0x1F, function 2 gives Pci(0x1F,0x2).
  Text.Hex(Node.U8(offsetof(PCI_DEVICE_PATH, Device)));
  HexArg(Text, Node.U8(offsetof(PCI_DEVICE_PATH, Function)));
  Text.Char(u')');
}

VOID PcCardToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"PcCard");
  // Offset 4 is the first byte after the node header.
  Text.Hex(Node.U8(4));
  Text.Char(u')');
}

VOID MemMapToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"MemoryMapped");
  Text.Hex(Node.U32(offsetof(MEMMAP_DEVICE_PATH, MemoryType)));
  HexArg(Text, Node.U64(offsetof(MEMMAP_DEVICE_PATH, StartingAddress)));
  HexArg(Text, Node.U64(offsetof(MEMMAP_DEVICE_PATH, EndingAddress)));
  Text.Char(u')');
}

VOID ControllerToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Ctrl");
  Text.Hex(Node.U32(4));
  Text.Char(u')');
}

VOID BmcToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"BMC");
  Text.Hex(Node.U8(offsetof(BMC_DEVICE_PATH, InterfaceType)));
  HexArg(Text, Node.U64(offsetof(BMC_DEVICE_PATH, BaseAddress)));
  Text.Char(u')');
}

VOID VendorToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, const CHAR16 *Name) {
  Call(Text, Name);
  Text.Guid(Node.At(offsetof(VENDOR_DEVICE_PATH, Guid)));
  // Bytes beyond the fixed structure are vendor data and follow the GUID as plain hex; without
  // them the comma is left out too.
  if (Node.Rest(sizeof(VENDOR_DEVICE_PATH)) != 0) {
    Text.Char(u',');
    Text.HexBytes(Node.At(sizeof(VENDOR_DEVICE_PATH)), Node.Rest(sizeof(VENDOR_DEVICE_PATH)));
  }
  Text.Char(u')');
}
VOID VenHwToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { VendorToText(Text, Node, u"VenHw"); }
VOID VenMediaToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { VendorToText(Text, Node, u"VenMedia"); }
// Terminal types too: OVMF prints VenMsg(E0C14753-...) where its parser would take VenPcAnsi() (measured).
VOID VenMsgToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { VendorToText(Text, Node, u"VenMsg"); }

// ---- ACPI
VOID AcpiToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  UINT32 Hid = Node.U32(offsetof(ACPI_HID_DEVICE_PATH, HID));
  UINT32 Uid = Node.U32(offsetof(ACPI_HID_DEVICE_PATH, UID));
  // An id whose low word is not the PNP vendor code has no PNP number to look up, so the raw value
  // is printed, padded to eight digits.
  if ((Hid & 0xFFFF) != PNP_EISA_ID_CONST) {
    Call(Text, u"Acpi");
    Text.Str(u"0x");
    Text.HexDigits(Hid, 8);
    HexArg(Text, Uid);
    Text.Char(u')');
    return;
  }
  // A listed PNP number prints under its own name with just the UID. One that is not listed falls
  // through to the general form: number 0x1234 with UID 1 would give Acpi(PNP1234,0x1).
  for (const NAMED_PNP &Named : mAcpiNames) {
    if (Named.PnpId != EISA_ID_TO_NUM(Hid)) continue;
    Call(Text, Named.Name);
    Text.Hex(Uid);
    Text.Char(u')');
    return;
  }
  Call(Text, u"Acpi");
  Text.Str(u"PNP");
  Text.HexDigits(EISA_ID_TO_NUM(Hid), 4);
  HexArg(Text, Uid);
  Text.Char(u')');
}

// A compressed EISA id: three 5-bit letters in the low word, the product number in the high word.
VOID EisaIdToText(TEXT_BUILDER &Text, UINT32 Id) {
  // Letter codes start at 1 for A, hence the minus 1. For 0x0A0341D0 the low word 0x41D0 splits
  // into 16, 14 and 16, which are P, N and P, and the high word adds 0A03, giving PNP0A03.
  Text.Char((CHAR16)(((Id >> 10) & 0x1F) + u'A' - 1));
  Text.Char((CHAR16)(((Id >> 5) & 0x1F) + u'A' - 1));
  Text.Char((CHAR16)((Id & 0x1F) + u'A' - 1));
  Text.HexDigits(Id >> 16, 4);
}

// The three strings follow the fixed part in the order HID, UID, CID; the node may end before
// any of their terminators.
struct ACPI_EX_STRINGS {
  const UINT8 *Hid, *Uid, *Cid;
  // Each maximum counts the bytes from the start of that string to the end of the node, so it is a
  // read limit and not the string's length.
  UINTN HidMax, UidMax, CidMax;
};
// Returns the start of the string after S and lowers *Max by the bytes passed over.
const UINT8 *NextAsciiString(const UINT8 *S, UINTN *Max) {
  UINTN Length = 0;
  while (Length < *Max && S[Length] != 0)
    ++Length;
  // The terminator is skipped only if there was one. A string cut off by the end of the node
  // leaves *Max at 0, so the strings after it come out empty.
  UINTN Skip = Length < *Max ? Length + 1 : Length;
  *Max -= Skip;
  return S + Skip;
}
ACPI_EX_STRINGS SplitAcpiExStrings(const NODE_VIEW &Node) {
  ACPI_EX_STRINGS S;
  UINTN Max = Node.Rest(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  S.Hid = Node.At(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  S.HidMax = Max;
  // Max shrinks with every call, so the order of these steps matters. For the bytes 00 41 42 00
  // 00, HID is empty with limit 5, UID is AB with limit 4, and CID is empty with limit 1.
  S.Uid = NextAsciiString(S.Hid, &Max);
  S.UidMax = Max;
  S.Cid = NextAsciiString(S.Uid, &Max);
  S.CidMax = Max;
  return S;
}

// The short form OVMF gives a PCI or PCIe root bridge in display-only text, whichever id names it
// (measured): the UID in hex when it is not 0, else the UID string.
BOOLEAN AcpiExRootToText(TEXT_BUILDER &Text, UINT32 Hid, UINT32 Cid, UINT32 Uid, const ACPI_EX_STRINGS &S) {
  const UINT32 Pci = EISA_PNP_ID(0x0A03);
  const UINT32 Pcie = EISA_PNP_ID(0x0A08);
  const CHAR16 *Name = nullptr;
  // HID outranks CID when they disagree: a PCIe HID with a PCI CID gives PcieRoot, and a PCI HID
  // with a PCIe CID gives PciRoot.
  if (Hid == Pci || (Cid == Pci && Hid != Pcie)) {
    Name = u"PciRoot";
  } else if (Hid == Pcie || Cid == Pcie) {
    Name = u"PcieRoot";
  }
  // Nothing has been written at this point, so the caller can still choose another form.
  if (Name == nullptr) return FALSE;
  Call(Text, Name);
  Uid != 0 ? Text.Hex(Uid) : Text.Ascii(S.Uid, S.UidMax);
  Text.Char(u')');
  return TRUE;
}

VOID AcpiExToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  UINT32 Hid = Node.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, HID));
  UINT32 Uid = Node.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, UID));
  UINT32 Cid = Node.U32(offsetof(ACPI_EXTENDED_HID_DEVICE_PATH, CID));
  ACPI_EX_STRINGS S = SplitAcpiExStrings(Node);
  if (DisplayOnly && AcpiExRootToText(Text, Hid, Cid, Uid, S)) return;
  // The limit is tested first because the pointer may already stand at the end of the node, where
  // no byte may be read.
  BOOLEAN HidEmpty = S.HidMax == 0 || S.Hid[0] == 0;
  BOOLEAN UidEmpty = S.UidMax == 0 || S.Uid[0] == 0;
  BOOLEAN CidEmpty = S.CidMax == 0 || S.Cid[0] == 0;
  // When the UID string is the only string present, the node has a shorter form made of HID, CID
  // and that string. The numeric UID is not part of it.
  if (HidEmpty && CidEmpty && !UidEmpty) {
    Call(Text, u"AcpiExp");
    EisaIdToText(Text, Hid);
    Text.Char(u',');
    // An id of 0 has no letters; EisaIdToText would turn it into @@@0000.
    if (Cid == 0) {
      Text.Char(u'0');
    } else {
      EisaIdToText(Text, Cid);
    }
    Text.Char(u',');
    Text.Ascii(S.Uid, S.UidMax);
    Text.Char(u')');
    return;
  }
  Call(Text, u"AcpiEx");
  // Display text shows each of the three ids once: the number if it is not 0, otherwise its
  // string.
  if (DisplayOnly) {
    Hid == 0 ? Text.Ascii(S.Hid, S.HidMax) : EisaIdToText(Text, Hid);
    Text.Char(u',');
    Cid == 0 ? Text.Ascii(S.Cid, S.CidMax) : EisaIdToText(Text, Cid);
    Text.Char(u',');
    Uid == 0 ? Text.Ascii(S.Uid, S.UidMax) : Text.Hex(Uid);
    Text.Char(u')');
    return;
  }
  // The full form prints all three numbers and then all three strings. Strings appear as HID, CID,
  // UID, while the node stores them as HID, UID, CID.
  EisaIdToText(Text, Hid);
  Text.Char(u',');
  EisaIdToText(Text, Cid);
  HexArg(Text, Uid);
  Text.Char(u',');
  Text.Ascii(S.Hid, S.HidMax);
  Text.Char(u',');
  Text.Ascii(S.Cid, S.CidMax);
  Text.Char(u',');
  Text.Ascii(S.Uid, S.UidMax);
  Text.Char(u')');
}

VOID AcpiAdrToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"AcpiAdr");
  Text.Hex(Node.U32(offsetof(ACPI_ADR_DEVICE_PATH, ADR)));
  // The node may carry more addresses after the first. Eight extra bytes add two values; a
  // remainder of fewer than 4 bytes is ignored.
  for (UINTN Offset = sizeof(ACPI_ADR_DEVICE_PATH); Node.Rest(Offset) >= sizeof(UINT32); Offset += sizeof(UINT32))
    HexArg(Text, Node.U32(Offset));
  Text.Char(u')');
}

// ---- Messaging
VOID AtaToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  Call(Text, u"Ata");
  UINT16 Lun = Node.U16(offsetof(ATAPI_DEVICE_PATH, Lun));
  // Display text keeps only the LUN and leaves out channel and drive.
  if (DisplayOnly) {
    Text.Hex(Lun);
    Text.Char(u')');
    return;
  }
  // Only 1 names the second channel or drive; OVMF prints any other value as the first (measured).
  Text.Str(Node.U8(offsetof(ATAPI_DEVICE_PATH, PrimarySecondary)) == 1 ? u"Secondary," : u"Primary,");
  Text.Str(Node.U8(offsetof(ATAPI_DEVICE_PATH, SlaveMaster)) == 1 ? u"Slave," : u"Master,");
  Text.Hex(Lun);
  Text.Char(u')');
}

VOID ScsiToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Scsi");
  Text.Hex(Node.U16(offsetof(SCSI_DEVICE_PATH, Pun)));
  HexArg(Text, Node.U16(offsetof(SCSI_DEVICE_PATH, Lun)));
  Text.Char(u')');
}

VOID FibreToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Fibre");
  Text.Hex(Node.U64(offsetof(FIBRECHANNEL_DEVICE_PATH, WWN)));
  HexArg(Text, Node.U64(offsetof(FIBRECHANNEL_DEVICE_PATH, Lun)));
  Text.Char(u')');
}

VOID FibreExToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"FibreEx");
  Text.Str(u"0x");
  // Both fields print as bytes in stored order with leading zeros kept, unlike FibreToText, which
  // reads them as little-endian numbers.
  Text.HexBytes(Node.At(offsetof(FIBRECHANNELEX_DEVICE_PATH, WWN)), 8);
  Text.Str(u",0x");
  Text.HexBytes(Node.At(offsetof(FIBRECHANNELEX_DEVICE_PATH, Lun)), 8);
  Text.Char(u')');
}

VOID I1394ToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"I1394");
  // Always 16 digits, and without the 0x that Hex would add.
  Text.HexDigits(Node.U64(offsetof(F1394_DEVICE_PATH, Guid)), 16);
  Text.Char(u')');
}

VOID UsbToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"USB");
  Text.Hex(Node.U8(offsetof(USB_DEVICE_PATH, ParentPortNumber)));
  HexArg(Text, Node.U8(offsetof(USB_DEVICE_PATH, InterfaceNumber)));
  Text.Char(u')');
}

VOID UsbWwidToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"UsbWwid");
  Text.Hex(Node.U16(offsetof(USB_WWID_DEVICE_PATH, VendorId)));
  HexArg(Text, Node.U16(offsetof(USB_WWID_DEVICE_PATH, ProductId)));
  HexArg(Text, Node.U16(offsetof(USB_WWID_DEVICE_PATH, InterfaceNumber)));
  Text.Str(u",\"");
  // The serial number may lack a terminator, so the loop ends at a zero character or when less
  // than one character remains. The closing quote is written either way.
  for (UINTN Offset = sizeof(USB_WWID_DEVICE_PATH); Node.Rest(Offset) >= sizeof(CHAR16); Offset += sizeof(CHAR16)) {
    if (Node.U16(Offset) == 0) break;
    Text.Char((CHAR16)Node.U16(Offset));
  }
  Text.Str(u"\")");
}

VOID UnitToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Unit");
  Text.Hex(Node.U8(4));
  Text.Char(u')');
}

VOID UsbClassToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  UINT8 Class = Node.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceClass));
  UINT8 SubClass = Node.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceSubClass));
  const USB_CLASS_NAME *Named = nullptr;
  // There is no early exit, so if several entries match, the last one in the table is used.
  for (const USB_CLASS_NAME &Entry : mUsbClassNames) {
    if (Entry.Class == Class && (Entry.SubClass == ANY_SUBCLASS || Entry.SubClass == SubClass)) Named = &Entry;
  }
  Call(Text, Named != nullptr ? Named->Name : u"UsbClass");
  Text.Hex(Node.U16(offsetof(USB_CLASS_DEVICE_PATH, VendorId)));
  HexArg(Text, Node.U16(offsetof(USB_CLASS_DEVICE_PATH, ProductId)));
  // The text leaves out what the name already says. No entry prints class, subclass and protocol;
  // an entry for any subclass prints subclass and protocol; an entry for one subclass prints the
  // protocol alone.
  if (Named == nullptr) HexArg(Text, Class);
  if (Named == nullptr || Named->SubClass == ANY_SUBCLASS) HexArg(Text, SubClass);
  HexArg(Text, Node.U8(offsetof(USB_CLASS_DEVICE_PATH, DeviceProtocol)));
  Text.Char(u')');
}

VOID SataToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Sata");
  Text.Hex(Node.U16(offsetof(SATA_DEVICE_PATH, HBAPortNumber)));
  HexArg(Text, Node.U16(offsetof(SATA_DEVICE_PATH, PortMultiplierPortNumber)));
  HexArg(Text, Node.U16(offsetof(SATA_DEVICE_PATH, Lun)));
  Text.Char(u')');
}

VOID I2oToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"I2O");
  Text.Hex(Node.U32(4));
  Text.Char(u')');
}

// IfType 0 and 1 (Ethernet) carry a 6-byte address; other types print the whole address field.
VOID MacToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  UINT8 IfType = Node.U8(offsetof(MAC_ADDR_DEVICE_PATH, IfType));
  Call(Text, u"MAC");
  Text.HexBytes(Node.At(offsetof(MAC_ADDR_DEVICE_PATH, MacAddress)), IfType <= 1 ? 6 : sizeof(EFI_MAC_ADDRESS));
  HexArg(Text, IfType);
  Text.Char(u')');
}

VOID Ipv4AddressToText(TEXT_BUILDER &Text, const UINT8 *Address) {
  // Address bytes are taken in stored order: C0 A8 00 01 gives 192.168.0.1.
  for (UINTN Index = 0; Index < 4; ++Index) {
    if (Index != 0) Text.Char(u'.');
    Text.Dec(Address[Index]);
  }
}

VOID IpProtocolToText(TEXT_BUILDER &Text, UINT16 Protocol) {
  // 6 and 17 are the IP protocol numbers of TCP and UDP; any other number prints in hex, such as
  // 0x1.
  if (Protocol == 6) {
    Text.Str(u"TCP");
  } else if (Protocol == 17) {
    Text.Str(u"UDP");
  } else {
    Text.Hex(Protocol);
  }
}

VOID Ipv4ToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  // The table accepts this node from the gateway's offset on, so every field read before the
  // length check below is present even in the short form.
  Call(Text, u"IPv4");
  Ipv4AddressToText(Text, Node.At(offsetof(IPv4_DEVICE_PATH, RemoteIpAddress)));
  if (DisplayOnly) {
    Text.Char(u')');
    return;
  }
  Text.Char(u',');
  IpProtocolToText(Text, Node.U16(offsetof(IPv4_DEVICE_PATH, Protocol)));
  Text.Str(Node.U8(offsetof(IPv4_DEVICE_PATH, StaticIpAddress)) != 0 ? u",Static," : u",DHCP,");
  Ipv4AddressToText(Text, Node.At(offsetof(IPv4_DEVICE_PATH, LocalIpAddress)));
  // The gateway and mask were added to the node later; older nodes end before them.
  if (Node.Length >= sizeof(IPv4_DEVICE_PATH)) {
    Text.Char(u',');
    Ipv4AddressToText(Text, Node.At(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress)));
    Text.Char(u',');
    Ipv4AddressToText(Text, Node.At(offsetof(IPv4_DEVICE_PATH, SubnetMask)));
  }
  Text.Char(u')');
}

// Eight groups of four upper-case hex digits, never shortened with "::" (measured on OVMF).
VOID Ipv6AddressToText(TEXT_BUILDER &Text, const UINT8 *Address) {
  for (UINTN Index = 0; Index < 16; Index += 2) {
    // Bytes are grouped in pairs in stored order, so 20 01 0D B8 begins the text as 2001:0DB8.
    if (Index != 0) Text.Char(u':');
    Text.HexBytes(Address + Index, 2);
  }
}

// The ports are not part of the text.
VOID Ipv6ToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  static const CHAR16 *const ORIGINS[] = {u"Static", u"StatelessAutoConfigure", u"StatefulAutoConfigure"};
  Call(Text, u"IPv6");
  Ipv6AddressToText(Text, Node.At(offsetof(IPv6_DEVICE_PATH, RemoteIpAddress)));
  if (DisplayOnly) {
    Text.Char(u')');
    return;
  }
  Text.Char(u',');
  IpProtocolToText(Text, Node.U16(offsetof(IPv6_DEVICE_PATH, Protocol)));
  Text.Char(u',');
  UINT8 Origin = Node.U8(offsetof(IPv6_DEVICE_PATH, IpAddressOrigin));
  // The origin indexes the name list, so it is checked against the list's size first; a value of 3
  // or more prints in hex.
  Origin < ARRAY_SIZE(ORIGINS) ? Text.Str(ORIGINS[Origin]) : Text.Hex(Origin);
  Text.Char(u',');
  Ipv6AddressToText(Text, Node.At(offsetof(IPv6_DEVICE_PATH, LocalIpAddress)));
  HexArg(Text, Node.U8(offsetof(IPv6_DEVICE_PATH, PrefixLength)));
  Text.Char(u',');
  Ipv6AddressToText(Text, Node.At(offsetof(IPv6_DEVICE_PATH, GatewayIpAddress)));
  Text.Char(u')');
}

VOID UartToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  // Indexed by the Parity field, as STOP_BITS is by StopBits. Baud rate 115200 with 8 data bits,
  // parity 1 and stop bits 1 gives Uart(115200,8,N,1).
  static const CHAR16 PARITY[] = u"DNEOMS";
  static const CHAR16 *const STOP_BITS[] = {u"D", u"1", u"1.5", u"2"};
  UINT64 Baud = Node.U64(offsetof(UART_DEVICE_PATH, BaudRate));
  UINT8 DataBits = Node.U8(offsetof(UART_DEVICE_PATH, DataBits));
  UINT8 Parity = Node.U8(offsetof(UART_DEVICE_PATH, Parity));
  UINT8 StopBits = Node.U8(offsetof(UART_DEVICE_PATH, StopBits));
  Call(Text, u"Uart");
  Baud == 0 ? Text.Str(u"DEFAULT") : Text.Dec(Baud);
  Text.Char(u',');
  DataBits == 0 ? Text.Str(u"DEFAULT") : Text.Dec(DataBits);
  Text.Char(u',');
  // Values outside the table print as x instead of indexing past its end.
  Text.Char(Parity < 6 ? PARITY[Parity] : u'x');
  Text.Char(u',');
  Text.Str(StopBits < 4 ? STOP_BITS[StopBits] : u"x");
  Text.Char(u')');
}

VOID VlanToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Vlan");
  Text.Dec(Node.U16(offsetof(VLAN_DEVICE_PATH, VlanId)));
  Text.Char(u')');
}

// The EUI-64 is stored least significant byte first and printed most significant first.
VOID NvmeToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"NVMe");
  Text.Hex(Node.U32(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceId)));
  const UINT8 *Eui = Node.At(offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid));
  // Index is decremented right after the test, so the body sees 7 down to 0 and the unsigned
  // counter ends the loop without another pass. Bytes 01 to 08 print as 08-07-06-05-04-03-02-01,
  // with a comma ahead of the first.
  for (UINTN Index = 8; Index-- != 0;) {
    Text.Char(Index == 7 ? u',' : u'-');
    Text.HexDigits(Eui[Index], 2);
  }
  Text.Char(u')');
}

VOID UriToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Uri");
  // Not terminated: the node length bounds the URI, but OVMF stops at a NUL inside it.
  Text.Ascii(Node.At(sizeof(URI_DEVICE_PATH)), Node.Rest(sizeof(URI_DEVICE_PATH)));
  Text.Char(u')');
}

VOID UfsToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"UFS");
  Text.Hex(Node.U8(offsetof(UFS_DEVICE_PATH, Pun)));
  HexArg(Text, Node.U8(offsetof(UFS_DEVICE_PATH, Lun)));
  Text.Char(u')');
}

VOID SdToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"SD");
  Text.Hex(Node.U8(4));
  Text.Char(u')');
}

VOID EmmcToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"eMMC");
  Text.Hex(Node.U8(4));
  Text.Char(u')');
}

// ---- Media
VOID HardDriveToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  UINT8 SignatureType = Node.U8(offsetof(HARDDRIVE_DEVICE_PATH, SignatureType));
  const UINT8 *Signature = Node.At(offsetof(HARDDRIVE_DEVICE_PATH, Signature));
  Call(Text, u"HD");
  Text.DecSigned32(Node.U32(offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber)));
  // The signature type decides how the signature field is read: its first four bytes as a number
  // for MBR, the whole field as a GUID for GPT.
  if (SignatureType == SIGNATURE_TYPE_MBR) {
    Text.Str(u",MBR,0x");
    Text.HexDigits(Node.U32(offsetof(HARDDRIVE_DEVICE_PATH, Signature)), 8);
  } else if (SignatureType == SIGNATURE_TYPE_GUID) {
    Text.Str(u",GPT,");
    Text.Guid(Signature);
  } else {
    // For any other type the text gives the type number and a plain 0 in place of the signature.
    Text.Char(u',');
    Text.Dec(SignatureType);
    Text.Str(u",0");
  }
  HexArg(Text, Node.U64(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart)));
  HexArg(Text, Node.U64(offsetof(HARDDRIVE_DEVICE_PATH, PartitionSize)));
  Text.Char(u')');
}

VOID CdromToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  Call(Text, u"CDROM");
  Text.Hex(Node.U32(offsetof(CDROM_DEVICE_PATH, BootEntry)));
  // Display text stops after the boot entry; the full text adds the partition's start and size.
  if (!DisplayOnly) {
    HexArg(Text, Node.U64(offsetof(CDROM_DEVICE_PATH, PartitionStart)));
    HexArg(Text, Node.U64(offsetof(CDROM_DEVICE_PATH, PartitionSize)));
  }
  Text.Char(u')');
}

// The name is unaligned CHAR16 and may lack its terminator inside the node.
VOID FilePathToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  // The name is printed bare, with no form name or parentheses around it. Fewer than two bytes at
  // the end cannot hold a character and are ignored.
  for (UINTN Offset = SIZE_OF_FILEPATH_DEVICE_PATH; Node.Rest(Offset) >= sizeof(CHAR16); Offset += sizeof(CHAR16)) {
    if (Node.U16(Offset) == 0) break;
    Text.Char((CHAR16)Node.U16(Offset));
  }
}

VOID GuidNodeToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, const CHAR16 *Name) {
  Call(Text, Name);
  // In the three node types printed here the GUID directly follows the header.
  Text.Guid(Node.At(sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  Text.Char(u')');
}
VOID MediaProtocolToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { GuidNodeToText(Text, Node, u"Media"); }
VOID FvFileToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { GuidNodeToText(Text, Node, u"FvFile"); }
VOID FvToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) { GuidNodeToText(Text, Node, u"Fv"); }

VOID OffsetToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  Call(Text, u"Offset");
  Text.Hex(Node.U64(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)));
  HexArg(Text, Node.U64(offsetof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)));
  Text.Char(u')');
}

VOID RamDiskToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN) {
  EFI_GUID Type;
  // Copied out so that the comparison below works on an aligned GUID.
  CopyMem(&Type, Node.At(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, DiskType)), sizeof(Type));
  const CHAR16 *Name = nullptr;
  for (const NAMED_GUID &Entry : mRamDiskTypes) {
    if (Entry.Guid == Type) Name = Entry.Name;
  }
  Call(Text, Name != nullptr ? Name : u"RamDisk");
  Text.Hex(Node.U64(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, StartingAddress)));
  HexArg(Text, Node.U64(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, EndingAddress)));
  Text.Char(u',');
  Text.Dec(Node.U16(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, Instance)));
  // A listed disk type is already expressed by the form's name; only an unlisted one needs its
  // GUID in the text.
  if (Name == nullptr) {
    Text.Char(u',');
    Text.Guid(Node.At(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, DiskType)));
  }
  Text.Char(u')');
}

// ---- BBS
VOID BbsToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  UINT16 DeviceType = Node.U16(offsetof(BBS_BBS_DEVICE_PATH, DeviceType));
  Call(Text, u"BBS");
  // The table can have null gaps, so a type inside its range may still have no name and print as a
  // number.
  if (DeviceType < ARRAY_SIZE(mBbsTypeNames) && mBbsTypeNames[DeviceType] != nullptr) {
    Text.Str(mBbsTypeNames[DeviceType]);
  } else {
    Text.Hex(DeviceType);
  }
  Text.Char(u',');
  Text.Ascii(Node.At(offsetof(BBS_BBS_DEVICE_PATH, String)), Node.Rest(offsetof(BBS_BBS_DEVICE_PATH, String)));
  if (!DisplayOnly) HexArg(Text, Node.U16(offsetof(BBS_BBS_DEVICE_PATH, StatusFlag)));
  Text.Char(u')');
}

// An instance separator becomes a bare comma, with no form name.
VOID EndInstanceToText(TEXT_BUILDER &Text, const NODE_VIEW &, BOOLEAN) { Text.Char(u','); }

struct TO_TEXT_ENTRY {
  UINT8 Type;
  UINT8 SubType;
  // Shorter nodes print in the generic form rather than be read past their end.
  UINT16 MinLength;
  TO_TEXT ToText;
};

// The formatters do not check lengths for their fixed fields, so the minimum length in each row
// must cover every such field its formatter reads. IPv4 is entered with less than its full
// structure because its formatter tests for the last two fields itself.
const TO_TEXT_ENTRY mToText[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PciToText},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PcCardToText},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), MemMapToText},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VenHwToText},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), ControllerToText},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), BmcToText},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), AcpiToText},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), AcpiExToText},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), AcpiAdrToText},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), AtaToText},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), ScsiToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), FibreToText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), FibreExToText},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), I1394ToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), UsbToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), UsbWwidToText},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), UnitToText},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), UsbClassToText},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), SataToText},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), I2oToText},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), MacToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, offsetof(IPv4_DEVICE_PATH, GatewayIpAddress), Ipv4ToText},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH), Ipv6ToText},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), UartToText},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VenMsgToText},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), VlanToText},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), NvmeToText},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), UriToText},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), UfsToText},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), SdToText},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(EMMC_DEVICE_PATH), EmmcToText},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), HardDriveToText},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), CdromToText},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VenMediaToText},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH, FilePathToText},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), MediaProtocolToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), FvFileToText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), FvToText},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH), OffsetToText},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), RamDiskToText},
    {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), BbsToText},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, EndInstanceToText},
};

// Fallback that loses no bytes of the node: type, subtype and then the remaining data in hex. If
// type 9 has no entry in the name table, subtype 2 with data AA BB gives Path(9,2,AABB).
VOID GenericToText(TEXT_BUILDER &Text, const NODE_VIEW &Node) {
  UINT8 Type = Node.U8(0);
  const CHAR16 *Name = nullptr;
  for (const GENERIC_NAME &Entry : mGenericNames) {
    if (Entry.Type == Type) Name = Entry.Name;
  }
  if (Name != nullptr) {
    Call(Text, Name);
  } else {
    Call(Text, u"Path");
    Text.Dec(Type);
    Text.Char(u',');
  }
  Text.Dec(Node.U8(1));
  // A node that is only a header has no data part, so the comma is dropped as well.
  if (Node.Rest(sizeof(EFI_DEVICE_PATH_PROTOCOL)) != 0) {
    Text.Char(u',');
    Text.HexBytes(Node.At(sizeof(EFI_DEVICE_PATH_PROTOCOL)), Node.Rest(sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  }
  Text.Char(u')');
}

TO_TEXT FindToText(const NODE_VIEW &Node) {
  for (const TO_TEXT_ENTRY &Entry : mToText) {
    // A known type whose node is too short does not match, so it reaches the generic form just as
    // an unknown type does.
    if (Entry.Type == Node.U8(0) && Entry.SubType == Node.U8(1) && Node.Length >= Entry.MinLength) {
      return Entry.ToText;
    }
  }
  return nullptr;
}

VOID NodeToText(TEXT_BUILDER &Text, const NODE_VIEW &Node, BOOLEAN DisplayOnly) {
  TO_TEXT ToText = FindToText(Node);
  if (ToText == nullptr) return GenericToText(Text, Node);
  ToText(Text, Node, DisplayOnly);
}

// Bytes must hold a validated path.
CHAR16 *PathToText(const UINT8 *Bytes, BOOLEAN DisplayOnly) {
  TEXT_BUILDER Text;
  UINTN Offset = 0;
  // The loop has no limit of its own. It ends because a validated path has an End-Entire node, and
  // it advances because each node is at least 4 bytes long.
  for (;;) {
    NODE_VIEW Node{Bytes + Offset,
                   DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset))};
    // Leaves before anything is written for the end node, so a path without other nodes gives an
    // empty string.
    if (Node.U8(0) == END_DEVICE_PATH_TYPE && Node.U8(1) == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    BOOLEAN EndInstance = Node.U8(0) == END_DEVICE_PATH_TYPE && Node.U8(1) == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    // OVMF starts every node after the first with '/', the first node of a later instance too:
    // "PciRoot(0x0),/Pci(0x1F,0x2)" (measured).
    if (!EndInstance && Text.Length() != 0) Text.Char(u'/');
    NodeToText(Text, Node, DisplayOnly);
    Offset += Node.Length;
  }
  return Text.Finish();
}

} // namespace

CHAR16 *ConvertDevicePathBytesToText(const VOID *Bytes, UINTN Size, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  UINTN PathSize = 0;
  // Size is the only limit on the walk, so it must not exceed the readable bytes. Data after the
  // End-Entire node is accepted and not printed.
  if (EFI_ERROR(ValidateDevicePath(Bytes, Size, &PathSize))) return nullptr;
  return PathToText(static_cast<const UINT8 *>(Bytes), DisplayOnly);
}

CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Rejects a null or malformed path before PathToText follows its node lengths.
  if (GetDevicePathSize(Path) == 0) return nullptr;
  return PathToText(reinterpret_cast<const UINT8 *>(Path), DisplayOnly);
}

CHAR16 *ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // A length below 4 would not cover the header, and the generic form would then compute its data
  // size from a negative difference.
  if (Node == nullptr || DevicePathNodeLength(Node) < END_DEVICE_PATH_LENGTH) return nullptr;
  TEXT_BUILDER Text;
  // Formats the single node without a leading slash. An End-Entire node is not in the table and
  // takes the generic form here, whereas PathToText stops at it.
  NodeToText(Text, NODE_VIEW{reinterpret_cast<const UINT8 *>(Node), DevicePathNodeLength(Node)}, DisplayOnly);
  return Text.Finish();
}
