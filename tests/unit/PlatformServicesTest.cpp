// The platform services stand-in as a driver in the emulated core, once as the host module and once
// as the PE32+ image real firmware loads: what it installs at each stage, how each service answers,
// what it records, and how it behaves without qvsim's table and trace protocol (as on OVMF).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BootDeviceFilter.h"
#include "BootDevicePolicy.h"
#include "BootOrderService.h"
#include "BootTriggers.h"
#include "CoreFixture.h"
#include "DeviceName.h"
#include "FastBoot.h"
#include "FeatureQuery.h"
#include "HostFiles.h"
#include "LaunchServices.h"
#include "SetupCallbackDispatch.h"
#include "SystemInfoString.h"
#include "hii/HiiComponent.h"
#include "qvsim/DevicePathBytes.h"
#include "qvsim/PlatformServicesComponent.h"
#include "qvsim/ServicesRecord.h"
#include "runtime/HostText.h"
#include "uefi/HiiString.h"

namespace qv::host::test {
namespace {

using qvsim::ServicesTable;

struct Event {
  std::string Name;
  std::string Detail;
  bool operator==(const Event &) const = default;
};

// Lets GoogleTest print the events of a failed comparison in readable form.
std::ostream &operator<<(std::ostream &Out, const Event &E) { return Out << E.Name << " '" << E.Detail << "'"; }

// Three handlers with the same body. The tests never call them and tell them apart by address
// alone.
EFI_STATUS EFIAPI HandlerA(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerB(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerC(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }

class PlatformServicesTest : public CoreFixture, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override {
    struct stat Info;
    // A tree that was not built skips its half of the tests instead of failing them.
    if (stat(GetParam().c_str(), &Info) != 0) GTEST_SKIP() << "no " << GetParam() << " (build that tree)";
    CoreFixture::SetUp();
  }

  void TearDown() override {
    // The HII component was started on this core, so it has to stop before the core is torn down.
    StopHii();
    CoreFixture::TearDown();
  }

  // A fresh core, as the next boot gets one: the stand-in's globals start again from zero.
  void Restart() {
    StopHii();
    CoreFixture::TearDown();
    CoreFixture::SetUp();
  }

  // Not part of SetUp, because one test needs a core without a database. It has to run before Boot
  // when the driver is to register names at entry.
  void StartHii() {
    Hii = std::make_unique<hii::HiiComponent>();
    Hii->Start(C->CreateComponentImage("HiiDatabase"), St);
  }
  void StopHii() {
    // May be called with nothing started, as TearDown does for the tests that never use HII.
    if (Hii) Hii->Stop();
    Hii.reset();
  }

  // A handle carrying only the device path of Text, as a device of the machine would.
  EFI_HANDLE AddDevice(const char *Text) {
    // The handle holds just a pointer to the path bytes. Each vector has its own allocation, so
    // the bytes stay in place when Paths grows.
    Paths.push_back(std::make_unique<std::vector<uint8_t>>(PathBytes(Text)));
    return Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.back()->data());
  }
  // Text that cannot be parsed fails the test and yields an empty path, so the caller need not
  // check.
  static std::vector<uint8_t> PathBytes(const char *Text) {
    std::string Error;
    auto Bytes = qvsim::DevicePathFromText(Text, Error);
    EXPECT_TRUE(Bytes) << Error;
    return Bytes.value_or(std::vector<uint8_t>{});
  }

  // qvsim's side (the table and the trace protocol), then the stand-in's entry point.
  EFI_STATUS Boot(const ServicesTable &Services) { return BootWithRecord(qvsim::ServicesRecord(Services)); }
  EFI_STATUS BootWithRecord(std::vector<uint8_t> Record) {
    // The record must be set before Start, and both before the driver's entry point.
    Component.SetRecord(std::move(Record));
    Component.Start(C->CoreImageHandle(), St);
    return StartStandIn();
  }
  // Called directly, it starts the driver with neither table nor trace protocol.
  EFI_STATUS StartStandIn() {
    EFI_HANDLE Image = nullptr;
    std::string Error;
    EFI_STATUS Status = C->LoadHostFile(GetParam(), "QvPlatformServices", &Image, Error);
    EXPECT_EQ(Status, EFI_SUCCESS) << Error;
    // A load failure is returned as it is; otherwise the result is the status of the driver's
    // entry point, which the rejected-table test looks at.
    return EFI_ERROR(Status) ? Status : Bs->StartImage(Image, nullptr, nullptr);
  }

  std::vector<Event> Events(const std::string &Name = "") const {
    std::vector<Event> Found;
    // An empty Name selects all events, and the order of recording is kept.
    for (const BootEventRecord &E : C->Events) {
      if (Name.empty() || E.Name == Name) Found.push_back({E.Name, E.Detail});
    }
    return Found;
  }
  // The names of the installed items in the order of installation, which the stage tests compare
  // as a whole.
  std::vector<std::string> Installed() const {
    std::vector<std::string> Names;
    for (const Event &E : Events("Installed"))
      Names.push_back(E.Detail);
    return Names;
  }
  // The last event, taken off the record so the next check starts clean.
  Event TakeLast() {
    if (C->Events.empty()) return {};
    // Copied before the record is cleared, because clearing destroys the element. The earlier
    // events go as well, not just the last one; with nothing recorded the result is an empty
    // Event.
    Event Last{C->Events.back().Name, C->Events.back().Detail};
    C->Events.clear();
    return Last;
  }

  template <class T> T *Find() {
    VOID *Interface = nullptr;
    // Null means either that the protocol is missing or that it was installed with a NULL
    // interface, so presence markers need LocateProtocol or HandlesWith.
    return Bs->LocateProtocol(&T::Guid, nullptr, &Interface) == EFI_SUCCESS ? static_cast<T *>(Interface) : nullptr;
  }
  UINTN HandlesWith(const EFI_GUID &Guid) {
    UINTN Size = 0;
    // Asks with a buffer of size 0: the call then fails but reports the bytes it needs, and these
    // divided by the size of a handle give the count. Another status, such as not found, counts as
    // 0.
    EFI_STATUS Status = Bs->LocateHandle(ByProtocol, &Guid, nullptr, &Size, nullptr);
    return Status == EFI_BUFFER_TOO_SMALL ? Size / sizeof(EFI_HANDLE) : 0;
  }
  // As the boot order core announces: a NULL interface on a new handle, uninstalled at once.
  void Announce(const EFI_GUID &Guid) {
    // A null handle makes the core create a new one. Taking off its single protocol right after
    // removes the handle again, so a listener cannot count on finding it.
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs->UninstallProtocolInterface(Handle, &Guid, nullptr), EFI_SUCCESS);
  }

