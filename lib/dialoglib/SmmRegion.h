// Buffers in the PI SMM communication region, the memory SMM code can reach. A buffer takes one
// whole descriptor of the region table, which carries the mark of who holds it while it is held.
#pragma once

#include "kit/Status.h"
#include "uefi/SmmCommunication.h"
#include "uefi/Uefi.h"

// The most buffers one message needs: the communicate buffer and the copy of the data it points at.
constexpr UINTN SMM_REGION_MAX_BUFFERS = 2;

// The buffers one caller took, released together: by Release() or when the owner goes out of scope.
// A descriptor once taken keeps Type 0 for the rest of the boot, so each one serves one buffer a boot.
class SmmRegionBuffers {
public:
  SmmRegionBuffers() = default;
  SmmRegionBuffers(const SmmRegionBuffers &) = delete;
  SmmRegionBuffers &operator=(const SmmRegionBuffers &) = delete;
  ~SmmRegionBuffers() { Release(); }

  // Takes the first conventional-memory descriptor after descriptor 0 that holds Size bytes: its
  // Type becomes 0, its Attribute (Size << 32) | 1, and its first Size bytes are zeroed.
  //   EFI_SUCCESS            *Buffer is the descriptor's memory.
  //   EFI_INVALID_PARAMETER  Buffer null, Size 0, or Size too large for the attribute (2^32 or more).
  //   EFI_OUT_OF_RESOURCES   no region table, a table whose descriptors are shorter than
  //                          EFI_MEMORY_DESCRIPTOR, no free descriptor that large, or this owner
  //                          already holds SMM_REGION_MAX_BUFFERS buffers.
  [[nodiscard]] EFI_STATUS Take(UINTN Size, VOID **Buffer);

  // Take for one record of type T.
  template <class T> [[nodiscard]] EFI_STATUS Take(T **Buffer) {
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    VOID *Taken = nullptr;
    RETURN_IF_ERROR(Take(sizeof(T), &Taken));
    *Buffer = static_cast<T *>(Taken);
    return EFI_SUCCESS;
  }

  // Zeroes every buffer this owner took and clears its descriptor's attribute; a second call does
  // nothing. Descriptors taken by anyone else are left alone.
  VOID Release();

private:
  struct TAKEN_BUFFER {
    EFI_MEMORY_DESCRIPTOR *Descriptor;
    UINTN Size;
  };
  TAKEN_BUFFER mTaken[SMM_REGION_MAX_BUFFERS] = {};
  UINTN mCount = 0;
};
