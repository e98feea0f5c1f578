// Short-form paths and the "HDDP" cache: the pure matching and reordering rules, and the expansion
// against disks that sgdisk, sfdisk and mkfs.fat made, behind the platform's partition and FAT drivers,
// with a variable store that refuses a rewrite under other attributes as firmware stores do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "KitCoreFixture.h"
#include "StorageDriversFixture.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/Hddp.h"
#include "bootlib/ShortForm.h"
#include "kit/Memory.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

// The nodes of a one-instance path, without its end node: what an instance of the cache holds.
Bytes Nodes(const std::string &Text) {
  Bytes Path = PathBytes(Text);
  Path.resize(Path.size() - 4);
  return Path;
}

// Instances joined by End-Instance nodes, ended by End-Entire.
Bytes Cache(const std::vector<std::string> &Instances) {
  Bytes Out;
  for (size_t I = 0; I < Instances.size(); ++I) {
    Bytes Body = Nodes(Instances[I]);
    Out.insert(Out.end(), Body.begin(), Body.end());
    Out.insert(Out.end(), {0x7F, uint8_t(I + 1 == Instances.size() ? 0xFF : 0x01), 4, 0});
  }
  return Out;
}

std::vector<std::string> Texts(const Bytes &Cache) {
  std::vector<std::string> Out;
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Instance;
  while (NextHddpInstance(Cache.data(), Cache.size(), &Offset, &Instance)) {
    Bytes Path(reinterpret_cast<const uint8_t *>(Instance.Nodes),
               reinterpret_cast<const uint8_t *>(Instance.Nodes) + Instance.Size);
    Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
    CHAR16 *Text = ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE);
    Out.push_back(Narrow(Text));
    FreePool(Text);
  }
  return Out;
}

const char *const kGptA = "HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)";
const char *const kGptB = "HD(2,GPT,51D5D000-0000-4000-8000-000000000002,0x20800,0x8000)";
const char *const kMbr1 = "HD(1,MBR,0x51D5B000,0x800,0xF800)";
const char *const kMbr2 = "HD(2,MBR,0x51D5B000,0x10000,0x800)";

const HARDDRIVE_DEVICE_PATH *HdNode(const Bytes &Path) { return FindHardDriveNode(Path.data(), Path.size() - 4); }

// ---- Pure rules (the core only gives the paths built from text their pool)

class BootlibHddp : public KitCoreFixture {};

TEST_F(BootlibHddp, PartitionsMatchByTheirOwnSignature) {
  struct Case {
    const char *Name;
    std::string A, B;
    bool Match;
  } Cases[] = {
      {"GPT: the GUID, whatever else differs", kGptA, "HD(7,GPT,51D5D000-0000-4000-8000-000000000001,0x1,0x2)", true},
      {"GPT: another GUID", kGptA, kGptB, false},
      {"MBR: the disk and the partition number", kMbr1, "HD(1,MBR,0x51D5B000,0x999,0x1)", true},
      {"MBR: the disk's other partition", kMbr1, kMbr2, false},
      {"MBR: another disk", kMbr1, "HD(1,MBR,0x12345678,0x800,0xF800)", false},
      {"GPT against MBR", kGptA, kMbr1, false},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Bytes A = PathBytes(Each.A), B = PathBytes(Each.B);
    EXPECT_EQ(HardDriveNodesMatch(HdNode(A), HdNode(B)) == TRUE, Each.Match);
    EXPECT_EQ(HardDriveNodesMatch(HdNode(B), HdNode(A)) == TRUE, Each.Match);
  }
  // Signature types other than 1 and 2 never match, not even the same bytes.
  for (UINT8 Type : {0, 3, 0xFF}) {
    Bytes A = PathBytes(kGptA);
    A[offsetof(HARDDRIVE_DEVICE_PATH, SignatureType)] = Type;
    EXPECT_FALSE(HardDriveNodesMatch(HdNode(A), HdNode(A))) << int(Type);
  }
  // The format must agree too: a GPT GUID under MBR type 1 is not the same partition.
  Bytes A = PathBytes(kGptA), B = PathBytes(kGptA);
  B[offsetof(HARDDRIVE_DEVICE_PATH, MBRType)] = MBR_TYPE_PCAT;
  EXPECT_FALSE(HardDriveNodesMatch(HdNode(A), HdNode(B)));
}