  qvsim::PlatformServicesComponent Component;
  std::unique_ptr<hii::HiiComponent> Hii;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> Paths; // the devices' paths, kept for the core
};

// The two sticks share the path up to Pci(0x4,0x0) and differ in the USB port alone. The filter
// test needs this to tell a prefix rule from an exact one.
constexpr const char *kSsd = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const char *kNvme = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)";
constexpr const char *kStick = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)";
constexpr const char *kOtherStick = "PciRoot(0x0)/Pci(0x4,0x0)/USB(0x1,0x0)";

TEST_P(PlatformServicesTest, EachItemIsInstalledAtItsStageInTheFixedOrder) {
  ServicesTable S;
  // Entry: given here out of the install order on purpose.
  S.FormRefreshTrigger = QvStageEntry;
  S.LegacySupport = QvStageEntry;
  // The second number is how many start triggers to install, each of them recorded as an event of
  // its own.
  S.StartTrigger = qvsim::StartTriggerService{QvStageEntry, 2};
  S.FeatureQuery = qvsim::FeatureQueryService{QvStageEntry, {false}, {}};
  S.FormBuildTrigger = QvStageEndOfDxe;
  S.NoVariableList = QvStageEndOfDxe;
  S.SetupDispatch = qvsim::SetupDispatchService{QvStageEndOfDxe, EFI_SUCCESS, {}};
  S.FullBootMarker = QvStageReadyToBoot;
  S.FastBootQuery = qvsim::FastBootQueryService{QvStageReadyToBoot, {{QvFastBootAnswer, 1}}, 0};
  S.BootDevicePolicy = qvsim::BootDevicePolicyService{QvStageReadyToBoot};
  S.SystemInfoString = QvStageNever;
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  EXPECT_EQ(Events().front(), (Event{"Config", "table"}));
  // The names come in the driver's fixed order, not in the order the fields were set above.
  EXPECT_EQ(Installed(), (std::vector<std::string>{"FeatureQuery", "LegacySupport", "StartTrigger", "StartTrigger",
                                                   "FormRefreshTrigger"}));
  EXPECT_EQ(HandlesWith(gQvBootOrderStartTriggerGuid), 2u) << "each start trigger on a handle of its own";
  EXPECT_EQ(Find<SETUP_CALLBACK_DISPATCH_PROTOCOL>(), nullptr) << "not before EndOfDxe";

  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid); // each stage happens once
  std::vector<std::string> Names = Installed();
  // Five from the entry stage and three from EndOfDxe. A second round caused by the repeated
  // signal would make it eleven.
  ASSERT_EQ(Names.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(Names.begin() + 5, Names.end()),
            (std::vector<std::string>{"SetupCallbackDispatch", "NoVariableList", "FormBuildTrigger"}));
  EXPECT_NE(Find<SETUP_CALLBACK_DISPATCH_PROTOCOL>(), nullptr);

  C->SignalGroup(gEfiEventReadyToBootGuid);
  Names = Installed();
  ASSERT_EQ(Names.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(Names.begin() + 8, Names.end()),
            (std::vector<std::string>{"BootDevicePolicy", "FastBootQuery", "FullBootMarker"}));
  EXPECT_EQ(Find<SYSTEM_INFO_STRING_PROTOCOL>(), nullptr) << "never";

  // Presence markers carry a NULL interface; services their interface.
  VOID *Interface = &Interface;
  // Interface begins as a non-null value, so the NULL checked next must have been written by the
  // call.
  EXPECT_EQ(Bs->LocateProtocol(&gQvFullBootMarkerGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_NE(Find<FAST_BOOT_QUERY_PROTOCOL>(), nullptr);
}

TEST_P(PlatformServicesTest, FeatureQueryAnswersByRowElseByDefault) {
  ServicesTable S;
  // The default answer is TRUE, and two rows each name a feature with both of its arguments. The
  // first row answers FALSE, so it can be told from the default.
  S.FeatureQuery = qvsim::FeatureQueryService{QvStageEntry, {true}, {{2, 0, 0, false}, {7, 1, 2, true}}};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Query = Find<FEATURE_QUERY_PROTOCOL>();
  ASSERT_NE(Query, nullptr);
  const struct {
    UINT32 Feature, A1, A2;
    BOOLEAN Answer;
    const char *Detail;
  } kCases[] = {
      {2, 0, 0, FALSE, "2,0,0 -> 0"}, // the row
      {2, 0, 1, TRUE, "2,0,1 -> 1"},  // every number of the key counts
      {7, 1, 2, TRUE, "7,1,2 -> 1"},
      {4294967295u, 0, 0, TRUE, "4294967295,0,0 -> 1"},
  };
  for (const auto &Case : kCases) {
    EXPECT_EQ(Query->IsFeatureEnabled(Case.Feature, Case.A1, Case.A2), Case.Answer) << Case.Detail;
    // Each query leaves one event with the three numbers as unsigned decimals and the answer
    // given.
    EXPECT_EQ(TakeLast(), (Event{"FeatureQuery", Case.Detail}));
  }
}

TEST_P(PlatformServicesTest, SetupDispatchRegistersByIdAndHandsHandlersOutOneAtATime) {
  ServicesTable S;
  // Registrations succeed by default, except for id 0x3106, which is answered with the status
  // configured for it.
  S.SetupDispatch = qvsim::SetupDispatchService{QvStageEntry, EFI_SUCCESS, {{0x3106, EFI_ACCESS_DENIED}}};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Dispatch = Find<SETUP_CALLBACK_DISPATCH_PROTOCOL>();
  ASSERT_NE(Dispatch, nullptr);

  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3106, HandlerA), EFI_ACCESS_DENIED);
  // The detail is the id and the returned status in hex; EFI_ACCESS_DENIED is 15 with the top bit
  // set for an error.
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3106 -> 0x800000000000000F"}));
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerA), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3107 -> 0x0"}));
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x10, HandlerC), EFI_SUCCESS);
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerB), EFI_SUCCESS);
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x11, nullptr), EFI_INVALID_PARAMETER);

  SETUP_QUESTION_HANDLER Handler = nullptr;
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3106, &Handler), EFI_NOT_FOUND) << "refused, so not kept";
  EXPECT_EQ(Handler, nullptr);
  // EFI_VOLUME_FULL comes with a valid handler and says that more follow for this id; EFI_SUCCESS
  // marks the last one. Id 0x3107 has A and B, so it gives A with EFI_VOLUME_FULL and then B with
  // EFI_SUCCESS.
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerA);
  // Each id keeps its own place.
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x10, &Handler), EFI_SUCCESS);
  EXPECT_EQ(Handler, HandlerC);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_SUCCESS);
  EXPECT_EQ(Handler, HandlerB);
  // After the last, the next round starts with the first again, even with a handler added since.
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x10, HandlerB), EFI_SUCCESS);
  // Id 0x10 had finished its round with C as its one handler. Now that B is added, C comes first
  // again and is no longer the last.
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x10, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerC);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerA);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, nullptr), EFI_INVALID_PARAMETER);

  // The table holds 64 handlers; four are in.
  for (int I = 0; I < 60; ++I)
    ASSERT_EQ(Dispatch->RegisterQuestionHandler(0x5000 + I, HandlerA), EFI_SUCCESS) << I;
  // The four kept so far are A and B for 0x3107 and C and B for 0x10; the refused id and the null
  // handler took no room. With 60 more the table is full, even for an id it already knows.
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerC), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3107 -> 0x8000000000000009"}));
  // 0x503B is 0x5000 + 59, the last handler that still fitted.
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x503B, &Handler), EFI_SUCCESS);
}

