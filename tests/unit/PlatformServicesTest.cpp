// The platform services stand-in as a driver in the emulated core, once as the host module and once
// as the PE32+ image real firmware loads: what it installs at each stage, how each service answers,
// what it records, and how it behaves without qvsim's table and trace protocol (as on OVMF).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BootDevicePolicy.h"
#include "BootOrderService.h"
#include "BootTriggers.h"
#include "CoreFixture.h"
#include "FastBoot.h"
#include "FeatureQuery.h"
#include "HostFiles.h"
#include "SetupCallbackDispatch.h"
#include "SystemInfoString.h"
#include "qvsim/PlatformServicesComponent.h"
#include "qvsim/ServicesRecord.h"

namespace qv::host::test {
namespace {

using qvsim::ServicesTable;

struct Event {
  std::string Name;
  std::string Detail;
  bool operator==(const Event &) const = default;
};

std::ostream &operator<<(std::ostream &Out, const Event &E) { return Out << E.Name << " '" << E.Detail << "'"; }

EFI_STATUS EFIAPI HandlerA(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerB(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HandlerC(SETUP_CALLBACK_RECORD *) { return EFI_SUCCESS; }

class PlatformServicesTest : public CoreFixture, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override {
    struct stat Info;
    if (stat(GetParam().c_str(), &Info) != 0) GTEST_SKIP() << "no " << GetParam() << " (build that tree)";
    CoreFixture::SetUp();
  }

  // A fresh core, as the next boot gets one: the stand-in's globals start again from zero.
  void Restart() {
    CoreFixture::TearDown();
    CoreFixture::SetUp();
  }

  // qvsim's side (the table and the trace protocol), then the stand-in's entry point.
  EFI_STATUS Boot(const ServicesTable &Services) { return BootWithRecord(qvsim::ServicesRecord(Services)); }
  EFI_STATUS BootWithRecord(std::vector<uint8_t> Record) {
    Component.SetRecord(std::move(Record));
    Component.Start(C->CoreImageHandle(), St);
    return StartStandIn();
  }
  EFI_STATUS StartStandIn() {
    EFI_HANDLE Image = nullptr;
    std::string Error;
    EFI_STATUS Status = C->LoadHostFile(GetParam(), "QvPlatformServices", &Image, Error);
    EXPECT_EQ(Status, EFI_SUCCESS) << Error;
    return EFI_ERROR(Status) ? Status : Bs->StartImage(Image, nullptr, nullptr);
  }

  std::vector<Event> Events(const std::string &Name = "") const {
    std::vector<Event> Found;
    for (const BootEventRecord &E : C->Events) {
      if (Name.empty() || E.Name == Name) Found.push_back({E.Name, E.Detail});
    }
    return Found;
  }
  std::vector<std::string> Installed() const {
    std::vector<std::string> Names;
    for (const Event &E : Events("Installed"))
      Names.push_back(E.Detail);
    return Names;
  }
  // The last event, taken off the record so the next check starts clean.
  Event TakeLast() {
    if (C->Events.empty()) return {};
    Event Last{C->Events.back().Name, C->Events.back().Detail};
    C->Events.clear();
    return Last;
  }

  template <class T> T *Find() {
    VOID *Interface = nullptr;
    return Bs->LocateProtocol(&T::Guid, nullptr, &Interface) == EFI_SUCCESS ? static_cast<T *>(Interface) : nullptr;
  }
  UINTN HandlesWith(const EFI_GUID &Guid) {
    UINTN Size = 0;
    EFI_STATUS Status = Bs->LocateHandle(ByProtocol, &Guid, nullptr, &Size, nullptr);
    return Status == EFI_BUFFER_TOO_SMALL ? Size / sizeof(EFI_HANDLE) : 0;
  }
  // As the boot order core announces: a NULL interface on a new handle, uninstalled at once.
  void Announce(const EFI_GUID &Guid) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs->UninstallProtocolInterface(Handle, &Guid, nullptr), EFI_SUCCESS);
  }