TEST_F(BootlibHddp, OnlyAWellFormedCacheCounts) {
  const Bytes Good = Cache({std::string(kSataPath) + "/" + kGptA, std::string(kSataPath) + "/" + kGptB});
  EXPECT_TRUE(IsHddpWellFormed(Good.data(), Good.size()));
  Bytes Trailing = Good;
  Trailing.push_back(0);
  Bytes Truncated(Good.begin(), Good.end() - 1);
  Bytes ShortNode = Good;
  ShortNode[2] = 3; // PciRoot's length
  Bytes ZeroLength = Good;
  ZeroLength[2] = 0;
  Bytes RunsPast = {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  Bytes UnknownEnd = {0x7F, 0x02, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  for (const Bytes *Bad : {&Trailing, &Truncated, &ShortNode, &ZeroLength, &RunsPast, &UnknownEnd})
    EXPECT_FALSE(IsHddpWellFormed(Bad->data(), Bad->size())) << Bad - &Trailing;
  EXPECT_FALSE(IsHddpWellFormed(Good.data(), 0));
  // A hard-drive node too short for its fields is no hard-drive node.
  Bytes Short = {0x04, 0x01, 0x08, 0x00, 1, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(FindHardDriveNode(Short.data(), Short.size() - 4), nullptr);
}

struct ReorderCase {
  const char *Name;
  std::vector<std::string> Before;
  std::string Front;
  std::vector<std::string> After;
};

TEST_F(BootlibHddp, TheFrontInstanceComesFirstOnceAndTheCacheKeepsTwelve) {
  auto On = [](int Port, const char *Partition) {
    return "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x" + std::to_string(Port) + ",0xFFFF,0x0)/" + Partition;
  };
  std::vector<std::string> Twelve, TwelveAfter = {On(12, kGptA)};
  for (int Port = 0; Port < 12; ++Port)
    Twelve.push_back(On(Port, kGptB));
  TwelveAfter.insert(TwelveAfter.end(), Twelve.begin(), Twelve.end() - 1);
  const ReorderCase Cases[] = {
      {"a hit moves to the front",
       {On(0, kGptA), On(1, kGptB), On(2, kMbr1)},
       On(2, kMbr1),
       {On(2, kMbr1), On(0, kGptA), On(1, kGptB)}},
      {"a new path goes in front", {On(0, kGptA)}, On(3, kGptB), {On(3, kGptB), On(0, kGptA)}},
      {"equal instances leave", {On(0, kGptA), On(1, kGptB), On(0, kGptA)}, On(0, kGptA), {On(0, kGptA), On(1, kGptB)}},
      {"an empty cache", {}, On(0, kGptA), {On(0, kGptA)}},
      {"the oldest beyond twelve goes", Twelve, On(12, kGptA), TwelveAfter},
  };
  for (const ReorderCase &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Bytes Before = Each.Before.empty() ? Bytes{} : Cache(Each.Before);
    Bytes Front = Nodes(Each.Front);
    Bytes Out(HddpWithFrontMaxSize(Before.size(), Front.size()));
    UINTN Written = 0;
    ASSERT_EQ(PutHddpInstanceInFront(Before.data(), Before.size(),
                                     reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.data()), Front.size(),
                                     Out.data(), Out.size(), &Written),
              EFI_SUCCESS);
    Out.resize(Written);
    EXPECT_TRUE(IsHddpWellFormed(Out.data(), Out.size()));
    EXPECT_EQ(Texts(Out), Each.After);
    if (Written == 0) continue;
    Bytes Small(Written - 1);
    EXPECT_EQ(PutHddpInstanceInFront(Before.data(), Before.size(),
                                     reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.data()), Front.size(),
                                     Small.data(), Small.size(), &Written),
              EFI_BUFFER_TOO_SMALL);
  }
  // A front that is not whole nodes, or a cache that is malformed, is refused.
  Bytes Front = Nodes(On(0, kGptA));
  Bytes Out(256);
  UINTN Written = 0;
  EXPECT_EQ(PutHddpInstanceInFront(nullptr, 0, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.data()),
                                   Front.size() - 1, Out.data(), Out.size(), &Written),
            EFI_INVALID_PARAMETER);
  Bytes Broken = {0x01, 0x01, 0x40, 0x00};
  EXPECT_EQ(PutHddpInstanceInFront(Broken.data(), Broken.size(),
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.data()), Front.size(),
                                   Out.data(), Out.size(), &Written),
            EFI_INVALID_PARAMETER);
}

