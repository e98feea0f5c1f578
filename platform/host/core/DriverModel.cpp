// The UEFI driver model: ConnectController offers a controller to the driver bindings (the caller's
// list first, then by Version), DisconnectController stops children before the driver itself.
#include <algorithm>

#include "core/Core.h"

namespace qv::host {

namespace {

using Binding = EFI_DRIVER_BINDING_PROTOCOL;

// Fits the plain function pointer of the boot services table: the core is found through
// ServiceCore, and without one the call is EFI_UNSUPPORTED.
EFI_STATUS EFIAPI ConnectControllerShim(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->ConnectController(Controller, DriverImageHandles, RemainingDevicePath, Recursive);
}

EFI_STATUS EFIAPI DisconnectControllerShim(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle, EFI_HANDLE Child) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->DisconnectController(Controller, DriverImageHandle, Child);
}

// Keeps the first position of a value, so a binding named by the caller is not moved by the later
// version sort.
template <class T> void AddOnce(std::vector<T> &List, T Value) {
  if (std::find(List.begin(), List.end(), Value) == List.end()) List.push_back(Value);
}

} // namespace

void FillDriverModelServices(EFI_BOOT_SERVICES &Bs) {
  Bs.ConnectController = ConnectControllerShim;
  Bs.DisconnectController = DisconnectControllerShim;
}

// Succeeds when at least one driver started on the controller itself, else EFI_NOT_FOUND; what the
// recursion into children returns does not change that.
EFI_STATUS Core::ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  if (FindHandle(Controller) == nullptr) return EFI_INVALID_PARAMETER;

  Scratch<std::vector<Binding *>> Order(*this);
  // Null for a handle that is unknown or carries no driver binding; both loops below skip it.
  auto BindingOn = [this](EFI_HANDLE Handle) -> Binding * {
    HandleRecord *H = FindHandle(Handle);
    ProtocolEntry *P = H != nullptr ? H->Find(Binding::Guid) : nullptr;
    return P != nullptr ? static_cast<Binding *>(P->Interface) : nullptr;
  };
  for (UINTN I = 0; DriverImageHandles != nullptr && DriverImageHandles[I] != nullptr; ++I) {
    if (Binding *B = BindingOn(DriverImageHandles[I])) AddOnce(*Order, B);
  }
  {
    std::vector<Binding *> Rest;
    for (EFI_HANDLE Handle : AllHandles()) {
      if (Binding *B = BindingOn(Handle)) Rest.push_back(B);
    }
    // Higher versions come first and the stable sort keeps handle order among equals: versions 16,
    // 32, 16 on handles A, B, C give B, A, C.
    std::stable_sort(Rest.begin(), Rest.end(), [](Binding *A, Binding *B) { return A->Version > B->Version; });
    for (Binding *B : Rest)
      AddOnce(*Order, B);
  }

  // Each round starts the first driver that supports the controller and takes it out of the list,
  // until no driver left supports it: filter drivers and bus drivers may share one controller.
  bool Started = false;
  // A Start may remove the controller, so its handle is looked up again before each round.
  for (bool Found = true; Found && FindHandle(Controller) != nullptr;) {
    Found = false;
    for (Binding *&B : *Order) {
      if (B == nullptr || B->Supported(B, Controller, RemainingDevicePath) != EFI_SUCCESS) continue;
      Binding *Chosen = B;
      // B refers to the list slot, so the driver is used up even if its Start fails; N bindings
      // allow at most N starts and the loop ends.
      B = nullptr;
      Found = true;
      if (Chosen->Start(Chosen, Controller, RemainingDevicePath) == EFI_SUCCESS) Started = true;
      break;
    }
  }
  EFI_STATUS Status = Started ? EFI_SUCCESS : EFI_NOT_FOUND;
  if (!Recursive) return Status;

  // Children are gathered before recursing, because connecting one can change the open records
  // walked here. For a by-child open, O.Controller is the child's handle.
  Scratch<std::vector<EFI_HANDLE>> Children(*this);
  if (HandleRecord *H = FindHandle(Controller)) {
    for (const auto &P : H->Protocols) {
      for (const OpenRecord &O : P->Opens) {
        if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) AddOnce(*Children, O.Controller);
      }
    }
  }
  for (EFI_HANDLE Child : *Children) {
    if (FindHandle(Child) != nullptr) (void)ConnectController(Child, nullptr, nullptr, TRUE);
  }
  return Status;
}

// Stops the drivers that hold the controller open BY_DRIVER, or only the one on DriverImageHandle.
// A failed Stop does not keep the others from being tried, and having nothing to stop counts as
// success.
EFI_STATUS Core::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle) {
  HandleRecord *H = FindHandle(Controller);
  if (H == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImageHandle != nullptr && FindHandle(DriverImageHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (ChildHandle != nullptr && FindHandle(ChildHandle) == nullptr) return EFI_INVALID_PARAMETER;

  // The agents are collected first, since a Stop can change the open records; a driver that opened
  // several protocols here is listed once.
  Scratch<std::vector<EFI_HANDLE>> Drivers(*this);
  for (const auto &P : H->Protocols) {
    for (const OpenRecord &O : P->Opens) {
      bool Wanted = DriverImageHandle == nullptr || O.Agent == DriverImageHandle;
      if ((O.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && Wanted) AddOnce(*Drivers, O.Agent);
    }
  }

  bool Failed = false;
  Scratch<std::vector<EFI_HANDLE>> Children(*this);
  for (EFI_HANDLE Driver : *Drivers) {
    // An earlier Stop may have removed this driver's binding or the controller, so both are looked
    // up afresh.
    HandleRecord *DriverRecord = FindHandle(Driver);
    ProtocolEntry *BindingEntry = DriverRecord != nullptr ? DriverRecord->Find(Binding::Guid) : nullptr;
    H = FindHandle(Controller);
    if (BindingEntry == nullptr || H == nullptr) continue;
    auto *B = static_cast<Binding *>(BindingEntry->Interface);
    Children->clear();
    for (const auto &P : H->Protocols) {
      for (const OpenRecord &O : P->Opens) {
        if (O.Agent == Driver && (O.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
          AddOnce(*Children, O.Controller);
        }
      }
    }
    if (ChildHandle != nullptr) {
      // Only the named child goes; the driver keeps the controller.
      if (std::find(Children->begin(), Children->end(), ChildHandle) == Children->end()) continue;
      Children->assign(1, ChildHandle);
    }
    EFI_STATUS Status = EFI_SUCCESS;
    // With two children this is a Stop for 2 handles, then a Stop for 0 that releases the
    // controller itself; if the first fails, the second is not made.
    if (!Children->empty()) Status = B->Stop(B, Controller, Children->size(), Children->data());
    if (!EFI_ERROR(Status) && ChildHandle == nullptr) Status = B->Stop(B, Controller, 0, nullptr);
    if (EFI_ERROR(Status)) Failed = true;
  }
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

void Core::ConnectAll() {
  // Connecting creates children, which the next round connects in turn, until nothing new appears.
  for (int Round = 0; Round < 8; ++Round) {
    Scratch<std::vector<EFI_HANDLE>> Handles(*this);
    *Handles = AllHandles();
    for (EFI_HANDLE Handle : *Handles) {
      if (FindHandle(Handle) != nullptr) (void)ConnectController(Handle, nullptr, nullptr, TRUE);
    }
    // Compares with the count at the start of the round: 5 handles grown to 7 ask for another
    // round, 7 still at 7 end it. Eight rounds are the limit.
    if (AllHandles().size() == Handles->size()) return;
  }
}

} // namespace qv::host
