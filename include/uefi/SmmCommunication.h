// SMM (MM) communication protocol and communication region table (PI 1.8).
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

// The buffer passed to Communicate: MessageLength counts Data only, not this header.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[];
};
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24);
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24);
typedef EFI_SMM_COMMUNICATE_HEADER EFI_MM_COMMUNICATE_HEADER;

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xc68ed8e2, 0x9dc6, 0x4cbd, {0x9d, 0x94, 0xdb, 0x65, 0xac, 0xc5, 0xc3, 0x32}};
  // CommBuffer must be physical memory reachable from SMM (normally inside a region listed in
  // the table below). CommSize is optional: when NULL, MessageLength in the header is used;
  // on return it holds the size SMM wrote back.
  EFI_STATUS(EFIAPI *Communicate)(EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8);
typedef EFI_SMM_COMMUNICATION_PROTOCOL EFI_MM_COMMUNICATION_PROTOCOL;

// Configuration table listing the memory ranges usable as communication buffers.
constexpr EFI_GUID gEfiPiSmmCommunicationRegionTableGuid = {
    0x4e28ca50, 0xd582, 0x44ac, {0xa1, 0x1f, 0xe3, 0xd5, 0x65, 0x26, 0xdb, 0x34}};

constexpr UINT32 EFI_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION = 1;

// The explicit Reserved word is the padding the natural alignment of the UINT64 descriptor
// fields would insert anyway, so entries begin at offset 16 on every compiler and ABI;
// walk them by DescriptorSize, never by sizeof(EFI_MEMORY_DESCRIPTOR).
struct EFI_PI_SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
  EFI_MEMORY_DESCRIPTOR Entry[];
};
static_assert(offsetof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE, NumberOfEntries) == 4);
static_assert(offsetof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE, DescriptorSize) == 8);
static_assert(offsetof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE, Entry) == 16);
static_assert(sizeof(EFI_PI_SMM_COMMUNICATION_REGION_TABLE) == 16);
