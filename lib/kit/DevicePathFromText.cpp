// Text to device path, accepting the forms DevicePathText.cpp prints (OVMF's) and OVMF's looser
// number forms: hex with 0x or 0X in either case, decimal otherwise, an empty argument as 0.
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/DevicePathTextTables.h"
#include "kit/Memory.h"

using namespace DevicePathTextTables;

namespace {

// The length field of a device path node is 16 bits wide and counts the 4-byte header too, so a
// node can carry at most 65531 bytes of data. EndNode() enforces this limit.
constexpr UINTN MAX_NODE_LENGTH = 0xFFFF;

// A view into the caller's text. It owns nothing and has no terminator at its end, so code that
// reads it must stop at Length.
struct TEXT_SPAN {
  const CHAR16 *Start;
  UINTN Length;
};

// True only for an exact, case-sensitive match of the whole span. A span that is longer than
// Literal differs at Literal's terminator, which stops the loop before it reads past it.
BOOLEAN SpanIs(TEXT_SPAN Span, const CHAR16 *Literal) {
  UINTN Index = 0;
  for (; Index < Span.Length; ++Index) {
    if (Literal[Index] != Span.Start[Index]) return FALSE;
  }
  // The span has run out, so the match is complete only if Literal ends here too: "Pc" against
  // "Pci" stops at 'i' and fails.
  return Literal[Index] == 0;
}

// Gives -1 for a character that is no hex digit. ParseDigits uses it for decimal as well and turns
// away 'a' to 'f' by comparing the digit with the base.
INTN HexValue(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Digits only, in the given base, no larger than Max.
BOOLEAN ParseDigits(TEXT_SPAN Span, UINT64 Base, UINT64 Max, UINT64 *Value) {
  // No digits is a failure here, which is why a bare "0x" is refused although an empty argument
  // counts as 0 in ParseNumber.
  if (Span.Length == 0) return FALSE;
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Span.Length; ++Index) {
    INTN Digit = HexValue(Span.Start[Index]);
    if (Digit < 0 || (UINT64)Digit >= Base) return FALSE;
    // The test divides instead of multiplying, so that the next step cannot overflow 64 bits. With
    // Max 255 in base 10, "255" reaches Result 25 and digit 5: (255 - 5) / 10 is 25, so it passes.
    // For "256" the limit is (255 - 6) / 10 = 24, and 25 is refused.
    if (Result > (Max - (UINT64)Digit) / Base) return FALSE;
    Result = Result * Base + (UINT64)Digit;
  }
  *Value = Result;
  return TRUE;
}

BOOLEAN HasHexPrefix(TEXT_SPAN Span) {
  return Span.Length >= 2 && Span.Start[0] == u'0' && (Span.Start[1] == u'x' || Span.Start[1] == u'X');
}

// Base 16 needs the prefix; a leading zero alone does not change the base, so "010" is ten. *Value
// is left untouched on failure, so callers set it to 0 beforehand.
BOOLEAN ParseNumber(TEXT_SPAN Span, UINT64 Max, UINT64 *Value) {
  if (Span.Length == 0) {
    *Value = 0;
    return TRUE;
  }
  if (HasHexPrefix(Span)) return ParseDigits({Span.Start + 2, Span.Length - 2}, 16, Max, Value);
  return ParseDigits(Span, 10, Max, Value);
}

BOOLEAN ParseGuid(TEXT_SPAN Span, EFI_GUID *Guid) {
  static const UINT8 GROUPS[] = {8, 4, 4, 4, 12};
  // 32 digits and 4 hyphens. The fixed length is what keeps the reads at Position and Position + 1
  // inside the span in the loops below.
  if (Span.Length != 36) return FALSE;
  UINT8 Bytes[16];
  UINTN Position = 0;
  UINTN Byte = 0;
  for (UINTN Group = 0; Group < ARRAY_SIZE(GROUPS); ++Group) {
    // A hyphen is expected before each group but the first, and Position steps over it in the same
    // expression.
    if (Group != 0 && Span.Start[Position++] != u'-') return FALSE;
    for (UINTN Index = 0; Index < GROUPS[Group]; Index += 2, Position += 2) {
      INTN High = HexValue(Span.Start[Position]);
      INTN Low = HexValue(Span.Start[Position + 1]);
      if (High < 0 || Low < 0) return FALSE;
      // Bytes are collected in the order they are written. Group sizes are even, so no digit pair
      // straddles a hyphen.
      Bytes[Byte++] = (UINT8)(High * 16 + Low);
    }
  }
  // The first three groups are little-endian integers in memory.
  Guid->Data1 = (UINT32)Bytes[0] << 24 | (UINT32)Bytes[1] << 16 | (UINT32)Bytes[2] << 8 | Bytes[3];
  // For a second group "1234" Bytes[4] is 0x12 and Bytes[5] is 0x34, giving the integer 0x1234,
  // which lies in memory as 34 12.
  Guid->Data2 = (UINT16)(Bytes[4] << 8 | Bytes[5]);
  Guid->Data3 = (UINT16)(Bytes[6] << 8 | Bytes[7]);
  // The last two groups are plain bytes, so they keep the order of the text.
  CopyMem(Guid->Data4, Bytes + 8, 8);
  return TRUE;
}

// A growable byte buffer holding the path being built; after an allocation failure or an
// oversized node it ignores further output and Finish() returns null.
class PATH_BUILDER {
public:
  PATH_BUILDER() = default;
  // The builder owns its buffer, and a copy would free the same memory a second time.
  PATH_BUILDER(const PATH_BUILDER &) = delete;
  PATH_BUILDER &operator=(const PATH_BUILDER &) = delete;
  ~PATH_BUILDER() { FreePool(mBuffer); }

