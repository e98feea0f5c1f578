// Marker lines: what a run on real firmware tells the script that judges it. Each line is
// "qv-ovmf: TEXT", written to the isa-debugcon port (a clean log: the firmware writes nothing there)
// and to ConOut (the serial log and the screen, for a person watching).
#pragma once

#include "uefi/Uefi.h"

// The I/O port of QEMU's isa-debugcon device in the run's command line.
constexpr UINT16 QV_DEBUGCON_PORT = 0x4F0;
// Longest marker text, in characters; a longer one is cut.
constexpr UINTN QV_MARKER_CHARS = 1024;

// One marker line, the text formatted as UnicodeSPrint does. Characters outside ASCII go to the
// debug port as '?'.
VOID Marker(const CHAR16 *Format, ...);