TEST_P(PlatformServicesTest, BootDevicePolicyRecordsItsCallsAndEveryOtherSlot) {
  ServicesTable S;
  S.BootDevicePolicy = qvsim::BootDevicePolicyService{QvStageEntry};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Policy = Find<BOOT_DEVICE_POLICY_PROTOCOL>();
  ASSERT_NE(Policy, nullptr);
  for (LIST_ENTRY *Head : {Policy->LegacyDevices, Policy->UefiDevices}) {
    ASSERT_NE(Head, nullptr);
    // A list head linked to itself in both directions is an empty list, so a reader can walk it
    // without a special case.
    EXPECT_EQ(Head->ForwardLink, Head);
    EXPECT_EQ(Head->BackLink, Head);
  }
  EXPECT_NE(Policy->LegacyDevices, Policy->UefiDevices);
  EXPECT_EQ(Policy->ReservedDescriptions, nullptr);

  EXPECT_EQ(Policy->SetState(0), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"BootDevicePolicy.SetState", "0"}));
  EXPECT_EQ(Policy->RefreshDevices(Policy), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"BootDevicePolicy.RefreshDevices", ""}));

  using Slot = EFI_STATUS(EFIAPI *)();
  // Views the protocol as an array of pointers so that each slot can be reached by its offset.
  // This holds as long as the structure has pointer-sized members alone.
  auto *Slots = reinterpret_cast<VOID **>(Policy);
  for (size_t Offset = 0; Offset < sizeof(*Policy); Offset += sizeof(VOID *)) {
    // The two services with behaviour of their own, and the data members from LegacyDevices on,
    // must not be called as plain slots.
    bool Named = Offset == offsetof(BOOT_DEVICE_POLICY_PROTOCOL, SetState) ||
                 Offset == offsetof(BOOT_DEVICE_POLICY_PROTOCOL, RefreshDevices) ||
                 Offset >= offsetof(BOOT_DEVICE_POLICY_PROTOCOL, LegacyDevices);
    if (Named) continue;
    VOID *Entry = Slots[Offset / sizeof(VOID *)];
    ASSERT_NE(Entry, nullptr) << Offset;
    // Called without arguments: the slot has to answer EFI_UNSUPPORTED whatever its real
    // parameters would be.
    EXPECT_EQ(reinterpret_cast<Slot>(Entry)(), EFI_UNSUPPORTED) << Offset;
    char Detail[16];
    std::snprintf(Detail, sizeof(Detail), "0x%zX", Offset);
    // The recorded detail is the slot's byte offset in hex, so the third slot shows up as 0x10.
    EXPECT_EQ(TakeLast(), (Event{"BootDevicePolicy.Unexpected", Detail}));
  }
}

