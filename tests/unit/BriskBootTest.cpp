// The fast boot driver's steps against the emulated core, a real variable store and the machine's
// CMOS: the eight conditions, the power-on password answers, the SATA port hint and the fast boot
// service's order and skip rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "BootTriggers.h"
#include "BriskBoot.h"
#include "CoreFixture.h"
#include "FastBoot.h"
#include "LaunchServices.h"
#include "SecuritySettings.h"
#include "bootlib/BootLaunch.h"
#include "kit/Globals.h"
#include "machine/Machine.h"
#include "runtime/Platform.h"
#include "runtime/VariableStore.h"
#include "uefi/BlockIo.h"
#include "uefi/Pcd.h"

namespace qv::host::test {
namespace {

// Namespace of the MpmResetPhysicalPresence variable; the other presence variable,
// SmcPhysicalPresence, is put under gQvVendorGuid instead.
constexpr EFI_GUID kMpmGuid = {0x8c372886, 0xd814, 0x4e20, {0xa7, 0xc9, 0x88, 0xf1, 0xa7, 0x62, 0x95, 0xfa}};
// Non-volatile (1), boot-service (2) and runtime (4) access together. Put uses it unless a test
// passes other attributes.
constexpr UINT32 kNvBsRt = 0x7;
// The device class shifted into its field of an option's tag. SetOption ORs QV_TAG_BOUND on top,
// so these constants leave that bit out.
constexpr UINT32 kFixedDiskTag = UINT32(QV_DEVICE_CLASS_FIXED_DISK) << QV_TAG_DEVICE_CLASS_SHIFT;
constexpr UINT32 kRemovableTag = UINT32(QV_DEVICE_CLASS_REMOVABLE) << QV_TAG_DEVICE_CLASS_SHIFT;
// Bits of the flag byte that belong to other drivers: they must survive every write of bit 0.
constexpr uint8_t kOtherFlagBits = 0xA4;

// ---- Test doubles of the outside services

struct PasswordAnswer {
  EFI_STATUS Status;
  UINT64 Count;
};
// The default answer is "no such record", which classifies as no password. SetUp restores it,
// since this global outlives a single test.
PasswordAnswer gPasswordAnswer{EFI_NOT_FOUND, 0};
std::u16string gPasswordName, gPasswordOwner;
UINTN gPasswordSize = 0;

// Saves what the caller asked for, so a test can check the name, owner and buffer size. It leaves
// the record and *Size untouched and sets *Count even when the status is an error, which lets a
// test pair any status with any count.
EFI_STATUS EFIAPI FakeGetPasswordRecord(const CHAR16 *Name, const CHAR16 *Owner, UINTN *Size,
                                        SECURITY_PASSWORD_RECORD *, UINT64 *Count) {
  gPasswordName = Name;
  gPasswordOwner = Owner;
  gPasswordSize = *Size;
  *Count = gPasswordAnswer.Count;
  return gPasswordAnswer.Status;
}

std::vector<std::pair<UINTN, UINT32>> gPcdSets;
// Keeps every call in order, so comparing the whole vector also catches an extra or repeated set.
EFI_STATUS EFIAPI FakeSet32(UINTN Token, UINT32 Value) {
  gPcdSets.emplace_back(Token, Value);
  return EFI_SUCCESS;
}

int gBootFailureSignals = 0;
// Notification function of the event that BriskBootService creates in the boot failure group; each
// signal of the group adds one.
VOID EFIAPI CountBootFailure(EFI_EVENT, VOID *) { ++gBootFailureSignals; }

// The launch routine writes BootCurrent for each option it starts: the order of those writes is the
// order the service launched in.
std::vector<uint16_t> gLaunched;
// Stands in for the runtime SetVariable and still forwards every write, so the store behaves as it
// does without it. Only two-byte BootCurrent writes are recorded: a delete, which has size 0,
// leaves no entry in gLaunched.
EFI_STATUS EFIAPI RecordingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                       const VOID *Data) {
  if (std::u16string(Name) == u"BootCurrent" && Size == 2) {
    uint16_t Number = 0;
    std::memcpy(&Number, Data, 2);
    gLaunched.push_back(Number);
  }
  return StoreSetVariable(Name, Guid, Attributes, Size, Data);
}

// Public, so the condition table's entries can break one condition each.
class BriskBoot : public CoreFixture {
public:
  // The platform is bound and the variables are routed before the kit is initialised and before
  // the first Put. The answer, counters and launch list are globals, so they are reset here;
  // otherwise one test's calls would show up in the next.
  void SetUp() override {
    CoreFixture::SetUp();
    BindPlatform(Store, Board);
    ASSERT_EQ(Bs->InstallConfigurationTable(&QV_HOST_MACHINE_TABLE::Guid, PlatformMachineTable()), EFI_SUCCESS);
    RouteVariablesTo(Store, Runtime);
    Store.BeginBoot();
    KitInitialize(C->CoreImageHandle(), St);
    gPasswordAnswer = {EFI_NOT_FOUND, 0};
    gPcdSets.clear();
    gBootFailureSignals = 0;
    gLaunched.clear();
    Security.GetPasswordRecord = FakeGetPasswordRecord;
    Pcd.Set32 = FakeSet32;
    // Every condition holds unless a test says otherwise.
    SetBootOptions({0, 0, 1, 0, 1, 1});
    Board.Cmos[0x0E] = 0xFD; // bit 1 clear; the other bits do not count
    // The extended CMOS bank starts at index 128 of the array. The byte becomes 0xA4 | 0x01 =
    // 0xA5: the fast boot bit set among bits that must not change.
    Board.Cmos[128 + 0x6B] = kOtherFlagBits | 0x01;
  }
  // Undoes SetUp while the fixture's members still exist: Store and Board are destroyed only after
  // TearDown, so the globals must let go of them here.
  void TearDown() override {
    KitInitialize(nullptr, nullptr);
    UnbindPlatform();
    CoreFixture::TearDown();
    gStore = nullptr;
  }

