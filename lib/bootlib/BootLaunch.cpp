// Launching a load option the way a boot manager boots Boot####. Each step of the launch is one
// function below; BootLoadOption reads as the list of them.
#include "bootlib/BootLaunch.h"

#include "LaunchServices.h"
#include "bootlib/BootEnumeration.h"
#include "bootlib/BootLaunchSteps.h"
#include "bootlib/DevicePathMatch.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Pcd.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"
#include "uefi/FirmwareVolume2.h"
#include "uefi/LoadedImage.h"
#include "uefi/StatusCode.h"

namespace {

constexpr UINT32 CATEGORY_MASK = 0x1F00;
constexpr UINTN PCD_MEMORY_TYPE_INFORMATION = 0x15;
constexpr UINT32 READY_TO_BOOT_REVISION = 0x1FFFF; // above: UEFI 2.0 or later
constexpr UINTN WATCHDOG_SECONDS = 300;
constexpr CHAR16 BOOT_CURRENT_NAME[] = u"BootCurrent";
constexpr UINT32 BOOT_CURRENT_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Two-byte optional data values that ask for the launch token behind them.
constexpr UINT16 mTokenSelectors[] = {0x00F0, 0x0F11};

QV_LEGACY_BOOT_HOOK mLegacyBootHook = nullptr;
UINT8 mLaunchToken[QV_LAUNCH_TOKEN_SIZE];

// BootCurrent exists only while an image of ours runs: deleted on every return once it is set.
class BootCurrentScope {
public:
  BootCurrentScope() = default;
  BootCurrentScope(const BootCurrentScope &) = delete;
  BootCurrentScope &operator=(const BootCurrentScope &) = delete;
  ~BootCurrentScope() {
    if (mSet) (void)DeleteVariable(BOOT_CURRENT_NAME, &gEfiGlobalVariableGuid);
  }
  VOID Set(UINT16 Number) {
    mSet = TRUE;
    (void)gRT->SetVariable(BOOT_CURRENT_NAME, &gEfiGlobalVariableGuid, BOOT_CURRENT_ATTRIBUTES, sizeof(Number),
                           &Number);
  }

private:
  BOOLEAN mSet = FALSE;
};

// ---- Steps

VOID DeleteBootNext(const QV_LOAD_OPTION &Option) {
  if (Option.BootNextOption) (void)DeleteVariable(EFI_BOOT_NEXT_NAME, &gEfiGlobalVariableGuid);
}

BOOLEAN LeadsToFirmwareVolume(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE Device = nullptr;
  return !EFI_ERROR(gBS->LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &Remaining, &Device)) ? TRUE : FALSE;
}

VOID SignalReadyToBoot() {
  if (gST->Hdr.Revision <= READY_TO_BOOT_REVISION) return;
  (void)SignalEventGroup(&gEfiEventReadyToBootGuid);
}

// An image from outside the firmware volume is the start of the OS boot: the platform hears of it.
VOID AnnounceReadyToBoot(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (LeadsToFirmwareVolume(Path)) return;
  ReportLaunchStatusCode(QV_STATUS_CODE_PROGRESS, QV_CODE_READY_TO_BOOT);
  SignalReadyToBoot();
}

// Looks the image up and loads it. *Path becomes the path the image was read from (kept until the
// launch ends); a handle LoadImage returned with its failure is unloaded.
EFI_STATUS LoadOptionImage(PoolPtr<EFI_DEVICE_PATH_PROTOCOL> *Path, EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Resolved = Path->Release();
  UINTN Size = 0;
  PoolPtr<VOID> Buffer(LocateBootImage(&Resolved, &Size));
  Path->Reset(Resolved);
  if (!Buffer) {
    ReportLaunchStatusCode(QV_STATUS_CODE_ERROR, QV_CODE_LOAD_ERROR);
    return EFI_NOT_FOUND;
  }
  ReportLaunchStatusCode(QV_STATUS_CODE_PROGRESS, QV_CODE_LOAD_IMAGE);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path->Get(), Buffer.Get(), Size, &Handle);
  if (!EFI_ERROR(Status)) {
    *Image = Handle;
    return EFI_SUCCESS;
  }
  if (Handle != nullptr) (void)gBS->UnloadImage(Handle);
  if (Status == EFI_SECURITY_VIOLATION) ShowSecureBootFailure();
  ReportLaunchStatusCode(QV_STATUS_CODE_ERROR, QV_CODE_LOAD_ERROR);
  return Status;
}

