// Storage Security Command protocol (UEFI 2.10): SECURITY PROTOCOL IN/OUT (TRUSTED RECEIVE/SEND
// on ATA, Security Receive/Send on NVMe) passed through to the drive, as TCG Opal software uses it.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

// Security protocol ids of the commands.
constexpr UINT8 SECURITY_PROTOCOL_INFORMATION = 0x00;
constexpr UINT8 SECURITY_PROTOCOL_TCG_1 = 0x01;
constexpr UINT8 SECURITY_PROTOCOL_TCG_2 = 0x02;
// ComID of TCG Level 0 Discovery, under protocol 0x01.
constexpr UINT16 TCG_LEVEL0_DISCOVERY_COMID = 0x0001;

struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xc88b0b6d, 0x0dfc, 0x49a7, {0x9c, 0xb4, 0x49, 0x07, 0x4b, 0x4c, 0x3a, 0x78}};
  // Timeout is in 100 ns units, 0 for none. SecurityProtocolSpecificData goes into the command's
  // protocol-specific field, which the drive reads big-endian.
  EFI_STATUS(EFIAPI *ReceiveData)
  (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 SecurityProtocolId,
   UINT16 SecurityProtocolSpecificData, UINTN PayloadBufferSize, VOID *PayloadBuffer, UINTN *PayloadTransferSize);
  EFI_STATUS(EFIAPI *SendData)
  (EFI_STORAGE_SECURITY_COMMAND_PROTOCOL *This, UINT32 MediaId, UINT64 Timeout, UINT8 SecurityProtocolId,
   UINT16 SecurityProtocolSpecificData, UINTN PayloadBufferSize, VOID *PayloadBuffer);
};
static_assert(sizeof(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL) == 16);
