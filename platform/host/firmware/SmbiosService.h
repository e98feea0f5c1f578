// The SMBIOS protocol as a boot component: the base records from SmbiosConfig, producers' records
// through EFI_SMBIOS_PROTOCOL, and an SMBIOS 3.0 entry point in the configuration table that is
// rebuilt after every change.
#pragma once

#include <vector>

#include "core/Boot.h"
#include "firmware/SmbiosRecords.h"
#include "firmware/SmbiosStore.h"
#include "uefi/Smbios.h"
#include "uefi/SystemTable.h"

namespace qv::host {

class SmbiosService : public BootComponent {
public:
  explicit SmbiosService(SmbiosConfig Config = {});
  const char *Name() const override { return "smbios"; }
  // Adds the base records, installs the protocol on a new handle and publishes the table.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  // The structure table last published; it outlives Stop, so a finished boot can still be dumped.
  const std::vector<uint8_t> &TableBytes() const { return mTable; }
  // TableBytes as `dmidecode --from-dump` reads it.
  std::vector<uint8_t> DumpBytes() const;

  // The protocol's calls, after the shims checked their pointers.
  EFI_STATUS Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TABLE_HEADER &Record);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE Handle, UINTN StringNumber, const CHAR8 *String);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE Handle);
  // EFI_NOT_FOUND (and Handle SMBIOS_HANDLE_PI_RESERVED) after the last record.
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER *&Record,
                     EFI_HANDLE *Producer) const;

  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol; // first: the shims turn This back into the instance
    SmbiosService *Self;
  };

private:
  void Publish();

  SmbiosConfig mConfig;
  SmbiosStore mStore;
  Instance mInstance{};
  EFI_SYSTEM_TABLE *mSystemTable = nullptr;
  EFI_HANDLE mHandle = nullptr;
  std::vector<uint8_t> mTable;
  SMBIOS_TABLE_3_0_ENTRY_POINT mEntryPoint{};
};

} // namespace qv::host
