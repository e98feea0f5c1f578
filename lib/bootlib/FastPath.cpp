#include "bootlib/FastPath.h"

#include "FastBoot.h"
#include "arch/Arch.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

namespace {

BOOLEAN FullBootMarkerPresent() {
  VOID *Marker = nullptr;
  // The marker's interface is NULL: only whether LocateProtocol finds it matters.
  return gBS != nullptr && !EFI_ERROR(gBS->LocateProtocol(&gQvFullBootMarkerGuid, nullptr, &Marker));
}

BOOLEAN FastBootFlagSet() {
  IoWrite8(0x72, QV_CMOS_FAST_BOOT_FLAG);
  return (IoRead8(0x73) & QV_CMOS_FAST_BOOT_FLAG_BIT) != 0;
}

// A platform without the query, or whose query fails, leaves the decision to the flag.
BOOLEAN FastBootQueryAllows() {
  FAST_BOOT_QUERY_PROTOCOL *Query = nullptr;
  if (EFI_ERROR(LocateProtocol(&Query)) || Query == nullptr || Query->Query == nullptr) return TRUE;
  UINT32 Value = QV_FAST_BOOT_QUERY_PRESET;
  if (EFI_ERROR(Query->Query(&Value))) return TRUE;
  return Value == QV_FAST_BOOT_ALLOWED;
}

} // namespace

BOOLEAN IsFastPathBoot() {
  if (FullBootMarkerPresent()) return FALSE;
  if (!FastBootFlagSet()) return FALSE;
  return FastBootQueryAllows();
}