// The policy's UEFI list: every node field as configured, names registered in the HII database and
// read back through its String protocol, Present following the machine at install and at each
// RefreshDevices, the reserved descriptions, and the legacy list left empty.
TEST_P(PlatformServicesTest, BootDevicePolicyListsTheConfiguredDevicesWithEveryField) {
  // The policy is installed at entry, so the database has to be there before Boot for the names to
  // be registered.
  StartHii();
  EFI_HANDLE Ssd = AddDevice(kSsd);
  AddDevice(kStick);
  ServicesTable S;
  S.BootDevicePolicy = qvsim::BootDevicePolicyService{QvStageEntry, {}, std::vector<std::u16string>{u"Keep me", u""}};
  // A reference into S, so the nodes added below are part of the table given to Boot and also
  // serve as the expected values.
  auto &Nodes = S.BootDevicePolicy->Nodes;
  Nodes.push_back({0x10005, PathBytes(kSsd), u"Internal SSD", u"SSD (SATA)", 30, 2, true, std::nullopt, 1});
  Nodes.push_back({2, PathBytes(kNvme), u"NVMe é drive", std::nullopt, 10, 0x82, false, std::nullopt, 0});
  // Its path is on the machine, yet Present is configured as false, and the next node is the
  // reverse. A configured value must win over what the machine shows.
  Nodes.push_back({3, PathBytes(kStick), u"", std::nullopt, 20, 1, true, false, 7});
  Nodes.push_back({4, PathBytes(kOtherStick), u"Gone stick", std::nullopt, 5, 1, true, true, 0});
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Policy = Find<BOOT_DEVICE_POLICY_PROTOCOL>();
  ASSERT_NE(Policy, nullptr);
  EXPECT_EQ(Policy->LegacyDevices->ForwardLink, Policy->LegacyDevices);

  std::vector<BOOT_DEVICE_POLICY_NODE *> Listed;
  for (LIST_ENTRY *Link = Policy->UefiDevices->ForwardLink; Link != Policy->UefiDevices; Link = Link->ForwardLink) {
    // Checks the back links during the forward walk, so the list is proved sound in both
    // directions.
    ASSERT_EQ(Link->ForwardLink->BackLink, Link);
    // The cast from link to node relies on the link being the first member of the node.
    Listed.push_back(reinterpret_cast<BOOT_DEVICE_POLICY_NODE *>(Link));
  }
  ASSERT_EQ(Listed.size(), Nodes.size());
  EFI_HII_STRING_PROTOCOL *Strings = Find<EFI_HII_STRING_PROTOCOL>();
  ASSERT_NE(Strings, nullptr);
  const UINT8 Present[] = {1, 0, 0, 1}; // by the machine, by the machine, as given, as given
  for (size_t I = 0; I < Listed.size(); ++I) {
    const BOOT_DEVICE_POLICY_NODE &Node = *Listed[I];
    SCOPED_TRACE(I);
    EXPECT_EQ(Node.Key, Nodes[I].Key);
    EXPECT_EQ(Node.OptionNumber, 0);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(Node.DevicePath),
                                   reinterpret_cast<const uint8_t *>(Node.DevicePath) + Nodes[I].Path.size()),
              Nodes[I].Path);
    EXPECT_EQ(Node.SortKey, Nodes[I].SortKey);
    EXPECT_EQ(Node.ClassMask, Nodes[I].ClassMask);
    EXPECT_EQ(Node.Enabled, Nodes[I].Enabled ? 1 : 0);
    EXPECT_EQ(Node.Present, Present[I]);
    // Without a display name the node shows its plain name, as the NVMe drive does, while the SSD
    // shows "SSD (SATA)".
    EXPECT_EQ(std::u16string(Node.DisplayName), Nodes[I].DisplayName.value_or(Nodes[I].Name));
    EXPECT_EQ(Node.Instance, Nodes[I].Instance);
    EXPECT_EQ(Node.NameHiiHandle, Listed[0]->NameHiiHandle) << "one package list for all names";
    // Ids start at 2 because HII keeps string 1 of a package for the name of the language.
    EXPECT_EQ(Node.NameStringId, 2 + I);
    CHAR16 Text[64] = {};
    // The size is in bytes, not characters, as GetString expects.
    UINTN Size = sizeof(Text);
    ASSERT_EQ(Strings->GetString(Strings, "en-US", Node.NameHiiHandle, Node.NameStringId, Text, &Size, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Text), Nodes[I].Name);
  }
  ASSERT_NE(Policy->ReservedDescriptions, nullptr);
  ASSERT_EQ(Policy->ReservedDescriptions->Count, 2u);
  EXPECT_EQ(std::u16string(Policy->ReservedDescriptions->Descriptions[0]), u"Keep me");
  EXPECT_EQ(std::u16string(Policy->ReservedDescriptions->Descriptions[1]), u"");
  EXPECT_NE(std::find(Events().begin(), Events().end(), Event{"BootDevicePolicy.Nodes", "0x10005:1 0x2:0 0x3:0 0x4:1"}),
            Events().end());

  // The NVMe drive arrives, the SSD goes: the nodes that follow the machine follow at the refresh;
  // what the boot order core wrote into a node stays.
  Listed[1]->OptionNumber = 9;
  AddDevice(kNvme);
  // The SSD was the first device added, so its path is at the front of Paths. Uninstalling needs
  // the same pointer that was installed.
  ASSERT_EQ(Bs->UninstallProtocolInterface(Ssd, &EFI_DEVICE_PATH_PROTOCOL::Guid, Paths.front()->data()), EFI_SUCCESS);
  C->Events.clear();
  EXPECT_EQ(Policy->RefreshDevices(Policy), EFI_SUCCESS);
  // Nodes 0x10005 and 0x2 swap their state with the hardware; 0x3 and 0x4 have a configured
  // Present and stay as they were.
  EXPECT_EQ(Events(), (std::vector<Event>{{"BootDevicePolicy.RefreshDevices", ""},
                                          {"BootDevicePolicy.Nodes", "0x10005:0 0x2:1 0x3:0 0x4:1"}}));
  EXPECT_EQ(Listed[1]->OptionNumber, 9);

  // Without an HII database the nodes are still listed, nameless in HII.
  Restart();
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  Policy = Find<BOOT_DEVICE_POLICY_PROTOCOL>();
  auto *First = reinterpret_cast<BOOT_DEVICE_POLICY_NODE *>(Policy->UefiDevices->ForwardLink);
  // A null handle together with id 0 is how a node says that it has no HII name; the display name
  // does not depend on the database.
  EXPECT_EQ(First->NameHiiHandle, nullptr);
  EXPECT_EQ(First->NameStringId, 0);
  EXPECT_EQ(std::u16string(First->DisplayName), u"SSD (SATA)");
  EXPECT_NE(std::find(Events().begin(), Events().end(),
                      Event{"InstallFailed", "BootDevicePolicy names (0x800000000000000E)"}),
            Events().end());
}

