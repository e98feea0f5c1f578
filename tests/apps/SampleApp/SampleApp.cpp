// A UEFI application that checks, from the PE32+ side, what the sample driver and the kit promise,
// and prints one summary line a script can parse: "SampleApp: N passed, M failed".
#include "SampleProtocol.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "kit/Variable.h"
#include "uefi/LoadedImage.h"
#include "uefi/SimpleText.h"

namespace {

constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct CHECK_RESULT {
  UINTN Passed;
  UINTN Failed;
};

VOID Expect(CHECK_RESULT &Result, bool Condition) {
  if (Condition) {
    ++Result.Passed;
  } else {
    ++Result.Failed;
  }
}

// The driver's protocol reports the same count it stored.
VOID CheckSampleProtocol(CHECK_RESULT &Result) {
  SAMPLE_PROTOCOL *Sample = nullptr;
  if (EFI_ERROR(LocateProtocol(&Sample))) {
    Expect(Result, false);
    return;
  }
  UINT32 Count = 0;
  Expect(Result, !EFI_ERROR(Sample->GetBootCount(Sample, &Count)) && Count >= 1);

  PoolPtr<VOID> Stored;
  UINTN Size = 0;
  EFI_STATUS Status = GetVariable2(u"SampleBootCount", &gSampleVariableGuid, Stored.Receive(), &Size);
  Expect(Result, !EFI_ERROR(Status) && Size == sizeof(UINT32) && CompareMem(Stored.Get(), &Count, Size) == 0);
}

// Print formatting agrees on both sides of the firmware boundary.
VOID CheckPrint(CHECK_RESULT &Result) {
  CHAR16 Text[80];
  UnicodeSPrint(Text, sizeof(Text), u"%g %r %04x", &gEfiGlobalVariableGuid, EFI_NOT_FOUND, 0x1F);
  Expect(Result, StrCmp(Text, u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C Not Found 001f") == 0);
}

// The image knows where it was loaded from, in a form the device-path text converter accepts.
VOID CheckLoadedImage(CHECK_RESULT &Result, EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Image))) {
    Expect(Result, false);
    return;
  }
  Expect(Result, Image->ImageBase != nullptr && Image->ImageSize > 0);
  if (Image->FilePath == nullptr) return;
  PoolPtr<CHAR16> Text(ConvertDevicePathToText(Image->FilePath, FALSE, FALSE));
  Expect(Result, Text && StrLen(Text.Get()) > 0);
}

VOID Report(const CHECK_RESULT &Result) {
  CHAR16 Line[64];
  UINTN Length = UnicodeSPrint(Line, sizeof(Line), u"SampleApp: %lu passed, %lu failed", Result.Passed, Result.Failed);
  (void)gRT->SetVariable(u"SampleAppResult", &gSampleVariableGuid, BS_RT, (Length + 1) * sizeof(CHAR16), Line);
  if (gST->ConOut != nullptr) {
    (void)gST->ConOut->OutputString(gST->ConOut, Line);
    (void)gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
  }
}

// A scenario asks for a key by leaving SampleAppKeyPrompt: the application waits for one key and
// leaves its scan code and character (two UINT16) in SampleAppKey.
VOID ReadKeyIfRequested() {
  PoolPtr<VOID> Request;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(u"SampleAppKeyPrompt", &gSampleVariableGuid, Request.Receive(), &Size))) return;
  Request.Reset();
  if (EFI_ERROR(DeleteVariable(u"SampleAppKeyPrompt", &gSampleVariableGuid)) || gST->ConIn == nullptr) return;
  if (gST->ConOut != nullptr) (void)gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"Press a key\r\n"));
  UINTN Index = 0;
  if (EFI_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index))) return;
  EFI_INPUT_KEY Key = {0, 0};
  if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) return;
  UINT16 Answer[2] = {Key.ScanCode, static_cast<UINT16>(Key.UnicodeChar)};
  (void)gRT->SetVariable(u"SampleAppKey", &gSampleVariableGuid, BS_RT, sizeof(Answer), Answer);
}

// A scenario (or a tester) asks for a reset by leaving SampleAppResetRequest; it is consumed first so
// the next boot does not reset again.
VOID ResetIfRequested() {
  PoolPtr<VOID> Request;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(u"SampleAppResetRequest", &gSampleVariableGuid, Request.Receive(), &Size)) || Size != 1) {
    return;
  }
  UINT8 Type = *static_cast<UINT8 *>(Request.Get());
  // ResetSystem does not return: nothing of this image may still be allocated when it is called.
  Request.Reset();
  if (EFI_ERROR(DeleteVariable(u"SampleAppResetRequest", &gSampleVariableGuid))) return;
  gRT->ResetSystem(Type == 1 ? EfiResetWarm : EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A test application must not be cut short by the boot manager's five-minute watchdog.
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  CHECK_RESULT Result = {0, 0};
  CheckSampleProtocol(Result);
  CheckPrint(Result);
  CheckLoadedImage(Result, ImageHandle);
  Report(Result);
  ReadKeyIfRequested();
  ResetIfRequested();
  return Result.Failed == 0 ? EFI_SUCCESS : EFI_ABORTED;
}
