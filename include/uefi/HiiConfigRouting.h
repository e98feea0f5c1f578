// HII Configuration Routing protocol (UEFI 2.10): routes configuration strings
// (GUID=...&NAME=...&PATH=...&OFFSET=...&WIDTH=...&VALUE=...) to the drivers' Config Access
// protocols, and converts between configuration strings and binary buffers.
//
// Progress points into the caller's string (at the first unprocessed character, or its terminator on
// success), hence const CHAR16 **. Results and configuration strings returned are pool, caller frees.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/HiiPackages.h"
#include "uefi/Status.h"

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};
  // Request may hold several <ConfigRequest>s joined by '&'.
  EFI_STATUS(EFIAPI *ExtractConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request, const CHAR16 **Progress, EFI_STRING *Results);
  EFI_STATUS(EFIAPI *ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
  EFI_STATUS(EFIAPI *RouteConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration, const CHAR16 **Progress);
  // Fills VALUE= for each OFFSET/WIDTH of ConfigRequest from Block.
  EFI_STATUS(EFIAPI *BlockToConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
   EFI_STRING *Config, const CHAR16 **Progress);
  // Writes each OFFSET/WIDTH/VALUE of ConfigResp into Block; *BlockSize is in bytes.
  EFI_STATUS(EFIAPI *ConfigToBlock)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
   const CHAR16 **Progress);
  // AltCfgId null selects the current configuration, otherwise the ALTCFG=<id> section.
  EFI_STATUS(EFIAPI *GetAltConfig)
  (const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name,
   const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, GetAltConfig) == 40);
