/*
 * Records driver and child relations through OpenProtocol, and answers Component Name 2 queries
 * from a list of names. Names are added per controller and child handle, and the protocol shims
 * forward to the object that owns the list. Callers receive pointers into strings stored here, so
 * the entries must stay in place until Clear or destruction.
 */
#include "devices/DeviceDriver.h"

#include <cstring>

#include "uefi/PciIo.h"

namespace qv::host {

// Protocol must stay the first member, since Self casts the protocol pointer directly to this
// struct.
struct ComponentNames::INSTANCE {
  EFI_COMPONENT_NAME2_PROTOCOL Protocol;
  ComponentNames *Owner;
};

namespace {

const ComponentNames &Self(EFI_COMPONENT_NAME2_PROTOCOL *This) {
  return *reinterpret_cast<ComponentNames::INSTANCE *>(This)->Owner;
}

EFI_STATUS EFIAPI GetDriverNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).DriverName(Language, Name);
}

EFI_STATUS EFIAPI GetControllerNameShim(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        const CHAR8 *Language, CHAR16 **Name) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).ControllerName(Controller, Child, Language, Name);
}

// RFC 4646: the primary subtag decides; region and script subtags narrow it.
bool IsEnglish(const CHAR8 *Language) {
  // The hyphen is part of the prefix, so "en-US" matches but "eng", a different subtag, does not.
  return std::strcmp(Language, "en") == 0 || std::strncmp(Language, "en-", 3) == 0;
}

} // namespace

EFI_STATUS ManageController(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  // The interface pointer is dropped: the call is made for the open record it leaves on the
  // controller.
  VOID *PciIo = nullptr;
  return Bs->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &PciIo, Agent, Controller,
                          EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS AdoptChild(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child) {
  VOID *PciIo = nullptr;
  // The fifth argument is the child rather than the controller, and this is what links the two in
  // the handle database.
  return Bs->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &PciIo, Agent, Child,
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

ComponentNames::ComponentNames(std::u16string DriverName)
    : mDriverName(std::move(DriverName)),
      mInstance(std::make_unique<INSTANCE>(INSTANCE{{GetDriverNameShim, GetControllerNameShim, "en"}, this})) {}

ComponentNames::~ComponentNames() = default;

EFI_COMPONENT_NAME2_PROTOCOL *ComponentNames::Protocol() { return &mInstance->Protocol; }

void ComponentNames::Add(EFI_HANDLE Controller, EFI_HANDLE Child, std::u16string Name) {
  // A separate allocation per entry keeps the characters in place when the vector grows. A short
  // string may hold its text inside the object, so moving it would break pointers that
  // ControllerName gave out.
  mEntries.push_back(std::make_unique<ENTRY>(ENTRY{Controller, Child, std::move(Name)}));
}

// Invalidates the name pointers ControllerName gave out; the driver's own name stays valid.
void ComponentNames::Clear() { mEntries.clear(); }

bool ComponentNames::Names(EFI_HANDLE Controller) const {
  for (const auto &Entry : mEntries) {
    // An entry for one of the controller's children does not count.
    if (Entry->Controller == Controller && Entry->Child == nullptr) return true;
  }
  return false;
}

EFI_STATUS ComponentNames::DriverName(const CHAR8 *Language, CHAR16 **Name) const {
  if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsEnglish(Language)) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16 *>(mDriverName.c_str());
  return EFI_SUCCESS;
}

EFI_STATUS ComponentNames::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                                          CHAR16 **Name) const {
  if (Controller == nullptr || Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsEnglish(Language)) return EFI_UNSUPPORTED;
  for (const auto &Entry : mEntries) {
    // Both handles must match, with a null Child selecting the controller's own name. The first
    // match wins, so adding the same pair again does not replace its name.
    if (Entry->Controller != Controller || Entry->Child != Child) continue;
    *Name = const_cast<CHAR16 *>(Entry->Name.c_str());
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

} // namespace qv::host
