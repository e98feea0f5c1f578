// Pool memory and byte operations, and the owner that frees pool memory on every return path.
#pragma once

#include "uefi/SystemTable.h"

// Boot-services pool (EfiBootServicesData). Each returns null when the pool is exhausted or the
// boot services are not available.
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Buffer);
// Null is ignored.
VOID FreePool(VOID *Buffer);

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length); // overlapping ranges are fine
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
// Negative, zero or positive as the first differing byte of A is below, equal to or above B's.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
// Zero-fills in a way the optimiser may not drop, for secrets about to be freed.
VOID SecureZeroMem(VOID *Buffer, UINTN Length);
// Tells the platform's pool audit, where there is one (the emulator), that Buffer holds a secret and
// must be zero when it is freed; without one it does nothing.
VOID MarkSecretBuffer(VOID *Buffer, UINTN Size);

// Move-only owner of a pool allocation: FreePool on destruction, Release() hands it out.
template <class T> class PoolPtr {
public:
  PoolPtr() = default;
  explicit PoolPtr(T *Pointer) : mPointer(Pointer) {}
  PoolPtr(const PoolPtr &) = delete;
  PoolPtr &operator=(const PoolPtr &) = delete;
  PoolPtr(PoolPtr &&Other) : mPointer(Other.Release()) {}
  PoolPtr &operator=(PoolPtr &&Other) {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  T *Get() const { return mPointer; }
  T *operator->() const { return mPointer; }
  explicit operator bool() const { return mPointer != nullptr; }
  T *Release() {
    T *P = mPointer;
    mPointer = nullptr;
    return P;
  }
  VOID Reset(T *Pointer = nullptr) {
    if (mPointer != nullptr) FreePool(const_cast<VOID *>(static_cast<const VOID *>(mPointer)));
    mPointer = Pointer;
  }
  // For out-parameters of services that allocate: frees the old allocation first.
  T **Receive() {
    Reset();
    return &mPointer;
  }

private:
  T *mPointer = nullptr;
};

// Owner of a buffer holding a secret (typed password, credential): zero-filled before it is freed.
class SecretBuffer {
public:
  SecretBuffer() = default;
  SecretBuffer(const SecretBuffer &) = delete;
  SecretBuffer &operator=(const SecretBuffer &) = delete;
  SecretBuffer(SecretBuffer &&Other) : mBuffer(Other.mBuffer), mSize(Other.mSize) {
    Other.mBuffer = nullptr;
    Other.mSize = 0;
  }
  ~SecretBuffer() { Reset(); }

  // Allocates Size zeroed bytes; false when the pool is exhausted.
  bool Allocate(UINTN Size) {
    Reset();
    mBuffer = static_cast<UINT8 *>(AllocateZeroPool(Size));
    mSize = mBuffer != nullptr ? Size : 0;
    if (mBuffer != nullptr) MarkSecretBuffer(mBuffer, mSize);
    return mBuffer != nullptr;
  }
  VOID Reset() {
    if (mBuffer != nullptr) {
      SecureZeroMem(mBuffer, mSize);
      FreePool(mBuffer);
    }
    mBuffer = nullptr;
    mSize = 0;
  }
  UINT8 *Get() const { return mBuffer; }
  UINTN Size() const { return mSize; }

private:
  UINT8 *mBuffer = nullptr;
  UINTN mSize = 0;
};