  // Writes the 4-byte header with a length of 0, because the size is not known until the body has
  // been appended. Each BeginNode must be followed by EndNode, which fills the length in.
  VOID BeginNode(UINT8 Type, UINT8 SubType) {
    mNodeStart = mLength;
    U8(Type);
    U8(SubType);
    U16(0);
  }
  // Replaces the type and subtype of the node that is open. The generic forms need it, since their
  // type is known only once the arguments have been read, after the header was written.
  VOID SetNodeType(UINT8 Type, UINT8 SubType) {
    // After a failure the header may not exist in the buffer, so nothing may be patched.
    if (mFailed) return;
    mBuffer[mNodeStart] = Type;
    mBuffer[mNodeStart + 1] = SubType;
  }
  VOID EndNode() {
    if (mFailed) return;
    // Measured from the header's first byte, so the 4 header bytes are included: an end marker,
    // which has no body, gets length 4.
    UINTN Length = mLength - mNodeStart;
    if (Length > MAX_NODE_LENGTH) {
      mFailed = true;
      return;
    }
    SetDevicePathNodeLength(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mBuffer + mNodeStart), Length);
  }
  VOID EndMarker(UINT8 SubType) {
    BeginNode(END_DEVICE_PATH_TYPE, SubType);
    EndNode();
  }
  // The base of all output calls. Values are copied byte by byte as they lie in memory, so fields
  // may land at any alignment, as packed device path nodes require.
  VOID Bytes(const VOID *Data, UINTN Size) {
    if (!Reserve(Size)) return;
    CopyMem(mBuffer + mLength, Data, Size);
    mLength += Size;
  }
  VOID U8(UINT8 Value) { Bytes(&Value, 1); }
  VOID U16(UINT16 Value) { Bytes(&Value, sizeof(Value)); }
  VOID U32(UINT32 Value) { Bytes(&Value, sizeof(Value)); }
  VOID U64(UINT64 Value) { Bytes(&Value, sizeof(Value)); }
  UINTN Length() const { return mLength; }

  // Adds the end node that closes the whole path, then hands the pool buffer over to the caller.
  // The failure check comes after the marker, because appending it can itself run out of memory.
  EFI_DEVICE_PATH_PROTOCOL *Finish() {
    EndMarker(END_ENTIRE_DEVICE_PATH_SUBTYPE);
    if (mFailed) return nullptr;
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mBuffer);
    // Giving up the pointer keeps the destructor from freeing the path that is being returned.
    mBuffer = nullptr;
    return Path;
  }

private:
  // Makes room for Extra more bytes, doubling the capacity from a start of 64. With 60 bytes used
  // and 16 more wanted, 76 does not fit in 64, so the buffer grows to 128. The buffer may move, so
  // pointers into it do not survive an append.
  bool Reserve(UINTN Extra) {
    if (mFailed) return false;
    if (mLength + Extra <= mCapacity) return true;
    UINTN Capacity = mCapacity < 64 ? 64 : mCapacity * 2;
    while (Capacity < mLength + Extra)
      Capacity *= 2;
    auto *Buffer = static_cast<UINT8 *>(AllocatePool(Capacity));
    if (Buffer == nullptr) {
      // The flag is sticky: later appends return at once, and Finish() reports the failure, so the
      // node handlers need not check each write.
      mFailed = true;
      return false;
    }
    CopyMem(Buffer, mBuffer, mLength);
    FreePool(mBuffer);
    mBuffer = Buffer;
    mCapacity = Capacity;
    return true;
  }

  UINT8 *mBuffer = nullptr;
  UINTN mLength = 0;
  UINTN mCapacity = 0;
  // An offset and not a pointer, because Reserve() can move the buffer while a node is open.
  UINTN mNodeStart = 0;
  bool mFailed = false;
};

// The comma-separated arguments of one node. Reading past the last argument gives empty text, as
// OVMF does; Ok() fails when an argument was malformed or some were left unread.
class PARAMS {
public:
  // Empty parentheses hold no argument at all, so handlers that read none still pass Ok().
  explicit PARAMS(TEXT_SPAN Args) : mRest(Args), mHasMore(Args.Length != 0) {}

  // Cuts the next argument off at a comma. mHasMore is kept apart from the remaining length
  // because a trailing comma leaves one more, empty argument: "1," gives "1", then "" with
  // mHasMore still set until that second read.
  TEXT_SPAN Next() {
    if (!mHasMore) return {mRest.Start, 0};
    UINTN Length = 0;
    while (Length < mRest.Length && mRest.Start[Length] != u',')
      ++Length;
    TEXT_SPAN Arg = {mRest.Start, Length};
    mHasMore = Length < mRest.Length;
    // Step over the comma too, if there was one.
    UINTN Skip = mHasMore ? Length + 1 : Length;
    mRest = {mRest.Start + Skip, mRest.Length - Skip};
    return Arg;
  }
  // Everything not yet read, commas included: for texts such as URIs.
  TEXT_SPAN Rest() {
    TEXT_SPAN All = mRest;
    mRest = {mRest.Start + mRest.Length, 0};
    mHasMore = false;
    return All;
  }
  BOOLEAN HasMore() const { return mHasMore; }

