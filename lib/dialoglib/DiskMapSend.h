// The disk map of one boot order list, handed to the platform's disk map SMM handler.
#pragma once

#include "SmmMessages.h"

// Sends a copy of Text, the disk map of the Kind list (TextSize bytes, terminator included), to the
// disk map handler. The copy and the message are zeroed before their memory goes back.
//   EFI_SUCCESS            the handler took the map.
//   EFI_INVALID_PARAMETER  Text null, TextSize below one terminator (2), or 2^32 or more; nothing sent.
//   EFI_OUT_OF_RESOURCES   the communication region has no free buffer for the copy or the message;
//                          nothing sent.
//   EFI_NOT_FOUND          no SMM Communication protocol; nothing sent.
//   EFI_ACCESS_DENIED      the handler refused the map, or left the preset status (it never ran).
//   anything else          Communicate's error, or the handler's status.
[[nodiscard]] EFI_STATUS SendDiskMap(QV_DISK_MAP_KIND Kind, const CHAR16 *Text, UINTN TextSize);
