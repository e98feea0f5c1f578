// A small boot-service driver that shows how a driver is put together: it counts boots in a
// non-volatile variable, reports a CMOS byte, serves a protocol, publishes its strings and answers
// ReadyToBoot.
#include "SampleProtocol.h"
#include "SampleStrings.h"
#include "arch/Arch.h"
#include "kit/Globals.h"
#include "kit/HiiLib.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/String.h"
#include "kit/Variable.h"
#include "uefi/SimpleText.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

UINT32 mBootCount;
EFI_HANDLE mSampleHandle;

EFI_STATUS GetBootCount(UINT32 *Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = mBootCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SampleGetBootCount(SAMPLE_PROTOCOL *This, UINT32 *Count) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return GetBootCount(Count);
}

SAMPLE_PROTOCOL mSample = {SAMPLE_PROTOCOL::CurrentRevision, SampleGetBootCount};

// A missing or malformed count starts again at zero, as after a store reset.
EFI_STATUS CountBoot() {
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  UINT32 Previous = 0;
  if (!EFI_ERROR(GetVariable2(u"SampleBootCount", &gSampleVariableGuid, Value.Receive(), &Size)) &&
      Size == sizeof(UINT32)) {
    CopyMem(&Previous, Value.Get(), sizeof(Previous));
  }
  mBootCount = Previous + 1;
  return gRT->SetVariable(u"SampleBootCount", &gSampleVariableGuid, NV_BS_RT, sizeof(mBootCount), &mBootCount);
}

EFI_STATUS ReportCmosByte() {
  IoWrite8(0x72, SAMPLE_CMOS_OFFSET);
  UINT8 Value = IoRead8(0x73);
  return gRT->SetVariable(u"SampleCmos", &gSampleVariableGuid, BS_RT, sizeof(Value), &Value);
}

EFI_STATUS InstallSampleProtocol() {
  return gBS->InstallMultipleProtocolInterfaces(&mSampleHandle, &SAMPLE_PROTOCOL::Guid, &mSample, nullptr);
}

// The greeting in the language of PlatformLang (en-US when it has none) lands in SampleGreeting. A
// platform without an HII database simply has no greeting.
VOID PublishStrings() {
  EFI_HII_HANDLE Hii = HiiAddPackages(&SAMPLE_PROTOCOL::Guid, mSampleHandle, SampleStrings, nullptr);
  if (Hii == nullptr) return;
  PoolPtr<CHAR16> Greeting(HiiGetString(Hii, STR_SAMPLE_GREETING, nullptr));
  if (!Greeting) return;
  (void)gRT->SetVariable(u"SampleGreeting", &gSampleVariableGuid, BS_RT, StrSize(Greeting.Get()), Greeting.Get());
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  CHAR16 Text[64];
  UINTN Length = UnicodeSPrint(Text, sizeof(Text), u"ready at boot %u", mBootCount);
  (void)gRT->SetVariable(u"SampleReadyToBoot", &gSampleVariableGuid, BS_RT, (Length + 1) * sizeof(CHAR16), Text);
  (void)gBS->CloseEvent(Event);
}

EFI_STATUS ArmReadyToBoot() {
  EFI_EVENT Event = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &gEfiEventReadyToBootGuid, &Event);
}

VOID Announce() {
  if (gST->ConOut == nullptr) return;
  CHAR16 Line[64];
  UnicodeSPrint(Line, sizeof(Line), u"Sample: boot %u\r\n", mBootCount);
  (void)gST->ConOut->OutputString(gST->ConOut, Line);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RETURN_IF_ERROR(CountBoot());
  RETURN_IF_ERROR(ReportCmosByte());
  RETURN_IF_ERROR(InstallSampleProtocol());
  PublishStrings();
  RETURN_IF_ERROR(ArmReadyToBoot());
  Announce();
  return EFI_SUCCESS;
}
