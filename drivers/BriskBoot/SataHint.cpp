// The SATA port hint: the platform brings up only the port of the first UEFI hard-drive option.
#include "BootOrderRecords.h"
#include "BriskBoot.h"
#include "bootlib/DevicePathMatch.h"
#include "bootlib/FastPath.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OptionName.h"
#include "bootlib/OrderVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Pcd.h"
#include "kit/Protocol.h"

namespace {

// 1 << port must fit the 32-bit mask.
constexpr UINT16 SATA_PORT_LIMIT = 32;

struct SATA_HINT_RESULT {
  BOOLEAN Found;
  BOOLEAN Stop; // a port that the mask cannot hold ends the walk
  UINT16 Port;
};

// A fixed-disk option's path: its SATA port, or whether its backup copy is worth a look.
QV_SATA_PATH_KIND ClassifyOption(const QV_LOAD_OPTION *Option, UINT16 *Port) {
  if (QvTagDeviceClass(Option->TagData) != QV_DEVICE_CLASS_FIXED_DISK || Option->FilePath == nullptr)
    return QvSataPathNone;
  const UINTN Size = GetDevicePathSizeBounded(Option->FilePath, QV_DEVICE_PATH_MAX_SIZE);
  return ClassifySataHintPath(Option->FilePath, Size, Port);
}

SATA_HINT_RESULT PortFromOption(QV_LOAD_OPTION *Option) {
  SATA_HINT_RESULT Result = {};
  UINT16 Port = 0;
  QV_SATA_PATH_KIND Kind = ClassifyOption(Option, &Port);
  if (Kind == QvSataPathHardDrive) {
    // A short-form path names no controller; the copy the boot order core kept of the option may.
    CHAR16 Name[QV_OPTION_NAME_LENGTH];
    QV_LOAD_OPTION Backup = {};
    if (EFI_ERROR(BuildOptionVariableName(QvOptionNameBootBackup, Option->OptionNumber, Name))) return Result;
    if (EFI_ERROR(ReadLoadOption(Name, &Backup, &gQvVendorGuid))) return Result;
    Kind = ClassifyOption(&Backup, &Port);
    (void)FreeLoadOption(&Backup);
  }
  if (Kind != QvSataPathPort) return Result;
  Result.Found = Port < SATA_PORT_LIMIT;
  Result.Stop = TRUE;
  Result.Port = Port;
  return Result;
}

SATA_HINT_RESULT FindHintedPort(const QV_ORDER_RECORD &List) {
  SATA_HINT_RESULT Result = {};
  for (UINTN Index = 0; Index < List.Count && !Result.Stop; ++Index) {
    QV_LOAD_OPTION Option = {};
    if (EFI_ERROR(ReadBootOption(List.Items[Index], &Option))) continue;
    Result = PortFromOption(&Option);
    (void)FreeLoadOption(&Option);
  }
  return Result;
}

VOID EFIAPI OnBootPhaseSignal(EFI_EVENT Event, VOID *Context) {
  (void)gBS->CloseEvent(Event);
  GiveSataPortHint();
}

} // namespace

QV_SATA_PATH_KIND ClassifySataHintPath(const VOID *Path, UINTN Size, UINT16 *Port) {
  if (Path == nullptr || Port == nullptr) return QvSataPathNone;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Path);
  BOOLEAN HardDrive = FALSE;
  for (UINTN Offset = 0; Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Size;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    const UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - Offset) return QvSataPathNone;
    if (IsDevicePathEndType(Node)) break;
    if (Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_SATA_DP && Length >= sizeof(SATA_DEVICE_PATH)) {
      // Nodes sit at any byte offset: the port is read byte by byte.
      const UINT8 *Field = Bytes + Offset + offsetof(SATA_DEVICE_PATH, HBAPortNumber);
      *Port = (UINT16)(Field[0] | (Field[1] << 8));
      return QvSataPathPort;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) HardDrive = TRUE;
    Offset += Length;
  }
  return HardDrive ? QvSataPathHardDrive : QvSataPathNone;
}

VOID GiveSataPortHint() {
  if (!IsFastPathBoot()) return;
  QV_ORDER_RECORD List = {};
  if (EFI_ERROR(ReadOrderRecord(QV_UEFI_BOOT_ORDER_NAME, &List)) || List.ListEnabled == 0 || List.Count == 0) return;
  const SATA_HINT_RESULT Hint = FindHintedPort(List);
  if (!Hint.Found) return;
  // Without the PCD service the platform brings up every port, which is only slower.
  (void)PcdSet32IfPresent(QV_PCD_SATA_PORT_MASK_TOKEN, 1u << Hint.Port);
}

EFI_STATUS ArmSataPortHint() {
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnBootPhaseSignal, nullptr, &Event));
  VOID *Registration = nullptr;
  EFI_STATUS Status = gBS->RegisterProtocolNotify(&gQvBootPhaseSignalProtocolGuid, Event, &Registration);
  if (EFI_ERROR(Status)) (void)gBS->CloseEvent(Event);
  return Status;
}
