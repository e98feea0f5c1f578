// Base types of the UEFI calling environment, identical in the PE32+ and host builds.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef unsigned long long UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef long long INT64;
// 64-bit in both builds: `long` is 32-bit on the PE target and 64-bit on Linux.
typedef unsigned long long UINTN;
typedef long long INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
// char16_t, not wchar_t: wchar_t is 32-bit on Linux.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// The Microsoft x64 convention in both builds, so host code and driver code can call each other.
#define EFIAPI __attribute__((ms_abi))

static_assert(sizeof(UINTN) == 8, "UINTN is 64-bit");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is UTF-16");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");
static_assert(sizeof(EFI_HANDLE) == 8, "pointers are 64-bit");

constexpr UINTN MAX_UINTN = ~(UINTN)0;
constexpr UINT32 MAX_UINT32 = 0xFFFFFFFFu;

template <class T, UINTN N> constexpr UINTN ARRAY_SIZE(const T (&)[N]) { return N; }

constexpr UINTN ALIGN_VALUE(UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }
