/*
 * Looks the PCD protocol up afresh on each call and forwards to one of its function pointers. That
 * pointer is tested as well, so a protocol lacking one entry is treated for that call as if it
 * were absent.
 */
#include "kit/Pcd.h"

#include "kit/Protocol.h"
#include "uefi/Pcd.h"

namespace {

PCD_PROTOCOL *LocatePcd() {
  PCD_PROTOCOL *Pcd = nullptr;
  if (EFI_ERROR(LocateProtocol(&Pcd))) return nullptr;
  return Pcd;
}

} // namespace

BOOLEAN PcdGetBoolOrFalse(UINTN Token) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  if (Pcd == nullptr || Pcd->GetBool == nullptr) return FALSE;
  return Pcd->GetBool(Token);
}

EFI_STATUS PcdSetBoolIfPresent(UINTN Token, BOOLEAN Value) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  if (Pcd == nullptr || Pcd->SetBool == nullptr) return EFI_NOT_FOUND;
  return Pcd->SetBool(Token, Value);
}

EFI_STATUS PcdSet32IfPresent(UINTN Token, UINT32 Value) {
  PCD_PROTOCOL *Pcd = LocatePcd();
  if (Pcd == nullptr || Pcd->Set32 == nullptr) return EFI_NOT_FOUND;
  return Pcd->Set32(Token, Value);
}
