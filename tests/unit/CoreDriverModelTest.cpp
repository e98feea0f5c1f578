// The driver model of the emulated core, with a tiny bus driver and child driver written here.
#include <gtest/gtest.h>

#include "CoreFixture.h"

namespace qv::host::test {
namespace {

// Checks how the core connects, disconnects and replaces drivers, using fake driver bindings whose
// Start and Stop log their calls in gCalls. A test adds drivers with AddDriver, connects the
// Controller handle and compares the log with the expected sequence. The core hands the binding
// pointer back to Supported, Start and Stop, and Self turns it into the TestDriver again. The log
// is shared by the tests, so SetUp clears it, and some tests clear it again between phases.
std::vector<std::string> gCalls;

// A driver binding with the state a test needs: which protocol it drives, whether it makes a child.
struct TestDriver {
  // Must stay the first member: Self casts the protocol pointer straight to TestDriver.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  const char *Name;
  EFI_BOOT_SERVICES *Bs;
  const EFI_GUID *Drives;
  bool MakesChild;
  bool RefusesStop;
  // Set by Start and not reset by Stop, so a test can still try the old handle after the child is
  // gone.
  EFI_HANDLE Child = nullptr;
  int ChildInterface = 0;
};

TestDriver *Self(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

// Probes by really opening the protocol as a driver. The open fails while a driver already holds
// it, which is why a second connect finds nothing to start.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Self(This);
  VOID *Interface;
  EFI_STATUS Status = D->Bs->OpenProtocol(Controller, D->Drives, &Interface, This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The probe must not keep its hold, or the same open in Start would be turned down.
  D->Bs->CloseProtocol(Controller, D->Drives, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  TestDriver *D = Self(This);
  gCalls.push_back(std::string(D->Name) + ".Start");
  VOID *Interface;
  EFI_STATUS Status = D->Bs->OpenProtocol(Controller, D->Drives, &Interface, This->DriverBindingHandle, Controller,
                                          EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A driver without children is finished here; the open it keeps is its claim on the controller
  // until Stop closes it.
  if (EFI_ERROR(Status) || !D->MakesChild) return Status;
  // A null handle makes the install below create a new one instead of adding to the child of an
  // earlier Start.
  D->Child = nullptr;
  D->Bs->InstallProtocolInterface(&D->Child, &kTestProtocolB, EFI_NATIVE_INTERFACE, &D->ChildInterface);
  // This open records the child under the controller, which is how the core knows what to pass to
  // Stop.
  return D->Bs->OpenProtocol(Controller, D->Drives, &Interface, This->DriverBindingHandle, D->Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// Called in two steps for a bus: first with its children, which are released while the controller
// stays claimed, then with a count of zero, which gives up the controller itself.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  TestDriver *D = Self(This);
  gCalls.push_back(std::string(D->Name) + ".Stop(" + std::to_string(Count) + ")");
  // Refuses before anything is closed, so the driver's hold on the controller is intact.
  if (D->RefusesStop) return EFI_DEVICE_ERROR;
  for (UINTN I = 0; I < Count; ++I) {
    D->Bs->CloseProtocol(Controller, D->Drives, This->DriverBindingHandle, Children[I]);
    // The child's own driver still holds this protocol, so the core calls Stop again for that
    // driver before this call returns.
    EFI_STATUS Status = D->Bs->UninstallProtocolInterface(Children[I], &kTestProtocolB, &D->ChildInterface);
    if (EFI_ERROR(Status)) return Status;
  }
  if (Count == 0) D->Bs->CloseProtocol(Controller, D->Drives, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

class CoreDriverModelTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gCalls.clear();
    Controller = Install(nullptr, kTestProtocolA, &BusInterface);
  }
  TestDriver &AddDriver(const char *Name, const EFI_GUID &Drives, UINT32 Version, bool MakesChild) {
    // Held by pointer because the core keeps the address of Binding, which must not move when
    // Drivers grows. The address of Drives is stored too, so the GUID has to outlive the driver.
    auto D = std::make_unique<TestDriver>(
        TestDriver{{Supported, Start, Stop, Version, nullptr, nullptr}, Name, Bs, &Drives, MakesChild, false});
    EFI_HANDLE Handle = Install(nullptr, EFI_DRIVER_BINDING_PROTOCOL::Guid, &D->Binding);
    // The handle exists only after the install, so these fields are filled in afterwards, before
    // any connect uses them as the agent.
    D->Binding.ImageHandle = D->Binding.DriverBindingHandle = Handle;
    Drivers.push_back(std::move(D));
    return *Drivers.back();
  }
  int BusInterface = 0;
  EFI_HANDLE Controller = nullptr;
  std::vector<std::unique_ptr<TestDriver>> Drivers;
};

TEST_F(CoreDriverModelTest, RecursiveConnectStartsTheBusThenItsChild) {
  TestDriver &Bus = AddDriver("bus", kTestProtocolA, 0x10, true);
  AddDriver("child", kTestProtocolB, 0x10, false);
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"bus.Start", "child.Start"}));
  // Connecting again finds every driver already started.
  EXPECT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);

  gCalls.clear();
  ASSERT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  // The bus stops its child, whose removal first stops the child's driver, then the bus itself.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"bus.Stop(1)", "child.Stop(0)", "bus.Stop(0)"}));
  VOID *Interface;
  // Protocol B was the only one on the child, so removing it removed the handle, and the stale
  // value is no longer valid.
  EXPECT_EQ(Bs->HandleProtocol(Bus.Child, &kTestProtocolB, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F(CoreDriverModelTest, NonRecursiveConnectLeavesChildrenAlone) {
  AddDriver("bus", kTestProtocolA, 0x10, true);
  AddDriver("child", kTestProtocolB, 0x10, false);
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gCalls, std::vector<std::string>{"bus.Start"});
  // The address of an ordinary integer is not a handle, and the core has to notice.
  EXPECT_EQ(Bs->ConnectController(&BusInterface, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

TEST_F(CoreDriverModelTest, HighestVersionWinsUnlessTheCallerNamesADriver) {
  TestDriver &Old = AddDriver("old", kTestProtocolA, 0x1, false);
  AddDriver("new", kTestProtocolA, 0x5, false);
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // Version 0x5 beats 0x1 although "old" was added first; once "new" holds the protocol, the probe
  // of "old" fails.
  EXPECT_EQ(gCalls, std::vector<std::string>{"new.Start"});
  Bs->DisconnectController(Controller, nullptr, nullptr);

  gCalls.clear();
  // The list ends with a null handle. It outranks the version order, but only because the
  // disconnect above made "new" let go.
  EFI_HANDLE Preferred[] = {Old.Binding.DriverBindingHandle, nullptr};
  ASSERT_EQ(Bs->ConnectController(Controller, Preferred, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gCalls, std::vector<std::string>{"old.Start"});
}

TEST_F(CoreDriverModelTest, UninstallAsksTheDriverToLetGo) {
  TestDriver &Holder = AddDriver("holder", kTestProtocolA, 0x10, false);
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Holder.RefusesStop = true;
  // The refused stop leaves the protocol installed, as the lookup below confirms.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &kTestProtocolA, &BusInterface), EFI_ACCESS_DENIED);
  VOID *Interface;
  EXPECT_EQ(Bs->HandleProtocol(Controller, &kTestProtocolA, &Interface), EFI_SUCCESS);

  Holder.RefusesStop = false;
  gCalls.clear();
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &kTestProtocolA, &BusInterface), EFI_SUCCESS);
  EXPECT_EQ(gCalls, std::vector<std::string>{"holder.Stop(0)"});
}

TEST_F(CoreDriverModelTest, ReinstallReconnectsTheDriverToTheNewInterface) {
  AddDriver("holder", kTestProtocolA, 0x10, false);
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  int Replacement = 0;
  ASSERT_EQ(Bs->ReinstallProtocolInterface(Controller, &kTestProtocolA, &BusInterface, &Replacement), EFI_SUCCESS);
  // The log is not cleared after the connect, so the first Start belongs to it and the other two
  // calls to the reinstall.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"holder.Start", "holder.Stop(0)", "holder.Start"}));
}

} // namespace
} // namespace qv::host::test
