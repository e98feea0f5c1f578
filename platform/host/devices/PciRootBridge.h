// The machine's one PCI host bridge, PciRoot(0x0): a handle with the PCI Root Bridge I/O protocol
// whose configuration access reaches the functions registered with it; absent functions read as
// all ones, as on real hardware.
#pragma once

#include <memory>
#include <vector>

#include "devices/Pci.h"
#include "uefi/PciRootBridgeIo.h"

namespace qv::host {

class PciRootBridge {
public:
  // EFI_SUCCESS: Out holds the bridge, installed; else what InstallMultipleProtocolInterfaces returned.
  [[nodiscard]] static EFI_STATUS Create(EFI_BOOT_SERVICES *Bs, std::unique_ptr<PciRootBridge> &Out);
  ~PciRootBridge();
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo();
  // Function must outlive the bridge or be removed first.
  void Attach(PciFunction *Function) { mFunctions.push_back(Function); }
  void DetachAll() { mFunctions.clear(); }

  // Pci.Read/Write of the protocol. EFI_SUCCESS; EFI_INVALID_PARAMETER for a null buffer, a bad width,
  // a bus other than 0, or a register range past 256 bytes.
  [[nodiscard]] EFI_STATUS Config(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                  VOID *Buffer, bool Write);

  struct INSTANCE;

private:
  PciRootBridge() = default;
  PciFunction *Find(uint8_t Device, uint8_t Function) const;

  std::unique_ptr<INSTANCE> mInstance;
  std::vector<uint8_t> mDevicePath;
  EFI_HANDLE mHandle = nullptr;
  std::vector<PciFunction *> mFunctions;
};

} // namespace qv::host
