// What clang expects from a C runtime in a PE image. String instructions keep the compiler from
// turning these loops back into calls to themselves.
#include "uefi/Base.h"

extern "C" {

int _fltused = 0;

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *D = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(D), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *D = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(D), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  if (Destination <= Source || static_cast<const UINT8 *>(Source) + Length <= Destination) {
    return memcpy(Destination, Source, Length);
  }
  // Overlap with the destination above the source: copy backwards.
  void *D = static_cast<UINT8 *>(Destination) + Length - 1;
  const void *S = static_cast<const UINT8 *>(Source) + Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(D), "+S"(S), "+c"(Length) : : "memory");
  return Destination;
}

int memcmp(const void *A, const void *B, size_t Length) {
  const UINT8 *P = static_cast<const UINT8 *>(A);
  const UINT8 *Q = static_cast<const UINT8 *>(B);
  for (size_t Index = 0; Index < Length; ++Index) {
    if (P[Index] != Q[Index]) {
      return P[Index] < Q[Index] ? -1 : 1;
    }
  }
  return 0;
}

} // extern "C"