  UINT64 Number(UINT64 Max) {
    UINT64 Value = 0;
    // Errors are only recorded, and a value of 0 is returned, so a handler can read all its
    // arguments in a straight line. NodeToPath looks at Ok() once at the end.
    if (!ParseNumber(Next(), Max, &Value)) mFailed = true;
    return Value;
  }
  UINT8 Num8() { return (UINT8)Number(0xFF); }
  UINT16 Num16() { return (UINT16)Number(0xFFFF); }
  UINT32 Num32() { return (UINT32)Number(0xFFFFFFFFULL); }
  UINT64 Num64() { return Number(~0ULL); }
  // OVMF prints some 32-bit fields signed.
  UINT32 Signed32() {
    TEXT_SPAN Arg = Next();
    BOOLEAN Negative = Arg.Length != 0 && Arg.Start[0] == u'-';
    UINT64 Value = 0;
    if (Negative) Arg = {Arg.Start + 1, Arg.Length - 1};
    // A negative number may go down to -2^31, a positive one up to 2^32 - 1. "-1" parses as 1 and
    // is negated to 0xFFFFFFFF.
    if (!ParseNumber(Arg, Negative ? 0x80000000ULL : 0xFFFFFFFFULL, &Value)) mFailed = true;
    return Negative ? (UINT32)(0 - Value) : (UINT32)Value;
  }
  // A plain hex number, with or without 0x.
  UINT64 Hex64() {
    TEXT_SPAN Arg = Next();
    if (HasHexPrefix(Arg)) Arg = {Arg.Start + 2, Arg.Length - 2};
    UINT64 Value = 0;
    // ParseDigits is called directly, so an empty argument fails here, unlike in Number().
    if (!ParseDigits(Arg, 16, ~0ULL, &Value)) mFailed = true;
    return Value;
  }
  EFI_GUID Guid() {
    EFI_GUID Value = {};
    if (!ParseGuid(Next(), &Value)) mFailed = true;
    return Value;
  }
  // A keyword from Names (its index), or else a number up to Max.
  UINT64 Keyword(const CHAR16 *const *Names, UINTN Count, UINT64 Max) {
    TEXT_SPAN Arg = Next();
    for (UINTN Index = 0; Index < Count; ++Index) {
      // Null entries are gaps that have no keyword. The index of a match is the field's value, so
      // a table's order must follow the numbers the node stores.
      if (Names[Index] != nullptr && SpanIs(Arg, Names[Index])) return Index;
    }
    UINT64 Value = 0;
    if (!ParseNumber(Arg, Max, &Value)) mFailed = true;
    return Value;
  }
  VOID Fail() { mFailed = true; }
  // Arguments left over count as an error, so a handler has to read every argument that its form
  // allows.
  BOOLEAN Ok() const { return !mFailed && !mHasMore; }

private:
  TEXT_SPAN mRest;
  BOOLEAN mHasMore;
  bool mFailed = false;
};

// Hex digit pairs to bytes; fails on an odd count or a non-hex character.
BOOLEAN HexBytesToPath(TEXT_SPAN Span, PATH_BUILDER &Path) {
  // The even length also keeps Index + 1 inside the span. Bytes appended before a bad digit stay
  // in the path, so the caller must fail the node, which discards the whole path.
  if (Span.Length % 2 != 0) return FALSE;
  for (UINTN Index = 0; Index < Span.Length; Index += 2) {
    INTN High = HexValue(Span.Start[Index]);
    INTN Low = HexValue(Span.Start[Index + 1]);
    if (High < 0 || Low < 0) return FALSE;
    Path.U8((UINT8)(High * 16 + Low));
  }
  return TRUE;
}

// CHAR8 strings: OVMF narrows wider characters, which could turn them into a terminator, so
// they are refused.
VOID AsciiToPath(TEXT_SPAN Span, PARAMS &Params, PATH_BUILDER &Path, BOOLEAN Terminate) {
  for (UINTN Index = 0; Index < Span.Length; ++Index) {
    if (Span.Start[Index] > 0xFF) Params.Fail();
    Path.U8((UINT8)Span.Start[Index]);
  }
  if (Terminate) Path.U8(0);
}

// An EISA id as three letters and a hex product number (PNP0A03), or a plain number.
BOOLEAN ParseEisaId(TEXT_SPAN Span, UINT32 *Id) {
  UINT64 Value = 0;
  // Empty text or a leading digit means a plain number, because an EISA id starts with a letter.
  if (Span.Length == 0 || (Span.Start[0] >= u'0' && Span.Start[0] <= u'9')) {
    if (!ParseNumber(Span, 0xFFFFFFFFULL, &Value)) return FALSE;
    *Id = (UINT32)Value;
    return TRUE;
  }
  // Three letters and one to four hex digits.
  if (Span.Length < 4 || Span.Length > 7) return FALSE;
  UINT32 Letters = 0;
  for (UINTN Index = 0; Index < 3; ++Index) {
    CHAR16 C = Span.Start[Index];
    // 0x40 to 0x5F are the 32 codes that fit the five bits a letter gets. Lower case gives the
    // same five bits as upper case, as the mask below drops the difference.
    BOOLEAN Letter = (C >= 0x40 && C <= 0x5F) || (C >= u'a' && C <= u'z');
    if (!Letter) return FALSE;
    // For "PNP0A03" the letters are 16, 14 and 16, which pack to 0x41D0. The product number 0x0A03
    // goes into the upper half, so the id is 0x0A0341D0.
    Letters = (Letters << 5) | ((C - u'A' + 1) & 0x1F);
  }
  if (!ParseDigits({Span.Start + 3, Span.Length - 3}, 16, 0xFFFF, &Value)) return FALSE;
  *Id = Letters | ((UINT32)Value << 16);
  return TRUE;
}
UINT32 EisaArg(PARAMS &Params) {
  UINT32 Id = 0;
  if (!ParseEisaId(Params.Next(), &Id)) Params.Fail();
  return Id;
}

// What each handler must do: read the arguments from Params in text order and append the node's
// body to Path in memory order. NodeToPath writes the header before the call and the length after
// it. Name is the table entry's own pointer, and errors are reported through Params.
typedef VOID (*FROM_TEXT)(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path);

// ---- Hardware
VOID PciFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // The text gives the device first and the node stores the function first, so both are read
  // before either is written: Pci(0x1F,0x2) becomes the bytes 02 1F.
  UINT8 Device = Params.Num8();
  UINT8 Function = Params.Num8();
  Path.U8(Function);
  Path.U8(Device);
}
VOID Num8FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) { Path.U8(Params.Num8()); }
VOID Num32FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) { Path.U32(Params.Num32()); }
VOID MemMapFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // One statement for each argument, because every read moves Params on and the order of the reads
  // decides which value goes where.
  Path.U32(Params.Num32());
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
}
VOID BmcFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U8(Params.Num8());
  Path.U64(Params.Num64());
}
VOID VendorFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  EFI_GUID Guid = Params.Guid();
  Path.Bytes(&Guid, sizeof(Guid));
  // The vendor data is optional. Without it the node is just the GUID.
  if (Params.HasMore() && !HexBytesToPath(Params.Next(), Path)) Params.Fail();
}
VOID TerminalFromText(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path) {
  // The name alone selects the GUID and no argument is read, so any text between the parentheses
  // makes Ok() fail.
  for (const NAMED_GUID &Terminal : mTerminalVendors) {
    if (Terminal.Name == Name) Path.Bytes(&Terminal.Guid, sizeof(Terminal.Guid));
  }
}

