/*
 * Keeps a table from buffer address to marked size, filled by the protocol function that drivers
 * call and consulted by FreePool's audit. A mark is found by the exact start of a pool block, so
 * one set on an address inside a block is never matched.
 */
#include "core/PoolAudit.h"

#include <map>

#include "PoolAuditProtocol.h"
#include "core/Core.h"

namespace qv::host {

namespace {

// One core exists at a time, so one table of marks; InstallPoolAudit starts it afresh.
std::map<uintptr_t, uint64_t> mMarked;

EFI_STATUS EFIAPI MarkSecretShim(VOID *Buffer, UINTN Size) {
  if (Buffer == nullptr || Size == 0 || CurrentCore() == nullptr) return EFI_INVALID_PARAMETER;
  mMarked[reinterpret_cast<uintptr_t>(Buffer)] = Size;
  return EFI_SUCCESS;
}

QV_POOL_AUDIT_PROTOCOL mAudit = {MarkSecretShim};

} // namespace

void InstallPoolAudit(Core &C) {
  mMarked.clear();
  EFI_HANDLE Handle = nullptr;
  (void)C.InstallProtocolInterface(&Handle, &QV_POOL_AUDIT_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &mAudit);
}

void AuditFreedBlock(Core &C, const VOID *Buffer, uint64_t BlockSize, const std::string &Caller) {
  auto Found = mMarked.find(reinterpret_cast<uintptr_t>(Buffer));
  if (Found == mMarked.end()) return;
  // A mark may claim more than the block holds; 64 bytes marked in a block of 32 are checked as
  // 32, so the loop never reads past the end.
  uint64_t Size = Found->second < BlockSize ? Found->second : BlockSize;
  mMarked.erase(Found);
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  uint64_t NonZero = 0;
  for (uint64_t Index = 0; Index < Size; ++Index)
    NonZero += Bytes[Index] != 0 ? 1 : 0;
  if (NonZero == 0) return;
  C.RecordEvent("PoolAudit", "{\"size\":" + std::to_string(Size) + ",\"nonzero\":" + std::to_string(NonZero) +
                                 ",\"freed_by\":\"" + Caller + "\"}");
}

} // namespace qv::host
