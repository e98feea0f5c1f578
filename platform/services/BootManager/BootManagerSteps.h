// The platform boot manager's steps. Each runs once per boot, in table order, and sees what the steps
// before it left in the context; fast boot adds a step of its own to the table.
#pragma once

#include "BootOrderRecords.h"
#include "uefi/LoadOption.h"
#include "uefi/Uefi.h"

struct QV_BOOT_MANAGER_CONTEXT {
  BOOLEAN Booted;       // an option came back with EFI_SUCCESS: the remaining launch steps do nothing
  BOOLEAN ConnectedAll; // every controller was connected (the full path, or a step that needed it)
};

typedef VOID (*QV_BOOT_MANAGER_STEP)(QV_BOOT_MANAGER_CONTEXT *Context);

// EndOfDxe, the ready-to-lock marker, the connecting, then the boot order start trigger. On the fast
// path (FAST_BOOT_PROTOCOL there and its test TRUE) only the internal disks' paths are connected,
// otherwise every controller.
VOID SignalEndOfDxeAndStart(QV_BOOT_MANAGER_CONTEXT *Context);
// BootNext: read and deleted, then, with every controller connected, its option launched once with
// BootNextOption TRUE. A value that is not two bytes, or names an option that cannot be read, is only
// deleted.
VOID BootNextOption(QV_BOOT_MANAGER_CONTEXT *Context);
// Fast boot, when its protocol is there: the internal fixed disks straight away. It returns only
// when none of them booted, so BootOrder still follows.
VOID FastBootInternalDisks(QV_BOOT_MANAGER_CONTEXT *Context);
// BootOrder, with every controller connected first: each active option (or one the boot order core
// made for a bound device), apps excluded, until one returns EFI_SUCCESS. A Boot#### that cannot be
// read is recorded and left in place.
VOID BootOrderOptions(QV_BOOT_MANAGER_CONTEXT *Context);
// Nothing booted: the boot-failure group is signalled, once.
VOID SignalBootFailure(QV_BOOT_MANAGER_CONTEXT *Context);

// TRUE for the options the BootOrder walk launches: active ones, and the boot order core's own for a
// bound device (those carry attributes 0); never an application.
constexpr BOOLEAN IsOrderOptionBootable(UINT32 Attributes, UINT32 TagData, UINT32 TagSignature) {
  if ((Attributes & LOAD_OPTION_CATEGORY) == LOAD_OPTION_CATEGORY_APP) return FALSE;
  if ((Attributes & LOAD_OPTION_ACTIVE) != 0) return TRUE;
  constexpr UINT32 kCoreBound = QV_TAG_BOUND | QV_TAG_CORE_CREATED;
  return TagSignature == QV_OPTION_TAG_SIGNATURE && (TagData & kCoreBound) == kCoreBound;
}
