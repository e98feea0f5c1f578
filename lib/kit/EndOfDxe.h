// EndOfDxe for drivers that may be loaded after it: a driver started from a Driver#### option, from
// an option ROM or by hand misses the group signal, yet its EndOfDxe work must still run once.
#pragma once

#include "kit/Protocol.h"
#include "uefi/SystemTable.h"

// The DXE SMM ready-to-lock protocol. The platform's boot manager installs it right after it signals
// EndOfDxe and never takes it away, so its presence tells a late driver that the signal has passed.
constexpr EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};

// TRUE once EndOfDxe has passed, as far as a driver can tell (the protocol above is installed).
BOOLEAN EndOfDxeHasPassed();

// Arms Notify with Context at TPL_CALLBACK for the EndOfDxe event group. When EndOfDxe has already
// passed, Notify is queued at once on an event of its own, as if the group had just been signalled:
// it runs before this returns when called below TPL_CALLBACK, else when the caller's TPL drops.
// The group itself is never signalled again, so the platform's own listeners run only once.
// Either way Notify receives the event *Event owns. A Notify that closes it (the usual one-shot
// handler) makes *Event stale: the caller releases the owner once armed instead of destroying it.
//   EFI_SUCCESS            armed, or queued; *Event owns the event.
//   EFI_INVALID_PARAMETER  Notify or Event null.
//   EFI_NOT_READY          the boot services are not cached.
//   anything else          CreateEventEx's, CreateEvent's or SignalEvent's status; no event is left behind.
[[nodiscard]] EFI_STATUS RegisterEndOfDxeHandler(EFI_EVENT_NOTIFY Notify, const VOID *Context, EventOwner *Event);
