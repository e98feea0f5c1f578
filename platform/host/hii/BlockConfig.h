// The pure halves of Config Routing's BlockToConfig, ConfigToBlock and GetAltConfig: configuration
// text and byte buffers in, text or bytes and a Progress index out. The protocol shims only copy
// strings in and out of pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Guid.h"
#include "uefi/Status.h"

namespace qv::host::hii {

struct BlockToConfigResult {
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Progress = 0; // index into the request: its end on success, else the '&' of the failing element
  std::u16string Config;
};

// Request is one <ConfigRequest> (the header may be left out) of OFFSET/WIDTH pairs; the result is the
// request with &VALUE= after each WIDTH, the bytes reversed. Returns:
//   EFI_SUCCESS            Config is filled.
//   EFI_INVALID_PARAMETER  bad syntax, a second header, a name/value element or a VALUE in the request.
//   EFI_DEVICE_ERROR       an element reaches past Block.
BlockToConfigResult BlockToConfigText(std::u16string_view Request, std::span<const uint8_t> Block);

struct ConfigToBlockResult {
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Progress = 0; // as above
  size_t Needed = 0;   // bytes the elements reach, for EFI_BUFFER_TOO_SMALL
};

// Writes every OFFSET/WIDTH/VALUE of one <ConfigResp> into Block. Returns:
//   EFI_SUCCESS            every element written.
//   EFI_INVALID_PARAMETER  bad syntax, a second header, a name/value element or an element without VALUE.
//   EFI_BUFFER_TOO_SMALL   an element reaches past Block; nothing written, Needed says how much is needed.
ConfigToBlockResult ConfigToBlockBytes(std::u16string_view Response, std::span<uint8_t> Block);

struct AltConfigQuery {
  std::optional<EFI_GUID> Guid;
  std::optional<std::u16string> Name;
  std::optional<std::vector<uint8_t>> Path; // device path bytes, end node included
  std::optional<uint16_t> AltCfgId;         // none: the current configuration
};

// From a <MultiConfigAltResp>, the <ConfigResp> (header without ALTCFG, then the body) of the first
// section that matches Query; unset fields match anything. None when the text does not parse or
// nothing matches.
std::optional<std::u16string> SelectAltConfig(std::u16string_view Response, const AltConfigQuery &Query);

} // namespace qv::host::hii
