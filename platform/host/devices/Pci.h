// A PCI function of the simulated machine: a handle at PciRoot(0x0)/Pci(D,F) carrying its device path
// and a PCI I/O protocol over a 256-byte configuration space built from a plain description. Device
// models (storage controllers, the network card) create one and hang their own protocols or children
// below it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "uefi/PciIo.h"
#include "uefi/Uefi.h"

namespace qv::host {

struct PciBarConfig {
  uint64_t Size = 0; // bytes, a power of two (at least 16 for memory, 4 for I/O); 0 leaves the BAR unused
  uint64_t Address = 0;
  bool Io = false;
  bool Is64 = false; // a 64-bit memory BAR takes its slot and the next
  bool Prefetchable = false;
};

// Mem/Io access to a BAR of the function: Offset is within the BAR, Bytes at most 8. Returns the
// status the protocol call reports.
using PciBarAccess = std::function<EFI_STATUS(uint8_t Bar, uint64_t Offset, size_t Bytes, void *Buffer, bool Write)>;

struct PciFunctionConfig {
  uint8_t Device = 0;   // 0..31
  uint8_t Function = 0; // 0..7
  uint16_t VendorId = 0x8086;
  uint16_t DeviceId = 0;
  uint8_t RevisionId = 0;
  uint8_t ClassCode = 0;
  uint8_t SubClass = 0;
  uint8_t ProgIf = 0;
  uint16_t SubsystemVendorId = 0;
  uint16_t SubsystemId = 0;
  bool MultiFunction = false; // header type bit 7, set on function 0 of a multi-function device
  uint8_t InterruptPin = 1;   // INTA#; 0 for none
  std::array<PciBarConfig, 6> Bars{};
  uint64_t SupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  // Unset: Mem/Io calls on a valid BAR return EFI_UNSUPPORTED.
  PciBarAccess BarAccess;
};

class PciFunction {
public:
  // Creates the handle with its device path and PCI I/O through Bs.
  // EFI_SUCCESS: Out holds the function.
  // EFI_INVALID_PARAMETER: Device above 31, Function above 7, or a BAR size that is not a power of two.
  // Others: what InstallMultipleProtocolInterfaces returned (a path already taken is refused).
  [[nodiscard]] static EFI_STATUS Create(EFI_BOOT_SERVICES *Bs, const PciFunctionConfig &Config,
                                         std::unique_ptr<PciFunction> &Out);
  ~PciFunction();
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_BOOT_SERVICES *BootServices() const { return mBs; }
  EFI_PCI_IO_PROTOCOL *PciIo();
  const PciFunctionConfig &Config() const { return mConfig; }
  // PciRoot(0x0)/Pci(D,F) and its end node.
  const std::vector<uint8_t> &DevicePath() const { return mDevicePath; }
  // The path of a child of this function: this path with Node (one whole node) appended.
  std::vector<uint8_t> ChildPath(const void *Node, size_t Size) const;
  uint64_t Attributes() const { return mAttributes; }

  // Configuration access as PCI I/O's Pci.Read/Write define it (Fifo widths keep the offset, Fill
  // widths keep the buffer). EFI_SUCCESS; EFI_INVALID_PARAMETER for a null buffer or a bad width;
  // EFI_UNSUPPORTED when the range leaves the 256 bytes or is not aligned to the width. Writes only
  // change writable bits: command, cache line, latency, interrupt line and the BARs' address bits.
  [[nodiscard]] EFI_STATUS ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer) const;
  [[nodiscard]] EFI_STATUS ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer);
  // EFI_SUCCESS; EFI_INVALID_PARAMETER for a null Result where one is read, or a bad operation;
  // EFI_UNSUPPORTED for attributes outside SupportedAttributes.
  [[nodiscard]] EFI_STATUS SetAttributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                         UINT64 *Result);
  // EFI_SUCCESS; EFI_UNSUPPORTED for an unused BAR, one of the other space, or a range outside it;
  // EFI_INVALID_PARAMETER for a null buffer or a bad width; else what BarAccess returns.
  [[nodiscard]] EFI_STATUS BarIo(bool Io, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count,
                                 VOID *Buffer, bool Write);

  struct INSTANCE; // the protocol and its owner, for the EFIAPI shims

private:
  PciFunction() = default;
  void BuildConfigSpace();

  EFI_BOOT_SERVICES *mBs = nullptr;
  PciFunctionConfig mConfig;
  std::unique_ptr<INSTANCE> mInstance;
  std::vector<uint8_t> mDevicePath;
  EFI_HANDLE mHandle = nullptr;
  std::array<uint8_t, 256> mSpace{};
  std::array<uint8_t, 256> mWritable{}; // per byte, the bits a write may change
  uint64_t mAttributes = 0;
};

// Bytes of one element of a PCI I/O width (1, 2, 4, 8), or 0 when Width is invalid.
size_t PciWidthBytes(UINT32 Width);

} // namespace qv::host