// First matching rule wins; exact rules want the whole path, prefix rules its first nodes; a
// failing rule leaves the answer alone; a device no rule names is allowed.
TEST_P(PlatformServicesTest, BootDeviceFilterAnswersByTheFirstMatchingRule) {
  ServicesTable S;
  // The order is what is tested: the allow rule for the other stick comes before the prefix rule
  // that would refuse it, while the first stick is caught by the prefix.
  S.BootDeviceFilter =
      qvsim::BootDeviceFilterService{QvStageEntry,
                                     {{PathBytes(kOtherStick), QvFilterExact, QvFilterAllow, 0},
                                      {PathBytes("PciRoot(0x0)/Pci(0x4,0x0)"), QvFilterPrefix, QvFilterRefuse, 0},
                                      {PathBytes(kSsd), QvFilterExact, QvFilterFail, EFI_UNSUPPORTED},
                                      {PathBytes(kNvme), QvFilterExact, QvFilterFail, EFI_WARN_STALE_DATA}}};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  EXPECT_EQ(Installed(), std::vector<std::string>{"BootDeviceFilter"});
  auto *Filter = Find<BOOT_DEVICE_FILTER_PROTOCOL>();
  ASSERT_NE(Filter, nullptr);
  // The SSD's partition path is longer than the exact rule for the SSD, so no rule applies and it
  // is allowed.
  const struct {
    const char *Path;
    EFI_STATUS Status;
    BOOLEAN Allow;
    const char *Answer;
  } kCases[] = {
      {kStick, EFI_SUCCESS, FALSE, "refuse"},
      {kOtherStick, EFI_SUCCESS, TRUE, "allow"},
      {"PciRoot(0x0)/Pci(0x4,0x0)", EFI_SUCCESS, FALSE, "refuse"},
      {"PciRoot(0x0)/Pci(0x4,0x1)", EFI_SUCCESS, TRUE, "allow"},
      {kSsd, EFI_UNSUPPORTED, 0x5A, "0x8000000000000003"},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x1234ABCD,0x800,0x7800)", EFI_SUCCESS, TRUE, "allow"},
      {kNvme, EFI_WARN_STALE_DATA, 0x5A, "0x5"}, // a warning is no answer either
  };
  for (const auto &Case : kCases) {
    std::vector<uint8_t> Path = PathBytes(Case.Path);
    // 0x5A is neither TRUE nor FALSE, so it shows whether a failing rule wrote to the output.
    BOOLEAN Allow = 0x5A;
    EXPECT_EQ(Filter->CheckDevice(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), &Allow), Case.Status)
        << Case.Path;
    EXPECT_EQ(Allow, Case.Allow) << Case.Path;
    EXPECT_EQ(TakeLast(), (Event{"BootDeviceFilter", std::string(Case.Path) + " -> " + Case.Answer}));
  }
  BOOLEAN Allow = 0x5A;
  EXPECT_EQ(Filter->CheckDevice(nullptr, &Allow), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeLast(), (Event{"BootDeviceFilter", "(null) -> 0x8000000000000002"}));
  // The header of a node already takes 4 bytes, so a length of 2 cannot be right, and a walk that
  // trusted it would step into the middle of the header.
  UINT8 Broken[] = {0x01, 0x01, 0x02, 0x00}; // a node claiming 2 bytes
  EXPECT_EQ(Filter->CheckDevice(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Broken), &Allow), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeLast(), (Event{"BootDeviceFilter", "(malformed) -> 0x8000000000000002"}));
  std::vector<uint8_t> Path = PathBytes(kSsd);
  EXPECT_EQ(Filter->CheckDevice(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr),
            EFI_INVALID_PARAMETER);
  // The refused calls above left the caller's value alone.
  EXPECT_EQ(Allow, 0x5A);
}

