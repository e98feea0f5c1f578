// What the load recorder saw: the status every image's entry point returned through StartImage
// after the recorder was loaded, and the facts about the boot phase it measured at its own entry.
// The recorder is the first Driver#### option of a run; the result application reads this protocol.
#pragma once

#include "uefi/Uefi.h"

constexpr UINTN QV_LOAD_RECORDS_MAX = 48;
constexpr UINTN QV_LOAD_RECORD_NAME_CHARS = 64; // terminator included

struct QV_LOAD_RECORD {
  EFI_STATUS Status;
  // The last component of the image's file path ("Sample.efi"), or its whole text when it has no
  // file node (an image from a firmware volume).
  CHAR16 Name[QV_LOAD_RECORD_NAME_CHARS];
};
static_assert(sizeof(QV_LOAD_RECORD) == 136);

// A data-only protocol: the recorder fills it in place while the boot goes on.
struct QV_LOAD_RECORDER_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x5f0e3b8a, 0x2d6c, 0x4b1e, {0x9a, 0x7d, 0x31, 0xc4, 0x8e, 0x52, 0x06, 0xf9}};
  UINT32 Count; // records taken; only the first QV_LOAD_RECORDS_MAX are kept
  // Measured when the recorder's entry point ran, as the first driver option.
  BOOLEAN ReadyToLockAtEntry; // the DXE SMM ready-to-lock protocol was installed
  UINT8 Reserved[3];
  UINT32 BlockIoAtEntry;    // handles with Block I/O
  UINT32 FileSystemAtEntry; // handles with a simple file system
  // Signals of the two groups the recorder joined at entry, counted until now.
  UINT32 EndOfDxeSignals;
  UINT32 ReadyToBootSignals;
  QV_LOAD_RECORD Records[QV_LOAD_RECORDS_MAX];
};
static_assert(offsetof(QV_LOAD_RECORDER_PROTOCOL, ReadyToLockAtEntry) == 4);
static_assert(offsetof(QV_LOAD_RECORDER_PROTOCOL, BlockIoAtEntry) == 8);
static_assert(offsetof(QV_LOAD_RECORDER_PROTOCOL, EndOfDxeSignals) == 16);
static_assert(offsetof(QV_LOAD_RECORDER_PROTOCOL, Records) == 24);