  // Writes straight to the store and not through the runtime table, so RecordingSetVariable
  // doesn't see what a test prepares. A failed assertion here ends only this helper; the test
  // itself runs on with the failure recorded.
  void Put(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt) {
    ASSERT_EQ(Store.SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), Data.data()), EFI_SUCCESS);
  }
  // The tests vary two bytes of this record: byte 2 must be 1 for fast boot to be on, and byte 3
  // must be 0, as a nonzero startup delay rules the fast path out.
  void SetBootOptions(const Bytes &Data) { Put(QV_BOOT_OPTIONS_NAME, gQvVendorGuid, Data); }
  void SetList(const CHAR16 *Name, const QV_ORDER_RECORD &Record) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
    Put(Name, gQvVendorGuid, Bytes(Raw, Raw + sizeof(Record)));
  }
  // Stores an active, bound Boot#### option under the global variable GUID. Data becomes the
  // option's optional data, which the BBS entries use for their index.
  void SetOption(UINT16 Number, const std::string &Path, UINT32 Tag, const Bytes &Data = {}) {
    Put(OptionName(Number), gEfiGlobalVariableGuid,
        OptionImage(LOAD_OPTION_ACTIVE, u"Option", PathBytes(Path), Data, Tag | QV_TAG_BOUND));
  }
  // Only the status counts: the markers and triggers are installed with a null interface, so the
  // returned pointer says nothing.
  bool Present(const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return Bs->LocateProtocol(&Guid, nullptr, &Interface) == EFI_SUCCESS;
  }
  const Variable *Status() { return Store.Find(QV_FAST_BOOT_STATUS_NAME, gQvFastBootStatusGuid); }
  // Returns the whole byte and not just bit 0, so that a comparison also covers the bits of the
  // other drivers.
  uint8_t Flag() const { return Board.Cmos[128 + QV_CMOS_FAST_BOOT_FLAG]; }
  // Both protocols the driver waits for are installed before it is armed, so on return the
  // decision is made and the status written. Tests about late arrival call these steps one by one
  // in another order.
  void Decide() {
    Install(nullptr, gEfiVariableArchProtocolGuid, nullptr);
    Install(nullptr, gQvBootOrderStartTriggerGuid, nullptr);
    ASSERT_EQ(ArmFastBootDecision(), EFI_SUCCESS);
  }
  VariableStore Store;
  Machine Board{Clock};
  // SetUp fills in the one function used but doesn't install the protocol. Unless a test installs
  // it, there is no password service to ask, and the fast path stays possible.
  SECURITY_SETTINGS_PROTOCOL Security{};
  PCD_PROTOCOL Pcd{};
};