// ---- ACPI
VOID NamedAcpiFromText(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path) {
  // The name supplies the hardware id, and the one argument is the unique id.
  for (const NAMED_PNP &Named : mAcpiNames) {
    if (Named.Name == Name) Path.U32(EISA_PNP_ID(Named.PnpId));
  }
  Path.U32(Params.Num32());
}
VOID AcpiFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(EisaArg(Params));
  Path.U32(Params.Num32());
}
// The node holds HID, UID, CID and then the strings as HID, UID, CID; the text lists the strings
// as HID, CID, UID.
VOID AcpiExFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  UINT32 Hid = EisaArg(Params);
  // The CID comes second in the text but third in the node, so it is held back until the UID has
  // been read and written.
  UINT32 Cid = EisaArg(Params);
  Path.U32(Hid);
  Path.U32(Params.Num32());
  Path.U32(Cid);
  TEXT_SPAN HidStr = Params.Next();
  TEXT_SPAN CidStr = Params.Next();
  TEXT_SPAN UidStr = Params.Next();
  AsciiToPath(HidStr, Params, Path, TRUE);
  AsciiToPath(UidStr, Params, Path, TRUE);
  AsciiToPath(CidStr, Params, Path, TRUE);
}
// The short form has only HID, CID and a UID string. The numeric UID is written as 0, and the HID
// and CID strings as a lone terminator on either side of the UID string.
VOID AcpiExpFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  UINT32 Hid = EisaArg(Params);
  UINT32 Cid = EisaArg(Params);
  Path.U32(Hid);
  Path.U32(0);
  Path.U32(Cid);
  Path.U8(0);
  AsciiToPath(Params.Next(), Params, Path, TRUE);
  Path.U8(0);
}
VOID AcpiAdrFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // The body is tested after the first pass, so the node gets at least one 32-bit value (0 for
  // empty parentheses) and then one for each further argument.
  do {
    Path.U32(Params.Num32());
  } while (Params.HasMore());
}

