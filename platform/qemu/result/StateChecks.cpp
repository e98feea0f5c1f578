// What the drivers left: protocols on handles and variables, as the manifest lists them.
#include "Checks.h"
#include "PartitionRestore.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

// A failed lookup gives 0, so a protocol that no handle carries can satisfy an expected count of
// zero.
UINTN HandlesWith(const EFI_GUID &Protocol) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  return EFI_ERROR(LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Handles, &Count)) ? 0 : Count;
}

// Any answer but "not found" to a size query means the variable is there.
BOOLEAN VariablePresent(const QV_MANIFEST_VARIABLE &Variable) {
  // With a size of zero, a variable that has data is answered with EFI_BUFFER_TOO_SMALL, so the
  // missing buffer is not written to.
  UINTN Size = 0;
  return gRT->GetVariable(Variable.Name, &Variable.Namespace, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

// The variable holds exactly the expected bytes (a longer one does not fit the buffer and fails).
VOID CheckData(const QV_MANIFEST_VARIABLE &Variable) {
  UINT8 Data[QV_MANIFEST_DATA_BYTES];
  UINTN Size = sizeof(Data);
  EFI_STATUS Status = gRT->GetVariable(Variable.Name, &Variable.Namespace, nullptr, &Size, Data);
  // The order matters: the bytes are compared only after the call succeeded and the size matched,
  // so CompareMem stays within what was read.
  BOOLEAN Same = !EFI_ERROR(Status) && Size == Variable.DataSize && CompareMem(Data, Variable.Data, Size) == 0;
  // After a failed call Data was not filled and Size may hold the length needed instead of one
  // read, so both are printed as 0.
  Check(Same, u"variable %g:%s data of %lu bytes (%r), first byte 0x%02x, expected %lu bytes from 0x%02x",
        &Variable.Namespace, Variable.Name, EFI_ERROR(Status) ? 0 : Size, Status, EFI_ERROR(Status) ? 0 : Data[0],
        Variable.DataSize, Variable.Data[0]);
}

} // namespace

VOID CheckState(const QV_RUN_MANIFEST &Manifest) {
  for (UINTN Index = 0; Index < Manifest.HandlesCount; ++Index) {
    const QV_MANIFEST_HANDLES &Entry = Manifest.Handles[Index];
    UINTN Found = HandlesWith(Entry.Protocol);
    // Either any non-zero number of handles will do, or the count must match exactly: with Count
    // 2, finding 3 fails.
    if (Entry.AtLeastOne) {
      Check(Found != 0, u"protocol %g on %lu handles, expected on some", &Entry.Protocol, Found);
    } else {
      Check(Found == Entry.Count, u"protocol %g on %lu handles, expected %lu", &Entry.Protocol, Found, Entry.Count);
    }
  }
  for (UINTN Index = 0; Index < Manifest.VariableCount; ++Index) {
    const QV_MANIFEST_VARIABLE &Entry = Manifest.Variables[Index];
    // Expected data implies presence, so such an entry gets only the data check and its Present
    // field is not consulted.
    if (Entry.DataSize != 0) {
      CheckData(Entry);
      continue;
    }
    BOOLEAN Present = VariablePresent(Entry);
    Check(Present == Entry.Present, u"variable %g:%s %s, expected %s", &Entry.Namespace, Entry.Name,
          Present ? u"present" : u"absent", Entry.Present ? u"present" : u"absent");
  }
}

VOID CheckRecoveryPartitionWithoutTarget() {
  PARTITION_RESTORE_PROTOCOL *Restore = nullptr;
  // Without the protocol nothing is counted and no line is printed.
  if (EFI_ERROR(LocateProtocol(&Restore))) return;
  UINT8 Context[32] = {0};
  // Target 0 with an all-zero context must be answered with exactly EFI_NOT_FOUND; success or
  // another error fails the check.
  const EFI_STATUS Status = Restore->BootRecoveryPartition(0, Context);
  Check(Status == EFI_NOT_FOUND, u"recovery partition request without a target answered %r, expected %r", Status,
        EFI_NOT_FOUND);
}