// ---- The decision

struct ConditionCase {
  const char *Name;
  // A plain function pointer, which the captureless lambdas of the table convert to. It runs after
  // SetUp made every condition hold and before Decide.
  void (*Break)(BriskBoot &Test);
};

class BriskBootCondition : public BriskBoot, public ::testing::WithParamInterface<ConditionCase> {};

// Each condition failing alone sends the boot down the full path; the status is still written, and
// the flag set with the byte's other bits kept.
TEST_P(BriskBootCondition, FailingAloneInstallsTheMarker) {
  GetParam().Break(*this);
  // Read after Break, because a case may rewrite the byte. For FlagClear the byte is 0xA4 here and
  // must be 0xA5 after the decision.
  const uint8_t OtherBits = Flag() & ~0x01;
  Decide();
  EXPECT_TRUE(Present(gQvFullBootMarkerGuid));
  EXPECT_FALSE(Present(FAST_BOOT_PROTOCOL::Guid));
  ASSERT_NE(Status(), nullptr);
  EXPECT_EQ(Status()->Data, Bytes{0});
  // No non-volatile bit: the status describes this boot only and doesn't survive a reset.
  EXPECT_EQ(Status()->Attributes, UINT32(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  // A full boot sets the bit even when the clear bit was what caused it, so that condition holds
  // again at the next boot.
  EXPECT_EQ(Flag(), OtherBits | 0x01);
}

// Each entry breaks exactly one condition, so a check that goes missing in the driver fails the
// test of that name. A new condition needs an entry here and a passing value in SetUp.
const ConditionCase kConditions[] = {
    {"FastBootOff",
     [](BriskBoot &T) {
       T.SetBootOptions({0, 0, 0, 0, 1, 1});
     }},
    {"BootOptionsAbsent", [](BriskBoot &T) { T.Store.Remove(QV_BOOT_OPTIONS_NAME, gQvVendorGuid); }},
    {"BootOptionsThreeBytes",
     [](BriskBoot &T) {
       // Byte 2 still says fast boot is on, so only the record's length can fail this case.
       T.SetBootOptions({0, 0, 1});
     }},
    {"Extended6D", [](BriskBoot &T) { T.Board.Cmos[128 + 0x6D] = 0x01; }},
    {"Extended6E", [](BriskBoot &T) { T.Board.Cmos[128 + 0x6E] = 0x80; }},
    {"StandardRegister0EBit1", [](BriskBoot &T) { T.Board.Cmos[0x0E] = 0x02; }},
    {"StartupDelay",
     [](BriskBoot &T) {
       T.SetBootOptions({0, 0, 1, 1, 1, 1});
     }},
    {"FirmwareUiRequested",
     [](BriskBoot &T) {
       // Bit 0 of the eight-byte little-endian value is the UEFI request to enter the firmware's
       // user interface.
       T.Put(u"OsIndications", gEfiGlobalVariableGuid, {0x01, 0, 0, 0, 0, 0, 0, 0});
     }},
    {"FlagClear", [](BriskBoot &T) { T.Board.Cmos[128 + 0x6B] = kOtherFlagBits; }},
    {"MpmPresenceRequest", [](BriskBoot &T) { T.Put(u"MpmResetPhysicalPresence", kMpmGuid, {1}); }},
    {"MpmPresenceTooLong",
     [](BriskBoot &T) {
       // Both bytes are zero and so ask for nothing; the length of two alone must count as a
       // request.
       T.Put(u"MpmResetPhysicalPresence", kMpmGuid, {0, 0});
     }},
    {"SmcPresenceRequest",
     [](BriskBoot &T) {
       // The first byte makes the request. The fast path test stores {0, 1}, where the second byte
       // is set and must be ignored.
       T.Put(u"SmcPhysicalPresence", gQvVendorGuid, {1, 0});
     }},
};
// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Each, BriskBootCondition, ::testing::ValuesIn(kConditions),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(BriskBoot, AllConditionsHoldingArmTheFastPath) {
  // Variables that are there but ask for nothing.
  Put(u"OsIndications", gEfiGlobalVariableGuid, {0xFE, 0xFF, 0, 0, 0, 0, 0, 0});
  Put(u"MpmResetPhysicalPresence", kMpmGuid, {0});
  Put(u"SmcPhysicalPresence", gQvVendorGuid, {0, 1});
  Decide();
  EXPECT_FALSE(Present(gQvFullBootMarkerGuid));
  FAST_BOOT_PROTOCOL *FastBoot = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&FAST_BOOT_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&FastBoot)), EFI_SUCCESS);
  EXPECT_TRUE(FastBoot->IsFastPath());
  ASSERT_NE(Status(), nullptr);
  EXPECT_EQ(Status()->Data, Bytes{1});
  EXPECT_EQ(Flag(), kOtherFlagBits | 0x01);
}

