// Protocols the platform's boot manager installs to tell the boot order core where the boot stands.
// None has an interface that is called: only their presence, or their arrival, matters.
#pragma once

#include "uefi/Uefi.h"

// The boot manager is about to boot: the boot order lists must be ready.
constexpr EFI_GUID gQvBootOrderStartTriggerGuid = {
    0x2c9bcc51, 0x3e9d, 0x4efe, {0x9b, 0xc3, 0xe5, 0x82, 0x3d, 0xe6, 0xf6, 0xc0}};
// Setup is building its "Boot Options" form: the list questions must be added.
constexpr EFI_GUID gQvFormBuildTriggerGuid = {
    0x8199de6a, 0xab2b, 0x4f6a, {0x8a, 0x51, 0xa1, 0x97, 0x4f, 0x8a, 0x51, 0xcb}};
// Setup is redrawing the form: the entry texts must follow the browser's data.
constexpr EFI_GUID gQvFormRefreshTriggerGuid = {
    0x90a19065, 0x70ef, 0x4521, {0xbe, 0x9a, 0x76, 0xb2, 0x9f, 0x56, 0x9e, 0x89}};
// The platform supports legacy boot.
constexpr EFI_GUID gQvLegacySupportGuid = {
    0xd7f78dfe, 0x17a5, 0x4653, {0xa7, 0x9d, 0x04, 0x98, 0x1f, 0xda, 0x92, 0x2a}};
// Present on platforms that do not want the boot order variable list published.
constexpr EFI_GUID gQvNoVariableListGuid = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};
