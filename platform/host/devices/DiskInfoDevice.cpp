/*
 * Serves the Disk Info protocol from byte vectors fixed at construction. Each shim finds the
 * owning device from the protocol pointer, and the device copies out its data under one size
 * convention, held in CopyOut. Only Identify adds to that, by joining controller and namespace
 * data when both fit.
 */
#include "devices/DiskInfoDevice.h"

#include <cstring>

namespace qv::host {

// Protocol must stay the first member, because Self casts its address to this struct.
struct DiskInfoDevice::INSTANCE {
  EFI_DISK_INFO_PROTOCOL Protocol;
  DiskInfoDevice *Owner;
};

namespace {

DiskInfoDevice &Self(EFI_DISK_INFO_PROTOCOL *This) {
  return *reinterpret_cast<DiskInfoDevice::INSTANCE *>(This)->Owner;
}

// The size is checked before the buffer, so a caller may pass a null buffer with size 0 to learn
// the length. A null buffer is an error only once the size would suffice.
EFI_STATUS CopyOut(const std::vector<uint8_t> &Data, VOID *Buffer, UINT32 *Size) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  if (Data.empty()) return EFI_NOT_FOUND;
  if (*Size < Data.size()) {
    *Size = UINT32(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Data.data(), Data.size());
  *Size = UINT32(Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShimInquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return Self(This).Inquiry(Data, Size);
}
EFI_STATUS EFIAPI ShimIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return Self(This).Identify(Data, Size);
}
// The simulated drives never hold sense data: nothing ever fails on them in a way that leaves any.
EFI_STATUS EFIAPI ShimSenseData(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI ShimWhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  return Self(This).WhichIde(Channel, Device);
}

} // namespace

DiskInfoDevice::DiskInfoDevice(DiskInfoData Data) : mData(std::move(Data)) {
  // The GUID is read from mData because Data has already been moved from.
  mInstance = std::make_unique<INSTANCE>(
      INSTANCE{{mData.Interface, ShimInquiry, ShimIdentify, ShimSenseData, ShimWhichIde}, this});
}

EFI_DISK_INFO_PROTOCOL *DiskInfoDevice::Protocol() { return &mInstance->Protocol; }

EFI_STATUS DiskInfoDevice::Inquiry(VOID *Buffer, UINT32 *Size) const { return CopyOut(mData.Inquiry, Buffer, Size); }

EFI_STATUS DiskInfoDevice::Identify(VOID *Buffer, UINT32 *Size) const {
  if (Size == nullptr || mData.IdentifyNamespace.empty()) return CopyOut(mData.Identify, Buffer, Size);
  size_t Both = mData.Identify.size() + mData.IdentifyNamespace.size();
  // A buffer without room for both gets the controller data alone. With 4096 bytes of each, a size
  // of 5000 succeeds and returns 4096, while a size of 100 is told 4096, not 8192. A null buffer
  // also goes this way, so CopyOut picks its status.
  if (*Size < Both || Buffer == nullptr) return CopyOut(mData.Identify, Buffer, Size);
  std::memcpy(Buffer, mData.Identify.data(), mData.Identify.size());
  std::memcpy(static_cast<uint8_t *>(Buffer) + mData.Identify.size(), mData.IdentifyNamespace.data(),
              mData.IdentifyNamespace.size());
  *Size = UINT32(Both);
  return EFI_SUCCESS;
}

EFI_STATUS DiskInfoDevice::WhichIde(UINT32 *Channel, UINT32 *Device) const {
  if (Channel == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  if (!mData.Ide) return EFI_UNSUPPORTED;
  *Channel = mData.Ide->first;
  *Device = mData.Ide->second;
  return EFI_SUCCESS;
}

DiskInfoDevice::~DiskInfoDevice() = default;

} // namespace qv::host