  qvsim::PlatformServicesComponent Component;
};

TEST_P(PlatformServicesTest, EachItemIsInstalledAtItsStageInTheFixedOrder) {
  ServicesTable S;
  // Entry: given here out of the install order on purpose.
  S.FormRefreshTrigger = QvStageEntry;
  S.LegacySupport = QvStageEntry;
  S.StartTrigger = qvsim::StartTriggerService{QvStageEntry, 2};
  S.FeatureQuery = qvsim::FeatureQueryService{QvStageEntry, false, {}};
  S.FormBuildTrigger = QvStageEndOfDxe;
  S.NoVariableList = QvStageEndOfDxe;
  S.SetupDispatch = qvsim::SetupDispatchService{QvStageEndOfDxe, EFI_SUCCESS, {}};
  S.FullBootMarker = QvStageReadyToBoot;
  S.FastBootQuery = qvsim::FastBootQueryService{QvStageReadyToBoot, QvFastBootAnswer, 1, 0};
  S.BootDevicePolicy = QvStageReadyToBoot;
  S.SystemInfoString = QvStageNever;
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  EXPECT_EQ(Events().front(), (Event{"Config", "table"}));
  EXPECT_EQ(Installed(), (std::vector<std::string>{"FeatureQuery", "LegacySupport", "StartTrigger", "StartTrigger",
                                                   "FormRefreshTrigger"}));
  EXPECT_EQ(HandlesWith(gQvBootOrderStartTriggerGuid), 2u) << "each start trigger on a handle of its own";
  EXPECT_EQ(Find<SETUP_CALLBACK_DISPATCH_PROTOCOL>(), nullptr) << "not before EndOfDxe";

  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid); // each stage happens once
  std::vector<std::string> Names = Installed();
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
  EXPECT_EQ(Bs->LocateProtocol(&gQvFullBootMarkerGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_NE(Find<FAST_BOOT_QUERY_PROTOCOL>(), nullptr);
}

TEST_P(PlatformServicesTest, FeatureQueryAnswersByRowElseByDefault) {
  ServicesTable S;
  S.FeatureQuery = qvsim::FeatureQueryService{QvStageEntry, true, {{2, 0, 0, false}, {7, 1, 2, true}}};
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
    EXPECT_EQ(TakeLast(), (Event{"FeatureQuery", Case.Detail}));
  }
}

TEST_P(PlatformServicesTest, SetupDispatchRegistersByIdAndHandsHandlersOutOneAtATime) {
  ServicesTable S;
  S.SetupDispatch = qvsim::SetupDispatchService{QvStageEntry, EFI_SUCCESS, {{0x3106, EFI_ACCESS_DENIED}}};
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Dispatch = Find<SETUP_CALLBACK_DISPATCH_PROTOCOL>();
  ASSERT_NE(Dispatch, nullptr);

  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3106, HandlerA), EFI_ACCESS_DENIED);
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3106 -> 0x800000000000000F"}));
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerA), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3107 -> 0x0"}));
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x10, HandlerC), EFI_SUCCESS);
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerB), EFI_SUCCESS);
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x11, nullptr), EFI_INVALID_PARAMETER);

  SETUP_QUESTION_HANDLER Handler = nullptr;
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3106, &Handler), EFI_NOT_FOUND) << "refused, so not kept";
  EXPECT_EQ(Handler, nullptr);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerA);
  // Each id keeps its own place.
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x10, &Handler), EFI_SUCCESS);
  EXPECT_EQ(Handler, HandlerC);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_SUCCESS);
  EXPECT_EQ(Handler, HandlerB);
  // After the last, the next round starts with the first again, even with a handler added since.
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x10, HandlerB), EFI_SUCCESS);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x10, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerC);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, &Handler), EFI_VOLUME_FULL);
  EXPECT_EQ(Handler, HandlerA);
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x3107, nullptr), EFI_INVALID_PARAMETER);

  // The table holds 64 handlers; four are in.
  for (int I = 0; I < 60; ++I)
    ASSERT_EQ(Dispatch->RegisterQuestionHandler(0x5000 + I, HandlerA), EFI_SUCCESS) << I;
  EXPECT_EQ(Dispatch->RegisterQuestionHandler(0x3107, HandlerC), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(TakeLast(), (Event{"RegisterQuestionHandler", "0x3107 -> 0x8000000000000009"}));
  EXPECT_EQ(Dispatch->LookupQuestionHandler(0x503B, &Handler), EFI_SUCCESS);
}

TEST_P(PlatformServicesTest, BootDevicePolicyRecordsItsCallsAndEveryOtherSlot) {
  ServicesTable S;
  S.BootDevicePolicy = QvStageEntry;
  ASSERT_EQ(Boot(S), EFI_SUCCESS);
  auto *Policy = Find<BOOT_DEVICE_POLICY_PROTOCOL>();
  ASSERT_NE(Policy, nullptr);
  for (LIST_ENTRY *Head : {Policy->LegacyDevices, Policy->UefiDevices}) {
    ASSERT_NE(Head, nullptr);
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
  auto *Slots = reinterpret_cast<VOID **>(Policy);
  for (size_t Offset = 0; Offset < sizeof(*Policy); Offset += sizeof(VOID *)) {
    bool Named = Offset == offsetof(BOOT_DEVICE_POLICY_PROTOCOL, SetState) ||
                 Offset == offsetof(BOOT_DEVICE_POLICY_PROTOCOL, RefreshDevices) ||
                 Offset >= offsetof(BOOT_DEVICE_POLICY_PROTOCOL, LegacyDevices);
    if (Named) continue;
    VOID *Entry = Slots[Offset / sizeof(VOID *)];
    ASSERT_NE(Entry, nullptr) << Offset;
    EXPECT_EQ(reinterpret_cast<Slot>(Entry)(), EFI_UNSUPPORTED) << Offset;
    char Detail[16];
    std::snprintf(Detail, sizeof(Detail), "0x%zX", Offset);
    EXPECT_EQ(TakeLast(), (Event{"BootDevicePolicy.Unexpected", Detail}));
  }
}

TEST_P(PlatformServicesTest, FastBootQueryFailsAnswersOrLeavesThePreset) {
  const struct {
    qvsim::FastBootQueryService Service;
    EFI_STATUS Status;
    UINT32 Value;
    const char *Detail;
  } kCases[] = {
      {{QvStageEntry, QvFastBootAnswer, 1, 0}, EFI_SUCCESS, 1, "5 -> 1 (0x0)"},
      {{QvStageEntry, QvFastBootAnswer, 0, 0}, EFI_SUCCESS, 0, "5 -> 0 (0x0)"},
      {{QvStageEntry, QvFastBootPreset, 1, 0}, EFI_SUCCESS, 5, "5 -> 5 (0x0)"},
      {{QvStageEntry, QvFastBootFail, 1, EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, 5, "5 -> 5 (0x8000000000000007)"},
  };
  for (const auto &Case : kCases) {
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
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "124: 1. Windows Boot Manager\\n2. USB: QV \u00c5\\r\\n"}));
  CHAR16 Empty[] = u"";
  EXPECT_EQ(Info->SetSlotString(0, Empty), EFI_SUCCESS);
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "0: "}));
  EXPECT_EQ(Info->SetSlotString(QV_SLOT_BUILD_NUMBER, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TakeLast(), (Event{"SetSlotString", "126: (null)"}));
}