VOID UpdateMemoryBins(const QV_LOAD_OPTION &Option) {
  if ((Option.Attributes & CATEGORY_MASK) != 0 || !PcdGetBoolOrFalse(PCD_MEMORY_TYPE_INFORMATION)) return;
  UpdateMemoryTypeInformation();
}

BOOLEAN IsTokenSelector(const QV_LOAD_OPTION &Option, UINT16 *Selector) {
  if (Option.OptionalData == nullptr || Option.OptionalDataSize != sizeof(UINT16)) return FALSE;
  UINT16 Value = (UINT16)(Option.OptionalData[0] | Option.OptionalData[1] << 8);
  for (UINT16 Each : mTokenSelectors) {
    if (Value != Each) continue;
    *Selector = Value;
    return TRUE;
  }
  return FALSE;
}

// The selector followed by the launch token, as the loader that asks for it reads it.
struct TOKEN_OPTIONS {
  UINT8 Bytes[sizeof(UINT16) + QV_LAUNCH_TOKEN_SIZE];
};

VOID HandOverOptions(EFI_HANDLE Image, const QV_LOAD_OPTION &Option, TOKEN_OPTIONS *Token) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(HandleProtocol(Image, &Loaded))) return;
  Loaded->LoadOptionsSize = Option.OptionalDataSize;
  Loaded->LoadOptions = Option.OptionalData;
  UINT16 Selector = 0;
  if (IsTokenSelector(Option, &Selector)) {
    Token->Bytes[0] = (UINT8)Selector;
    Token->Bytes[1] = (UINT8)(Selector >> 8);
    CopyMem(Token->Bytes + sizeof(UINT16), mLaunchToken, QV_LAUNCH_TOKEN_SIZE);
    Loaded->LoadOptionsSize = sizeof(Token->Bytes);
    Loaded->LoadOptions = Token->Bytes;
  }
  // The image is the OS's, not a child of the driver that happened to launch it.
  Loaded->ParentHandle = nullptr;
}

VOID TakeExitData(QV_LOAD_OPTION *Option, UINTN Size, CHAR16 *Data) {
  FreePool(Option->ExitData);
  Option->ExitData = Data;
  Option->ExitDataSize = Data != nullptr ? Size : 0;
}

VOID CallPostBootHook() {
  POST_BOOT_HOOK_PROTOCOL *Hook = nullptr;
  if (EFI_ERROR(LocateProtocol(&Hook)) || Hook->AfterBoot == nullptr) return;
  (void)Hook->AfterBoot(Hook, 0, 0, 0, 0, 0);
}

VOID RunImage(QV_LOAD_OPTION *Option, EFI_HANDLE Image, QV_ENCRYPTED_VOLUME_STATE *Encrypted) {
  TOKEN_OPTIONS Token;
  HandOverOptions(Image, *Option, &Token);
  (void)gBS->SetWatchdogTimer(WATCHDOG_SECONDS, 0, 0, nullptr);
  ReportLaunchStatusCode(QV_STATUS_CODE_PROGRESS, QV_CODE_START_IMAGE);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  EFI_STATUS Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  TakeExitData(Option, ExitDataSize, ExitData);
  RestoreEncryptedVolumeBoot(Encrypted);
  Option->Status = Status;
  if (EFI_ERROR(Status)) ReportLaunchStatusCode(QV_STATUS_CODE_ERROR, QV_CODE_START_ERROR);
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  CallPostBootHook();
}

