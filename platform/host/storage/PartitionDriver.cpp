// The partition driver's binding: which controllers it takes, how a disk becomes children, and how
// children go again (their uninstall stops the drivers above them, which may refuse).
#include "storage/PartitionDriver.h"

#include <algorithm>
#include <string>

#include "core/BootControl.h"

namespace qv::host {

namespace {

// What Start answers for each outcome of the table readers.
struct SCAN_RESULT_ROW {
  ScanStatus Scan;
  EFI_STATUS Status;
};
constexpr SCAN_RESULT_ROW kScanResults[] = {
    {ScanStatus::Found, EFI_SUCCESS},          {ScanStatus::NoTable, EFI_NOT_FOUND},
    {ScanStatus::BadTable, EFI_NOT_FOUND},     {ScanStatus::BadDevice, EFI_NOT_FOUND},
    {ScanStatus::ReadError, EFI_DEVICE_ERROR},
};

// An outcome without a row in kScanResults falls back to EFI_NOT_FOUND, so the caller treats it
// like a disk with no table.
EFI_STATUS ScanResult(ScanStatus Scan) {
  for (const SCAN_RESULT_ROW &Row : kScanResults) {
    if (Row.Scan == Scan) return Row.Status;
  }
  return EFI_NOT_FOUND;
}

// Wraps the controller's Block I/O as the reader that ReadPartitions works on. The callback keeps
// the raw BlockIo pointer, so the result may be used only while that protocol stays installed.
BlockReaderDevice DiskOf(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  BlockReaderDevice Disk;
  Disk.BlockSize = BlockIo->Media->BlockSize;
  Disk.LastLba = BlockIo->Media->LastBlock;
  // The media ID is taken once and sent with each read. Block I/O answers EFI_MEDIA_CHANGED for a
  // stale ID, so a scan cannot mix the tables of two media.
  const UINT32 MediaId = BlockIo->Media->MediaId;
  Disk.Read = [BlockIo, MediaId](uint64_t Lba, uint32_t Blocks, uint8_t *Out) {
    // Widened before multiplying: 8388608 blocks of 512 bytes are 2^32 bytes, which would wrap to
    // 0 in 32 bits.
    UINTN Size = UINTN(Blocks) * BlockIo->Media->BlockSize;
    return !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, MediaId, Lba, Size, Out));
  };
  return Disk;
}

} // namespace

PartitionDriver::PartitionDriver() : StorageDriverBinding(u"Partition Driver (GPT, MBR, El Torito)", 0x10) {}

PartitionDriver::~PartitionDriver() = default;

// Destroys the children without uninstalling or closing anything. Their published interfaces point
// into them, so nothing may call those interfaces afterwards.
void PartitionDriver::Forget() { mControllers.clear(); }

