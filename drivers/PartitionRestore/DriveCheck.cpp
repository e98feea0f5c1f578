// A self-encrypting drive with locking enabled must have been through a cold reset before the
// recovery environment can read it; the reset marker "F11ColdReset" records that it has.
#include "BootOrderRecords.h"
#include "PartitionRestoreDriver.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Pcd.h"
#include "kit/Protocol.h"
#include "kit/Variable.h"
#include "uefi/BlockIo.h"
#include "uefi/StorageSecurityCommand.h"

namespace {

constexpr UINTN DISCOVERY_BUFFER_SIZE = 512;
constexpr UINT32 COLD_RESET_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The command field takes SecurityProtocolSpecificData most significant byte first, so the value is
// passed in that byte order.
constexpr UINT16 ToCommandByteOrder(UINT16 Value) { return static_cast<UINT16>((Value >> 8) | (Value << 8)); }

// One IF-RECV into Buffer; the received count when the call worked and stayed inside the buffer.
BOOLEAN Receive(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security, UINT32 MediaId, UINT8 Protocol, UINT16 Specific,
                UINT8 *Buffer, UINTN *Received) {
  UINTN Transferred = 0;
  if (EFI_ERROR(Security->ReceiveData(Security, MediaId, 0, Protocol, Specific, DISCOVERY_BUFFER_SIZE, Buffer,
                                      &Transferred))) {
    return FALSE;
  }
  if (Transferred > DISCOVERY_BUFFER_SIZE) return FALSE;
  *Received = Transferred;
  return TRUE;
}

BOOLEAN IsLockedDrive(EFI_HANDLE Handle) {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *Security = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, &Security)) || EFI_ERROR(HandleProtocol(Handle, &BlockIo))) return FALSE;
  if (BlockIo->Media == nullptr) return FALSE;
  const UINT32 MediaId = BlockIo->Media->MediaId;
  UINT8 Buffer[DISCOVERY_BUFFER_SIZE];
  UINTN Received = 0;
  if (!Receive(Security, MediaId, SECURITY_PROTOCOL_INFORMATION, 0, Buffer, &Received)) return FALSE;
  if (!ListsSecurityProtocol(Buffer, Received, SECURITY_PROTOCOL_TCG_1)) return FALSE;
  ZeroMem(Buffer, sizeof(Buffer));
  if (!Receive(Security, MediaId, SECURITY_PROTOCOL_TCG_1, ToCommandByteOrder(TCG_LEVEL0_DISCOVERY_COMID), Buffer,
               &Received)) {
    return FALSE;
  }
  QV_TCG_LEVEL0_FEATURES Features;
  return ParseTcgLevel0(Buffer, Received, &Features) && IsLockedSelfEncryptingDrive(&Features);
}

BOOLEAN AnyLockedDrive() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(&Handles, &Count))) return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (IsLockedDrive(Handles.Get()[Index])) return TRUE;
  }
  return FALSE;
}

// Without the PCD protocol the setting reads FALSE: the reset is the safe choice for a locked drive.
BOOLEAN SkipColdReset() { return PcdGetBoolOrFalse(QV_PCD_SKIP_SED_COLD_RESET); }

} // namespace

VOID CheckSelfEncryptingDrives() {
  if (!AnyLockedDrive()) return;
  UINT8 Marker = 0;
  UINTN Size = sizeof(Marker);
  UINT32 Attributes = 0;
  const EFI_STATUS Status = gRT->GetVariable(QV_F11_COLD_RESET_NAME, &gQvVendorGuid, &Attributes, &Size, &Marker);
  // A marker of another size is still the marker.
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
    (void)DeleteVariable(QV_F11_COLD_RESET_NAME, &gQvVendorGuid);
    return;
  }
  if (SkipColdReset()) return;
  // Without the marker the next request would reset again, and again.
  Marker = 0;
  if (EFI_ERROR(gRT->SetVariable(QV_F11_COLD_RESET_NAME, &gQvVendorGuid, COLD_RESET_ATTRIBUTES, 1, &Marker))) return;
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
