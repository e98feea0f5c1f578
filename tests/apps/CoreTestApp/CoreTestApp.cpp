// A UEFI application for the core's loader and boot tests. Its table of pointers to functions and
// strings only holds the right values once the loader has applied the base relocations, and the
// status it returns is computed through that table. The CoreTestAppAction variable picks one extra
// thing to do, so a boot can show a reset, an Exit, a leak or a wait.
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "uefi/SimpleText.h"

namespace {

constexpr EFI_GUID mCoreTestAppGuid = {0x3c1f6c2e, 0x5d0b, 0x4f7a, {0x9a, 0x43, 0x1e, 0x6b, 0x7d, 0x20, 0x88, 0x51}};

UINTN One() { return 1; }
UINTN Two() { return 2; }
UINTN Three() { return 3; }

struct Step {
  const CHAR16 *Name;
  UINTN (*Value)();
};

const Step mSteps[] = {{u"one", One}, {u"two", Two}, {u"three", Three}};

// 1*'o' + 2*'t' + 3*'t': what the table yields when every pointer in it was relocated.
constexpr UINTN kExpectedSum = 691;

UINTN SumThroughTable() {
  // Read through a volatile pointer so the compiler cannot fold the table into direct calls.
  const Step *volatile Table = mSteps;
  UINTN Sum = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mSteps); ++Index)
    Sum += Table[Index].Value() * Table[Index].Name[0];
  return Sum;
}

bool ActionIs(const CHAR8 *Action, UINTN Size, const char *Name) {
  UINTN Length = 0;
  while (Name[Length] != 0)
    ++Length;
  return Size == Length && CompareMem(Action, Name, Length) == 0;
}

VOID Print(const CHAR16 *Text) {
  if (gST->ConOut != nullptr) gST->ConOut->OutputString(gST->ConOut, Text);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN Sum = SumThroughTable();
  Print(Sum == kExpectedSum ? u"CoreTestApp: relocated\r\n" : u"CoreTestApp: NOT relocated\r\n");
  UINT64 Result = Sum;
  (void)gRT->SetVariable(u"CoreTestAppResult", &mCoreTestAppGuid,
                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Result), &Result);

  CHAR8 Action[16];
  UINTN Size = sizeof(Action);
  if (gRT->GetVariable(u"CoreTestAppAction", &mCoreTestAppGuid, nullptr, &Size, Action) != EFI_SUCCESS) Size = 0;
  if (ActionIs(Action, Size, "reset")) {
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  } else if (ActionIs(Action, Size, "exit")) {
    CHAR16 *Data = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"bye"), u"bye"));
    gBS->Exit(ImageHandle, EFI_WARN_STALE_DATA, Data != nullptr ? sizeof(u"bye") : 0, Data);
  } else if (ActionIs(Action, Size, "leak")) {
    (void)AllocatePool(100);
  } else if (ActionIs(Action, Size, "wait")) {
    UINTN Index = 0;
    (void)gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
  return Sum == kExpectedSum ? EFI_SUCCESS : EFI_COMPROMISED_DATA;
}
