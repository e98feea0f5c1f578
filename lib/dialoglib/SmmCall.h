// The SMM call routine: a function number and a payload sent to one of the platform's SMM handlers
// through SMM Communication, and the handler's status and answer brought back to the caller.
#pragma once

#include "uefi/SmmCommunication.h"
#include "uefi/Uefi.h"

// Sends Function to the SMM handler registered under Handler, with a copy of *PayloadSize bytes of
// Payload in the communication region, and copies the handler's answer back into Payload. With no
// payload (Payload null, or *PayloadSize 0) only the function travels; PayloadSize may still be given
// to learn the size the handler asks for. The copy is zeroed before its memory goes back.
//   EFI_SUCCESS            the handler succeeded: Payload holds its answer (at most the original
//                          *PayloadSize bytes) and *PayloadSize the size the handler reported.
//   EFI_BUFFER_TOO_SMALL   the handler wants a larger payload: *PayloadSize is the size it asks for.
//   EFI_INVALID_PARAMETER  Handler null, Payload without PayloadSize, or a non-zero *PayloadSize
//                          without Payload; nothing sent.
//   EFI_OUT_OF_RESOURCES   the communication region has no free buffer for the message or the copy;
//                          nothing sent.
//   EFI_NOT_FOUND          no SMM Communication protocol (nothing sent), or no handler answered.
//   anything else          the handler's status; Payload and *PayloadSize are left as they were.
[[nodiscard]] EFI_STATUS SendSmmCall(const EFI_GUID *Handler, UINT32 Function, VOID *Payload, UINT32 *PayloadSize);

// The SMM Communication protocol, looked up once and kept for the life of the module.
//   EFI_SUCCESS            *Protocol written.
//   EFI_INVALID_PARAMETER  Protocol null.
//   EFI_NOT_FOUND          the protocol is not installed, or without an interface (it is looked up
//                          again on the next call).
//   EFI_NOT_READY          the boot services are not cached.
[[nodiscard]] EFI_STATUS LocateSmmCommunication(EFI_SMM_COMMUNICATION_PROTOCOL **Protocol);

// Forgets the protocol kept by LocateSmmCommunication, for code that goes on running against another
// system table (the host tests start a new core for every test).
VOID ForgetSmmCommunication();
