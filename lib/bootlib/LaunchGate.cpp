// The gate every launch passes first: the maker's lists must take part in booting and must not
// list the option disabled, setup's switches must allow it, and the boot order core must not have
// excluded it. The three variables are read once per image, since every option of a boot walk asks.
#include "bootlib/BootLaunch.h"
#include "bootlib/BootLaunchSteps.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Variable.h"

namespace {

constexpr UINT32 APPLICATION_CATEGORY = 0x100;

BOOLEAN mSettingsRead = FALSE;
QV_LAUNCH_SETTINGS mSettings;

// QV_BootOptions of at least its six switch bytes; a longer one keeps setup's further bytes to itself.
BOOLEAN ReadBootSwitches(QV_BOOT_OPTIONS *Options) {
  PoolPtr<VOID> Data;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(QV_BOOT_OPTIONS_NAME, &gQvVendorGuid, Data.Receive(), &Size))) return FALSE;
  if (Size < sizeof(QV_BOOT_OPTIONS)) return FALSE;
  CopyMem(Options, Data.Get(), sizeof(QV_BOOT_OPTIONS));
  return TRUE;
}

VOID ReadLaunchSettings(QV_LAUNCH_SETTINGS *Settings) {
  ZeroMem(Settings, sizeof(*Settings));
  Settings->UefiListReadable = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Settings->UefiList));
  Settings->LegacyListReadable = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &Settings->LegacyList));
  Settings->BootOptionsReadable = ReadBootSwitches(&Settings->BootOptions);
}

BOOLEAN AllSettingsReadable(const QV_LAUNCH_SETTINGS &Settings) {
  return Settings.UefiListReadable && Settings.LegacyListReadable && Settings.BootOptionsReadable;
}

// A boot-category option needs its list to take part in booting; an application never does.
BOOLEAN ListAllows(const QV_LOAD_OPTION &Option, const QV_LAUNCH_SETTINGS &Settings, BOOLEAN Bbs) {
  if ((Option.Attributes & APPLICATION_CATEGORY) != 0) return TRUE;
  if (!AllSettingsReadable(Settings)) return FALSE;
  return (Bbs ? Settings.LegacyList.ListEnabled : Settings.UefiList.ListEnabled) != 0;
}

// Only the first Count entries of a list are its entries; the rest of the record is leftover bytes.
BOOLEAN ListedDisabled(const QV_LOAD_OPTION &Option, const QV_LAUNCH_SETTINGS &Settings, BOOLEAN Bbs) {
  if (Option.OptionNumber > QV_OPTION_NUMBER_MAX) return FALSE;
  if (!(Bbs ? Settings.LegacyListReadable : Settings.UefiListReadable)) return FALSE;
  const QV_ORDER_RECORD &List = Bbs ? Settings.LegacyList : Settings.UefiList;
  for (UINTN Index = 0; Index < List.Count && Index < QV_ORDER_MAX_ENTRIES; ++Index) {
    if (List.Items[Index] == (UINT16)Option.OptionNumber && List.Enabled[Index] == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsExcludedOption(const QV_LOAD_OPTION &Option) {
  return Option.TagSignature == QV_OPTION_TAG_SIGNATURE && (Option.TagData & QV_TAG_EXCLUDED) != 0;
}

} // namespace

const QV_LAUNCH_SETTINGS *GetLaunchSettings() {
  if (!mSettingsRead) {
    ReadLaunchSettings(&mSettings);
    mSettingsRead = TRUE;
  }
  return &mSettings;
}

VOID RefreshLaunchSettings() { mSettingsRead = FALSE; }

BOOLEAN IsBbsOptionPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  if (Path == nullptr || EFI_ERROR(ValidateDevicePath(Path, QV_DEVICE_PATH_MAX_SIZE, &Size))) return FALSE;
  return Path->Type == BBS_DEVICE_PATH && Path->SubType == BBS_BBS_DP ? TRUE : FALSE;
}

BOOLEAN IsOptionLaunchable(const QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return FALSE;
  const QV_LAUNCH_SETTINGS &Settings = *GetLaunchSettings();
  BOOLEAN Bbs = IsBbsOptionPath(Option->FilePath);
  if (!ListAllows(*Option, Settings, Bbs)) return FALSE;
  if (ListedDisabled(*Option, Settings, Bbs)) return FALSE;
  if (!IsOptionSwitchAllowed(Option)) return FALSE;
  return IsExcludedOption(*Option) ? FALSE : TRUE;
}
