// The pure pieces of the legacy options: an entry's text, the option built for it, and the checks
// of the BBS node and index that stored options bring back. Stored options are outside input: a
// node or index that does not hold up matches nothing.
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/OptionTag.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

// Turns a BBS table entry into a boot option and reads stored options back. On the way in, the
// entry's strings become a text, the text goes into a BBS node, the entry's kind picks the node
// put on the PCI path, and BuildBbsOption joins both parts and keeps the table index as optional
// data. On the way back, ParseBbsNode checks the leading node, and the index lookup and path
// comparison rest on its result. No state is kept between calls, and the built paths are pool
// memory the caller frees.
constexpr UINT32 kIbv1Sata = 1u << 4;
constexpr UINT16 kLastStorageIndex = 16;
constexpr UINT16 kUsbNodeFirst = 17;
constexpr UINT16 kNetworkNodeFirst = 21;
constexpr UINT16 kNetworkNodeLast = 28;
// The fixed fields plus one byte, so that even an empty string has room for its NUL.
constexpr UINTN kBbsNodeMin = sizeof(BBS_BBS_DEVICE_PATH) + 1;

struct TYPE_NAME {
  UINT16 DeviceType;
  const CHAR16 *Name;
};

// A name used as an entry's text ends up in the option's description and node. Changing one makes
// stored, unbound non-network options with the old name look stale to the refresh.
const TYPE_NAME kTypeNames[] = {
    {BBS_TYPE_FLOPPY, u"Floppy"}, {BBS_TYPE_HARDDRIVE, u"Harddisk"},
    {BBS_TYPE_CDROM, u"CDROM"},   {BBS_TYPE_PCMCIA, u"PCMCIAe"},
    {BBS_TYPE_USB, u"USB"},       {BBS_TYPE_EMBEDDED_NETWORK, u"Network"},
    {BBS_TYPE_BEV, u"BEVe"},
};

const CHAR16 *TypeName(UINT16 DeviceType) {
  for (const TYPE_NAME &Entry : kTypeNames) {
    if (Entry.DeviceType == DeviceType) return Entry.Name;
  }
  return u"Unknown";
}

// Appends what fits below QV_BBS_TEXT_MAX.
struct TEXT {
  // Chars has one element beyond QV_BBS_TEXT_MAX for the terminator. Both Add methods stop at the
  // limit and terminate again, so several calls in a row join their texts.
  CHAR16 (&Chars)[QV_BBS_TEXT_MAX + 1];
  UINTN Length = 0;
  VOID Add(const CHAR8 *Ascii) {
    // The cast through UINT8 below keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (; *Ascii != 0 && Length < QV_BBS_TEXT_MAX; ++Ascii)
      Chars[Length++] = (CHAR16)(UINT8)*Ascii;
    Chars[Length] = 0;
  }
  VOID Add(const CHAR16 *Wide) {
    for (; *Wide != 0 && Length < QV_BBS_TEXT_MAX; ++Wide)
      Chars[Length++] = *Wide;
    Chars[Length] = 0;
  }
};

// Fields must hold Length - 4 bytes, everything after the 4-byte node header. The single node is
// freed on return; the caller owns the joined path.
EFI_DEVICE_PATH_PROTOCOL *AppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType, UINT16 Length,
                                     const VOID *Fields) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Node(CreateDeviceNode(Type, SubType, Length));
  if (!Node) return nullptr;
  if (Fields != nullptr) CopyMem(reinterpret_cast<UINT8 *>(Node.Get()) + 4, Fields, Length - 4u);
  return AppendDevicePathNode(Path, Node.Get());
}

