// The test OS loader: what a boot manager starts in place of an operating system. It reports how it
// was started (BootCurrent, its load options, its own path) on the console and in volatile
// variables, then does what the scenario seeded for its BootCurrent, or shuts the machine
// down as an OS that ran would. It uses the system table only, so it runs on qvsim and on OVMF.
#include "BootOrderRecords.h"
#include "TestLoaderAction.h"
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

constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBsRt;
constexpr UINTN kMicrosecondsPerSecond = 1000000;
constexpr UINTN kMaxExitTextChars = 256;

struct START_FACTS {
  BOOLEAN HasBootCurrent;
  UINT16 BootCurrent;
  UINT32 LoadOptionsSize;
};

START_FACTS ReadStartFacts(EFI_LOADED_IMAGE_PROTOCOL *Image) {
  START_FACTS Facts = {FALSE, 0, Image != nullptr ? Image->LoadOptionsSize : 0};
  UINT16 Current = 0;
  UINTN Size = sizeof(Current);
  EFI_STATUS Status = gRT->GetVariable(u"BootCurrent", &gEfiGlobalVariableGuid, nullptr, &Size, &Current);
  if (Status == EFI_SUCCESS && Size == sizeof(Current)) {
    Facts.HasBootCurrent = TRUE;
    Facts.BootCurrent = Current;
  }
  return Facts;
}

// "QvTestLoader: BootCurrent 0003 LoadOptionsSize 34 Path \EFI\BOOT\BOOTX64.EFI" ("none" for an
// absent BootCurrent or path), on ConOut and in QvTestLoaderRun.
VOID ReportStart(const START_FACTS &Facts, EFI_LOADED_IMAGE_PROTOCOL *Image) {
  PoolPtr<CHAR16> Path;
  if (Image != nullptr && Image->FilePath != nullptr)
    Path.Reset(ConvertDevicePathToText(Image->FilePath, FALSE, FALSE));
  CHAR16 Current[8] = u"none";
  if (Facts.HasBootCurrent) UnicodeSPrint(Current, sizeof(Current), u"%04X", Facts.BootCurrent);
  CHAR16 Line[512];
  UINTN Length = UnicodeSPrint(Line, sizeof(Line), u"QvTestLoader: BootCurrent %s LoadOptionsSize %u Path %s", Current,
                               Facts.LoadOptionsSize, Path ? Path.Get() : u"none");
  (void)gRT->SetVariable(u"QvTestLoaderRun", &gQvVendorGuid, kBsRt, (Length + 1) * sizeof(CHAR16), Line);
  if (gST->ConOut == nullptr) return;
  (void)gST->ConOut->OutputString(gST->ConOut, Line);
  (void)gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r\n"));
}

// The load options as they arrived, byte for byte, in the volatile QvTestLoaderOptions#### (####
// its BootCurrent; QvTestLoaderOptions without one), so a scenario can tell two loaders of one boot
// apart and see what each was given. Nothing is written for empty options.
VOID RecordLoadOptions(const START_FACTS &Facts, EFI_LOADED_IMAGE_PROTOCOL *Image) {
  if (Image == nullptr || Image->LoadOptions == nullptr || Facts.LoadOptionsSize == 0) return;
  CHAR16 Name[32];
  if (Facts.HasBootCurrent) {
    UnicodeSPrint(Name, sizeof(Name), u"QvTestLoaderOptions%04X", Facts.BootCurrent);
  } else {
    UnicodeSPrint(Name, sizeof(Name), u"QvTestLoaderOptions");
  }
  (void)gRT->SetVariable(Name, &gQvVendorGuid, kBsRt, Facts.LoadOptionsSize, Image->LoadOptions);
}

// The seeded record, copied out of its variable: Exit and ResetSystem never return, so nothing may
// still be owned when they are called.
struct SEEDED_ACTION {
  QV_TEST_LOADER_ACTION Action;
  CHAR16 ExitText[kMaxExitTextChars + 1]; // NUL-terminated, cut at kMaxExitTextChars
};

BOOLEAN ReadAction(const START_FACTS &Facts, SEEDED_ACTION *Seeded) {
  CHAR16 Name[32];
  if (Facts.HasBootCurrent) {
    UnicodeSPrint(Name, sizeof(Name), u"QvTestLoaderAction%04X", Facts.BootCurrent);
  } else {
    UnicodeSPrint(Name, sizeof(Name), u"QvTestLoaderAction");
  }
  PoolPtr<VOID> Record;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(Name, &gQvVendorGuid, Record.Receive(), &Size)) || Size < sizeof(QV_TEST_LOADER_ACTION))
    return FALSE;
  ZeroMem(Seeded, sizeof(*Seeded));
  CopyMem(&Seeded->Action, Record.Get(), sizeof(Seeded->Action));
  UINTN Chars = (Size - sizeof(QV_TEST_LOADER_ACTION)) / sizeof(CHAR16);
  if (Chars > kMaxExitTextChars) Chars = kMaxExitTextChars;
  CopyMem(Seeded->ExitText, static_cast<UINT8 *>(Record.Get()) + sizeof(QV_TEST_LOADER_ACTION), Chars * sizeof(CHAR16));
  return TRUE;
}

// Exit data is a NUL-terminated text in pool that the caller frees.
EFI_STATUS ReturnWithExitData(EFI_STATUS Status, const CHAR16 *Text) {
  UINTN Chars = StrLen(Text);
  if (Chars == 0) return gBS->Exit(gImageHandle, Status, 0, nullptr);
  UINTN Size = (Chars + 1) * sizeof(CHAR16);
  CHAR16 *Data = static_cast<CHAR16 *>(AllocateCopyPool(Size, Text));
  if (Data == nullptr) return gBS->Exit(gImageHandle, Status, 0, nullptr);
  return gBS->Exit(gImageHandle, Status, Size, Data);
}

// Returns only for a return action or a stall; a missing or short record returns EFI_NOT_FOUND.
EFI_STATUS RunAction(const START_FACTS &Facts) {
  SEEDED_ACTION Seeded;
  if (!ReadAction(Facts, &Seeded)) return EFI_NOT_FOUND;
  const QV_TEST_LOADER_ACTION &Action = Seeded.Action;
  switch (Action.Kind) {
  case QvLoaderReturn:
    return ReturnWithExitData(Action.Status, Seeded.ExitText);
  case QvLoaderReset:
    gRT->ResetSystem(static_cast<EFI_RESET_TYPE>(Action.Argument), Action.Status, 0, nullptr);
    return EFI_DEVICE_ERROR;
  case QvLoaderStall:
    for (UINT32 Second = 0; Second < Action.Argument; ++Second)
      (void)gBS->Stall(kMicrosecondsPerSecond);
    return ReturnWithExitData(Action.Status, Seeded.ExitText);
  case QvLoaderBootNextReset: {
    UINT16 Next = static_cast<UINT16>(Action.Argument);
    (void)gRT->SetVariable(u"BootNext", &gEfiGlobalVariableGuid, kNvBsRt, sizeof(Next), &Next);
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_DEVICE_ERROR;
  }
  default:
    return EFI_NOT_FOUND;
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(HandleProtocol(ImageHandle, &Image))) Image = nullptr;
  START_FACTS Facts = ReadStartFacts(Image);
  ReportStart(Facts, Image);
  RecordLoadOptions(Facts, Image);
  EFI_STATUS Status = RunAction(Facts);
  if (Status != EFI_NOT_FOUND) return Status;
  // An OS that ran leaves by switching the machine off.
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_DEVICE_ERROR;
}
