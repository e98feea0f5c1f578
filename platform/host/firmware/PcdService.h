// The PCD services as a boot component: EFI_PCD_PROTOCOL, the EDK2-style PCD_PROTOCOL and both
// GET_PCD_INFO protocols on one handle, over one PcdStore filled from PcdConfig at every Start.
#pragma once

#include <memory>

#include "core/Boot.h"
#include "firmware/PcdStore.h"
#include "uefi/SystemTable.h"

namespace qv::host {

class PcdService : public BootComponent {
public:
  explicit PcdService(PcdConfig Config = {});
  const char *Name() const override { return "pcd"; }
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;
  // The values as the last boot left them (null before the first Start).
  const PcdStore *Store() const { return mStore.get(); }

private:
  PcdConfig mConfig;
  std::unique_ptr<PcdStore> mStore;
};

} // namespace qv::host