// The BBS node for a text: the device type and flags of the entry and the text as ASCII.
EFI_DEVICE_PATH_PROTOCOL *BuildBbsNode(const BBS_TABLE &Entry, const CHAR16 *Text) {
  UINTN Length = StrnLenS(Text, QV_BBS_TEXT_MAX + 1);
  // A text with no NUL in its first 61 characters is measured as 61, so it is cut to 60 here. The
  // node then takes 8 + 60 + 1 = 69 bytes.
  if (Length > QV_BBS_TEXT_MAX) Length = QV_BBS_TEXT_MAX;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Node(
      CreateDeviceNode(BBS_DEVICE_PATH, BBS_BBS_DP, (UINT16)(sizeof(BBS_BBS_DEVICE_PATH) + Length + 1)));
  if (!Node) return nullptr;
  auto *Bbs = reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Node.Get());
  Bbs->DeviceType = Entry.DeviceType;
  Bbs->StatusFlag = Entry.StatusFlags;
  // Only the low byte of each character is kept, so 0x20AC is stored as 0xAC.
  for (UINTN Index = 0; Index < Length; ++Index)
    Bbs->String[Index] = (CHAR8)(Text[Index] & 0xFF);
  Bbs->String[Length] = 0;
  return Node.Release();
}

} // namespace

BOOLEAN IsBbsEntryUsable(const BBS_TABLE *Entry) {
  if (Entry == nullptr) return FALSE;
  // 0xFFFC, 0xFFFD and 0xFFFF are refused, while 0xFFFE passes although it is above the limit.
  return Entry->BootPriority < BBS_DO_NOT_BOOT_FROM || Entry->BootPriority == BBS_UNPRIORITIZED_ENTRY;
}

UINTN BuildBbsEntryText(const BBS_TABLE *Entry, const QV_REAL_MODE_MEMORY *Memory,
                        CHAR16 (&Text)[QV_BBS_TEXT_MAX + 1]) {
  TEXT Out{Text};
  // Terminates the text before the null check, so the caller has an empty string even when 0 is
  // returned.
  Text[0] = 0;
  if (Entry == nullptr) return 0;
  CHAR8 Manufacturer[QV_REAL_MODE_STRING_MAX + 1];
  CHAR8 Description[QV_REAL_MODE_STRING_MAX + 1];
  // The strings are compared below by linear address, not by segment and offset: F000:1234 and
  // F123:0004 both name F1234.
  UINTN MfgLength = ReadRealModeString(Memory, Entry->MfgStringSegment, Entry->MfgStringOffset, Manufacturer);
  UINTN DescLength = ReadRealModeString(Memory, Entry->DescStringSegment, Entry->DescStringOffset, Description);
  // The same string named twice is said once.
  if (RealModeLinear(Entry->MfgStringSegment, Entry->MfgStringOffset) ==
      RealModeLinear(Entry->DescStringSegment, Entry->DescStringOffset))
    DescLength = 0;
  if (MfgLength == 0 && DescLength == 0) {
    Out.Add(TypeName(Entry->DeviceType));
    return Out.Length;
  }
  if (MfgLength != 0) Out.Add(Manufacturer);
  // Each Add cuts by itself: after a 59-character manufacturer only the colon fits, and the
  // description adds nothing.
  if (MfgLength != 0 && DescLength != 0) Out.Add(u": ");
  if (DescLength != 0) Out.Add(Description);
  return Out.Length;
}