EFI_STATUS PartitionDriver::Supported(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(Open(Controller, Path, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) return EFI_UNSUPPORTED;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  // Opening BY_DRIVER, as Start will, lets OpenProtocol itself report a controller that is already
  // held. This open is only a probe and is closed again below.
  EFI_STATUS Status = Open(Controller, BlockIo, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_UNSUPPORTED || Status == EFI_NOT_FOUND) return EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) return Status;
  // Read while Block I/O is still open. PartitionChild sets this flag on its own media, which
  // keeps the driver from binding to the partitions it made.
  bool Logical = BlockIo->Media->LogicalPartition != 0;
  Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
  return Logical ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// On success the BY_DRIVER open is kept, and StopController with a count of 0 closes it. Once that
// open has succeeded, each failure leaves through Fail.
EFI_STATUS PartitionDriver::StartController(EFI_HANDLE Controller) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(Open(Controller, Path, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) return EFI_UNSUPPORTED;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = Open(Controller, BlockIo, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The record goes before the protocol is closed, because its children hold the BlockIo pointer.
  // Erasing does nothing when no record was made yet.
  auto Fail = [&](EFI_STATUS Why) {
    mControllers.erase(Controller);
    Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
    return Why;
  };
  if (!BlockIo->Media->MediaPresent) return Fail(EFI_NO_MEDIA);

  PartitionScan Scan = ReadPartitions(DiskOf(BlockIo));
  for (const std::string &Note : Scan.Notes)
    BootLog("partition: " + Note);
  Status = ScanResult(Scan.Status);
  if (EFI_ERROR(Status)) return Fail(Status);

  // The record is made only after a good scan. AddChild reads BlockIo from it, so that must be set
  // before the loop.
  CONTROLLER &Record = mControllers[Controller];
  Record.BlockIo = BlockIo;
  for (const Partition &Part : Scan.Partitions) {
    Status = AddChild(Controller, Record, Path, Part);
    if (EFI_ERROR(Status)) BootLog("partition: child " + std::to_string(Part.Number) + " not made");
  }
  // One failed child is logged and skipped: with three partitions and one failure, Start succeeds
  // with two children. Only a controller left with none fails.
  if (Record.Children.empty()) return Fail(EFI_NOT_FOUND);
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::AddChild(EFI_HANDLE Controller, CONTROLLER &Record,
                                     const EFI_DEVICE_PATH_PROTOCOL *ParentPath, const Partition &Part) {
  // The child lives on the heap because the handle database will hold pointers into it, and these
  // must stay valid when the Children vector grows.
  auto Child = std::make_unique<PartitionChild>(Record.BlockIo, ParentPath, Part);
  auto List = Child->Interfaces();
  List.resize(5, {nullptr, nullptr}); // the system-partition GUID, or the end of the list
  // A null handle makes the install call create a new one.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs()->InstallMultipleProtocolInterfaces(
      &Handle, List[0].first, List[0].second, List[1].first, List[1].second, List[2].first, List[2].second,
      List[3].first, List[3].second, List[4].first, List[4].second, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // The pointer is not needed. The open records the new handle as a child of the controller, which
  // is how the firmware finds it when disconnecting.
  EFI_BLOCK_IO_PROTOCOL *Opened = nullptr;
  Status = Open(Controller, Opened, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // Child is destroyed on return, so its interfaces are withdrawn first.
  if (EFI_ERROR(Status)) {
    (void)Bs()->UninstallMultipleProtocolInterfaces(Handle, List[0].first, List[0].second, List[1].first,
                                                    List[1].second, List[2].first, List[2].second, List[3].first,
                                                    List[3].second, List[4].first, List[4].second, nullptr);
    return Status;
  }
  // RemoveChild and ChildrenOf identify the child by this handle.
  Child->Handle = Handle;
  Record.Children.push_back(std::move(Child));
  return EFI_SUCCESS;
}

EFI_STATUS PartitionDriver::RemoveChild(EFI_HANDLE Controller, CONTROLLER &Record, EFI_HANDLE Handle) {
  auto Found = std::find_if(Record.Children.begin(), Record.Children.end(),
                            [Handle](const std::unique_ptr<PartitionChild> &C) { return C->Handle == Handle; });
  if (Found == Record.Children.end()) return EFI_INVALID_PARAMETER;
  auto List = (*Found)->Interfaces();
  List.resize(5, {nullptr, nullptr});
  // The controller's link to the child is released before the uninstall, and the failure branch
  // below opens it again.
  Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Handle);
  EFI_STATUS Status = Bs()->UninstallMultipleProtocolInterfaces(
      Handle, List[0].first, List[0].second, List[1].first, List[1].second, List[2].first, List[2].second,
      List[3].first, List[3].second, List[4].first, List[4].second, nullptr);
  if (EFI_ERROR(Status)) {
    // A driver above refused to let go: the child stays, tied to the controller again.
    EFI_BLOCK_IO_PROTOCOL *Opened = nullptr;
    (void)Open(Controller, Opened, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return EFI_DEVICE_ERROR;
  }
  // This frees the memory the interfaces pointed to, so it must wait until the uninstall has
  // succeeded.
  Record.Children.erase(Found);
  return EFI_SUCCESS;
}

// Stopping takes two steps: a call that lists the children, then one with Count 0 that releases
// the controller.
EFI_STATUS PartitionDriver::StopController(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) {
  auto Found = mControllers.find(Controller);
  if (Count == 0) {
    if (Found != mControllers.end() && !Found->second.Children.empty()) return EFI_DEVICE_ERROR;
    // This also runs when there is no record, so a Count of 0 then still returns EFI_SUCCESS.
    Close<EFI_BLOCK_IO_PROTOCOL>(Controller, Controller);
    if (Found != mControllers.end()) mControllers.erase(Found);
    return EFI_SUCCESS;
  }
  if (Found == mControllers.end()) return EFI_INVALID_PARAMETER;
  // A child that refuses does not end the loop. The others are still removed, and they stay
  // removed although the call reports EFI_DEVICE_ERROR.
  bool Failed = false;
  for (UINTN I = 0; I < Count; ++I) {
    if (EFI_ERROR(RemoveChild(Controller, Found->second, Children[I]))) Failed = true;
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The result is a copy, so a caller can walk it while StopController erases children.
std::vector<EFI_HANDLE> PartitionDriver::ChildrenOf(EFI_HANDLE Controller) const {
  std::vector<EFI_HANDLE> Handles;
  auto Found = mControllers.find(Controller);
  if (Found == mControllers.end()) return Handles;
  for (const auto &Child : Found->second.Children)
    Handles.push_back(Child->Handle);
  return Handles;
}

} // namespace qv::host