TEST_F(BriskBoot, AnotherDriversMarkerKeepsTheFullPath) {
  // Every condition still holds here, so the marker that is already installed is the only thing
  // that can keep the fast path away.
  Install(nullptr, gQvFullBootMarkerGuid, nullptr);
  Decide();
  EXPECT_FALSE(Present(FAST_BOOT_PROTOCOL::Guid));
  ASSERT_NE(Status(), nullptr);
  EXPECT_EQ(Status()->Data, Bytes{0});
}

// The decision waits for the variable services, and the status for the start trigger.
TEST_F(BriskBoot, LateVariableServicesAndStartTrigger) {
  // With neither protocol there, arming succeeds but must leave no outcome behind: no marker and
  // no fast boot service.
  ASSERT_EQ(ArmFastBootDecision(), EFI_SUCCESS);
  EXPECT_FALSE(Present(gQvFullBootMarkerGuid));
  EXPECT_FALSE(Present(FAST_BOOT_PROTOCOL::Guid));
  Install(nullptr, gEfiVariableArchProtocolGuid, nullptr);
  EXPECT_TRUE(Present(FAST_BOOT_PROTOCOL::Guid));
  EXPECT_EQ(Status(), nullptr);
  Install(nullptr, gQvBootOrderStartTriggerGuid, nullptr);
  ASSERT_NE(Status(), nullptr);
  EXPECT_EQ(Status()->Data, Bytes{1});
  // A second trigger does not write again.
  const size_t Writes = Store.Writes().size();
  Install(nullptr, gQvBootOrderStartTriggerGuid, nullptr);
  EXPECT_EQ(Store.Writes().size(), Writes);
}

// ---- The power-on password

TEST_F(BriskBoot, PowerOnPasswordAnswers) {
  // A found record is "set" from a count of 1 up. A buffer that is too small also proves a record
  // exists, so it is "set" even with count 0. Any error other than "not found" is "unknown",
  // whatever the count says.
  struct Case {
    EFI_STATUS Status;
    UINT64 Count;
    QV_POWER_ON_PASSWORD Expected;
  } Cases[] = {
      {EFI_SUCCESS, 1, QvPowerOnPasswordSet},
      {EFI_SUCCESS, 2, QvPowerOnPasswordSet},
      {EFI_BUFFER_TOO_SMALL, 0, QvPowerOnPasswordSet},
      {EFI_SUCCESS, 0, QvPowerOnPasswordNone},
      {EFI_NOT_FOUND, 0, QvPowerOnPasswordNone},
      {EFI_DEVICE_ERROR, 0, QvPowerOnPasswordUnknown},
      {EFI_INVALID_PARAMETER, 1, QvPowerOnPasswordUnknown},
  };
  for (const Case &Each : Cases)
    EXPECT_EQ(ClassifyPowerOnPasswordLookup(Each.Status, Each.Count), Each.Expected)
        << std::hex << Each.Status << " count " << Each.Count;
}

TEST_F(BriskBoot, PowerOnPasswordSetKeepsTheFullPath) {
  gPasswordAnswer = {EFI_SUCCESS, 1};
  Install(nullptr, SECURITY_SETTINGS_PROTOCOL::Guid, &Security);
  Decide();
  EXPECT_EQ(gPasswordName, u"PowerOnPW");
  EXPECT_EQ(gPasswordOwner, u"");
  EXPECT_EQ(gPasswordSize, 188u);
  // The service was there before the decision: the fast service is never offered.
  EXPECT_FALSE(Present(FAST_BOOT_PROTOCOL::Guid));
  EXPECT_TRUE(Present(gQvFullBootMarkerGuid));
  EXPECT_EQ(Status()->Data, Bytes{0});
}