EFI_DEVICE_PATH_PROTOCOL *BuildBbsDevicePath(const BBS_TABLE *Entry, UINT16 Index,
                                             const EFI_DEVICE_PATH_PROTOCOL *PciPath) {
  if (Entry == nullptr || PciPath == nullptr || GetDevicePathSizeBounded(PciPath, QV_DEVICE_PATH_MAX_SIZE) == 0)
    return nullptr;
  // The SATA bit is tested before the class, so an entry that meets both tests gets a SATA node.
  // With IBV1 0x12 the bit 0x10 is cleared and the port is 2; IsEntryDrive derives the port the
  // same way, so the two must change together.
  if ((Entry->IBV1 & kIbv1Sata) != 0 && Index <= kLastStorageIndex) {
    const UINT16 Fields[3] = {(UINT16)(Entry->IBV1 & ~kIbv1Sata), (UINT16)Entry->IBV2, 0};
    return AppendNode(PciPath, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), Fields);
  }
  if (Entry->Class == 1 && Entry->SubClass == 8 && Index <= kLastStorageIndex) {
    NVME_NAMESPACE_DEVICE_PATH Node = {};
    Node.NamespaceId = Entry->IBV2;
    // The source starts 4 bytes in because AppendNode leaves the header alone. The fields after
    // NamespaceId stay zero.
    return AppendNode(PciPath, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(Node),
                      reinterpret_cast<const UINT8 *>(&Node) + 4);
  }
  if (Index >= kUsbNodeFirst && Index <= QV_BBS_USB_LAST) {
    // These values are the same for every USB entry, so two entries on one controller have equal
    // device parts and only the text, type or index tells them apart.
    const UINT8 Fields[2] = {0xFF, 0xFF};
    return AppendNode(PciPath, MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), Fields);
  }
  if (Index >= kNetworkNodeFirst && Index <= kNetworkNodeLast && Entry->DeviceType == BBS_TYPE_EMBEDDED_NETWORK)
    return AppendNode(PciPath, MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH), nullptr);
  // An entry of no special kind still gets a copy, so the caller can free the result in every
  // case.
  return DuplicateDevicePath(PciPath);
}

EFI_STATUS BuildBbsOption(const BBS_TABLE *Entry, UINT16 Index, const CHAR16 *Text,
                          const EFI_DEVICE_PATH_PROTOCOL *PciPath, QV_LOAD_OPTION *Option) {
  if (Entry == nullptr || Text == nullptr || PciPath == nullptr || Option == nullptr) return EFI_INVALID_PARAMETER;
  // Checked here as well because BuildBbsDevicePath answers a malformed path with null, which
  // would be reported below as a lack of memory.
  if (GetDevicePathSizeBounded(PciPath, QV_DEVICE_PATH_MAX_SIZE) == 0) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Node(BuildBbsNode(*Entry, Text));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Device(BuildBbsDevicePath(Entry, Index, PciPath));
  if (!Node || !Device) return EFI_OUT_OF_RESOURCES;
  // The BBS node first, then the device's nodes.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Lead(AppendDevicePathNode(nullptr, Node.Get()));
  if (!Lead) return EFI_OUT_OF_RESOURCES;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(AppendDevicePath(Lead.Get(), Device.Get()));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  UINT8 Class = Entry->DeviceType == BBS_TYPE_CDROM ? 1 : 2;
  UINT64 Tag = ((UINT64)QV_OPTION_TAG_SIGNATURE << 32) | QvTagWithDevice(0, Class, 0);
  // Low byte first, as GetBbsIndex reads it: index 0x0112 is stored as 12 01.
  UINT8 Data[2] = {(UINT8)(Index & 0xFF), (UINT8)(Index >> 8)};
  return InitializeLoadOption(Option, QV_OPTION_NUMBER_UNASSIGNED, QV_OPTION_TYPE_BOOT, LOAD_OPTION_ACTIVE, Text,
                              Path.Get(), Data, sizeof(Data), &Tag);
}

