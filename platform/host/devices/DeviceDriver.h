// The driver side of a simulated device: what makes firmware see which driver manages a controller
// and which children it made (the PCI I/O opens of the UEFI driver model), and the names that driver
// gives through EFI_COMPONENT_NAME2_PROTOCOL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/DriverBinding.h"
#include "uefi/SystemTable.h"

namespace qv::host {

// Opens Controller's PCI I/O BY_DRIVER for Agent, as a driver's Start does. EFI_SUCCESS, or what
// OpenProtocol returned.
[[nodiscard]] EFI_STATUS ManageController(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent, EFI_HANDLE Controller);
// Opens Controller's PCI I/O BY_CHILD_CONTROLLER from Child, as a bus driver does for each child it
// creates. EFI_SUCCESS, or what OpenProtocol returned.
[[nodiscard]] EFI_STATUS AdoptChild(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child);

// A driver's component names: its own, and per controller and child (null: the controller itself)
// the name it gives. SupportedLanguages is "en"; "en" and any "en-" tag ("en-US") are answered.
class ComponentNames {
public:
  explicit ComponentNames(std::u16string DriverName);
  ~ComponentNames();
  ComponentNames(const ComponentNames &) = delete;
  ComponentNames &operator=(const ComponentNames &) = delete;

  EFI_COMPONENT_NAME2_PROTOCOL *Protocol();
  void Add(EFI_HANDLE Controller, EFI_HANDLE Child, std::u16string Name);
  // Drops every controller's name (a new boot has new handles).
  void Clear();
  // Whether a name for Controller itself was added.
  bool Names(EFI_HANDLE Controller) const;

  // EFI_SUCCESS with *Name the driver's (it stays owned here); EFI_INVALID_PARAMETER for a null
  // argument; EFI_UNSUPPORTED for a language other than English.
  [[nodiscard]] EFI_STATUS DriverName(const CHAR8 *Language, CHAR16 **Name) const;
  // EFI_SUCCESS with *Name; EFI_INVALID_PARAMETER for a null Controller, Language or Name;
  // EFI_UNSUPPORTED for a controller and child this driver names nothing, or another language.
  [[nodiscard]] EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                                          CHAR16 **Name) const;

  struct INSTANCE;

private:
  struct ENTRY {
    EFI_HANDLE Controller;
    EFI_HANDLE Child;
    std::u16string Name;
  };
  std::u16string mDriverName;
  std::vector<std::unique_ptr<ENTRY>> mEntries; // the names' storage must not move
  std::unique_ptr<INSTANCE> mInstance;
};

} // namespace qv::host
