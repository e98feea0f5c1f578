// QvLoadRecorder: the first driver option of a run on real firmware. It wraps the boot services'
// StartImage, so that the entry status of every later image, the driver options that the boot
// manager starts included, is known exactly: the boot manager keeps no record of them, and a driver
// whose entry point fails is unloaded without a trace. It copies every console line to the debug
// port, and measures, once, what a driver loaded from a Driver#### option finds of the boot phase.
#include "LoadRecorder.h"
#include "Markers.h"
#include "arch/Arch.h"
#include "kit/DevicePathText.h"
#include "kit/EndOfDxe.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/String.h"

namespace {

QV_LOAD_RECORDER_PROTOCOL mRecorder;
EFI_HANDLE mRecorderHandle;
decltype(EFI_BOOT_SERVICES::StartImage) mOriginalStartImage;

// The text after the last '\' or '/' of the image's file path.
VOID ImageName(EFI_HANDLE Image, CHAR16 (&Name)[QV_LOAD_RECORD_NAME_CHARS]) {
  (void)StrCpyS(Name, QV_LOAD_RECORD_NAME_CHARS, u"(unknown)");
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(HandleProtocol(Image, &Loaded)) || Loaded->FilePath == nullptr) return;
  PoolPtr<CHAR16> Text(ConvertDevicePathToText(Loaded->FilePath, FALSE, FALSE));
  if (!Text) return;
  const CHAR16 *Last = Text.Get();
  for (const CHAR16 *C = Text.Get(); *C != 0; ++C) {
    if (*C == u'\\' || *C == u'/') Last = C + 1;
  }
  (void)StrnCpyS(Name, QV_LOAD_RECORD_NAME_CHARS, Last, QV_LOAD_RECORD_NAME_CHARS - 1);
}

VOID Record(const CHAR16 *Name, EFI_STATUS Status) {
  if (mRecorder.Count < QV_LOAD_RECORDS_MAX) {
    QV_LOAD_RECORD &Entry = mRecorder.Records[mRecorder.Count];
    Entry.Status = Status;
    (void)StrCpyS(Entry.Name, QV_LOAD_RECORD_NAME_CHARS, Name);
  }
  ++mRecorder.Count;
}

// The name is taken before the start: an image whose entry point fails is gone afterwards.
EFI_STATUS EFIAPI RecordingStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  CHAR16 Name[QV_LOAD_RECORD_NAME_CHARS];
  ImageName(ImageHandle, Name);
  Marker(u"start %s", Name);
  EFI_STATUS Status = mOriginalStartImage(ImageHandle, ExitDataSize, ExitData);
  Record(Name, Status);
  Marker(u"load %s 0x%lX", Name, Status);
  return Status;
}

decltype(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString) mOriginalOutputString;

// Every console line reaches the debug port too: driver options run before the firmware connects
// its consoles, so what they write there (the stand-in's qv-event lines) would otherwise be lost.
// Marker lines are on the debug port already.
EFI_STATUS EFIAPI TeeOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (String != nullptr && StrnCmp(String, u"qv-ovmf: ", 9) != 0) {
    for (const CHAR16 *C = String; *C != 0; ++C) {
      if (*C != u'\r') IoWrite8(QV_DEBUGCON_PORT, *C < 0x80 ? static_cast<UINT8>(*C) : '?');
    }
  }
  return mOriginalOutputString(This, String);
}

BOOLEAN TeeConsole() {
  if (gST->ConOut == nullptr || gST->ConOut->OutputString == nullptr) return FALSE;
  mOriginalOutputString = gST->ConOut->OutputString;
  gST->ConOut->OutputString = TeeOutputString;
  return TRUE;
}

VOID EFIAPI CountEndOfDxe(EFI_EVENT Event, VOID *Context) { ++mRecorder.EndOfDxeSignals; }
VOID EFIAPI CountReadyToBoot(EFI_EVENT Event, VOID *Context) { ++mRecorder.ReadyToBootSignals; }

UINT32 HandleCount(const EFI_GUID *Protocol) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  return EFI_ERROR(LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Handles, &Count)) ? 0 : (UINT32)Count;
}

VOID MeasureBootPhase() {
  mRecorder.ReadyToLockAtEntry = EndOfDxeHasPassed();
  mRecorder.BlockIoAtEntry = HandleCount(&EFI_BLOCK_IO_PROTOCOL::Guid);
  mRecorder.FileSystemAtEntry = HandleCount(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid);
  Marker(u"probe ready-to-lock %u block-io %u file-systems %u", mRecorder.ReadyToLockAtEntry, mRecorder.BlockIoAtEntry,
         mRecorder.FileSystemAtEntry);
}

[[nodiscard]] EFI_STATUS JoinGroups() {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(
      gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountEndOfDxe, nullptr, &gEfiEndOfDxeEventGroupGuid, &Event));
  EventOwner EndOfDxe(Event);
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr,
                                     &gEfiEventReadyToBootGuid, &Event));
  (void)EndOfDxe.Release();
  return EFI_SUCCESS;
}

// The table's checksum covers the function pointers, so it is computed again after the change.
VOID WrapStartImage() {
  mOriginalStartImage = gBS->StartImage;
  gBS->StartImage = RecordingStartImage;
  gBS->Hdr.CRC32 = 0;
  (void)gBS->CalculateCrc32(gBS, gBS->Hdr.HeaderSize, &gBS->Hdr.CRC32);
}

} // namespace

extern "C" EFI_STATUS EFIAPI QvModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  MeasureBootPhase();
  RETURN_IF_ERROR(JoinGroups());
  CHAR16 Name[QV_LOAD_RECORD_NAME_CHARS];
  ImageName(ImageHandle, Name);
  Record(Name, EFI_SUCCESS);
  RETURN_IF_ERROR(
      gBS->InstallMultipleProtocolInterfaces(&mRecorderHandle, &QV_LOAD_RECORDER_PROTOCOL::Guid, &mRecorder, nullptr));
  WrapStartImage();
  Marker(u"probe console-tee %u", TeeConsole());
  return EFI_SUCCESS;
}