BOOLEAN ParseBbsNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN PathSize, QV_BBS_NODE *Node) {
  // Makes the fixed fields readable before any byte is looked at. They are then read byte by byte,
  // which needs no alignment.
  if (Path == nullptr || PathSize < kBbsNodeMin) return FALSE;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Length = (UINTN)Bytes[2] | (UINTN)Bytes[3] << 8;
  // The lower bound on Length also keeps the subtraction for StringRoom from wrapping, and the
  // upper bound keeps the string scan inside the path.
  if (Bytes[0] != BBS_DEVICE_PATH || Bytes[1] != BBS_BBS_DP || Length < kBbsNodeMin || Length > PathSize) return FALSE;
  const UINT8 *String = Bytes + sizeof(BBS_BBS_DEVICE_PATH);
  UINTN StringRoom = Length - sizeof(BBS_BBS_DEVICE_PATH);
  UINTN StringLength = 0;
  while (StringLength < StringRoom && String[StringLength] != 0)
    ++StringLength;
  // The scan met no NUL within the node. For a 12-byte node holding USB and its NUL, StringRoom is
  // 4 and StringLength 3, which passes.
  if (StringLength == StringRoom) return FALSE;
  // String and Rest point into Path, so they are valid only while that path is neither freed nor
  // replaced.
  if (Node != nullptr) {
    Node->DeviceType = (UINT16)(Bytes[4] | Bytes[5] << 8);
    Node->StatusFlags = (UINT16)(Bytes[6] | Bytes[7] << 8);
    Node->String = reinterpret_cast<const CHAR8 *>(String);
    Node->StringLength = StringLength;
    Node->Rest = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Length);
    Node->RestSize = PathSize - Length;
  }
  return TRUE;
}

BOOLEAN ParseOptionBbsNode(const QV_LOAD_OPTION *Option, QV_BBS_NODE *Node) {
  if (Option == nullptr || Option->FilePath == nullptr) return FALSE;
  UINTN Size = GetDevicePathSizeBounded(Option->FilePath, QV_DEVICE_PATH_MAX_SIZE);
  return Size != 0 && ParseBbsNode(Option->FilePath, Size, Node);
}

BOOLEAN GetBbsIndex(const QV_LOAD_OPTION *Option, UINTN EntryCount, UINT16 *Index) {
  if (Index == nullptr || !ParseOptionBbsNode(Option, nullptr)) return FALSE;
  if (Option->OptionalData == nullptr || Option->OptionalDataSize < 2) return FALSE;
  UINT16 Value = (UINT16)(Option->OptionalData[0] | Option->OptionalData[1] << 8);
  // Callers use the value to index the table, so it must be below the count: with 5 entries, 4 is
  // the last accepted. The refresh passes 0x10000 where it wants any 16-bit value; *Index is
  // untouched on failure.
  if (Value >= EntryCount) return FALSE;
  *Index = Value;
  return TRUE;
}

BOOLEAN BbsPathsEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B, BOOLEAN DeviceOnly) {
  UINTN SizeA = GetDevicePathSizeBounded(A, QV_DEVICE_PATH_MAX_SIZE);
  UINTN SizeB = GetDevicePathSizeBounded(B, QV_DEVICE_PATH_MAX_SIZE);
  QV_BBS_NODE NodeA, NodeB;
  // The nodes are uninitialized until both parses succeed, so nothing may read them before this
  // line.
  if (SizeA == 0 || SizeB == 0 || !ParseBbsNode(A, SizeA, &NodeA) || !ParseBbsNode(B, SizeB, &NodeB)) return FALSE;
  if (NodeA.RestSize != NodeB.RestSize || CompareMem(NodeA.Rest, NodeB.Rest, NodeA.RestSize) != 0) return FALSE;
  // The device type is not compared in this mode; SameDevice checks it separately.
  if (DeviceOnly) return TRUE;
  // The flags change with the media; the rest of the node is the option's.
  // Texts are compared over the characters an entry text keeps.
  UINTN LengthA = NodeA.StringLength < QV_BBS_TEXT_MAX ? NodeA.StringLength : QV_BBS_TEXT_MAX;
  // A 75-character text stored elsewhere and its 60-character cut both count as 60, so they match
  // when those characters agree.
  UINTN LengthB = NodeB.StringLength < QV_BBS_TEXT_MAX ? NodeB.StringLength : QV_BBS_TEXT_MAX;
  return NodeA.DeviceType == NodeB.DeviceType && LengthA == LengthB &&
         CompareMem(NodeA.String, NodeB.String, LengthA) == 0;
}