// Names go onto the handles with the configured paths, before the start triggers of their stage:
// a name, an over-long one, a NULL interface, one without its terminator; a path with no handle,
// and a handle named twice, are recorded as failures.
TEST_P(PlatformServicesTest, DeviceNamesGoOntoTheirHandlesBeforeTheStartTrigger) {
  EFI_HANDLE Ssd = AddDevice(kSsd);
  EFI_HANDLE Nvme = AddDevice(kNvme);
  EFI_HANDLE Stick = AddDevice(kStick);
  EFI_HANDLE Other = AddDevice(kOtherStick);
  const std::u16string Long(300, u'L');
  // As long as a reader's scan limit, so a reader meets the limit before it could meet a
  // terminator.
  const std::u16string Unterminated(QV_DEVICE_NAME_MAX_SCAN, u'U');
  ServicesTable S;
  S.StartTrigger = qvsim::StartTriggerService{QvStageEndOfDxe, 1};
  // The names share their stage with the start trigger. The last two rows must fail: one path
  // belongs to no handle, and the SSD already has a name by then.
  S.DeviceNames = qvsim::DeviceNamesService{QvStageEndOfDxe,
                                            {{PathBytes(kSsd), QvNameTerminated, u"Fast disk"},
                                             {PathBytes(kNvme), QvNameTerminated, Long},
                                             {PathBytes(kStick), QvNameNull, u""},
                                             {PathBytes(kOtherStick), QvNameUnterminated, Unterminated},
                                             {PathBytes("PciRoot(0x0)/Pci(0x9,0x0)"), QvNameTerminated, u"Nobody"},
                                             {PathBytes(kSsd), QvNameTerminated, u"Twice"}}};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->HandleProtocol(Ssd, &DEVICE_NAME_PROTOCOL::Guid, &Interface), EFI_UNSUPPORTED) << "not before EndOfDxe";
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  // Whoever starts work on the trigger must find the names in place, so the trigger comes last.
  EXPECT_EQ(Installed(),
            (std::vector<std::string>{std::string("DeviceName ") + kSsd, std::string("DeviceName ") + kNvme,
                                      std::string("DeviceName ") + kStick, std::string("DeviceName ") + kOtherStick,
                                      "StartTrigger"}));
  // The first status is not found, for the path without a handle. The second is invalid parameter,
  // since a handle can carry a protocol GUID only once.
  EXPECT_EQ(Events("InstallFailed"),
            (std::vector<Event>{{"InstallFailed", "DeviceName PciRoot(0x0)/Pci(0x9,0x0) (0x800000000000000E)"},
                                {"InstallFailed", std::string("DeviceName ") + kSsd + " (0x8000000000000002)"}}));

  ASSERT_EQ(Bs->HandleProtocol(Ssd, &DEVICE_NAME_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const CHAR16 *>(Interface)), u"Fast disk") << "the first name stays";
  ASSERT_EQ(Bs->HandleProtocol(Nvme, &DEVICE_NAME_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const CHAR16 *>(Interface)), Long);
  // Set to a non-null value again, so that the NULL name must come from the handle.
  Interface = &Interface;
  ASSERT_EQ(Bs->HandleProtocol(Stick, &DEVICE_NAME_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  // Read no further than a reader's bound: there is no terminator to stop at.
  ASSERT_EQ(Bs->HandleProtocol(Other, &DEVICE_NAME_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(static_cast<const CHAR16 *>(Interface), QV_DEVICE_NAME_MAX_SCAN), Unterminated);
}

TEST_P(PlatformServicesTest, NetworkReadyArrivesAtItsStageAndRecordsEachCall) {
  ServicesTable S;
  S.NetworkReady = QvStageEndOfDxe;
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  EXPECT_EQ(Find<NETWORK_READY_PROTOCOL>(), nullptr) << "not before EndOfDxe";
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_EQ(Installed(), std::vector<std::string>{"NetworkReady"});
  auto *Network = Find<NETWORK_READY_PROTOCOL>();
  ASSERT_NE(Network, nullptr);
  // Being called is the whole effect: the service reports success and leaves an event without
  // detail.
  EXPECT_EQ(Network->PrepareNetwork(), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"NetworkReady", ""}));
}