TEST_F(BriskBoot, LateSecurityServiceIsStillAsked) {
  // A lookup error gives "unknown", which must keep the fast path away just as a set password
  // does.
  gPasswordAnswer = {EFI_DEVICE_ERROR, 0};
  Install(nullptr, gEfiVariableArchProtocolGuid, nullptr);
  ASSERT_EQ(ArmFastBootDecision(), EFI_SUCCESS);
  EXPECT_FALSE(Present(gQvFullBootMarkerGuid));
  EXPECT_TRUE(Present(FAST_BOOT_PROTOCOL::Guid));
  Install(nullptr, SECURITY_SETTINGS_PROTOCOL::Guid, &Security);
  EXPECT_TRUE(Present(gQvFullBootMarkerGuid));
  // The trigger comes after the marker: the status says full.
  Install(nullptr, gQvBootOrderStartTriggerGuid, nullptr);
  EXPECT_EQ(Status()->Data, Bytes{0});
}

// ---- The SATA port hint

TEST_F(BriskBoot, SataPathWalkStopsAtMalformedNodes) {
  // The nodes take 12 (PciRoot), 6 (Pci), 10 (Sata) and 4 (end) bytes, 32 in all. The SATA node
  // spans bytes 18 to 27, so a size of 32 - 8 = 24 cuts it after 6 of its 10 bytes.
  Bytes Sata = PathBytes("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)");
  Bytes Short = PathBytes("HD(1,GPT,00000000-0000-0000-0000-000000000001,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI");
  UINT16 Port = 0;
  EXPECT_EQ(ClassifySataHintPath(Sata.data(), Sata.size(), &Port), QvSataPathPort);
  EXPECT_EQ(Port, 3);
  EXPECT_EQ(ClassifySataHintPath(Short.data(), Short.size(), &Port), QvSataPathHardDrive);
  // The buffer ends inside the SATA node.
  EXPECT_EQ(ClassifySataHintPath(Sata.data(), Sata.size() - 8, &Port), QvSataPathNone);
  // A first node claiming 2 bytes would loop or misread.
  Bytes Short2 = Sata;
  // Bytes 2 and 3 are the first node's little-endian length. A length of 2 is less than the 4-byte
  // node header, so the walk must stop there.
  Short2[2] = 2;
  Short2[3] = 0;
  EXPECT_EQ(ClassifySataHintPath(Short2.data(), Short2.size(), &Port), QvSataPathNone);
}

TEST_F(BriskBoot, SataHintFollowsTheFirstFixedDiskOption) {
  // The value set is a mask with one bit for the port: port 3 gives 1 << 3 = 0x8, port 5 gives
  // 0x20. Port 32 has no bit in a 32-bit mask, and the walk ends there without trying the port 1
  // option behind it.
  struct Case {
    const char *Name;
    std::vector<std::pair<std::string, UINT32>> Options; // Boot0001, Boot0002, ...
    std::string Backup;                                  // Boot00000001 when given
    bool PcdPresent;
    std::vector<std::pair<UINTN, UINT32>> Expected;
  } Cases[] = {
      {"removable first, then SATA port 3",
       {{"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", kRemovableTag},
        {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)/HD(1,GPT,00000000-0000-0000-0000-000000000001,0x800,0x1000)",
         kFixedDiskTag}},
       "",
       true,
       {{0x159, 0x8}}},
      {"short form takes the backup copy",
       {{"HD(1,GPT,00000000-0000-0000-0000-000000000001,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI", kFixedDiskTag}},
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x5,0xFFFF,0x0)",
       true,
       {{0x159, 0x20}}},
      {"port 32 ends the walk",
       {{"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x20,0xFFFF,0x0)", kFixedDiskTag},
        {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", kFixedDiskTag}},
       "",
       true,
       {}},
      {"no PCD service", {{"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)", kFixedDiskTag}}, "", false, {}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    std::vector<UINT16> Numbers;
    // Options of an earlier case stay in the store, but they don't matter: the order list written
    // below names only this case's numbers.
    for (size_t Index = 0; Index < Each.Options.size(); ++Index) {
      SetOption(UINT16(Index + 1), Each.Options[Index].first, Each.Options[Index].second);
      Numbers.push_back(UINT16(Index + 1));
    }
    QV_ORDER_RECORD List{};
    List.ListEnabled = 1;
    for (UINT16 Number : Numbers)
      List.Items[List.Count++] = Number;
    SetList(QV_UEFI_BOOT_ORDER_NAME, List);
    // The backup copy has eight digits in its name and lives under the vendor GUID, unlike the
    // four-digit option under the global one.
    if (!Each.Backup.empty())
      Put(u"Boot00000001", gQvVendorGuid,
          OptionImage(LOAD_OPTION_ACTIVE, u"Option", PathBytes(Each.Backup), {}, kFixedDiskTag | QV_TAG_BOUND));
    EFI_HANDLE PcdHandle = Each.PcdPresent ? Install(nullptr, PCD_PROTOCOL::Guid, &Pcd) : nullptr;
    gPcdSets.clear();
    GiveSataPortHint();
    EXPECT_EQ(gPcdSets, Each.Expected);
    // The protocol and the backup must go before the next case, or "no PCD service" would still
    // find one.
    if (PcdHandle != nullptr) Bs->UninstallProtocolInterface(PcdHandle, &PCD_PROTOCOL::Guid, &Pcd);
    Store.Remove(u"Boot00000001", gQvVendorGuid);
  }
}

TEST_F(BriskBoot, SataHintOnlyOnTheFastPath) {
  SetOption(1, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)", kFixedDiskTag);
  SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({1}));
  Install(nullptr, PCD_PROTOCOL::Guid, &Pcd);
  // The same option yields a hint of 0x8 in the test above, so the marker alone must suppress it
  // here.
  Install(nullptr, gQvFullBootMarkerGuid, nullptr);
  GiveSataPortHint();
  EXPECT_TRUE(gPcdSets.empty());
}