VOID RunLegacyBoot(QV_LOAD_OPTION *Option, QV_ENCRYPTED_VOLUME_STATE *Encrypted) {
  if (mLegacyBootHook == nullptr) {
    RestoreEncryptedVolumeBoot(Encrypted);
    Option->Status = EFI_UNSUPPORTED;
    return;
  }
  Option->Status = mLegacyBootHook(Option);
  RestoreEncryptedVolumeBoot(Encrypted);
}

// The nodes after the BBS node: the device a legacy option boots from.
const EFI_DEVICE_PATH_PROTOCOL *BbsDevicePart(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return IsDevicePathEnd(Path) ? Path : NextDevicePathNode(Path);
}

VOID LaunchNumbered(QV_LOAD_OPTION *Option, UINT16 Number) {
  BootCurrentScope BootCurrent;
  BootCurrent.Set(Number);
  AnnounceReadyToBoot(Option->FilePath);
  BOOLEAN Bbs = Option->FilePath->Type == BBS_DEVICE_PATH;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DuplicateDevicePath(Option->FilePath));
  if (!Path) {
    Option->Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  EFI_HANDLE Image = nullptr;
  if (!Bbs) {
    EFI_STATUS Status = LoadOptionImage(&Path, &Image);
    if (EFI_ERROR(Status)) {
      Option->Status = Status;
      return;
    }
  }
  UpdateMemoryBins(*Option);
  QV_ENCRYPTED_VOLUME_STATE Encrypted;
  PrepareEncryptedVolumeBoot(Bbs ? BbsDevicePart(Path.Get()) : Path.Get(), &Encrypted);
  if (Bbs) {
    RunLegacyBoot(Option, &Encrypted);
    return;
  }
  RunImage(Option, Image, &Encrypted);
}

} // namespace

VOID ReportLaunchStatusCode(UINT32 Type, UINT32 Value) {
  EFI_STATUS_CODE_PROTOCOL *StatusCode = nullptr;
  if (EFI_ERROR(LocateProtocol(&StatusCode)) || StatusCode->ReportStatusCode == nullptr) return;
  (void)StatusCode->ReportStatusCode(Type, Value, 0, nullptr, nullptr);
}

VOID BootLoadOption(QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return;
  TakeExitData(Option, 0, nullptr);
  // A BootNext target is tried once, whatever becomes of it.
  DeleteBootNext(*Option);
  UINTN PathSize = 0;
  if (Option->FilePath == nullptr ||
      EFI_ERROR(ValidateDevicePath(Option->FilePath, QV_DEVICE_PATH_MAX_SIZE, &PathSize))) {
    Option->Status = EFI_INVALID_PARAMETER;
    return;
  }
  if (gBS == nullptr || gRT == nullptr || gST == nullptr) {
    Option->Status = EFI_NOT_READY;
    return;
  }
  if (!IsOptionLaunchable(Option)) {
    Option->Status = EFI_UNSUPPORTED;
    return;
  }
  UINT16 Number = 0;
  EFI_STATUS Status = ResolveLaunchNumber(Option, &Number);
  if (EFI_ERROR(Status)) {
    Option->Status = Status;
    return;
  }
  LaunchNumbered(Option, Number);
}

VOID LaunchWithConsole(QV_LOAD_OPTION *Option) {
  if (Option != nullptr && IsNetworkPath(Option->FilePath)) {
    NETWORK_READY_PROTOCOL *Network = nullptr;
    if (!EFI_ERROR(LocateProtocol(&Network)) && Network->PrepareNetwork != nullptr) (void)Network->PrepareNetwork();
    if (gST != nullptr && gST->ConOut != nullptr) (void)gST->ConOut->ClearScreen(gST->ConOut);
  }
  BootLoadOption(Option);
  if (gST != nullptr && gST->ConOut != nullptr) (void)gST->ConOut->ClearScreen(gST->ConOut);
}

VOID SetLegacyBootHook(QV_LEGACY_BOOT_HOOK Hook) { mLegacyBootHook = Hook; }

UINT8 *GetLaunchTokenBuffer() { return mLaunchToken; }
