// What one refresh of the boot options works on, and the short-form merge it runs for a stored option
// whose path starts with a hard-drive node. Shared by the refresh's steps only.
#pragma once

#include "BootDevicePolicy.h"
#include "bootlib/LoadOption.h"
#include "kit/Memory.h"

// What the refresh knows about one stored option besides its record; zero-filled to begin with.
struct QV_STORED_OPTION_STATE {
  BOOLEAN Gone;                       // left BootOrder or was deleted during this refresh: later steps skip it
  BOOLEAN ExpandTried;                // Expanded holds the one expansion this refresh makes of a short form
  EFI_DEVICE_PATH_PROTOCOL *Expanded; // owned by the state; null when the expansion found nothing
  EFI_DEVICE_PATH_PROTOCOL *Absorbed; // owned: the path of the candidate this option took the place of
};

// The candidates and the stored options of one refresh; everything is freed with it.
class QV_REFRESH_STATE {
public:
  QV_REFRESH_STATE() = default;
  QV_REFRESH_STATE(const QV_REFRESH_STATE &) = delete;
  QV_REFRESH_STATE &operator=(const QV_REFRESH_STATE &) = delete;
  ~QV_REFRESH_STATE();

  QV_LOAD_OPTION *Candidates = nullptr;
  UINTN CandidateCount = 0;
  QV_LOAD_OPTION *Stored = nullptr; // BootOrder's options, in its order
  QV_STORED_OPTION_STATE *StoredState = nullptr;
  UINTN StoredCount = 0;
  BOOT_DEVICE_POLICY_PROTOCOL *Policy = nullptr; // null when the platform has none

  // Frees the candidate at Index and closes the gap.
  VOID DropCandidate(UINTN Index);
};

// TRUE when the option's optional data is exactly the auto-created marker: the library's own option.
BOOLEAN HasOnlyAutoCreatedMarker(const QV_LOAD_OPTION *Option);
// TRUE when the two records agree in type, description, file path, optional data and, when asked,
// attributes (FindLoadOption's rule).
BOOLEAN IsSameOption(const QV_LOAD_OPTION *A, const QV_LOAD_OPTION *B, BOOLEAN CompareAttributes);
// Index of the first candidate equal to Option (IsSameOption); -1 when none is.
INTN FindEqualCandidate(const QV_REFRESH_STATE *State, const QV_LOAD_OPTION *Option, BOOLEAN CompareAttributes);

// Writes Data under Name only when the stored variable's bytes differ from it (a missing variable
// differs from anything).
//   EFI_SUCCESS            stored, or already stored.
//   anything else          SetVariable's status, or EFI_NOT_READY without runtime services.
[[nodiscard]] EFI_STATUS SetVariableIfChanged(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                              const VOID *Data);

// The full path of the stored short-form option at Index, expanded at most once per refresh; null
// when it cannot be expanded. The state keeps it.
const EFI_DEVICE_PATH_PROTOCOL *ExpandStoredOption(QV_REFRESH_STATE *State, UINTN Index);

// The short-form merge of the stored option at Index (its path starts with a hard-drive node).
//   TRUE   the merge dealt with the option: it absorbed the candidate of its device (or another
//          short-form option of this refresh already had), was restored from its backup, was removed
//          and deleted, or stays because it is another party's option on a disk that is absent.
//   FALSE  it expands, but no candidate's device holds it; the refresh's rule for vanished options
//          applies.
BOOLEAN MergeShortFormOption(QV_REFRESH_STATE *State, UINTN Index);
