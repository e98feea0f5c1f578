// The emulated platform's HII services as one boot component: Start installs the Database, String,
// Font, Image and Config Routing protocols on one new handle; Stop forgets every list, handle and
// notification of the boot, keeping only the text dump of what was registered.
#pragma once

#include <memory>
#include <string>

#include "core/Boot.h"
#include "hii/HiiProtocols.h"

namespace qv::host::hii {

class HiiComponent : public BootComponent {
public:
  const char *Name() const override { return "HiiDatabase"; }
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  // The live database between Start and Stop, else null.
  const HiiStore *Store() const { return mStore.get(); }
  EFI_HANDLE ProtocolHandle() const { return mHandle; }
  // DumpPackageLists of the database as Stop found it (of the last boot that stopped).
  const std::string &LastDump() const { return mLastDump; }

private:
  std::unique_ptr<HiiStore> mStore;
  HiiContext mContext{};
  EFI_HANDLE mHandle = nullptr;
  std::string mLastDump;
};

} // namespace qv::host::hii
