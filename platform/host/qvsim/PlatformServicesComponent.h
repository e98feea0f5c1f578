// What qvsim gives the platform services stand-in in every boot of a scenario with [services]: its
// configuration table, and the trace protocol that turns its records into the boot's events.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Boot.h"

namespace qv::host::qvsim {

class PlatformServicesComponent : public BootComponent {
public:
  const char *Name() const override { return "PlatformServices"; }
  // Publishes the record under gQvServicesConfigTableGuid and installs the trace protocol on a new
  // handle, before any driver runs.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  // The record the next boots publish (ServicesRecord.h).
  void SetRecord(std::vector<uint8_t> Record) { mRecord = std::move(Record); }

private:
  std::vector<uint8_t> mRecord;
  EFI_HANDLE mHandle = nullptr;
};

} // namespace qv::host::qvsim
