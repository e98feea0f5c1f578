// What qvsim gives the platform services stand-in in every boot of a scenario with [services]: its
// configuration table, and the trace protocol that turns its records into the boot's events.
#pragma once

#include <cstdint>
#include <vector>

#include "DialogScript.h"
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
  // The answers the next boots type into their dialogs, in order.
  void SetDialogAnswers(std::vector<DialogAnswer> Answers) { mDialogs.SetAnswers(std::move(Answers)); }

private:
  std::vector<uint8_t> mRecord;
  EFI_HANDLE mHandle = nullptr;
  DialogScript mDialogs;
};

} // namespace qv::host::qvsim
