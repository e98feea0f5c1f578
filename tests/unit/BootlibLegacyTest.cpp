// The boot library's legacy options: the entry text over a small piece of low memory, the option
// built for an entry, and the checks a stored BBS node and index must pass.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/OptionTag.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"

namespace {

using Bytes = std::vector<UINT8>;

// Low memory holding a few strings; every other byte is unreadable.
struct LowMemory {
  // Keyed by linear address. A missing key is an unreadable byte, so a test decides exactly which
  // addresses may be read.
  std::map<UINT32, UINT8> Bytes;
  // Reader keeps a pointer to this object, so a LowMemory must not be copied or moved once made:
  // the copy's reader would still look into the original.
  QV_REAL_MODE_MEMORY Reader{Read, this};

  // Segment and offset combine as segment * 16 + offset, so F000:0100 is 0xF0100. The closing NUL
  // is stored too, and without it the reader would run into an unreadable byte.
  VOID Put(UINT16 Segment, UINT16 Offset, const std::string &Text) {
    UINT32 At = RealModeLinear(Segment, Offset);
    for (char C : Text)
      Bytes[At++] = (UINT8)C;
    Bytes[At] = 0;
  }
  static BOOLEAN Read(const VOID *Context, UINT32 Linear, UINT8 *Byte) {
    const auto &Memory = static_cast<const LowMemory *>(Context)->Bytes;
    auto Found = Memory.find(Linear);
    // Byte is left untouched when the address can't be read, so the caller must look at the result
    // first.
    if (Found == Memory.end()) return FALSE;
    *Byte = Found->second;
    return TRUE;
  }
};

// String pointers left out stay 0:0, which the text builder treats as no string.
BBS_TABLE Entry(UINT16 DeviceType, UINT16 MfgSeg = 0, UINT16 MfgOff = 0, UINT16 DescSeg = 0, UINT16 DescOff = 0) {
  BBS_TABLE E{};
  E.BootPriority = BBS_UNPRIORITIZED_ENTRY;
  E.DeviceType = DeviceType;
  E.MfgStringSegment = MfgSeg;
  E.MfgStringOffset = MfgOff;
  E.DescStringSegment = DescSeg;
  E.DescStringOffset = DescOff;
  return E;
}

std::u16string TextOf(const BBS_TABLE &E, const LowMemory &Memory) {
  CHAR16 Text[QV_BBS_TEXT_MAX + 1];
  UINTN Length = BuildBbsEntryText(&E, &Memory.Reader, Text);
  // The returned length must agree with the NUL in the buffer, so every text case also checks the
  // count and the termination.
  EXPECT_EQ(Length, std::u16string(Text).size());
  return Text;
}

// A BBS node of Length bytes (its own length field) over Payload, then the end node.
Bytes RawNode(UINT16 Length, const Bytes &Payload) {
  // Length is written as given and never compared with Payload, which lets a test build nodes
  // whose length field lies. The caller adds whatever follows the node.
  Bytes Out = {BBS_DEVICE_PATH, BBS_BBS_DP, (UINT8)Length, (UINT8)(Length >> 8)};
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

class BootlibLegacy : public KitFixture {
protected:
  EFI_DEVICE_PATH_PROTOCOL *Path(const std::u16string &Text) {
    EFI_DEVICE_PATH_PROTOCOL *P = ConvertTextToDevicePath(Text.c_str());
    EXPECT_NE(P, nullptr);
    // The fixture keeps ownership, so a test may pass Path(...) straight into a call and must not
    // free the result.
    Owned.push_back(P);
    return P;
  }
  std::u16string Text(const EFI_DEVICE_PATH_PROTOCOL *P) {
    CHAR16 *T = ConvertDevicePathToText(P, FALSE, FALSE);
    std::u16string Out = T != nullptr ? T : u"(null)";
    FreePool(T);
    return Out;
  }
  void TearDown() override {
    // The pool is released before the base fixture is torn down, while the services behind
    // FreePool are still up.
    for (VOID *P : Owned)
      FreePool(P);
    KitFixture::TearDown();
  }
  std::vector<VOID *> Owned;
};

TEST_F(BootlibLegacy, EntryText) {
  LowMemory Memory;
  Memory.Put(0xF000, 0x0100, "QV Systems");
  Memory.Put(0xF000, 0x0200, "SATA SSD 256GB");
  Memory.Put(0xF000, 0x0300, "");
  Memory.Put(0xF000, 0x0400, std::string(40, 'M'));
  Memory.Put(0xF000, 0x0500, std::string(40, 'D'));
  Memory.Put(0xF000, 0x0600, std::string(70, 'L'));
  // The last bytes below 1 MiB: the read stops at the limit even without a NUL.
  Memory.Bytes[0xFFFFE] = 'A';
  Memory.Bytes[0xFFFFF] = 'B';
  // This byte is readable, so a read that ran past the limit would give "ABC" instead of "AB".
  Memory.Bytes[0x100000] = 'C';
  // F000:0100 and F010:0000 are both linear 0xF0100, so strings are compared by address and
  // printed once. The joined text is cut as a whole: 40 + 2 for the separator leaves 18 of the 40
  // D's, 60 in all.
  const struct {
    const char *Name;
    BBS_TABLE E;
    std::u16string Expected;
  } Cases[] = {
      {"manufacturer and description", Entry(2, 0xF000, 0x100, 0xF000, 0x200), u"QV Systems: SATA SSD 256GB"},
      {"neither string, BEV", Entry(BBS_TYPE_BEV), u"BEVe"},
      {"neither string, floppy", Entry(1), u"Floppy"},
      {"an unknown type", Entry(0x42), u"Unknown"},
      {"description alone", Entry(2, 0, 0, 0xF000, 0x200), u"SATA SSD 256GB"},
      {"manufacturer alone", Entry(2, 0xF000, 0x100), u"QV Systems"},
      {"the same string twice", Entry(2, 0xF000, 0x100, 0xF000, 0x100), u"QV Systems"},
      {"the same linear address by another segment", Entry(2, 0xF000, 0x100, 0xF010, 0x000), u"QV Systems"},
      {"empty strings are absent", Entry(3, 0xF000, 0x300, 0xF000, 0x300), u"CDROM"},
      {"empty manufacturer, description stands alone", Entry(3, 0xF000, 0x300, 0xF000, 0x200), u"SATA SSD 256GB"},
      {"unreadable pointers are absent", Entry(6, 0x1234, 0x0, 0x2345, 0x0), u"Network"},
      {"joined text cut at 60", Entry(2, 0xF000, 0x400, 0xF000, 0x500),
       std::u16string(40, u'M') + u": " + std::u16string(18, u'D')},
      {"one string cut at 60", Entry(2, 0xF000, 0x600), std::u16string(60, u'L')},
      {"a read stops at 1 MiB", Entry(2, 0xF000, 0xFFFE), u"AB"},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(TextOf(Case.E, Memory), Case.Expected) << Case.Name;
}

TEST_F(BootlibLegacy, RealModeReaderNeverReadsAtZero) {
  LowMemory Memory;
  // The bytes at address 0 are readable here, so the empty result below comes from refusing the
  // pointer 0:0 and not from a failed read. A missing reader gives the same empty result.
  Memory.Put(0, 0, "vector table");
  CHAR8 Buffer[QV_REAL_MODE_STRING_MAX + 1];
  EXPECT_EQ(ReadRealModeString(&Memory.Reader, 0, 0, Buffer), 0u);
  EXPECT_EQ(Buffer[0], 0);
  EXPECT_EQ(ReadRealModeString(nullptr, 0xF000, 0, Buffer), 0u);
}

TEST_F(BootlibLegacy, DevicePathOfEntry) {
  const std::u16string Pci = u"PciRoot(0x0)/Pci(0x1F,0x2)";
  auto With = [](UINT16 Type, UINT32 Ibv1, UINT32 Ibv2, UINT8 Class, UINT8 SubClass) {
    BBS_TABLE E = Entry(Type);
    E.IBV1 = Ibv1;
    E.IBV2 = Ibv2;
    E.Class = Class;
    E.SubClass = SubClass;
    return E;
  };
  // The node depends on the index first and the entry second. Up to 16 the entry is on-board
  // storage, where bit 4 of IBV1 means SATA: 0x12 is port 2 and 0x10 is port 0, with IBV2 as the
  // multiplier port. From 17 to 20 the same IBV1 is ignored and a USB node is used.
  const struct {
    const char *Name;
    BBS_TABLE E;
    UINT16 Index;
    std::u16string Expected;
  } Cases[] = {
      {"SATA port from IBV1 without bit 4", With(2, 0x12, 0xFFFF, 1, 6), 1, Pci + u"/Sata(0x2,0xFFFF,0x0)"},
      {"SATA behind a port multiplier", With(2, 0x10, 0x3, 1, 6), 16, Pci + u"/Sata(0x0,0x3,0x0)"},
      {"NVMe by class 1 subclass 8", With(2, 0, 1, 1, 8), 3, Pci + u"/NVMe(0x1,00-00-00-00-00-00-00-00)"},
      {"storage kinds only up to 16", With(2, 0x12, 0, 1, 8), 17, Pci + u"/USB(0xFF,0xFF)"},
      {"USB node for 17", With(5, 0, 0, 0xC, 3), 17, Pci + u"/USB(0xFF,0xFF)"},
      {"USB node for 20", With(5, 0, 0, 0xC, 3), 20, Pci + u"/USB(0xFF,0xFF)"},
      {"plain PCI for 21 that is no network", With(0x80, 0, 0, 2, 0), 21, Pci},
      {"plain PCI for on-board without SATA or NVMe", With(3, 0, 0, 1, 1), 2, Pci},
  };
  for (const auto &Case : Cases) {
    // The result is a new path that the test frees itself; the PCI path passed in stays with the
    // fixture.
    EFI_DEVICE_PATH_PROTOCOL *Built = BuildBbsDevicePath(&Case.E, Case.Index, Path(Pci));
    ASSERT_NE(Built, nullptr) << Case.Name;
    EXPECT_EQ(Text(Built), Case.Expected) << Case.Name;
    FreePool(Built);
  }
  // The network entries get an all-zero 27-byte IPv4 node.
  BBS_TABLE Network = With(BBS_TYPE_EMBEDDED_NETWORK, 0, 0, 2, 0);
  for (UINT16 Index : {21, 28}) {
    EFI_DEVICE_PATH_PROTOCOL *Built = BuildBbsDevicePath(&Network, Index, Path(Pci));
    ASSERT_NE(Built, nullptr);
    // The path size includes the 4-byte end node, so size - 4 is where the appended node begins.
    // For this path that is 12 + 6 + 4 = 22 bytes, and the node is at 18.
    const auto *Node = reinterpret_cast<const UINT8 *>(Built) + GetDevicePathSize(Path(Pci)) - 4;
    EXPECT_EQ(Node[0], MESSAGING_DEVICE_PATH);
    EXPECT_EQ(Node[1], MSG_IPv4_DP);
    // 27 bytes are 4 of header and 23 of payload. The node is checked as raw bytes because its
    // exact length matters, not only its text.
    EXPECT_EQ(DevicePathNodeLength(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node)), 27);
    EXPECT_EQ(Bytes(Node + 4, Node + 27), Bytes(23, 0));
    FreePool(Built);
  }
  // With no PCI path to build on there is no option path either, and the result is null.
  EXPECT_EQ(BuildBbsDevicePath(&Network, 21, nullptr), nullptr);
}

TEST_F(BootlibLegacy, BuiltOption) {
  BBS_TABLE Cd = Entry(BBS_TYPE_CDROM);
  Cd.StatusFlags = BBS_STATUS_ENABLED | BBS_STATUS_MEDIA_PRESENT;
  QV_LOAD_OPTION Option;
  ASSERT_EQ(BuildBbsOption(&Cd, 2, u"QV DVD-RW", Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), &Option), EFI_SUCCESS);
  // The builder does not pick a Boot#### number; that is left to whoever stores the option.
  EXPECT_EQ(Option.OptionNumber, QV_OPTION_NUMBER_UNASSIGNED);
  EXPECT_EQ(Option.Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(std::u16string(Option.Description), u"QV DVD-RW");
  // The tag's device type is 1 for a CD-ROM; the hard drive further down gets 2.
  EXPECT_EQ(Option.TagData, QvTagWithDevice(0, 1, 0));
  ASSERT_EQ(Option.OptionalDataSize, 2u);
  EXPECT_EQ(Option.OptionalData[0], 2);
  EXPECT_EQ(Option.OptionalData[1], 0);
  QV_BBS_NODE Node;
  ASSERT_TRUE(ParseOptionBbsNode(&Option, &Node));
  // A BBS node is 9 bytes with an empty text: 4 of header, 2 of device type, 2 of status flags and
  // the NUL. "QV DVD-RW" adds 9 more.
  EXPECT_EQ(DevicePathNodeLength(Option.FilePath), 9 + 9);
  EXPECT_EQ(Node.DeviceType, BBS_TYPE_CDROM);
  EXPECT_EQ(Node.StatusFlags, Cd.StatusFlags);
  EXPECT_EQ(std::string(Node.String), "QV DVD-RW");
  // The device's own PCI path follows the BBS node, and Rest points at it.
  EXPECT_EQ(Text(Node.Rest), u"PciRoot(0x0)/Pci(0x1F,0x2)");
  UINT16 Index = 0;
  // The second argument is the number of table entries, so with 3 entries index 2 is the last that
  // passes.
  EXPECT_TRUE(GetBbsIndex(&Option, 3, &Index));
  EXPECT_EQ(Index, 2);
  EXPECT_FALSE(GetBbsIndex(&Option, 2, &Index)) << "an index at the entry count";

  // Another media state is the same option; another text is not.
  BBS_TABLE Empty = Cd;
  Empty.StatusFlags = BBS_STATUS_ENABLED;
  QV_LOAD_OPTION Flags, Renamed;
  ASSERT_EQ(BuildBbsOption(&Empty, 2, u"QV DVD-RW", Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), &Flags), EFI_SUCCESS);
  ASSERT_EQ(BuildBbsOption(&Cd, 2, u"QV DVD-R", Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), &Renamed), EFI_SUCCESS);
  EXPECT_TRUE(BbsPathsEqual(Option.FilePath, Flags.FilePath, FALSE));
  EXPECT_FALSE(BbsPathsEqual(Option.FilePath, Renamed.FilePath, FALSE));
  // The last argument set to TRUE takes the text out of the comparison, which is how an entry with
  // a new text can still be matched to its stored option.
  EXPECT_TRUE(BbsPathsEqual(Option.FilePath, Renamed.FilePath, TRUE));
  // Texts count over 60 characters: a node another firmware stored with a longer text that starts
  // with the same 60 is the same option.
  const std::u16string Sixty(60, u'T');
  QV_LOAD_OPTION Cut;
  ASSERT_EQ(BuildBbsOption(&Cd, 2, (Sixty + u"XYZ").c_str(), Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), &Cut), EFI_SUCCESS);
  EXPECT_EQ(DevicePathNodeLength(Cut.FilePath), 9 + 60) << "the node keeps 60 characters";
  QV_BBS_NODE CutNode;
  ASSERT_TRUE(ParseOptionBbsNode(&Cut, &CutNode));
  // The longer node is made by hand because BuildBbsOption would cut the text. Its length is 4 + 4
  // + 63 + 1 = 72, which is 9 + 63. Its flags are 0 where Cut has two set, and that must not count
  // either.
  Bytes Longer = RawNode(9 + 63, {3, 0, 0, 0});
  Longer.insert(Longer.end(), 63, 'T');
  Longer.push_back(0);
  const auto *Rest = reinterpret_cast<const UINT8 *>(CutNode.Rest);
  // What follows Cut's node is copied behind the new one, so the two paths differ only in the BBS
  // node.
  Longer.insert(Longer.end(), Rest, Rest + CutNode.RestSize);
  EXPECT_TRUE(BbsPathsEqual(Cut.FilePath, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Longer.data()), FALSE));
  // Offset 8 is the first character of the text, behind 4 bytes of header, the type and the flags.
  // A difference within the first 60 characters makes it another option.
  Longer[8] = 'U';
  EXPECT_FALSE(BbsPathsEqual(Cut.FilePath, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Longer.data()), FALSE));
  (void)FreeLoadOption(&Cut);
  (void)FreeLoadOption(&Renamed);
  (void)FreeLoadOption(&Flags);

  BBS_TABLE Disk = Entry(BBS_TYPE_HARDDRIVE);
  QV_LOAD_OPTION DiskOption;
  ASSERT_EQ(BuildBbsOption(&Disk, 1, u"Disk", Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), &DiskOption), EFI_SUCCESS);
  EXPECT_EQ(DiskOption.TagData, QvTagWithDevice(0, 2, 0));
  (void)FreeLoadOption(&DiskOption);
  (void)FreeLoadOption(&Option);
}

