// Names that the driver managing a device's PCI controller gives, through the component name
// protocols: the controller child name of a disk, and the controller name of a network card.
#pragma once

#include "uefi/Uefi.h"

// The handle of the PCI controller that Handle's device path passes through (Handle itself when it
// is the controller).
//   EFI_SUCCESS            *Controller written.
//   EFI_NOT_FOUND          Handle has no well-formed device path, or no PCI I/O handle lies on it.
//   EFI_INVALID_PARAMETER  Controller null.
[[nodiscard]] EFI_STATUS FindPciController(EFI_HANDLE Handle, EFI_HANDLE *Controller);

// Which component name protocols a look-up asks.
enum QV_CONTROLLER_NAME_SOURCES : UINT8 {
  QvNameFromComponentName2,             // EFI_COMPONENT_NAME2_PROTOCOL, "en-US" then "en"
  QvNameFromEitherComponentNameVersion, // as above, then EFI_COMPONENT_NAME_PROTOCOL in "eng"
};

// The name that a driver managing Controller (one that opened its PCI I/O BY_DRIVER) gives Child,
// or the controller itself when Child is null. The name belongs to the driver: never freed, and not
// to be trusted as terminated.
//   EFI_SUCCESS            *Name written (not null).
//   EFI_NOT_FOUND          no managing driver names it in those protocols and languages.
//   EFI_INVALID_PARAMETER  Name null.
//   EFI_NOT_READY          the boot services are not cached.
//   anything else          OpenProtocolInformation's status.
[[nodiscard]] EFI_STATUS GetManagedControllerName(EFI_HANDLE Controller, EFI_HANDLE Child,
                                                  QV_CONTROLLER_NAME_SOURCES Sources, const CHAR16 **Name);