// ---- The fast boot service

// A disk the service can find by its path: a handle with the path and a BlockIo of the given media.
struct FakeDisk {
  Bytes Path;
  // BlockIo.Media points at this member, so a FakeDisk must not be moved or copied once it is set
  // up.
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
};

class BriskBootService : public BriskBoot {
protected:
  void SetUp() override {
    BriskBoot::SetUp();
    // Must follow the base SetUp, which routes the runtime table to the store and would replace
    // this hook.
    Runtime.SetVariable = RecordingSetVariable;
    ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountBootFailure, nullptr,
                                &gQvBootFailureEventGroupGuid, &FailureEvent),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The event belongs to the emulated core, so it is closed before the base class takes the core
    // down.
    Bs->CloseEvent(FailureEvent);
    BriskBoot::TearDown();
  }
  // Only the media flags are filled in; the BlockIo functions stay null. The core holds plain
  // pointers to the path and the interface, so the disk has to stay at one address until after
  // TearDown.
  void AddDisk(const std::string &Path, bool Removable) {
    auto Disk = std::make_unique<FakeDisk>();
    Disk->Path = PathBytes(Path);
    Disk->Media.RemovableMedia = Removable;
    Disk->Media.MediaPresent = TRUE;
    Disk->BlockIo.Media = &Disk->Media;
    EFI_HANDLE Handle = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Disk->Path.data());
    Install(Handle, EFI_BLOCK_IO_PROTOCOL::Guid, &Disk->BlockIo);
    Disks.push_back(std::move(Disk));
  }

  EFI_EVENT FailureEvent = nullptr;
  // Growing the vector moves the pointers but not the disks. It is destroyed with the fixture,
  // after TearDown has finished with the core.
  std::vector<std::unique_ptr<FakeDisk>> Disks;
};

constexpr const char *kSata3 = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0xFFFF,0x0)";
constexpr const char *kSata4 = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x4,0xFFFF,0x0)";
constexpr const char *kUsb = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";

// Two bytes, low byte first: index 22 becomes {0x16, 0x00}.
Bytes BbsIndex(uint16_t Index) { return {uint8_t(Index), uint8_t(Index >> 8)}; }