TEST_F(BootlibLegacy, StoredNodeChecks) {
  // The end-of-path node: type 0x7F, subtype 0xFF, length 4.
  const Bytes End = {0x7F, 0xFF, 0x04, 0x00};
  auto WithEnd = [&](Bytes Node) {
    Node.insert(Node.end(), End.begin(), End.end());
    return Node;
  };
  // Every case but one keeps the stated length in step with its bytes. The node that claims 40
  // bytes has only 10 behind it, so the size of the path must be checked before the text is
  // searched for its NUL.
  const struct {
    const char *Name;
    Bytes Path;
    BOOLEAN Valid;
  } Cases[] = {
      {"a 9-byte node with an empty text", WithEnd(RawNode(9, {2, 0, 0, 0, 0})), TRUE},
      {"a node with its text", WithEnd(RawNode(11, {2, 0, 0, 0, 'H', 'D', 0})), TRUE},
      {"shorter than 9 bytes", WithEnd(RawNode(8, {2, 0, 0, 0})), FALSE},
      {"no NUL within the node", WithEnd(RawNode(11, {2, 0, 0, 0, 'H', 'D', 'X'})), FALSE},
      {"longer than the path", RawNode(40, {2, 0, 0, 0, 'H', 0}), FALSE},
      {"not a BBS node", {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00}, FALSE},
  };
  for (const auto &Case : Cases) {
    // The size passed is that of the real buffer, which is the bound the parser has to respect. A
    // null result pointer asks for the verdict alone.
    EXPECT_EQ(
        ParseBbsNode(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Case.Path.data()), Case.Path.size(), nullptr),
        Case.Valid)
        << Case.Name;
  }

  // The index needs two bytes of optional data.
  Bytes Path = WithEnd(RawNode(9, {2, 0, 0, 0, 0}));
  UINT8 Data[2] = {1, 0};
  QV_LOAD_OPTION Option{};
  // The option only borrows these local arrays, so it must not go to FreeLoadOption.
  Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  Option.OptionalData = Data;
  Option.OptionalDataSize = 1;
  UINT16 Index = 0xAAAA;
  EXPECT_FALSE(GetBbsIndex(&Option, 8, &Index));
  Option.OptionalDataSize = 2;
  EXPECT_TRUE(GetBbsIndex(&Option, 8, &Index));
  EXPECT_EQ(Index, 1);
}

TEST_F(BootlibLegacy, Usability) {
  // The refused values are 0xFFFC, 0xFFFD and 0xFFFF. 0xFFFE, unprioritized, lies between them and
  // is usable, so a plain upper limit would not do; 0xFFFB pins the last ordinary priority below
  // them.
  const struct {
    UINT16 Priority;
    BOOLEAN Usable;
  } Cases[] = {{0, TRUE}, {0xFFFB, TRUE}, {0xFFFC, FALSE}, {0xFFFD, FALSE}, {0xFFFE, TRUE}, {0xFFFF, FALSE}};
  for (const auto &Case : Cases) {
    BBS_TABLE E = Entry(2);
    E.BootPriority = Case.Priority;
    EXPECT_EQ(IsBbsEntryUsable(&E), Case.Usable) << Case.Priority;
  }
}

} // namespace
