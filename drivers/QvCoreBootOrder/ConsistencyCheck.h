// Whether the stored boot order lists show that BootOrder is what the last full boot left: the pure
// decision, over what the configuration check read.
#pragma once

#include "BootOrderRecords.h"

// What was read; a null record or BootOrder stands for a variable that could not be read.
struct BOOT_CONSISTENCY_INPUT {
  const QV_ORDER_RECORD *UefiList;
  const QV_ORDER_RECORD *LegacyList;
  const UINT16 *BootOrder;
  UINTN BootOrderCount;
  BOOLEAN BootNextExists;
  BOOLEAN SecurityOptionsRead; // at least 8 bytes of QV_SecurityOptions
  UINT8 LegacyBootEnabled;     // its byte 7
};

// TRUE when every condition holds: all three variables read and no BootNext; an enabled empty legacy
// list only where setup turned legacy boot off; an enabled UEFI list is not empty; neither list has a
// pending setup reordering; every BootOrder entry is among the listed Items of one of the lists.
BOOLEAN IsBootConsistent(const BOOT_CONSISTENCY_INPUT &Input);