TEST_F(BootlibHddp, TheFirstMatchingInstanceIsFound) {
  const Bytes Stored =
      Cache({std::string(kSataPath) + "/" + kGptB, "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)/" + std::string(kMbr1),
             std::string(kSataPath) + "/" + kGptA});
  struct Case {
    const char *Partition;
    INTN Index;
  } Cases[] = {{kGptA, 2}, {kGptB, 0}, {kMbr1, 1}, {kMbr2, -1}};
  for (const Case &Each : Cases) {
    Bytes Short = PathBytes(std::string(Each.Partition) + "/\\EFI\\BOOT\\BOOTX64.EFI");
    EXPECT_EQ(FindHddpInstance(Stored.data(), Stored.size(), HdNode(Short)), Each.Index) << Each.Partition;
  }
}

// ---- Expansion on disks

class BootlibShortForm : public StorageDriversTest {
protected:
  void SetUp() override {
    StorageDriversTest::SetUp();
    RouteVariablesTo(Store, Runtime);
    struct stat Info;
    if (stat(kSampleApp, &Info) != 0) GTEST_SKIP() << "no " << kSampleApp << " (build the firmware tree)";
    Image = MakeGptDisk(BootTree());
    AddDisk(Image);
    EspGuid = ToolField(RunTool("sgdisk -i 1 " + Image).Output, "Partition unique GUID");
    ASSERT_EQ(EspGuid.size(), 36u);
  }
  void TearDown() override {
    StorageDriversTest::TearDown();
    gStore = nullptr;
  }
  std::string EspNode() const { return "HD(1,GPT," + EspGuid + ",0x800,0x14000)"; }
  std::string ShortForm() const { return EspNode() + "/\\EFI\\BOOT\\BOOTX64.EFI"; }
  std::string FullPath() const { return std::string(kSataPath) + "/" + ShortForm(); }
  std::string EspPath() const { return std::string(kSataPath) + "/" + EspNode(); }

  // ExpandShortFormPath on a pool copy of Text; "" when it gives null.
  std::string Expand(const std::string &Text) {
    Bytes Path = PathBytes(Text);
    EFI_DEVICE_PATH_PROTOCOL *Pool =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Path.size(), Path.data()));
    ExpandShortFormPath(&Pool);
    if (Pool == nullptr) return "";
    CHAR16 *Out = ConvertDevicePathToText(Pool, FALSE, FALSE);
    std::string Result = Narrow(Out);
    FreePool(Out);
    FreePool(Pool);
    return Result;
  }
  void PutCache(const Bytes &Data, uint32_t Attributes = QV_HDDP_ATTRIBUTES) {
    Store.Put({u"HDDP", gQvHddpVariableGuid, Attributes, Data});
  }
  const Variable *StoredCache() { return Store.Find(u"HDDP", gQvHddpVariableGuid); }

  VariableStore Store;
  std::string Image;
  std::string EspGuid;
};

TEST_F(BootlibShortForm, ASearchFindsThePartitionAndTheCacheRemembersIt) {
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  const Variable *Stored = StoredCache();
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Attributes, QV_HDDP_ATTRIBUTES);
  EXPECT_EQ(Texts(Stored->Data), std::vector<std::string>{EspPath()});

  // Through the cache now, and nothing written: the hit is already first.
  Store.BeginBoot();
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  EXPECT_EQ(Store.NvWrites(), 0u);
}

