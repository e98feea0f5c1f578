// A core of its own for each test, without the platform layer: a clock, a small runtime services
// table (variables in a map, ResetSystem ends the boot) and the service tables to call through.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Core.h"

namespace qv::host::test {

struct FakeVariables {
  std::map<std::u16string, std::vector<uint8_t>> Values;
};

inline FakeVariables *gFakeVariables = nullptr;

inline EFI_STATUS EFIAPI FakeGetVariable(const CHAR16 *Name, const EFI_GUID *, UINT32 *Attributes, UINTN *Size,
                                         VOID *Data) {
  auto Found = gFakeVariables->Values.find(Name);
  if (Found == gFakeVariables->Values.end()) return EFI_NOT_FOUND;
  if (*Size < Found->second.size()) {
    *Size = Found->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Found->second.size();
  std::copy(Found->second.begin(), Found->second.end(), static_cast<uint8_t *>(Data));
  if (Attributes != nullptr) *Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI FakeSetVariable(const CHAR16 *Name, const EFI_GUID *, UINT32, UINTN Size, const VOID *Data) {
  auto *Bytes = static_cast<const uint8_t *>(Data);
  gFakeVariables->Values[Name] = std::vector<uint8_t>(Bytes, Bytes + Size);
  return EFI_SUCCESS;
}

inline VOID EFIAPI FakeResetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, const VOID *) {
  EndCurrentBoot({Type == EfiResetWarm ? BootEndKind::ResetWarm : BootEndKind::ResetCold, Status, "reset"});
}

class CoreFixture : public ::testing::Test {
protected:
  void SetUp() override {
    gFakeVariables = &Variables;
    Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    Runtime.GetVariable = FakeGetVariable;
    Runtime.SetVariable = FakeSetVariable;
    Runtime.ResetSystem = FakeResetSystem;
    MakeCore(BaseConfig());
  }
  void TearDown() override {
    C.reset();
    gFakeVariables = nullptr;
  }

  // The settings every test core starts from; a test may change them before MakeCore.
  CoreConfig BaseConfig() {
    CoreConfig Config;
    Config.Clock = &Clock;
    Config.RuntimeServices = &Runtime;
    Config.MaxVirtualNs = MaxVirtualNs;
    Config.EnterRuntime = [this] { EnteredRuntime = true; };
    return Config;
  }
  // A fresh core in place of the old one (which goes first: one core at a time).
  void MakeCore(const CoreConfig &Config) {
    C.reset();
    C = std::make_unique<Core>(Config);
    St = C->SystemTable();
    Bs = St->BootServices;
  }

  // Installs a fresh protocol (its own GUID and interface) on Handle, creating it when null.
  EFI_HANDLE Install(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  uint64_t MaxVirtualNs = 3600ull * 1000000000ull;
  VirtualClock Clock;
  FakeVariables Variables;
  EFI_RUNTIME_SERVICES Runtime{};
  bool EnteredRuntime = false;
  std::unique_ptr<Core> C;
  EFI_SYSTEM_TABLE *St = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

// GUIDs for protocols that exist only in tests.
constexpr EFI_GUID kTestProtocolA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr EFI_GUID kTestProtocolB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr EFI_GUID kTestGroup = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};

} // namespace qv::host::test
