// The protocol of the sample driver: the smallest example of a service one driver installs and
// another image uses.
#pragma once

#include "uefi/SystemTable.h"

struct SAMPLE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x9310210e, 0xab96, 0x47d0, {0x9e, 0xf2, 0xf4, 0x21, 0xb1, 0xac, 0xdf, 0x68}};
  static constexpr UINT32 CurrentRevision = 1;

  UINT32 Revision;
  // EFI_SUCCESS with the number of boots the driver has counted; EFI_INVALID_PARAMETER for a null Count.
  EFI_STATUS(EFIAPI *GetBootCount)(SAMPLE_PROTOCOL *This, UINT32 *Count);
};
static_assert(sizeof(SAMPLE_PROTOCOL) == 16);
static_assert(offsetof(SAMPLE_PROTOCOL, GetBootCount) == 8);

// Namespace of the sample's variables: SampleBootCount (UINT32, NV+BS+RT), SampleCmos (UINT8, BS+RT),
// SampleReadyToBoot (UTF-16 text, BS+RT), SampleGreeting (UTF-16 text in PlatformLang's language,
// BS+RT), SampleAppResult (UTF-16 text, BS+RT) and
// SampleAppResetRequest (UINT8 reset type, NV+BS+RT; the application deletes it and resets),
// SampleAppKeyPrompt (any data, NV+BS+RT; the application deletes it and waits for a key) and
// SampleAppKey (the key's scan code and character, two UINT16, BS+RT).
constexpr EFI_GUID gSampleVariableGuid = {0xdff6e269, 0x5777, 0x4998, {0xa4, 0x96, 0xc8, 0x89, 0x52, 0x2e, 0xa1, 0x6c}};

// The extended-bank CMOS byte the sample driver reports in SampleCmos.
constexpr UINT8 SAMPLE_CMOS_OFFSET = 0x10;
