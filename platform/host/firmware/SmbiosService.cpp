/*
 * Serves SMBIOS records to other images and keeps a published structure table in step with them.
 * Start fills the store with the base records, installs the protocol and publishes; later calls
 * come in through the shims, which check pointers and forward to the member functions. Each
 * successful Add, UpdateString or Remove changes mStore and then calls Publish, which rebuilds
 * mTable and the entry point from it. GetNext reads the store directly, not the published table.
 */
#include "firmware/SmbiosService.h"

#include <cstring>

#include "core/BootControl.h"
#include "firmware/SmbiosTable.h"

namespace qv::host {

namespace {

SmbiosService *Owner(EFI_SMBIOS_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<SmbiosService::Instance *>(This)->Self;
}

EFI_STATUS EFIAPI AddShim(EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                          EFI_SMBIOS_TABLE_HEADER *Record) {
  SmbiosService *Self = Owner(This);
  if (Self == nullptr || SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  return Self->Add(ProducerHandle, *SmbiosHandle, *Record);
}

EFI_STATUS EFIAPI UpdateStringShim(EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                                   CHAR8 *String) {
  SmbiosService *Self = Owner(This);
  if (Self == nullptr || SmbiosHandle == nullptr || StringNumber == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Self->UpdateString(*SmbiosHandle, *StringNumber, String);
}

EFI_STATUS EFIAPI RemoveShim(EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
  SmbiosService *Self = Owner(This);
  if (Self == nullptr) return EFI_INVALID_PARAMETER;
  return Self->Remove(SmbiosHandle);
}

EFI_STATUS EFIAPI GetNextShim(EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                              EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle) {
  SmbiosService *Self = Owner(This);
  if (Self == nullptr || SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  return Self->GetNext(*SmbiosHandle, Type, *Record, ProducerHandle);
}

} // namespace

SmbiosService::SmbiosService(SmbiosConfig Config) : mConfig(std::move(Config)) {}

void SmbiosService::Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  // Starts from an empty store, since the base records ask for fixed handles and leftovers from an
  // earlier Start would make them fail with EFI_ALREADY_STARTED.
  mStore = SmbiosStore();
  for (const std::vector<uint8_t> &Record : SmbiosBaseRecords(mConfig)) {
    // The handle sits in bytes 2 and 3, low byte first: 0x00, 0x02 reads as 0x0200. Passing it in
    // makes the store keep that handle instead of assigning one.
    EFI_SMBIOS_HANDLE Handle = uint16_t(Record[2] | Record[3] << 8);
    EFI_STATUS Status =
        mStore.Add(ImageHandle, Handle, *reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(Record.data()));
    // A configured string over the protocol's limit drops that record, as it would for any producer.
    if (EFI_ERROR(Status)) BootLog("smbios: base record of type " + std::to_string(Record[0]) + " refused");
  }
  mInstance.Protocol = {AddShim, UpdateStringShim, RemoveShim, GetNextShim, mConfig.MajorVersion, mConfig.MinorVersion};
  mInstance.Self = this;
  mHandle = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->InstallProtocolInterface(&mHandle, &EFI_SMBIOS_PROTOCOL::Guid,
                                                                          EFI_NATIVE_INTERFACE, &mInstance.Protocol);
  if (EFI_ERROR(Status)) BootLog("smbios: the protocol could not be installed");
  // The loop above adds to the store directly, so the table is built once for all base records. It
  // is published even if the protocol could not be installed.
  Publish();
}

void SmbiosService::Stop() {
  mSystemTable = nullptr;
  mHandle = nullptr;
}

std::vector<uint8_t> SmbiosService::DumpBytes() const {
  return SmbiosDumpBytes(mTable, mConfig.MajorVersion, mConfig.MinorVersion);
}

void SmbiosService::Publish() {
  // The table must be replaced before the entry point is made, because the entry point records the
  // address and size of mTable's buffer, and the assignment can change both. mEntryPoint is a
  // member because the configuration table keeps a pointer to it.
  mTable = mStore.Table();
  mEntryPoint = MakeSmbios3EntryPoint(mConfig.MajorVersion, mConfig.MinorVersion, uint32_t(mTable.size()),
                                      reinterpret_cast<uintptr_t>(mTable.data()));
  // After Stop the bytes are still rebuilt for TableBytes and DumpBytes, but nothing is installed.
  if (mSystemTable == nullptr) return;
  // Reinstalling signals the table's event group, which is how consumers learn of the change.
  (void)mSystemTable->BootServices->InstallConfigurationTable(&gEfiSmbios3TableGuid, &mEntryPoint);
}

EFI_STATUS SmbiosService::Add(EFI_HANDLE Producer, EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TABLE_HEADER &Record) {
  EFI_SMBIOS_HANDLE Assigned = Handle;
  EFI_STATUS Status = mStore.Add(Producer, Assigned, Record);
  if (EFI_ERROR(Status)) return Status;
  Handle = Assigned;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::UpdateString(EFI_SMBIOS_HANDLE Handle, UINTN StringNumber, const CHAR8 *String) {
  // Bounded, so an unterminated string is refused as too long instead of read past its end.
  const size_t Length = strnlen(String, SMBIOS_STRING_MAX_LENGTH + 1);
  // A Length of one over the limit makes the store answer EFI_UNSUPPORTED, provided that the
  // record and the string number exist.
  EFI_STATUS Status = mStore.UpdateString(Handle, StringNumber, std::string_view(String, Length));
  if (EFI_ERROR(Status)) return Status;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::Remove(EFI_SMBIOS_HANDLE Handle) {
  EFI_STATUS Status = mStore.Remove(Handle);
  if (EFI_ERROR(Status)) return Status;
  Publish();
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosService::GetNext(EFI_SMBIOS_HANDLE &Handle, const EFI_SMBIOS_TYPE *Type,
                                  EFI_SMBIOS_TABLE_HEADER *&Record, EFI_HANDLE *Producer) const {
  // Callers walk the records by starting with SMBIOS_HANDLE_PI_RESERVED and passing each returned
  // Handle back in. Resetting it at the end means that one more call starts over from the first
  // record.
  const auto *Found = mStore.Next(Handle, Type != nullptr ? std::optional<uint8_t>(*Type) : std::nullopt);
  if (Found == nullptr) {
    Handle = SMBIOS_HANDLE_PI_RESERVED;
    return EFI_NOT_FOUND;
  }
  // Record will point into the store's entry, so it holds until that record is removed or has a
  // string updated; adding other records does not move it.
  Handle = Found->first;
  // The protocol hands out its own copy: PI gives producers no way to change it but UpdateString.
  Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(const_cast<uint8_t *>(Found->second.Bytes.data()));
  if (Producer != nullptr) *Producer = Found->second.Producer;
  return EFI_SUCCESS;
}

} // namespace qv::host