// ---- Messaging
VOID AtaFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  static const CHAR16 *const CHANNELS[] = {u"Primary", u"Secondary"};
  static const CHAR16 *const DRIVES[] = {u"Master", u"Slave"};
  Path.U8((UINT8)Params.Keyword(CHANNELS, ARRAY_SIZE(CHANNELS), 0xFF));
  Path.U8((UINT8)Params.Keyword(DRIVES, ARRAY_SIZE(DRIVES), 0xFF));
  Path.U16(Params.Num16());
}
VOID Num16x2FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U16(Params.Num16());
  Path.U16(Params.Num16());
}
VOID Num8x2FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U8(Params.Num8());
  Path.U8(Params.Num8());
}
VOID FibreFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // A reserved field that the text does not show.
  Path.U32(0);
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
}
// WWN and LUN are byte arrays printed in order, so they are stored most significant byte first.
VOID FibreExFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(0);
  for (UINTN Field = 0; Field < 2; ++Field) {
    UINT64 Value = Params.Num64();
    // Index runs from 7 down to 0, so the shift goes from 56 to 0: 0x0102030405060708 is stored as
    // 01 02 up to 08.
    for (UINTN Index = 8; Index-- != 0;)
      Path.U8((UINT8)(Value >> (Index * 8)));
  }
}
VOID I1394FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(0);
  // Read as hex even without a prefix: I1394(10) stores 16.
  Path.U64(Params.Hex64());
}
VOID UsbWwidFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  UINT16 VendorId = Params.Num16();
  UINT16 ProductId = Params.Num16();
  // The interface number is third in the text but first in the node.
  Path.U16(Params.Num16());
  Path.U16(VendorId);
  Path.U16(ProductId);
  TEXT_SPAN Serial = Params.Next();
  // Quotes are removed only as a pair. The length test keeps a single quote character from being
  // taken as both ends.
  if (Serial.Length >= 2 && Serial.Start[0] == u'"' && Serial.Start[Serial.Length - 1] == u'"')
    Serial = {Serial.Start + 1, Serial.Length - 2};
  // Stored without a terminator: the node length tells where the serial number ends.
  Path.Bytes(Serial.Start, Serial.Length * sizeof(CHAR16));
}
VOID UsbClassFromText(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path) {
  const USB_CLASS_NAME *Named = nullptr;
  for (const USB_CLASS_NAME &Entry : mUsbClassNames) {
    if (Entry.Name == Name) Named = &Entry;
  }
  Path.U16(Params.Num16());
  Path.U16(Params.Num16());
  // A class name fixes the class and often the subclass, and whatever it fixes is not in the text.
  // The generic form therefore has five arguments, a name with ANY_SUBCLASS four, and a name with
  // its own subclass three.
  Path.U8(Named != nullptr ? Named->Class : Params.Num8());
  Path.U8(Named != nullptr && Named->SubClass != ANY_SUBCLASS ? (UINT8)Named->SubClass : Params.Num8());
  Path.U8(Params.Num8());
}
VOID SataFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U16(Params.Num16());
  Path.U16(Params.Num16());
  Path.U16(Params.Num16());
}
VOID MacFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  TEXT_SPAN Address = Params.Next();
  // Read before any address byte is written, because the interface type decides how long the
  // address must be: 12 hex digits for types 0 and 1, and the full width of EFI_MAC_ADDRESS for
  // others.
  UINT8 IfType = Params.Num8();
  UINTN Size = IfType <= 1 ? 6 : sizeof(EFI_MAC_ADDRESS);
  UINTN Start = Path.Length();
  if (Address.Length != Size * 2 || !HexBytesToPath(Address, Path)) Params.Fail();
  while (Path.Length() - Start < sizeof(EFI_MAC_ADDRESS))
    Path.U8(0);
  Path.U8(IfType);
}
BOOLEAN ParseIpv4(TEXT_SPAN Span, UINT8 *Address) {
  for (UINTN Index = 0; Index < 4; ++Index) {
    UINTN Length = 0;
    while (Length < Span.Length && Span.Start[Length] != u'.')
      ++Length;
    UINT64 Value = 0;
    // ParseDigits takes decimal digits only and refuses an empty part, so "1..2.3" and a hex part
    // both fail.
    if (!ParseDigits({Span.Start, Length}, 10, 255, &Value)) return FALSE;
    Address[Index] = (UINT8)Value;
    BOOLEAN Dot = Length < Span.Length;
    // The first three parts must be followed by a dot and the fourth must end the text: "1.2.3"
    // fails at the third part and "1.2.3.4.5" at the fourth.
    if (Dot != (Index < 3)) return FALSE;
    Span = {Span.Start + Length + (Dot ? 1 : 0), Span.Length - Length - (Dot ? 1 : 0)};
  }
  return TRUE;
}
VOID Ipv4Arg(PARAMS &Params, UINT8 *Address) {
  TEXT_SPAN Arg = Params.Next();
  // An empty argument leaves the address as the caller set it, which is all zeros.
  if (Arg.Length != 0 && !ParseIpv4(Arg, Address)) Params.Fail();
}
// Always the node with gateway and mask, zero when the text leaves them out: OVMF's parser makes
// nothing else, though it prints the older, shorter node the same way (measured).
VOID Ipv4FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  static const CHAR16 *const PROTOCOLS[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            u"TCP",  nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, u"UDP"};
  static const CHAR16 *const ORIGINS[] = {u"DHCP", u"Static"};
  UINT8 Remote[4] = {}, Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
  Ipv4Arg(Params, Remote);
  // The position in PROTOCOLS is the IP protocol number: TCP is entry 6 and UDP entry 17. Other
  // protocols are given as numbers.
  UINT16 Protocol = (UINT16)Params.Keyword(PROTOCOLS, ARRAY_SIZE(PROTOCOLS), 0xFFFF);
  UINT8 Static = (UINT8)Params.Keyword(ORIGINS, ARRAY_SIZE(ORIGINS), 1);
  Ipv4Arg(Params, Local);
  Ipv4Arg(Params, Gateway);
  Ipv4Arg(Params, Mask);
  // The node starts with the local address, while the text starts with the remote one, so all
  // arguments are read before the first byte is written.
  Path.Bytes(Local, 4);
  Path.Bytes(Remote, 4);
  // The local and remote ports, which are left at 0.
  Path.U16(0);
  Path.U16(0);
  Path.U16(Protocol);
  Path.U8(Static);
  Path.Bytes(Gateway, 4);
  Path.Bytes(Mask, 4);
}
// Eight groups of up to four hex digits, with at most one "::" standing for the zero groups it
// leaves out.
BOOLEAN ParseIpv6(TEXT_SPAN Span, UINT8 *Address) {
  UINT16 Groups[8] = {};
  UINTN Count = 0;
  // The number of groups read before the "::", or -1 while none has been seen.
  INTN Gap = -1;
  UINTN Index = 0;
  // A leading "::" is taken here because the loop expects each round to start with a group.
  if (Span.Length >= 2 && Span.Start[0] == u':' && Span.Start[1] == u':') {
    Gap = 0;
    Index = 2;
  }
  while (Index < Span.Length) {
    UINTN Length = 0;
    while (Index + Length < Span.Length && Span.Start[Index + Length] != u':')
      ++Length;
    UINT64 Value = 0;
    // A group needs one to four hex digits. The check of Count comes first and keeps a ninth group
    // from being written past the array.
    if (Count == 8 || Length == 0 || Length > 4 || !ParseDigits({Span.Start + Index, Length}, 16, 0xFFFF, &Value))
      return FALSE;
    Groups[Count++] = (UINT16)Value;
    Index += Length;
    if (Index == Span.Length) break;
    ++Index; // the ':'
    if (Index < Span.Length && Span.Start[Index] == u':') {
      // A second "::" would leave the length of each gap undecided.
      if (Gap >= 0) return FALSE;
      Gap = (INTN)Count;
      ++Index;
    } else if (Index == Span.Length) {
      // A single ':' at the end has no group after it. A "::" at the end took the branch above and
      // is allowed.
      return FALSE;
    }
  }
  // Without a gap all eight groups must be there. With one, at most seven may be, so the "::"
  // stands for at least one zero group.
  if (Gap < 0 ? Count != 8 : Count > 7) return FALSE;
  UINTN Missing = 8 - Count;
  for (UINTN Group = 0, From = 0; Group < 8; ++Group) {
    // For "fe80::1" Count is 2, Gap is 1 and Missing is 6: group 0 is fe80, groups 1 to 6 are
    // zero, and group 7 takes the second parsed group. From moves on only outside the gap.
    BOOLEAN InGap = Gap >= 0 && Group >= (UINTN)Gap && Group < (UINTN)Gap + Missing;
    UINT16 Value = InGap ? 0 : Groups[From++];
    Address[Group * 2] = (UINT8)(Value >> 8);
    Address[Group * 2 + 1] = (UINT8)Value;
  }
  return TRUE;
}
VOID Ipv6Arg(PARAMS &Params, UINT8 *Address) {
  TEXT_SPAN Arg = Params.Next();
  if (Arg.Length != 0 && !ParseIpv6(Arg, Address)) Params.Fail();
}
// An origin left out is StatefulAutoConfigure, as in OVMF (measured); the ports are never in the text.
VOID Ipv6FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  static const CHAR16 *const PROTOCOLS[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            u"TCP",  nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, u"UDP"};
  static const CHAR16 *const ORIGINS[] = {u"Static", u"StatelessAutoConfigure", u"StatefulAutoConfigure"};
  UINT8 Remote[16] = {}, Local[16] = {}, Gateway[16] = {};
  Ipv6Arg(Params, Remote);
  UINT16 Protocol = (UINT16)Params.Keyword(PROTOCOLS, ARRAY_SIZE(PROTOCOLS), 0xFFFF);
  UINT8 Origin = 2;
  // HasMore() tells a missing origin from an empty one. An empty argument would be read as the
  // number 0, which is Static.
  if (Params.HasMore()) Origin = (UINT8)Params.Keyword(ORIGINS, ARRAY_SIZE(ORIGINS), 0xFF);
  Ipv6Arg(Params, Local);
  UINT8 Prefix = Params.Num8();
  Ipv6Arg(Params, Gateway);
  Path.Bytes(Local, 16);
  Path.Bytes(Remote, 16);
  Path.U16(0);
  Path.U16(0);
  Path.U16(Protocol);
  Path.U8(Origin);
  Path.U8(Prefix);
  Path.Bytes(Gateway, 16);
}
// Gives the keyword's index and accepts no plain numbers: in the stop bits table "2" is entry 3,
// so reading it as a number would store the wrong value. An empty argument matches nothing and
// fails.
UINT8 UartKeyword(PARAMS &Params, const CHAR16 *const *Names, UINTN Count) {
  TEXT_SPAN Arg = Params.Next();
  // OVMF prints "x" for values it has no letter for.
  if (SpanIs(Arg, u"x")) return 0xFF;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (SpanIs(Arg, Names[Index])) return (UINT8)Index;
  }
  Params.Fail();
  return 0;
}
// OVMF prints a 0 baud rate or data bit count as DEFAULT but reads DEFAULT as 115200 and 8 (measured).
UINT64 UartNumber(PARAMS &Params, UINT64 Default, UINT64 Max) {
  TEXT_SPAN Arg = Params.Next();
  if (SpanIs(Arg, u"DEFAULT")) return Default;
  UINT64 Value = 0;
  if (!ParseNumber(Arg, Max, &Value)) Params.Fail();
  return Value;
}
VOID UartFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  static const CHAR16 *const PARITY[] = {u"D", u"N", u"E", u"O", u"M", u"S"};
  static const CHAR16 *const STOP_BITS[] = {u"D", u"1", u"1.5", u"2"};
  Path.U32(0);
  // Uart(DEFAULT,DEFAULT,N,1) gives 115200 baud, 8 data bits, parity 1 and stop bits 1.
  Path.U64(UartNumber(Params, 115200, ~0ULL));
  Path.U8((UINT8)UartNumber(Params, 8, 0xFF));
  Path.U8(UartKeyword(Params, PARITY, ARRAY_SIZE(PARITY)));
  Path.U8(UartKeyword(Params, STOP_BITS, ARRAY_SIZE(STOP_BITS)));
}
VOID Num16FromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) { Path.U16(Params.Num16()); }
VOID NvmeFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(Params.Num32());
  TEXT_SPAN Eui = Params.Next();
  UINT8 Bytes[8];
  // Eight two-digit groups separated by '-', most significant first.
  BOOLEAN Ok = Eui.Length == 23;
  // Ok starts as the length test (8 pairs and 7 hyphens make 23), so a text of another length is
  // not read at all, and the first bad group ends the loop.
  for (UINTN Group = 0; Ok && Group < 8; ++Group) {
    UINT64 Value = 0;
    Ok = ParseDigits({Eui.Start + Group * 3, 2}, 16, 0xFF, &Value) && (Group == 7 || Eui.Start[Group * 3 + 2] == u'-');
    // The first group in the text goes to the last byte, so the identifier is stored in the
    // reverse of its printed order.
    Bytes[7 - Group] = (UINT8)Value;
  }
  if (!Ok) {
    Params.Fail();
    return;
  }
  Path.Bytes(Bytes, sizeof(Bytes));
}
VOID UriFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // Rest() and not Next(), because a URI may contain commas. No terminator is added, as the node
  // length marks the end.
  AsciiToPath(Params.Rest(), Params, Path, FALSE);
}

