// Our device-path text against the firmware's own protocols, for every path the boot offers (the
// paths on handles, the images' paths, the paths in the boot manager's variables) and for the texts
// of the run's corpus. Both printers must write the same text in both modes, and both parsers must
// make the same bytes of the same text.
#include "Checks.h"
#include "EspFile.h"
#include "Markers.h"
#include "RunFiles.h"
#include "bootlib/LoadOption.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "kit/Variable.h"

namespace {

struct DEVICE_PATH_TOOLS {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText;
  UINTN Paths;
  UINTN Mismatches;
  UINTN Lossy;
};

DEVICE_PATH_TOOLS mTools;

constexpr UINTN kHexBytes = 200; // bytes of a path shown in a mismatch line

// "0102AB..." of the path's bytes (cut after kHexBytes), in a caller buffer.
VOID PathHex(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 (&Hex)[kHexBytes * 2 + 4]) {
  Hex[0] = 0;
  if (Path == nullptr) {
    (void)StrCpyS(Hex, ARRAY_SIZE(Hex), u"null");
    return;
  }
  UINTN Size = GetDevicePathSize(Path);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Size && Index < kHexBytes; ++Index)
    Length += UnicodeSPrint(Hex + Length, sizeof(Hex) - Length * sizeof(CHAR16), u"%02x", Bytes[Index]);
  if (Size > kHexBytes) (void)StrCatS(Hex, ARRAY_SIZE(Hex), u"..");
}

BOOLEAN SameText(const CHAR16 *A, const CHAR16 *B) {
  if (A == nullptr || B == nullptr) return A == B;
  return StrCmp(A, B) == 0;
}

VOID CompareToText(const CHAR16 *Source, const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly) {
  PoolPtr<CHAR16> Firmware(mTools.ToText->ConvertDevicePathToText(Path, DisplayOnly, FALSE));
  PoolPtr<CHAR16> Ours(ConvertDevicePathToText(Path, DisplayOnly, FALSE));
  if (SameText(Firmware.Get(), Ours.Get())) return;
  ++mTools.Mismatches;
  CHAR16 Bytes[kHexBytes * 2 + 4];
  PathHex(Path, Bytes);
  Marker(u"dp-mismatch to-text %s display-only %u firmware \"%s\" ours \"%s\" bytes %s", Source, DisplayOnly,
         Firmware ? Firmware.Get() : u"(null)", Ours ? Ours.Get() : u"(null)", Bytes);
}

VOID CompareFromText(const CHAR16 *Source, const CHAR16 *Text) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Firmware(mTools.FromText->ConvertTextToDevicePath(Text));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Ours(ConvertTextToDevicePath(Text));
  if (CompareDevicePath(Firmware.Get(), Ours.Get())) return;
  ++mTools.Mismatches;
  CHAR16 FirmwareHex[kHexBytes * 2 + 4];
  CHAR16 OursHex[kHexBytes * 2 + 4];
  PathHex(Firmware.Get(), FirmwareHex);
  PathHex(Ours.Get(), OursHex);
  Marker(u"dp-mismatch from-text %s \"%s\" firmware %s ours %s", Source, Text, FirmwareHex, OursHex);
}

// The firmware's parser on our text must give the path back; where it does not, the text form
// itself loses something (the firmware's own text too), which is worth seeing but is no mismatch.
VOID CheckRoundTrip(const CHAR16 *Source, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PoolPtr<CHAR16> Ours(ConvertDevicePathToText(Path, FALSE, FALSE));
  if (!Ours) return;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Back(mTools.FromText->ConvertTextToDevicePath(Ours.Get()));
  if (CompareDevicePath(Back.Get(), Path)) return;
  ++mTools.Lossy;
  CHAR16 PathBytes[kHexBytes * 2 + 4];
  CHAR16 BackBytes[kHexBytes * 2 + 4];
  PathHex(Path, PathBytes);
  PathHex(Back.Get(), BackBytes);
  Marker(u"dp-lossy %s \"%s\" path %s parsed %s", Source, Ours.Get(), PathBytes, BackBytes);
}

// Path must be a validated path.
VOID ComparePath(const CHAR16 *Source, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  ++mTools.Paths;
  CompareToText(Source, Path, FALSE);
  CompareToText(Source, Path, TRUE);
  PoolPtr<CHAR16> Text(mTools.ToText->ConvertDevicePathToText(Path, FALSE, FALSE));
  if (Text) CompareFromText(Source, Text.Get());
  CheckRoundTrip(Source, Path);
}

