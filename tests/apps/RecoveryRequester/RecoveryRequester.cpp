// Stands in for OS recovery asking for the recovery partition: calls BootRecoveryPartition at
// TPL_APPLICATION with a trigger and a context, and keeps what it answered in the volatile variable
// "RecoveryRequestStatus" (QV namespace, 8 bytes) for the run to check. Returns EFI_SUCCESS whatever
// the answer, EFI_NOT_FOUND when the service is absent.
#include "BootOrderRecords.h"
#include "PartitionRestore.h"
#include "kit/Globals.h"
#include "kit/Protocol.h"

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  PARTITION_RESTORE_PROTOCOL *Restore = nullptr;
  if (EFI_ERROR(LocateProtocol(&Restore))) return EFI_NOT_FOUND;
  UINT8 Context[32] = {0};
  EFI_STATUS Answer = Restore->BootRecoveryPartition(0, Context);
  return gRT->SetVariable(u"RecoveryRequestStatus", &gQvVendorGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Answer),
                          &Answer);
}