// ---- Media
VOID HardDriveFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  // The node order differs from the text: the signature is third in the text but follows the start
  // and size in the node, and the two type bytes come last. The signature is therefore gathered in
  // locals first.
  UINT32 Partition = Params.Signed32();
  TEXT_SPAN Type = Params.Next();
  UINT8 Signature[16] = {};
  UINT8 MbrType = 0;
  UINT8 SignatureType = 0;
  if (SpanIs(Type, u"MBR")) {
    UINT32 Mbr = Params.Num32();
    // An MBR signature fills the first 4 of the 16 bytes and the rest stay zero.
    CopyMem(Signature, &Mbr, sizeof(Mbr));
    MbrType = MBR_TYPE_PCAT;
    SignatureType = SIGNATURE_TYPE_MBR;
  } else if (SpanIs(Type, u"GPT")) {
    EFI_GUID Guid = Params.Guid();
    CopyMem(Signature, &Guid, sizeof(Guid));
    MbrType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    SignatureType = SIGNATURE_TYPE_GUID;
  } else {
    // Any other type is given as a number. Its signature argument is read and dropped, so that the
    // start and size are still taken from the right places, and the signature stays zero.
    UINT64 Value = 0;
    if (!ParseNumber(Type, 0xFF, &Value)) Params.Fail();
    SignatureType = (UINT8)Value;
    (void)Params.Next();
  }
  Path.U32(Partition);
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
  Path.Bytes(Signature, sizeof(Signature));
  Path.U8(MbrType);
  Path.U8(SignatureType);
}
VOID CdromFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(Params.Num32());
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
}
// A file path node holds its text with a terminator, which a span does not have, so one is
// appended.
VOID FilePathToPath(TEXT_SPAN Name, PATH_BUILDER &Path) {
  Path.Bytes(Name.Start, Name.Length * sizeof(CHAR16));
  Path.U16(0);
}
VOID GuidFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  EFI_GUID Guid = Params.Guid();
  Path.Bytes(&Guid, sizeof(Guid));
}
VOID OffsetFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U32(0);
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
}
VOID RamDiskFromText(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path) {
  Path.U64(Params.Num64());
  Path.U64(Params.Num64());
  // The instance precedes the type GUID in the text but follows it in the node.
  UINT16 Instance = Params.Num16();
  const NAMED_GUID *Named = nullptr;
  for (const NAMED_GUID &Entry : mRamDiskTypes) {
    if (Entry.Name == Name) Named = &Entry;
  }
  // A name from the table stands for its GUID. Only the plain RamDisk form reads the GUID as a
  // fourth argument.
  EFI_GUID Type = Named != nullptr ? Named->Guid : Params.Guid();
  Path.Bytes(&Type, sizeof(Type));
  Path.U16(Instance);
}

