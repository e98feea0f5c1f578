// The bootable devices present now, as candidate options: whole disks (fixed first, then removable),
// file systems without a block device, and network devices when setup allows network boot.
#include "bootlib/BootEnumeration.h"

#include "BootDeviceFilter.h"
#include "bootlib/BootDescription.h"
#include "bootlib/LoadOptionVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

inline constexpr CHAR16 NON_BLOCK_DESCRIPTION[] = u"UEFI Non-Block Boot Device";

// The candidates found so far, in a block sized for every handle that could give one.
struct CANDIDATE_LIST {
  PoolPtr<QV_LOAD_OPTION> Items;
  UINTN Count = 0;
  UINTN Capacity = 0;
  BOOT_DEVICE_FILTER_PROTOCOL *Filter = nullptr;
};

// Only a filter that answers, and answers no, removes a device; without one every device stays.
BOOLEAN IsRefused(const CANDIDATE_LIST &List, EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (List.Filter == nullptr || List.Filter->CheckDevice == nullptr) return FALSE;
  BOOLEAN Allow = TRUE;
  return !EFI_ERROR(List.Filter->CheckDevice(Path, &Allow)) && !Allow ? TRUE : FALSE;
}

VOID AddCandidate(CANDIDATE_LIST *List, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *Path,
                  UINT8 DeviceClass) {
  if (List->Count == List->Capacity) return;
  UINT64 Tag = ((UINT64)QV_OPTION_TAG_SIGNATURE << 32) | ((UINT32)DeviceClass << QV_TAG_DEVICE_CLASS_SHIFT);
  if (EFI_ERROR(InitializeLoadOption(&List->Items.Get()[List->Count], QV_OPTION_NUMBER_UNASSIGNED, QV_OPTION_TYPE_BOOT,
                                     LOAD_OPTION_ACTIVE, Description, Path, nullptr, 0, &Tag)))
    return;
  ++List->Count;
}

UINTN CountHandles(const EFI_GUID *Protocol) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Handles, &Count))) return 0;
  return Count;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  return !EFI_ERROR(HandleProtocolByGuid(Handle, Protocol, &Interface)) ? TRUE : FALSE;
}

// One pass over the whole-disk Block I/O devices whose media is (or is not) removable.
VOID AddBlockDevices(CANDIDATE_LIST *List, BOOLEAN Removable) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_BLOCK_IO_PROTOCOL>(&Handles, &Count))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, &BlockIo)) || BlockIo->Media == nullptr) continue;
    if (BlockIo->Media->LogicalPartition || (BlockIo->Media->RemovableMedia != 0) != (Removable != 0)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
    if (Path == nullptr || IsRefused(*List, Path)) continue;
    PoolPtr<CHAR16> Description(GetDeviceDescription(Handle));
    if (!Description) continue;
    AddCandidate(List, Description.Get(), Path, Removable ? QV_DEVICE_CLASS_REMOVABLE : QV_DEVICE_CLASS_FIXED_DISK);
  }
}

// File systems that no block device carries (a RAM disk's, a firmware's own).
VOID AddNonBlockFileSystems(CANDIDATE_LIST *List) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(&Handles, &Count))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    if (HasProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::Guid)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
    if (Path == nullptr || IsRefused(*List, Path)) continue;
    AddCandidate(List, NON_BLOCK_DESCRIPTION, Path, QV_DEVICE_CLASS_OTHER);
  }
}

// A QV_BootOptions shorter than the byte asked for counts as unreadable, and so as "no".
BOOLEAN IsNetworkBootAllowed() {
  UINTN Size = 0;
  PoolPtr<UINT8> Options(static_cast<UINT8 *>(GetVariableAlloc(QV_BOOT_OPTIONS_NAME, &gQvVendorGuid, &Size)));
  return Options && Size > offsetof(QV_BOOT_OPTIONS, NetworkBoot) && Options.Get()[0] == 1 ? TRUE : FALSE;
}

// Every Load File device, described by its generic text and its controller's name.
VOID AddNetworkDevices(CANDIDATE_LIST *List) {
  if (!IsNetworkBootAllowed()) return;
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandleBuffer<EFI_LOAD_FILE_PROTOCOL>(&Handles, &Count))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
    if (Path == nullptr || IsRefused(*List, Path)) continue;
    PoolPtr<CHAR16> Description(GetNetworkDescription(Handle));
    if (!Description) continue;
    AddCandidate(List, Description.Get(), Path, QV_DEVICE_CLASS_OTHER);
  }
}

} // namespace

QV_LOAD_OPTION *EnumerateBootCandidates(UINTN *Count) {
  if (Count == nullptr) return nullptr;
  *Count = 0;
  if (gBS == nullptr) return nullptr;
  CANDIDATE_LIST List;
  List.Capacity = CountHandles(&EFI_BLOCK_IO_PROTOCOL::Guid) + CountHandles(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid) +
                  CountHandles(&EFI_LOAD_FILE_PROTOCOL::Guid);
  if (List.Capacity == 0) return nullptr;
  List.Items.Reset(static_cast<QV_LOAD_OPTION *>(AllocateZeroPool(List.Capacity * sizeof(QV_LOAD_OPTION))));
  if (!List.Items) return nullptr;
  (void)LocateProtocol(&List.Filter);

  AddBlockDevices(&List, FALSE);
  AddBlockDevices(&List, TRUE);
  AddNonBlockFileSystems(&List);
  AddNetworkDevices(&List);

  if (List.Count == 0) return nullptr;
  *Count = List.Count;
  return List.Items.Release();
}
