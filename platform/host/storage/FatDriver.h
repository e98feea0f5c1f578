// The FAT file-system driver of the simulated platform: binds to every controller with Disk I/O and
// Block I/O whose medium the FAT engine mounts, and publishes EFI_SIMPLE_FILE_SYSTEM_PROTOCOL there.
#pragma once

#include <map>
#include <memory>

#include "storage/FatFileProtocol.h"
#include "storage/StorageDriverBinding.h"

namespace qv::host {

class FatDriver : public StorageDriverBinding {
public:
  FatDriver();
  ~FatDriver() override;
  const char *Name() const override { return "fat"; }

  // EFI_SUCCESS when the controller has Disk I/O and Block I/O and its medium's boot sector is a FAT
  // one (read, never mounted: probing changes nothing, and a volume whose FAT is broken fails Start);
  // EFI_UNSUPPORTED otherwise; EFI_ALREADY_STARTED / EFI_ACCESS_DENIED when Disk I/O is held.
  [[nodiscard]] EFI_STATUS Supported(EFI_HANDLE Controller) override;
  // EFI_SUCCESS with the file system installed; else the mount's or the services' status, with
  // nothing left open.
  [[nodiscard]] EFI_STATUS StartController(EFI_HANDLE Controller) override;
  // EFI_SUCCESS with the file system gone and the volume written out; EFI_ACCESS_DENIED while a file
  // handle on it is open; the uninstall's status when someone else refuses.
  [[nodiscard]] EFI_STATUS StopController(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override;

  // How many EFI_FILE_PROTOCOL handles are open on Controller's volume (0 when not started on it).
  size_t OpenFiles(EFI_HANDLE Controller) const;

private:
  void Forget() override;
  FatClock Clock() const;

  std::map<EFI_HANDLE, std::unique_ptr<FatDriverVolume>> mVolumes;
};

} // namespace qv::host
