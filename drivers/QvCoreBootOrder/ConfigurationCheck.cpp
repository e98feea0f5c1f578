// Entry step 2: read what the last full boot left and install the full-boot marker when it does not
// show a consistent configuration. A variable that cannot be read only counts against consistency.
#include "BootOrderCore.h"
#include "ConsistencyCheck.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Variable.h"

namespace {

constexpr UINTN kLegacyBootSwitch = 7; // byte of QV_SecurityOptions: nonzero = legacy boot enabled

// Any answer but "not found" means a BootNext is there, whatever its size.
BOOLEAN BootNextExists() {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(EFI_BOOT_NEXT_NAME, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  return Status != EFI_NOT_FOUND;
}

struct SecurityOptions {
  BOOLEAN Read;
  UINT8 LegacyBootEnabled;
};

SecurityOptions ReadSecurityOptions() {
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  if (EFI_ERROR(GetVariable2(QV_SECURITY_OPTIONS_NAME, &gQvVendorGuid, Value.Receive(), &Size)) ||
      Size <= kLegacyBootSwitch)
    return {FALSE, 0};
  return {TRUE, static_cast<const UINT8 *>(Value.Get())[kLegacyBootSwitch]};
}

} // namespace

BOOLEAN CheckConfiguration() {
  QV_ORDER_RECORD Uefi;
  QV_ORDER_RECORD Legacy;
  BOOLEAN UefiRead = !EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &Uefi));
  BOOLEAN LegacyRead = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &Legacy));
  PoolPtr<VOID> BootOrder;
  UINTN BootOrderSize = 0;
  BOOLEAN BootOrderRead = !EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_ORDER_NAME, BootOrder.Receive(), &BootOrderSize));
  SecurityOptions Security = ReadSecurityOptions();

  BOOT_CONSISTENCY_INPUT Input = {};
  Input.UefiList = UefiRead ? &Uefi : nullptr;
  Input.LegacyList = LegacyRead ? &Legacy : nullptr;
  Input.BootOrder = BootOrderRead ? static_cast<const UINT16 *>(BootOrder.Get()) : nullptr;
  // An odd trailing byte is no entry.
  Input.BootOrderCount = BootOrderRead ? BootOrderSize / sizeof(UINT16) : 0;
  Input.BootNextExists = BootNextExists();
  Input.SecurityOptionsRead = Security.Read;
  Input.LegacyBootEnabled = Security.LegacyBootEnabled;

  BOOLEAN Consistent = IsBootConsistent(Input);
  if (!Consistent) (void)InstallFullBootMarker();
  return Consistent;
}