// ---- BBS
VOID BbsFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) {
  UINT16 DeviceType = (UINT16)Params.Keyword(mBbsTypeNames, ARRAY_SIZE(mBbsTypeNames), 0xFFFF);
  // The description is second in the text but last in the node, so it is kept until the flags have
  // been read and written.
  TEXT_SPAN Description = Params.Next();
  Path.U16(DeviceType);
  Path.U16(Params.Num16());
  AsciiToPath(Description, Params, Path, TRUE);
}

// ---- Generic forms; end nodes are never spelled out, they come from the separators.
VOID GenericData(UINT8 Type, PARAMS &Params, PATH_BUILDER &Path) {
  // Shared by Path(type,subtype,data) and the forms whose name gives the type. The data is
  // optional.
  UINT8 SubType = Params.Num8();
  // An end node in the middle would cut the path short for anyone who walks it.
  if (Type == END_DEVICE_PATH_TYPE) Params.Fail();
  Path.SetNodeType(Type, SubType);
  if (Params.HasMore() && !HexBytesToPath(Params.Next(), Path)) Params.Fail();
}
VOID PathFromText(const CHAR16 *, PARAMS &Params, PATH_BUILDER &Path) { GenericData(Params.Num8(), Params, Path); }
VOID TypedGenericFromText(const CHAR16 *Name, PARAMS &Params, PATH_BUILDER &Path) {
  for (const GENERIC_NAME &Entry : mGenericNames) {
    if (Entry.Name == Name) GenericData(Entry.Type, Params, Path);
  }
}

// Ties a node name to its header bytes and handler. The generic forms have type and subtype 0
// here, which GenericData replaces by way of SetNodeType.
struct FROM_TEXT_ENTRY {
  const CHAR16 *Name;
  UINT8 Type;
  UINT8 SubType;
  FROM_TEXT FromText;
};