// A path from a variable is checked only when it is well formed.
VOID CompareUntrustedPath(const CHAR16 *Source, const VOID *Bytes, UINTN MaxSize, UINTN *Size) {
  *Size = 0;
  if (EFI_ERROR(ValidateDevicePath(Bytes, MaxSize, Size))) {
    Marker(u"dp-skipped %s: not a well-formed path", Source);
    return;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(*Size, Bytes)));
  if (Copy) ComparePath(Source, Copy.Get());
}

VOID CompareHandlePaths(const EFI_GUID &Protocol, const CHAR16 *Source) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Handles, &Count))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Path = nullptr;
    if (EFI_ERROR(HandleProtocolByGuid(Handles.Get()[Index], &Protocol, &Path)) || Path == nullptr) continue;
    ComparePath(Source, static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path));
  }
}

// Every path of a load option's file path list, not only the first.
VOID CompareLoadOptionPaths(const CHAR16 *Name, const UINT8 *Data, UINTN Size) {
  QV_LOAD_OPTION_VIEW View;
  if (EFI_ERROR(ParseLoadOption(Data, Size, &View))) {
    Marker(u"dp-skipped %s: not a load option", Name);
    return;
  }
  EFI_LOAD_OPTION Header;
  CopyMem(&Header, Data, sizeof(Header));
  const UINT8 *List = reinterpret_cast<const UINT8 *>(View.FilePath);
  UINTN Left = Header.FilePathListLength;
  while (Left >= END_DEVICE_PATH_LENGTH) {
    UINTN PathSize = 0;
    CompareUntrustedPath(Name, List, Left, &PathSize);
    if (PathSize == 0) return;
    List += PathSize;
    Left -= PathSize;
  }
}

BOOLEAN IsHexDigit(CHAR16 C) { return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'); }

// Boot#### and Driver#### with four upper-case hex digits, as the boot manager names them.
BOOLEAN IsLoadOptionName(const CHAR16 *Name) {
  const CHAR16 *Digits = nullptr;
  if (StrnCmp(Name, u"Boot", 4) == 0) Digits = Name + 4;
  if (StrnCmp(Name, u"Driver", 6) == 0) Digits = Name + 6;
  if (Digits == nullptr || StrLen(Digits) != 4) return FALSE;
  for (UINTN Index = 0; Index < 4; ++Index) {
    if (!IsHexDigit(Digits[Index])) return FALSE;
  }
  return TRUE;
}

const CHAR16 *const mConsoleVariables[] = {u"ConIn", u"ConOut", u"ErrOut", u"ConInDev", u"ConOutDev", u"ErrOutDev"};

BOOLEAN IsConsoleVariable(const CHAR16 *Name) {
  for (const CHAR16 *Console : mConsoleVariables) {
    if (StrCmp(Name, Console) == 0) return TRUE;
  }
  return FALSE;
}

VOID CompareVariable(const CHAR16 *Name) {
  PoolPtr<VOID> Data;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(Name, Data.Receive(), &Size))) return;
  if (IsLoadOptionName(Name)) {
    CompareLoadOptionPaths(Name, static_cast<const UINT8 *>(Data.Get()), Size);
    return;
  }
  UINTN PathSize = 0;
  CompareUntrustedPath(Name, Data.Get(), Size, &PathSize);
}

// Walks the global namespace with GetNextVariableName, growing the name buffer when asked.
VOID CompareVariablePaths() {
  UINTN Capacity = 128;
  PoolPtr<CHAR16> Name(static_cast<CHAR16 *>(AllocateZeroPool(Capacity)));
  EFI_GUID Guid = {};
  while (Name) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      PoolPtr<CHAR16> Larger(static_cast<CHAR16 *>(AllocateZeroPool(Size)));
      if (!Larger) return;
      CopyMem(Larger.Get(), Name.Get(), Capacity);
      Name = static_cast<PoolPtr<CHAR16> &&>(Larger);
      Capacity = Size;
      continue;
    }
    if (EFI_ERROR(Status)) return;
    if (!(Guid == gEfiGlobalVariableGuid)) continue;
    if (IsLoadOptionName(Name.Get()) || IsConsoleVariable(Name.Get())) CompareVariable(Name.Get());
  }
}

