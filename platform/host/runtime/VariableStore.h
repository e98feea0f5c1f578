// The UEFI variable store: the attribute rules of SetVariable/GetVariable/GetNextVariableName, a
// per-boot record of writes, and the persistent file under the state directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uefi/SystemTable.h"

namespace qv::host {

struct Variable {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

struct VariableWrite {
  std::u16string Name;
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  uint64_t DataSize = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Deleted = false; // the write removed the variable
  std::string Refusal;  // why a write was refused, e.g. "attributes differ from the stored variable"
  // Counted in NvWrites: the call carried NON_VOLATILE, or deleted a non-volatile variable.
  bool NvWrite = false;
};

class VariableStore {
public:
  // UEFI semantics; Name is NUL-terminated UTF-16. SetVariable counts every call with the NV attribute
  // (deletions and identical rewrites included, refused calls too) and every deletion of a
  // non-volatile variable in NvWrites(), and records every call in Writes(). A rewrite of an existing
  // variable with other attributes is refused with EFI_INVALID_PARAMETER; deleting with attributes 0
  // is allowed whatever the stored attributes.
  EFI_STATUS GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t *Attributes, uint64_t *DataSize,
                         void *Data) const;
  EFI_STATUS GetNextVariableName(uint64_t *NameSize, CHAR16 *Name, EFI_GUID *Guid) const;
  EFI_STATUS SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t Attributes, uint64_t DataSize,
                         const void *Data);
  EFI_STATUS QueryVariableInfo(uint32_t Attributes, uint64_t *MaxStorage, uint64_t *Remaining,
                               uint64_t *MaxVariable) const;

  // Host-side access (scenarios, reports, tests); not subject to the attribute rules.
  void Put(const Variable &V); // insert or replace
  bool Remove(const std::u16string &Name, const EFI_GUID &Guid);
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  const std::vector<Variable> &All() const; // in creation order, volatile ones included

  // A new boot: volatile variables are gone, the write record and the NV write count start again.
  void BeginBoot();
  const std::vector<VariableWrite> &Writes() const;
  uint64_t NvWrites() const;

  // Persistence. Attach() loads the file if it exists (a missing file is an empty store) and from then
  // on every change to a non-volatile variable is written through atomically (temp file, fsync,
  // rename). A corrupt or truncated file is reported in Error and the file is left untouched.
  bool Attach(const std::string &Path, std::string &Error);
  bool Save(std::string &Error) const;

  // Pure reader and writer of the file format, shared by Attach, the fuzzer and `qvsim vars`.
  static std::optional<std::vector<Variable>> Parse(const uint8_t *Bytes, size_t Size, std::string &Error);
  static std::vector<uint8_t> Serialize(const std::vector<Variable> &NonVolatile);

  // Test hook: called between writing the temp file and renaming it; returning false simulates a crash
  // there (the rename is skipped and Save fails).
  std::function<bool()> BeforeRename;

  // Variables whose every SetVariable call the store refuses with Status (a write-protected or failing
  // flash region, as a scenario describes it), after the checks of the arguments.
  struct WriteRefusal {
    std::u16string Name;
    EFI_GUID Guid{};
    EFI_STATUS Status = EFI_WRITE_PROTECTED;
  };
  std::vector<WriteRefusal> RefusedWrites;

  // Limits, as a platform would configure them.
  uint64_t MaxVariableSize = 64 * 1024;
  uint64_t StorageSize = 256 * 1024; // for the non-volatile and the volatile variables each
  bool AuthenticatedWritesSupported = false;

  // Set by PlatformEnterRuntime, cleared by BeginBoot: variables without RUNTIME_ACCESS are then
  // invisible and cannot be written.
  bool AtRuntime = false;
  // Why the last write-through of a host-side Put/Remove failed (they have no status to return).
  std::string SaveError;

private:
  struct Outcome;
  static Outcome Refuse(EFI_STATUS Status, std::string Why);
  Outcome Apply(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t Attributes, uint64_t DataSize, const void *Data);
  Outcome Delete(size_t Index);
  Outcome Store(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes, std::vector<uint8_t> Data);
  Outcome Persist(std::vector<Variable> &&Before);
  std::optional<size_t> FindVisible(const std::u16string &Name, const EFI_GUID &Guid) const;
  uint64_t Used(bool NonVolatile) const;

  std::vector<Variable> mVariables;
  std::vector<VariableWrite> mWrites;
  uint64_t mNvWrites = 0;
  std::string mPath; // empty until Attach
};

} // namespace qv::host
