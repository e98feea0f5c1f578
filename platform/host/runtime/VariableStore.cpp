// SetVariable/GetVariable/GetNextVariableName/QueryVariableInfo with the UEFI 2.10 attribute rules,
// and the per-boot write record. The file format lives in VariableFile.cpp.
#include "runtime/VariableStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qv::host {

// What Apply and its helpers report back to SetVariable. A default-constructed value means success
// with nothing deleted. DeletedNonVolatile is set even when saving the deletion failed, whereas
// Deleted is not.
struct VariableStore::Outcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Refusal;
  bool Deleted = false;
  bool DeletedNonVolatile = false;
};

namespace {

constexpr EFI_GUID kHardwareErrorRecordGuid = {
    0x414e6bdd, 0xe47b, 0x47cc, {0xb2, 0x44, 0xbb, 0x61, 0x02, 0x0c, 0xf5, 0x16}};
// The eight attribute bits UEFI defines, 0x01 to 0x80.
constexpr uint32_t kKnownAttributes = 0xFF;
constexpr uint32_t kHardwareErrorRecordAccess =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Carries the store settings the rules depend on, since the rules are plain function pointers and
// cannot capture the store.
struct RuleInput {
  uint32_t Attributes;
  const EFI_GUID *Guid; // null for QueryVariableInfo, which names no variable
  bool AuthenticatedWritesSupported;
  bool AtRuntime;
};

// Broken returns true when the attributes violate the rule; Status and Refusal are then the answer
// to the caller.
struct AttributeRule {
  bool (*Broken)(const RuleInput &In);
  EFI_STATUS Status;
  const char *Refusal;
};

// Checked in this order for every non-zero Attributes value, before the stored variable is looked at.
// Firmware built without authenticated-variable support does not accept the time-based attribute as a
// valid combination and answers EFI_INVALID_PARAMETER; EFI_UNSUPPORTED is what the deprecated
// count-based and the enhanced attributes get from every firmware that lacks them.
const AttributeRule kAttributeRules[] = {
    {[](const RuleInput &In) { return (In.Attributes & ~kKnownAttributes) != 0; }, EFI_INVALID_PARAMETER,
     "unknown attribute bits"},
    {[](const RuleInput &In) { return (In.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0; },
     EFI_UNSUPPORTED, "AUTHENTICATED_WRITE_ACCESS is deprecated"},
    {[](const RuleInput &In) { return (In.Attributes & EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS) != 0; },
     EFI_UNSUPPORTED, "ENHANCED_AUTHENTICATED_ACCESS is not supported"},
    {[](const RuleInput &In) {
       return (In.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 &&
              !In.AuthenticatedWritesSupported;
     },
     EFI_INVALID_PARAMETER, "TIME_BASED_AUTHENTICATED_WRITE_ACCESS is not supported"},
    {[](const RuleInput &In) { return (In.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0; }, EFI_INVALID_PARAMETER,
     "attributes without BOOTSERVICE_ACCESS"},
    {[](const RuleInput &In) {
       return (In.Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
              (In.Attributes & kHardwareErrorRecordAccess) != kHardwareErrorRecordAccess;
     },
     EFI_INVALID_PARAMETER, "HARDWARE_ERROR_RECORD needs NON_VOLATILE, BOOTSERVICE_ACCESS and RUNTIME_ACCESS"},
    {[](const RuleInput &In) {
       // A query passes no GUID, so this rule cannot fail for it.
       return (In.Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 && In.Guid != nullptr &&
              !(*In.Guid == kHardwareErrorRecordGuid);
     },
     EFI_INVALID_PARAMETER, "HARDWARE_ERROR_RECORD needs the hardware-error-record GUID"},
    {[](const RuleInput &In) { return In.AtRuntime && (In.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0; },
     EFI_INVALID_PARAMETER, "after ExitBootServices only RUNTIME_ACCESS variables can be written"},
};

// The first broken rule decides the status, so table order matters. Attributes of 0x10 alone also
// lack BOOTSERVICE_ACCESS but get EFI_UNSUPPORTED, because the deprecated-attribute rule comes
// earlier.
const AttributeRule *BrokenRule(const RuleInput &In) {
  for (const AttributeRule &Rule : kAttributeRules) {
    if (Rule.Broken(In)) return &Rule;
  }
  return nullptr;
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Bytes charged against the limits: the name with its terminating NUL, plus the data. "Boot" with
// 3 data bytes costs (4 + 1) * 2 + 3 = 13.
uint64_t Footprint(const std::u16string &Name, uint64_t DataSize) { return (Name.size() + 1) * 2 + DataSize; }

bool IsNonVolatile(uint32_t Attributes) { return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0; }

} // namespace

VariableStore::Outcome VariableStore::Refuse(EFI_STATUS Status, std::string Why) {
  Outcome Result;
  Result.Status = Status;
  Result.Refusal = std::move(Why);
  return Result;
}

// Looks a variable up as a caller of the services may see it: at runtime, one without
// RUNTIME_ACCESS counts as absent. The index holds until mVariables next changes.
std::optional<size_t> VariableStore::FindVisible(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (size_t Index = 0; Index < mVariables.size(); ++Index) {
    const Variable &V = mVariables[Index];
    if (V.Name != Name || !(V.Guid == Guid)) continue;
    if (AtRuntime && (V.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return std::nullopt;
    return Index;
  }
  return std::nullopt;
}

// Volatile and non-volatile variables are totalled separately, and each total is measured against
// StorageSize on its own.
uint64_t VariableStore::Used(bool NonVolatile) const {
  uint64_t Total = 0;
  for (const Variable &V : mVariables) {
    if (IsNonVolatile(V.Attributes) == NonVolatile) Total += Footprint(V.Name, V.Data.size());
  }
  return Total;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t *Attributes,
                                      uint64_t *DataSize, void *Data) const {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  // A null Data with size 0 is allowed; this is how callers ask for the size.
  if (*DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  const std::optional<size_t> Index = FindVisible(Name, *Guid);
  if (!Index) return EFI_NOT_FOUND;
  const Variable &V = mVariables[*Index];
  // Holds the capacity the caller passed in, saved before *DataSize is overwritten with the stored
  // size.
  const uint64_t Needed = *DataSize;
  *DataSize = V.Data.size();
  // Filled in before the size test, so a caller whose buffer is too small still learns the
  // attributes.
  if (Attributes != nullptr) *Attributes = V.Attributes;
  if (Needed < V.Data.size()) return EFI_BUFFER_TOO_SMALL;
  // Data may be null when the stored data is empty, and memcpy must not be given a null pointer.
  if (!V.Data.empty()) std::memcpy(Data, V.Data.data(), V.Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(uint64_t *NameSize, CHAR16 *Name, EFI_GUID *Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t Units = *NameSize / sizeof(CHAR16);
  uint64_t Length = 0;
  while (Length < Units && Name[Length] != 0)
    ++Length;
  if (Length == Units) return EFI_INVALID_PARAMETER; // no NUL within the buffer the caller described

  size_t Next = 0;
  // No cursor is kept between calls: the position is found again from the name passed in, and an
  // empty name starts at the front. A name deleted since the last call therefore gives
  // EFI_INVALID_PARAMETER.
  if (Length != 0) {
    const std::optional<size_t> Current = FindVisible(std::u16string(Name, Length), *Guid);
    if (!Current) return EFI_INVALID_PARAMETER;
    Next = *Current + 1;
  }
  // Looks each candidate up by its own name to skip those hidden at runtime.
  while (Next < mVariables.size() && !FindVisible(mVariables[Next].Name, mVariables[Next].Guid))
    ++Next;
  if (Next == mVariables.size()) return EFI_NOT_FOUND;

  const Variable &V = mVariables[Next];
  const uint64_t Needed = (V.Name.size() + 1) * sizeof(CHAR16);
  // Name and Guid stay untouched here, so the caller can retry from the same position with a
  // larger buffer.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, V.Name.c_str(), Needed);
  *Guid = V.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t Attributes, uint64_t DataSize,
                                      const void *Data) {
  // The record is made after the attempt and for refused calls as well; a null name or GUID leaves
  // that field at its default.
  const Outcome Result = Apply(Name, Guid, Attributes, DataSize, Data);
  VariableWrite Record;
  if (Name != nullptr) Record.Name = Name;
  if (Guid != nullptr) Record.Guid = *Guid;
  Record.Attributes = Attributes;
  Record.DataSize = DataSize;
  Record.Status = Result.Status;
  Record.Deleted = Result.Deleted;
  Record.Refusal = Result.Refusal;
  // Refused calls count too: the count exists to catch drivers that hammer the NV store every boot.
  Record.NvWrite = IsNonVolatile(Attributes) || Result.DeletedNonVolatile;
  // A delete with Attributes 0 carries no NON_VOLATILE bit; DeletedNonVolatile is what makes it
  // count.
  if (Record.NvWrite) ++mNvWrites;
  mWrites.push_back(std::move(Record));
  return Result.Status;
}

// Runs the checks in a fixed order, which decides the status when several fail. Nothing stored
// changes until Delete or Store is reached.
VariableStore::Outcome VariableStore::Apply(const CHAR16 *Name, const EFI_GUID *Guid, uint32_t Attributes,
                                            uint64_t DataSize, const void *Data) {
  if (Name == nullptr || Name[0] == 0) return Refuse(EFI_INVALID_PARAMETER, "null or empty name");
  if (Guid == nullptr) return Refuse(EFI_INVALID_PARAMETER, "null vendor GUID");
  if (DataSize != 0 && Data == nullptr) return Refuse(EFI_INVALID_PARAMETER, "null data with a non-zero size");
  const std::u16string Key = Name;
  // Platform refusals come before the attribute rules and apply to deletions too.
  for (const WriteRefusal &Refused : RefusedWrites) {
    if (Refused.Name == Key && Refused.Guid == *Guid) return Refuse(Refused.Status, "refused by the platform");
  }
  const std::optional<size_t> Existing = FindVisible(Key, *Guid);
  const bool Hidden = !Existing && Find(Key, *Guid) != nullptr; // stored without RUNTIME_ACCESS, now at runtime

  // Zero attributes mean delete whatever DataSize says, so this precedes the rules, which would
  // reject the missing BOOTSERVICE_ACCESS. A hidden variable is reported as not found here.
  if (Attributes == 0) {
    if (!Existing) return Refuse(EFI_NOT_FOUND, "no such variable to delete");
    return Delete(*Existing);
  }
  if (const AttributeRule *Rule = BrokenRule({Attributes, Guid, AuthenticatedWritesSupported, AtRuntime})) {
    return Refuse(Rule->Status, Rule->Refusal);
  }

  // APPEND_WRITE asks for an operation and is not a property of the variable. Without the mask,
  // appending with 0x47 to a variable stored as 0x07 would fail the comparison below.
  const uint32_t Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (Hidden) return Refuse(EFI_INVALID_PARAMETER, "the stored variable has no RUNTIME_ACCESS");
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if (Existing && mVariables[*Existing].Attributes != Stored) {
    return Refuse(EFI_INVALID_PARAMETER,
                  "attributes " + Hex(Stored) + " differ from the stored " + Hex(mVariables[*Existing].Attributes));
  }
  // Must come before the next test, which treats an empty write as a deletion. An empty append
  // succeeds even when the variable does not exist.
  if (DataSize == 0 && Append) return {};
  if (DataSize == 0) {
    if (!Existing) return Refuse(EFI_NOT_FOUND, "no such variable to delete");
    return Delete(*Existing);
  }

  const auto *Bytes = static_cast<const uint8_t *>(Data);
  std::vector<uint8_t> NewData;
  // Appending to a variable that does not exist simply creates it.
  if (Append && Existing) NewData = mVariables[*Existing].Data;
  NewData.insert(NewData.end(), Bytes, Bytes + DataSize);

  const uint64_t Size = Footprint(Key, NewData.size());
  // Tested on the combined size, so repeated appends cannot grow a variable past the limit.
  if (Size > MaxVariableSize) {
    return Refuse(EFI_OUT_OF_RESOURCES,
                  "name and data of " + std::to_string(Size) + " bytes exceed " + std::to_string(MaxVariableSize));
  }
  // The old copy is taken out so a replacement is not charged twice: with 100 bytes used,
  // replacing 30 by 40 gives 70 + 40 = 110. The attributes already match, so the old copy is part
  // of this total and the subtraction cannot wrap.
  const uint64_t Others =
      Used(IsNonVolatile(Stored)) - (Existing ? Footprint(Key, mVariables[*Existing].Data.size()) : 0);
  if (Others + Size > StorageSize) return Refuse(EFI_OUT_OF_RESOURCES, "variable storage is full");
  return Store(Key, *Guid, Stored, std::move(NewData));
}

VariableStore::Outcome VariableStore::Delete(size_t Index) {
  const bool NonVolatile = IsNonVolatile(mVariables[Index].Attributes);
  // The copy is taken before the erase so Persist can put it back; a volatile deletion involves no
  // file and needs none.
  std::vector<Variable> Before = NonVolatile ? mVariables : std::vector<Variable>{};
  mVariables.erase(mVariables.begin() + Index);
  Outcome Result = NonVolatile ? Persist(std::move(Before)) : Outcome{};
  Result.Deleted = Result.Status == EFI_SUCCESS;
  Result.DeletedNonVolatile = NonVolatile;
  return Result;
}

VariableStore::Outcome VariableStore::Store(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                                            std::vector<uint8_t> Data) {
  const bool NonVolatile = IsNonVolatile(Attributes);
  std::vector<Variable> Before = NonVolatile ? mVariables : std::vector<Variable>{};
  if (const std::optional<size_t> Index = FindVisible(Name, Guid)) {
    // Equal data returns success without a save, though SetVariable still counts the call as a
    // non-volatile write.
    if (mVariables[*Index].Data == Data) return {}; // nothing changes on the medium
    // Only the data is replaced, since Apply has already required the attributes to match.
    mVariables[*Index].Data = std::move(Data);
  } else {
    mVariables.push_back({Name, Guid, Attributes, std::move(Data)});
  }
  return NonVolatile ? Persist(std::move(Before)) : Outcome{};
}

// A failed write-through undoes the change, so memory never claims what the medium does not hold.
VariableStore::Outcome VariableStore::Persist(std::vector<Variable> &&Before) {
  std::string Error;
  if (Save(Error)) return {};
  // Restores the entire list, including the order that GetNextVariableName walks.
  mVariables = std::move(Before);
  return Refuse(EFI_DEVICE_ERROR, Error);
}

EFI_STATUS VariableStore::QueryVariableInfo(uint32_t Attributes, uint64_t *MaxStorage, uint64_t *Remaining,
                                            uint64_t *MaxVariable) const {
  if (MaxStorage == nullptr || Remaining == nullptr || MaxVariable == nullptr || Attributes == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (const AttributeRule *Rule = BrokenRule({Attributes, nullptr, AuthenticatedWritesSupported, AtRuntime})) {
    return Rule->Status;
  }
  // Put and Attach add variables without testing StorageSize, so the amount in use can exceed it;
  // Remaining is then reported as 0 and does not wrap.
  const uint64_t InUse = Used(IsNonVolatile(Attributes));
  *MaxStorage = StorageSize;
  *Remaining = InUse < StorageSize ? StorageSize - InUse : 0;
  *MaxVariable = MaxVariableSize;
  return EFI_SUCCESS;
}

// Places a variable directly, without the attribute rules, size limits, RefusedWrites or a write
// record. The outcome is left in SaveError, which is empty on success; if the save fails, the
// change is undone.
void VariableStore::Put(const Variable &V) {
  std::vector<Variable> Before = mVariables;
  bool TouchesMedium = IsNonVolatile(V.Attributes);
  auto Old = std::find_if(mVariables.begin(), mVariables.end(),
                          [&](const Variable &Each) { return Each.Name == V.Name && Each.Guid == V.Guid; });
  if (Old != mVariables.end()) {
    // Read before the entry is overwritten: turning a non-volatile variable into a volatile one
    // must also rewrite the file, or the old record would return at the next attach.
    TouchesMedium = TouchesMedium || IsNonVolatile(Old->Attributes);
    *Old = V;
  } else {
    mVariables.push_back(V);
  }
  SaveError = TouchesMedium ? Persist(std::move(Before)).Refusal : std::string();
}

// True means the variable was found, even if saving failed and it was put back; SaveError tells
// the two apart. Ignores AtRuntime, and leaves SaveError alone when nothing matches.
bool VariableStore::Remove(const std::u16string &Name, const EFI_GUID &Guid) {
  for (size_t Index = 0; Index < mVariables.size(); ++Index) {
    if (mVariables[Index].Name != Name || !(mVariables[Index].Guid == Guid)) continue;
    SaveError = Delete(Index).Refusal;
    return true;
  }
  return false;
}

// Ignores runtime visibility, which lets Apply tell a hidden variable from an absent one. The
// pointer holds until the list next changes.
const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  for (const Variable &V : mVariables) {
    if (V.Name == Name && V.Guid == Guid) return &V;
  }
  return nullptr;
}

const std::vector<Variable> &VariableStore::All() const { return mVariables; }

// Clears what belongs to one boot: volatile variables, the write record and its count, and the
// runtime state. No save is needed, because the file holds non-volatile variables only.
void VariableStore::BeginBoot() {
  std::erase_if(mVariables, [](const Variable &V) { return !IsNonVolatile(V.Attributes); });
  mWrites.clear();
  mNvWrites = 0;
  AtRuntime = false;
}

const std::vector<VariableWrite> &VariableStore::Writes() const { return mWrites; }

uint64_t VariableStore::NvWrites() const { return mNvWrites; }

} // namespace qv::host