TEST_P(PlatformServicesTest, EverySignalOfTheBootOrderCoreIsRecordedEvenAfterItsHandleIsGone) {
  ASSERT_EQ(Boot({}), EFI_SUCCESS);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Config", "table"}})) << "registering signals nothing";
  Announce(gQvUefiListReadyGuid);
  Announce(gQvLegacyListReadyGuid);
  Announce(gQvUefiListReviewGuid);
  Announce(kTestProtocolA);
  // From a TPL_CALLBACK handler the listeners run only after the announcement is over.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  Announce(gQvUefiListReviewGuid);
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
  EXPECT_TRUE(C->Events.empty());
  for (const char *Line : {"qv-event: Config default\r\n", "qv-event: Installed FeatureQuery\r\n",
                           "qv-event: Installed SystemInfoString\r\n"})
    EXPECT_NE(C->Console.find(Line), std::string::npos) << Line << " in:\n" << C->Console;
  EXPECT_EQ(C->Console.find("StartTrigger"), std::string::npos);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
  EXPECT_NE(C->Console.find("qv-event: Installed StartTrigger\r\n"), std::string::npos) << C->Console;
  EXPECT_EQ(Find<FEATURE_QUERY_PROTOCOL>()->IsFeatureEnabled(QV_FEATURE_VARIABLE_LIST, 0, 0), FALSE);
  EXPECT_NE(C->Console.find("qv-event: FeatureQuery 2,0,0 -> 0\r\n"), std::string::npos) << C->Console;
  UINT32 Value = QV_FAST_BOOT_QUERY_PRESET;
  EXPECT_EQ(Find<FAST_BOOT_QUERY_PROTOCOL>()->Query(&Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);
  C->SignalGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(HandlesWith(gQvBootOrderStartTriggerGuid), 1u);
}

TEST_P(PlatformServicesTest, ARejectedTableFailsTheEntryPointAndInstallsNothing) {
  std::vector<uint8_t> Record = qvsim::ServicesRecord({});
  Record[4] = 9; // a version this stand-in does not read
  EXPECT_EQ(BootWithRecord(Record), EFI_INCOMPATIBLE_VERSION);
  EXPECT_EQ(Events(), (std::vector<Event>{{"Config", "rejected (0x8000000000000019)"}}));
  Announce(gQvUefiListReadyGuid);
  C->SignalGroup(gEfiEndOfDxeEventGroupGuid);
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
  std::string Headers = Shell("llvm-readobj-14 --file-headers '" + Efi + "'");
  for (const char *Line : {"Magic: 0x20B", "IMAGE_FILE_MACHINE_AMD64", "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)"})
    EXPECT_NE(Headers.find(Line), std::string::npos) << Line << " in:\n" << Headers;
  // UBSan's function-type checks add weak type-info symbols (_ZTI*, _ZTS*).
  std::string Exported = Shell("nm -D --defined-only '" + So + "' | awk '{print $3}' | grep -v '^_ZT[IS]'");
  EXPECT_EQ(Exported, "_ModuleEntryPoint\n");
}

INSTANTIATE_TEST_SUITE_P(Images, PlatformServicesTest,
                         ::testing::Values(std::string(QV_BUILD_DIR "/drivers/QvPlatformServices.so"),
                                           std::string(QV_FW_DIR "/drivers/QvPlatformServices.efi")),
                         [](const ::testing::TestParamInfo<std::string> &Info) {
                           return Info.param.ends_with(".efi") ? std::string("Efi") : std::string("So");
                         });

} // namespace
} // namespace qv::host::test