// Each option that is passed over fails for one reason only. Option 1 has a fixed medium but a USB
// path, option 2 has a SATA path but a removable medium, and option 4 equals option 3 except for
// its enable byte.
TEST_F(BriskBootService, BootsFixedDisksInListOrder) {
  AddDisk(kSata3, false);
  AddDisk(kSata4, true);
  AddDisk(kUsb, false);
  const std::string File = "/\\EFI\\BOOT\\BOOTX64.EFI";
  SetOption(1, std::string(kUsb) + File, kFixedDiskTag);   // USB: passed over
  SetOption(2, std::string(kSata4) + File, kFixedDiskTag); // removable medium: passed over
  SetOption(3, std::string(kSata3) + File, kFixedDiskTag); // started
  SetOption(4, std::string(kSata3) + File, kFixedDiskTag); // listed disabled: passed over
  SetOption(5, std::string(kSata3) + File, kRemovableTag); // started, but not a hard-drive option
  SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({1, 2, 3, 4, 5}, {}, {1, 1, 1, 0, 1}));
  SetOption(10, "BBS(HD,Disk,0x0)", kFixedDiskTag, BbsIndex(1));      // started
  SetOption(11, "BBS(CDROM,Disc,0x0)", kRemovableTag, BbsIndex(2));   // index 1-8 needs a hard disk
  SetOption(12, "BBS(0x80,Drive,0x0)", kFixedDiskTag, BbsIndex(22));  // started
  SetOption(13, "BBS(Network,Nic,0x0)", kFixedDiskTag, BbsIndex(24)); // network: passed over
  SetOption(14, "BBS(HD,Disk,0x0)", kFixedDiskTag, {1});              // no BBS index
  SetOption(15, "BBS(HD,Disk,0x0)", kFixedDiskTag, BbsIndex(9));      // neither range
  // Listed from high to low, so that 12 starting before 10 shows the list's order decides and not
  // the option numbers.
  SetList(QV_LEGACY_BOOT_ORDER_NAME, OrderRecord({15, 14, 13, 12, 11, 10}));
  SetBootOptions({0, 0, 1, 0, 1, 1});

  BootInternalDisks();
  // The UEFI list is worked through before the legacy one.
  EXPECT_EQ(gLaunched, (std::vector<uint16_t>{3, 5, 12, 10}));
  // One signal for the whole run, although four options were started and came back.
  EXPECT_EQ(gBootFailureSignals, 1);
  // Nothing booted: the flag is cleared for the next boot, the byte's other bits kept.
  EXPECT_EQ(Flag(), kOtherFlagBits);
}

TEST_F(BriskBootService, NoHardDriveOptionNoFailureSignal) {
  // The signal depends on a hard-drive option being listed, not on a launch. The first case starts
  // nothing yet signals once; the second starts its option but gives no signal.
  struct Case {
    const char *Name;
    UINT32 Tag;
    bool Removable;
    int Signals;
  } Cases[] = {
      {"only hard drive on a removable disk", kFixedDiskTag, true, 1},
      {"only a removable-media option", kRemovableTag, false, 0},
  };
  AddDisk(kSata3, false);
  AddDisk(kSata4, true);
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SetOption(1, std::string(Each.Removable ? kSata4 : kSata3) + "/\\EFI\\BOOT\\BOOTX64.EFI", Each.Tag);
    SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({1}));
    SetList(QV_LEGACY_BOOT_ORDER_NAME, OrderRecord({}));
    // The run of the previous case clears bit 0, so the byte is set again to give each case the
    // same start.
    Board.Cmos[128 + 0x6B] = kOtherFlagBits | 0x01;
    gBootFailureSignals = 0;
    gLaunched.clear();
    BootInternalDisks();
    EXPECT_EQ(gBootFailureSignals, Each.Signals);
    EXPECT_EQ(gLaunched.empty(), Each.Removable);
  }
}

// A marker installed after the protocol (a late password service) wins: nothing starts and the
// flag stays as it is.
TEST_F(BriskBootService, ReturnsAtOnceOffTheFastPath) {
  AddDisk(kSata3, false);
  SetOption(1, std::string(kSata3) + "/\\EFI\\BOOT\\BOOTX64.EFI", kFixedDiskTag);
  SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({1}));
  SetList(QV_LEGACY_BOOT_ORDER_NAME, OrderRecord({}));
  // The disk, option and lists would otherwise start option 1, so an empty launch list is the
  // marker's doing.
  Install(nullptr, gQvFullBootMarkerGuid, nullptr);
  BootInternalDisks();
  EXPECT_TRUE(gLaunched.empty());
  EXPECT_EQ(gBootFailureSignals, 0);
  EXPECT_EQ(Flag(), kOtherFlagBits | 0x01);
}

} // namespace
} // namespace qv::host::test
