// Fuzzes the variable store file reader: any bytes must be refused with a reason or accepted, and what
// is accepted must survive Serialize and Parse unchanged.
#include <cstdlib>
#include <string>

#include "core/BootControl.h"
#include "runtime/Crc32.h"
#include "runtime/LittleEndian.h"
#include "runtime/VariableStore.h"

namespace qv::host {

// The fuzzer links the runtime sources without the core, which owns these; no boot ever runs here.
void EndCurrentBoot(const BootEnd &) { std::abort(); }
void RecordBootEvent(const std::string &, const std::string &) {}
void BootLog(const std::string &) {}

} // namespace qv::host

namespace {

bool SameRecords(const std::vector<qv::host::Variable> &A, const std::vector<qv::host::Variable> &B) {
  if (A.size() != B.size()) return false;
  for (size_t Index = 0; Index < A.size(); ++Index) {
    if (A[Index].Name != B[Index].Name || !(A[Index].Guid == B[Index].Guid) ||
        A[Index].Attributes != B[Index].Attributes || A[Index].Data != B[Index].Data) {
      return false;
    }
  }
  return true;
}

void Check(const uint8_t *Data, size_t Size) {
  std::string Error;
  const auto Parsed = qv::host::VariableStore::Parse(Data, Size, Error);
  if (!Parsed) {
    if (Error.empty()) std::abort(); // every refusal says why
    return;
  }
  const std::vector<uint8_t> Again = qv::host::VariableStore::Serialize(*Parsed);
  const auto Reparsed = qv::host::VariableStore::Parse(Again.data(), Again.size(), Error);
  if (!Reparsed || !SameRecords(*Parsed, *Reparsed)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Check(Data, Size);
  // Again with the header's size and CRC made to match, so the mutations reach the record parser
  // instead of dying at the checksum.
  if (Size < 24) return 0;
  std::vector<uint8_t> Patched(Data, Data + Size);
  qv::host::StoreLe32(Patched.data() + 16, uint32_t(Size - 24));
  qv::host::StoreLe32(Patched.data() + 20, qv::host::ComputeCrc32(Patched.data() + 24, Size - 24));
  Check(Patched.data(), Patched.size());
  return 0;
}
