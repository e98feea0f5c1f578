// The partition driver of the simulated platform: binds to every Block I/O controller with a device
// path that is not itself a partition, reads its GPT, El Torito catalog or MBR, and publishes one child
// handle per partition (device path, Block I/O, Disk I/O, Partition Info, and the system-partition GUID
// on EFI system partitions).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "storage/PartitionDriverChild.h"
#include "storage/StorageDriverBinding.h"

namespace qv::host {

class PartitionDriver : public StorageDriverBinding {
public:
  PartitionDriver();
  ~PartitionDriver() override;
  const char *Name() const override { return "partition"; }

  // EFI_SUCCESS for a Block I/O controller with a device path whose medium is not a logical
  // partition; EFI_UNSUPPORTED otherwise; EFI_ALREADY_STARTED / EFI_ACCESS_DENIED as OpenProtocol
  // says when Block I/O is held by this or another driver.
  [[nodiscard]] EFI_STATUS Supported(EFI_HANDLE Controller) override;
  // EFI_SUCCESS with one child per partition; EFI_NOT_FOUND when the disk has no table this driver
  // reads, or a table without partitions; EFI_DEVICE_ERROR when the table cannot be read; the
  // OpenProtocol status when the controller is taken. Nothing stays open on failure.
  [[nodiscard]] EFI_STATUS StartController(EFI_HANDLE Controller) override;
  // Count 0 closes the controller once it has no children left; else removes the listed children.
  // EFI_DEVICE_ERROR when a child cannot go (a driver above it refuses to stop) or children remain.
  [[nodiscard]] EFI_STATUS StopController(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override;

  // The children made on Controller, in partition-table order (empty when not started on it).
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller) const;

private:
  struct CONTROLLER {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    std::vector<std::unique_ptr<PartitionChild>> Children;
  };
  void Forget() override;
  [[nodiscard]] EFI_STATUS AddChild(EFI_HANDLE Controller, CONTROLLER &Record,
                                    const EFI_DEVICE_PATH_PROTOCOL *ParentPath, const Partition &Part);
  [[nodiscard]] EFI_STATUS RemoveChild(EFI_HANDLE Controller, CONTROLLER &Record, EFI_HANDLE Child);

  std::map<EFI_HANDLE, CONTROLLER> mControllers;
};

} // namespace qv::host
