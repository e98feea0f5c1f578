// The description providers of GetDeviceDescription, in the order it asks them. Each fetches what
// its service offers for Handle and leaves the text to the pure functions of bootlib/DeviceStrings.h
// and bootlib/BootDescriptionGeneric.h.
//   EFI_SUCCESS            *Out written.
//   anything else          no text from this provider (the service is absent, fails, or its data
//                          gives no text).
#pragma once

#include "bootlib/BootDescriptionText.h"

// The USB device's manufacturer, product and serial-number strings.
[[nodiscard]] EFI_STATUS DescribeByUsbStrings(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);
// The Disk Info identification: ATA model or SCSI vendor and product.
[[nodiscard]] EFI_STATUS DescribeByDiskInfo(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);
// The name the PCI controller's driver gives the disk as its child.
[[nodiscard]] EFI_STATUS DescribeByChildName(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);
// The platform's device name protocol.
[[nodiscard]] EFI_STATUS DescribeByDeviceName(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);
// The generic text of the handle's device path.
[[nodiscard]] EFI_STATUS DescribeByGenericText(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out);