// Two short-form options on two cached partitions: if a hit moved its partition to the front, each
// boot would swap them and write the cache again. A hit stays where it is; only a search reorders.
TEST_F(BootlibShortForm, ACachedHitStaysInPlaceAndAStaleOneIsPassedOver) {
  const std::string Other = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-01)/" + std::string(kGptB);
  // The disk was on another port when the cache was written: that instance matches but connects to nothing.
  const std::string Stale = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/" + EspNode();
  PutCache(Cache({Other, EspPath()}));
  Store.BeginBoot();
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  EXPECT_EQ(Texts(StoredCache()->Data), (std::vector<std::string>{Other, EspPath()}));
  EXPECT_EQ(Store.NvWrites(), 0u);

  PutCache(Cache({Stale, Other}));
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  EXPECT_EQ(Texts(StoredCache()->Data), (std::vector<std::string>{EspPath(), Stale, Other}));
}

// A copy stored with NV+BS+RT would make the store refuse every rewrite: it goes first.
TEST_F(BootlibShortForm, ACacheWithOtherAttributesIsDeletedBeforeItIsWritten) {
  const std::string Other = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-01)/" + std::string(kGptB);
  PutCache(Cache({Other}), QV_VARIABLE_ATTRIBUTES);
  Store.BeginBoot();
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  ASSERT_NE(StoredCache(), nullptr);
  EXPECT_EQ(StoredCache()->Attributes, QV_HDDP_ATTRIBUTES);
  EXPECT_EQ(Texts(StoredCache()->Data), (std::vector<std::string>{EspPath(), Other}));
  for (const VariableWrite &Write : Store.Writes())
    EXPECT_EQ(Write.Status, EFI_SUCCESS) << Write.Refusal;
}

TEST_F(BootlibShortForm, AMalformedCacheIsDeletedAndBuiltAgain) {
  PutCache({0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(Expand(ShortForm()), FullPath());
  EXPECT_EQ(Texts(StoredCache()->Data), std::vector<std::string>{EspPath()});

  // Nothing to find: null, and a malformed cache is still gone rather than kept.
  PutCache({0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(Expand(std::string(kGptB) + "/\\EFI\\BOOT\\BOOTX64.EFI"), "");
  EXPECT_EQ(StoredCache(), nullptr);
}

TEST_F(BootlibShortForm, AFullPathIsLeftAsItIs) { EXPECT_EQ(Expand(FullPath()), FullPath()); }

TEST_F(BootlibShortForm, AnMbrPartitionIsFoundByDiskSignatureAndNumber) {
  std::string Mbr = (Dir / "mbr.img").string();
  std::ofstream(Mbr).close();
  fs::resize_file(Mbr, 16u << 20);
  Expect(RunTool("printf 'label: dos\\nlabel-id: 0x51D5B000\\nstart=2048, size=8192, type=e\\nstart=10240, "
                 "type=e\\n' | sfdisk -q " +
                 Mbr));
  Expect(RunTool("mkfs.fat -F 16 -n SECOND --offset 10240 " + Mbr));
  const char *Usb = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";
  AddDisk(Mbr, false, Usb);
  EXPECT_EQ(Expand("HD(2,MBR,0x51D5B000,0x2800,0x5800)/\\x.efi"),
            std::string(Usb) + "/HD(2,MBR,0x51D5B000,0x2800,0x5800)/\\x.efi");
  EXPECT_EQ(Expand("HD(3,MBR,0x51D5B000,0x2800,0x5800)/\\x.efi"), "");
}

// The image lookup expands a short form first and reads the file it names.
TEST_F(BootlibShortForm, TheImageOfAShortFormPathIsReadFromItsPartition) {
  Bytes Path = PathBytes(ShortForm());
  EFI_DEVICE_PATH_PROTOCOL *Pool = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Path.size(), Path.data()));
  UINTN Size = 0;
  VOID *Loaded = LocateBootImage(&Pool, &Size);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(Loaded), static_cast<uint8_t *>(Loaded) + Size), ReadHostFile(kSampleApp));
  CHAR16 *Text = ConvertDevicePathToText(Pool, FALSE, FALSE);
  EXPECT_EQ(Narrow(Text), FullPath());
  FreePool(Text);
  FreePool(Loaded);
  FreePool(Pool);
}

} // namespace
} // namespace qv::host::test