// Names are compared by pointer in the handlers that serve several names, so entries that share a
// handler take their names from the shared tables.
const FROM_TEXT_ENTRY mFromText[] = {
    {u"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, PciFromText},
    {u"PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, Num8FromText},
    {u"MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, MemMapFromText},
    {u"VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP, VendorFromText},
    {u"Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, Num32FromText},
    {u"BMC", HARDWARE_DEVICE_PATH, HW_BMC_DP, BmcFromText},
    {mAcpiNames[0].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {mAcpiNames[1].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {mAcpiNames[2].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {mAcpiNames[3].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {mAcpiNames[4].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {mAcpiNames[5].Name, ACPI_DEVICE_PATH, ACPI_DP, NamedAcpiFromText},
    {u"Acpi", ACPI_DEVICE_PATH, ACPI_DP, AcpiFromText},
    {u"AcpiEx", ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, AcpiExFromText},
    {u"AcpiExp", ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, AcpiExpFromText},
    {u"AcpiAdr", ACPI_DEVICE_PATH, ACPI_ADR_DP, AcpiAdrFromText},
    {u"Ata", MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, AtaFromText},
    {u"Scsi", MESSAGING_DEVICE_PATH, MSG_SCSI_DP, Num16x2FromText},
    {u"Fibre", MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, FibreFromText},
    {u"FibreEx", MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, FibreExFromText},
    {u"I1394", MESSAGING_DEVICE_PATH, MSG_1394_DP, I1394FromText},
    {u"USB", MESSAGING_DEVICE_PATH, MSG_USB_DP, Num8x2FromText},
    {u"UsbWwid", MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, UsbWwidFromText},
    {u"Unit", MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, Num8FromText},
    {u"UsbClass", MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[0].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[1].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[2].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[3].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[4].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[5].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[6].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[7].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[8].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[9].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[10].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[11].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[12].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[13].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {mUsbClassNames[14].Name, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, UsbClassFromText},
    {u"Sata", MESSAGING_DEVICE_PATH, MSG_SATA_DP, SataFromText},
    {u"I2O", MESSAGING_DEVICE_PATH, MSG_I2O_DP, Num32FromText},
    {u"MAC", MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MacFromText},
    {u"IPv4", MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Ipv4FromText},
    {u"IPv6", MESSAGING_DEVICE_PATH, MSG_IPv6_DP, Ipv6FromText},
    {u"Uart", MESSAGING_DEVICE_PATH, MSG_UART_DP, UartFromText},
    {u"VenMsg", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, VendorFromText},
    {mTerminalVendors[0].Name, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, TerminalFromText},
    {mTerminalVendors[1].Name, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, TerminalFromText},
    {mTerminalVendors[2].Name, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, TerminalFromText},
    {mTerminalVendors[3].Name, MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, TerminalFromText},
    {u"Vlan", MESSAGING_DEVICE_PATH, MSG_VLAN_DP, Num16FromText},
    {u"NVMe", MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, NvmeFromText},
    {u"Uri", MESSAGING_DEVICE_PATH, MSG_URI_DP, UriFromText},
    {u"UFS", MESSAGING_DEVICE_PATH, MSG_UFS_DP, Num8x2FromText},
    {u"SD", MESSAGING_DEVICE_PATH, MSG_SD_DP, Num8FromText},
    {u"eMMC", MESSAGING_DEVICE_PATH, MSG_EMMC_DP, Num8FromText},
    {u"HD", MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, HardDriveFromText},
    {u"CDROM", MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, CdromFromText},
    {u"VenMedia", MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, VendorFromText},
    {u"Media", MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, GuidFromText},
    {u"FvFile", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, GuidFromText},
    {u"Fv", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, GuidFromText},
    {u"Offset", MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, OffsetFromText},
    {u"RamDisk", MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskFromText},
    {mRamDiskTypes[0].Name, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskFromText},
    {mRamDiskTypes[1].Name, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskFromText},
    {mRamDiskTypes[2].Name, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskFromText},
    {mRamDiskTypes[3].Name, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, RamDiskFromText},
    {u"BBS", BBS_DEVICE_PATH, BBS_BBS_DP, BbsFromText},
    {u"Path", 0, 0, PathFromText},
    {mGenericNames[0].Name, 0, 0, TypedGenericFromText},
    {mGenericNames[1].Name, 0, 0, TypedGenericFromText},
    {mGenericNames[2].Name, 0, 0, TypedGenericFromText},
    {mGenericNames[3].Name, 0, 0, TypedGenericFromText},
    {mGenericNames[4].Name, 0, 0, TypedGenericFromText},
};

// One node's text: Name(args) for a known name, else (as in OVMF) a file path node holding it all.
BOOLEAN NodeToPath(TEXT_SPAN Text, PATH_BUILDER &Path) {
  UINTN Open = 0;
  while (Open < Text.Length && Text.Start[Open] != u'(')
    ++Open;
  const FROM_TEXT_ENTRY *Entry = nullptr;
  // Both a '(' and a final ')' are needed for the Name(args) form. Text such as "a(1).efi" is
  // therefore a file name.
  if (Open < Text.Length && Text.Start[Text.Length - 1] == u')') {
    for (const FROM_TEXT_ENTRY &Candidate : mFromText) {
      if (SpanIs({Text.Start, Open}, Candidate.Name)) Entry = &Candidate;
    }
  }
  // Only an unknown name becomes a file path. A known name with bad arguments fails the whole
  // conversion instead of falling back to this.
  if (Entry == nullptr) {
    Path.BeginNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
    FilePathToPath(Text, Path);
    Path.EndNode();
    return TRUE;
  }
  // Drops the name and both parentheses: "Pci(0x1F,0x2)" has 13 characters and Open is 3, which
  // leaves 13 - 3 - 2 = 8 for "0x1F,0x2".
  PARAMS Params({Text.Start + Open + 1, Text.Length - Open - 2});
  Path.BeginNode(Entry->Type, Entry->SubType);
  // The entry's name is passed, not the text, so that handlers can compare pointers with the
  // shared tables.
  Entry->FromText(Entry->Name, Params, Path);
  Path.EndNode();
  return Params.Ok();
}

// What one scan found: a node's text, an instance separator with no node before it, the end of the
// text, or parentheses that do not pair up. Node and InstanceEnd are set only for NODE.
enum class SCAN : UINT8 { NODE, INSTANCE_END, END, UNBALANCED };

// The next node text. '/' separates nodes and ',' instances, except inside parentheses; leading
// '/', '(' and ')' are skipped as OVMF does. A ',' where a node would start is an empty instance,
// so texts printed for paths with empty instances read back to the same path.
SCAN NextNodeText(const CHAR16 *&Cursor, TEXT_SPAN *Node, BOOLEAN *InstanceEnd) {
  while (*Cursor == u'/' || *Cursor == u'(' || *Cursor == u')')
    ++Cursor;
  if (*Cursor == 0) return SCAN::END;
  if (*Cursor == u',') {
    ++Cursor;
    return SCAN::INSTANCE_END;
  }
  const CHAR16 *Start = Cursor;
  // Separators count only at depth 0, so the comma in "Pci(0x1F,0x2)" stays in the node. A stray
  // ')' takes the depth to -1, where separators no longer split, and a depth other than 0 at the
  // end is reported as unbalanced.
  INTN Depth = 0;
  for (; *Cursor != 0; ++Cursor) {
    if ((*Cursor == u',' || *Cursor == u'/') && Depth == 0) break;
    if (*Cursor == u'(') ++Depth;
    if (*Cursor == u')') --Depth;
  }
  if (Depth != 0) return SCAN::UNBALANCED;
  *Node = {Start, (UINTN)(Cursor - Start)};
  *InstanceEnd = *Cursor == u',';
  // The separator is consumed here, so a ',' is known to the caller through InstanceEnd alone. At
  // the terminator the cursor stays put, and the next call returns END.
  if (*Cursor != 0) ++Cursor;
  return SCAN::NODE;
}

// Appends the nodes of Text; with SingleNode, fails unless Text holds at most one node.
BOOLEAN TextToPath(const CHAR16 *Text, PATH_BUILDER &Path, BOOLEAN SingleNode) {
  UINTN Nodes = 0;
  for (;;) {
    TEXT_SPAN Node = {};
    BOOLEAN InstanceEnd = FALSE;
    SCAN Scan = NextNodeText(Text, &Node, &InstanceEnd);
    if (Scan == SCAN::END) return TRUE;
    if (Scan == SCAN::UNBALANCED) return FALSE;
    // For a single node a ',' anywhere outside parentheses is an error, even after the node. A '/'
    // after it is accepted, because the next scan then finds only the end.
    if (SingleNode && (++Nodes > 1 || Scan == SCAN::INSTANCE_END || InstanceEnd)) return FALSE;
    if (Scan == SCAN::INSTANCE_END) {
      Path.EndMarker(END_INSTANCE_DEVICE_PATH_SUBTYPE);
      continue;
    }
    if (!NodeToPath(Node, Path)) return FALSE;
    // The marker follows the node that the ',' closed. A ',' at the very end of the text thus
    // leaves an empty last instance.
    if (InstanceEnd) Path.EndMarker(END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }
}

} // namespace

// Returns a pool buffer that the caller owns, or null for null text, a parse error or lack of
// memory. Empty text is no error: it gives a path made up of the end node alone.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *Text) {
  if (Text == nullptr) return nullptr;
  PATH_BUILDER Path;
  // On failure the builder's destructor frees whatever had been built.
  if (!TextToPath(Text, Path, FALSE)) return nullptr;
  return Path.Finish();
}

// Like ConvertTextToDevicePath, but for exactly one node. The result still has an end node after
// it, so it can also be walked as a path.
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDeviceNode(const CHAR16 *Text) {
  if (Text == nullptr) return nullptr;
  PATH_BUILDER Path;
  // No bytes means that the text held no node, for example "" or "/", and there is nothing to
  // return.
  if (!TextToPath(Text, Path, TRUE) || Path.Length() == 0) return nullptr;
  return Path.Finish();
}