// One text of the corpus: both parsers must make the same bytes (or both refuse it); then both
// printers must agree on those bytes, as for any path met.
VOID CompareCorpusText(const CHAR16 *Text) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Firmware(mTools.FromText->ConvertTextToDevicePath(Text));
  CompareFromText(u"corpus", Text);
  if (Firmware && GetDevicePathSizeBounded(Firmware.Get(), 0x10000) != 0) {
    ++mTools.Paths;
    CompareToText(u"corpus", Firmware.Get(), FALSE);
    CompareToText(u"corpus", Firmware.Get(), TRUE);
  }
}

INTN HexNibble(CHAR16 C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// "bytes HEX": a path given by its bytes (spaces allowed between digits), for both printers.
VOID CompareCorpusBytes(const CHAR16 *Hex) {
  UINT8 Bytes[512];
  UINTN Count = 0;
  INTN High = -1;
  for (; *Hex != 0; ++Hex) {
    if (*Hex == u' ') continue;
    INTN Nibble = HexNibble(*Hex);
    if (Nibble < 0 || Count == sizeof(Bytes)) {
      Marker(u"dp-skipped corpus: bad bytes line \"%s\"", Hex);
      return;
    }
    if (High < 0) {
      High = Nibble;
      continue;
    }
    Bytes[Count++] = static_cast<UINT8>(High << 4 | Nibble);
    High = -1;
  }
  UINTN Size = 0;
  if (High >= 0 || EFI_ERROR(ValidateDevicePath(Bytes, Count, &Size)) || Size != Count) {
    Marker(u"dp-skipped corpus: bytes that are not one well-formed path (%lu bytes)", Count);
    return;
  }
  CompareUntrustedPath(u"corpus", Bytes, Count, &Size);
}

// The corpus file holds ASCII lines: a text, or "bytes HEX"; '#' lines and blank lines are skipped.
VOID CompareCorpus(EFI_HANDLE ImageHandle) {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadImageVolumeFile(ImageHandle, QV_RUN_TEXTS_PATH, 1024 * 1024, &Bytes, &Size);
  if (Status == EFI_NOT_FOUND) return;
  if (EFI_ERROR(Status)) {
    Check(FALSE, u"device-path text corpus %s readable: %r", QV_RUN_TEXTS_PATH, Status);
    return;
  }
  CHAR16 Line[QV_MARKER_CHARS / 2];
  UINTN Length = 0;
  UINTN Texts = 0;
  for (UINTN Index = 0; Index <= Size; ++Index) {
    CHAR8 C = Index < Size ? static_cast<CHAR8>(Bytes.Get()[Index]) : '\n';
    if (C != '\n' && C != '\r') {
      if (Length + 1 < ARRAY_SIZE(Line)) Line[Length++] = static_cast<CHAR16>(static_cast<UINT8>(C));
      continue;
    }
    Line[Length] = 0;
    if (Length != 0 && Line[0] != u'#') {
      if (StrnCmp(Line, u"bytes ", 6) == 0) {
        CompareCorpusBytes(Line + 6);
      } else {
        CompareCorpusText(Line);
      }
      ++Texts;
    }
    Length = 0;
  }
  Marker(u"dp-corpus texts %lu", Texts);
}

} // namespace

VOID CheckDevicePathTexts(EFI_HANDLE ImageHandle) {
  ZeroMem(&mTools, sizeof(mTools));
  if (EFI_ERROR(LocateProtocol(&mTools.ToText)) || EFI_ERROR(LocateProtocol(&mTools.FromText))) {
    Check(FALSE, u"device-path text: the firmware's text protocols are present");
    return;
  }
  CompareHandlePaths(EFI_DEVICE_PATH_PROTOCOL::Guid, u"handle");
  CompareHandlePaths(gEfiLoadedImageDevicePathProtocolGuid, u"image");
  CompareVariablePaths();
  CompareCorpus(ImageHandle);
  Marker(u"dp-summary paths %lu mismatches %lu lossy %lu", mTools.Paths, mTools.Mismatches, mTools.Lossy);
  Check(mTools.Paths > 0 && mTools.Mismatches == 0, u"device-path text: %lu paths, %lu mismatches", mTools.Paths,
        mTools.Mismatches);
}