TEST_P(PlatformServicesTest, FastBootQueryFailsAnswersOrLeavesThePreset) {
  // The details begin with 5, the preset the caller puts into Value. An answer replaces it; the
  // preset mode succeeds without touching it, and a failure leaves it too.
  const struct {
    qvsim::FastBootQueryService Service;
    EFI_STATUS Status;
    UINT32 Value;
    const char *Detail;
  } kCases[] = {
      {{QvStageEntry, {{QvFastBootAnswer, 1}}, 0}, EFI_SUCCESS, 1, "5 -> 1 (0x0)"},
      {{QvStageEntry, {{QvFastBootAnswer, 0}}, 0}, EFI_SUCCESS, 0, "5 -> 0 (0x0)"},
      {{QvStageEntry, {{QvFastBootPreset, 1}}, 0}, EFI_SUCCESS, 5, "5 -> 5 (0x0)"},
      {{QvStageEntry, {{QvFastBootFail, 1}}, EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, 5, "5 -> 5 (0x8000000000000007)"},
  };
  for (const auto &Case : kCases) {
    // Each case needs a new core, or the lookup could find the query service of the case before.
    Restart();
    ServicesTable S;
    S.FastBootQuery = Case.Service;
    ASSERT_EQ(Boot(S), EFI_SUCCESS);
    auto *Query = Find<FAST_BOOT_QUERY_PROTOCOL>();
    ASSERT_NE(Query, nullptr);
    UINT32 Value = QV_FAST_BOOT_QUERY_PRESET;
    EXPECT_EQ(Query->Query(&Value), Case.Status) << Case.Detail;
    EXPECT_EQ(Value, Case.Value) << Case.Detail;
    EXPECT_EQ(TakeLast(), (Event{"FastBootQuery", Case.Detail}));
  }
  // The service left from the last case is the one set to fail with a device error, so the null
  // check has to come before the configured answer.
  EXPECT_EQ(Find<FAST_BOOT_QUERY_PROTOCOL>()->Query(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeLast(), (Event{"FastBootQuery", "null (0x8000000000000002)"}));
}

TEST_P(PlatformServicesTest, SlotStringsAreRecordedOnOneLine) {
  ServicesTable S;
  S.SystemInfoString = QvStageEntry;
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Info = Find<SYSTEM_INFO_STRING_PROTOCOL>();
  ASSERT_NE(Info, nullptr);
  CHAR16 Text[] = u"1. Windows Boot Manager\n2. USB: QV \u00c5\r\n";
  EXPECT_EQ(Info->SetSlotString(QV_SLOT_UEFI_BOOT_LIST, Text), EFI_SUCCESS);
  // Line ends are recorded as backslash sequences, so one call stays one line of the record, while
  // other characters pass through as UTF-8.
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "124: 1. Windows Boot Manager\\n2. USB: QV \u00c5\\r\\n"}));
  CHAR16 Empty[] = u"";
  EXPECT_EQ(Info->SetSlotString(0, Empty), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "0: "}));
  // A null string is refused but still recorded, in a form that differs from the empty string
  // above.
  EXPECT_EQ(Info->SetSlotString(QV_SLOT_BUILD_NUMBER, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "126: (null)"}));
}

TEST_P(PlatformServicesTest, EverySignalOfTheBootOrderCoreIsRecordedEvenAfterItsHandleIsGone) {
  // Even an empty table makes the driver listen for the boot order core's signals.
  ASSERT_EQ(Boot({}), EFI_SUCCESS);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Config", "table"}})) << "registering signals nothing";
  Announce(gQvUefiListReadyGuid);
  Announce(gQvLegacyListReadyGuid);
  Announce(gQvUefiListReviewGuid);
  Announce(kTestProtocolA);
  // From a TPL_CALLBACK handler the listeners run only after the announcement is over.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  Announce(gQvUefiListReviewGuid);
  // The configuration event and three signals; the fourth is still waiting, and kTestProtocolA is
  // none of the driver's business.
  EXPECT_EQ(Events().size(), 4u);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Config", "table"},
                                          {"UefiListReady", ""},
                                          {"LegacyListReady", ""},
                                          {"UefiListReview", ""},
                                          {"UefiListReview", ""}}));
}

TEST_P(PlatformServicesTest, WithoutTableOrTraceItRunsTheDefaultAndWritesTheConsole) {
  ASSERT_EQ(StartStandIn(), EFI_SUCCESS);
  // Without the trace protocol nothing reaches the core's record, so the checks below read the
  // console text.
  EXPECT_TRUE(C->Events.empty());
  for (const char *Line : {"qv-event: Config default\r\n", "qv-event: Installed FeatureQuery\r\n",
                           "qv-event: Installed SystemInfoString\r\n"})
    EXPECT_NE(C->Console.find(Line), std::string::npos) << Line << " in:\n" << C->Console;
  // The default holds the start trigger back until EndOfDxe; at entry it must not appear.
  EXPECT_EQ(C->Console.find("StartTrigger"), std::string::npos);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_NE(C->Console.find("qv-event: Installed StartTrigger\r\n"), std::string::npos) << C->Console;
  EXPECT_EQ(Find<FEATURE_QUERY_PROTOCOL>()->IsFeatureEnabled(QV_FEATURE_VARIABLE_LIST, 0, 0), FALSE);
  EXPECT_NE(C->Console.find("qv-event: FeatureQuery 2,0,0 -> 0\r\n"), std::string::npos) << C->Console;
  UINT32 Value = QV_FAST_BOOT_QUERY_PRESET;
  EXPECT_EQ(Find<FAST_BOOT_QUERY_PROTOCOL>()->Query(&Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);
  C->SignalGroup(gEfiEventReadyToBootGuid);
  // The default installs one trigger, and the later stage adds no second one.
  EXPECT_EQ(HandlesWith(gQvBootOrderStartTriggerGuid), 1u);
}

TEST_P(PlatformServicesTest, ARejectedTableFailsTheEntryPointAndInstallsNothing) {
  std::vector<uint8_t> Record = qvsim::ServicesRecord({});
  Record[4] = 9; // a version this stand-in does not read
  // The entry point returns the status that the event then shows in hex, error bit included.
  EXPECT_EQ(BootWithRecord(Record), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Config", "rejected (0x8000000000000019)"}}));
  Announce(gQvUefiListReadyGuid);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  // The signal and the stage after the rejection add nothing, so neither listeners nor stage
  // events were left behind.
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(Find<FEATURE_QUERY_PROTOCOL>(), nullptr);
}

// What the toolchain's own readers make of the two images: a PE32+ AMD64 boot-service driver that
// OVMF can load, and a host module exporting its entry point and nothing else.
TEST(PlatformServicesImages, FirmwareImageAndHostModuleHaveTheirShapes) {
  struct stat Info;
  const std::string Efi = QV_FW_DIR "/drivers/QvPlatformServices.efi";
  const std::string So = QV_BUILD_DIR "/drivers/QvPlatformServices.so";
  if (stat(Efi.c_str(), &Info) != 0) GTEST_SKIP() << "no " << Efi << " (build the firmware tree)";
  // Reads the file with an outside tool, so the check does not depend on the loader the other
  // tests use.
  std::string Headers = Shell("llvm-readobj-14 --file-headers '" + Efi + "'");
  for (const char *Line : {"Magic: 0x20B", "IMAGE_FILE_MACHINE_AMD64", "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)"})
    EXPECT_NE(Headers.find(Line), std::string::npos) << Line << " in:\n" << Headers;
  // UBSan's function-type checks add weak type-info symbols (_ZTI*, _ZTS*).
  std::string Exported = Shell("nm -D --defined-only '" + So + "' | awk '{print $3}' | grep -v '^_ZT[IS]'");
  // The comparison is with the whole output, so one more exported symbol fails the test.
  EXPECT_EQ(Exported, "_ModuleEntryPoint\n");
}

INSTANTIATE_TEST_SUITE_P(Images, PlatformServicesTest,
                         ::testing::Values(std::string(QV_BUILD_DIR "/drivers/QvPlatformServices.so"),
                                           std::string(QV_FW_DIR "/drivers/QvPlatformServices.efi")),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           // GoogleTest allows just letters, digits and underscores in these
                           // names, so the path cannot serve and the file ending picks a short
                           // one.
                           return Info.param.ends_with(".efi") ? std::string("Efi") : std::string("So");
                         });

} // namespace
} // namespace qv::host::test
