/*
 * Supplies the disk-related description providers: identification data from Disk Info, the
 * controller driver's name for the disk, and the device name protocol. Each gets raw data or a
 * name from one source and passes it to a shaping function that fills Out. They share no state,
 * and an error simply means that this source has no text, so the caller can ask the next one.
 */
#include "DeviceName.h"
#include "bootlib/BootDescriptionController.h"
#include "bootlib/BootDescriptionProviders.h"
#include "bootlib/DeviceStrings.h"
#include "kit/Protocol.h"

namespace {

EFI_STATUS DescribeIdentify(EFI_DISK_INFO_PROTOCOL *Info, QV_DESCRIPTION_TEXT *Out) {
  if (Info->Identify == nullptr) return EFI_UNSUPPORTED;
  alignas(8) UINT8 Data[ATA_IDENTIFY_DATA_SIZE];
  UINT32 Size = sizeof(Data);
  RETURN_IF_ERROR(Info->Identify(Info, Data, &Size));
  // Size comes back from the driver: a shorter answer limits what is parsed, and a larger claim is
  // cut to the buffer so that parsing stays inside Data.
  return DescribeAtaIdentify(Data, Size < sizeof(Data) ? Size : sizeof(Data), Out);
}

EFI_STATUS DescribeInquiry(EFI_DISK_INFO_PROTOCOL *Info, QV_DESCRIPTION_TEXT *Out) {
  if (Info->Inquiry == nullptr) return EFI_UNSUPPORTED;
  alignas(8) UINT8 Data[SCSI_STANDARD_INQUIRY_SIZE];
  UINT32 Size = sizeof(Data);
  RETURN_IF_ERROR(Info->Inquiry(Info, Data, &Size));
  // Same clamp as for the ATA data, since an INQUIRY answer may also be shorter than the buffer.
  return DescribeScsiInquiry(Data, Size < sizeof(Data) ? Size : sizeof(Data), Out);
}

// Pairs an interface GUID with the parser for its data; the GUID tells which of the Disk Info
// calls is meaningful.
struct DISK_INFO_KIND {
  const EFI_GUID *Interface;
  EFI_STATUS (*Describe)(EFI_DISK_INFO_PROTOCOL *Info, QV_DESCRIPTION_TEXT *Out);
};

// NVMe, USB and the other interfaces are left to the later providers.
const DISK_INFO_KIND mDiskInfoKinds[] = {
    {&EFI_DISK_INFO_IDE_INTERFACE_GUID, DescribeIdentify},
    {&EFI_DISK_INFO_AHCI_INTERFACE_GUID, DescribeIdentify},
    {&EFI_DISK_INFO_SCSI_INTERFACE_GUID, DescribeInquiry},
};

} // namespace

EFI_STATUS DescribeByDiskInfo(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out) {
  EFI_DISK_INFO_PROTOCOL *Info = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, &Info));
  if (Info == nullptr) return EFI_UNSUPPORTED;
  for (const DISK_INFO_KIND &Kind : mDiskInfoKinds) {
    // The matching kind's result is final, including an error; no other kind is tried.
    if (Info->Interface == *Kind.Interface) return Kind.Describe(Info, Out);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS DescribeByChildName(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out) {
  EFI_HANDLE Controller = nullptr;
  RETURN_IF_ERROR(FindPciController(Handle, &Controller));
  // The controller itself is nobody's child.
  if (Controller == Handle) return EFI_NOT_FOUND;
  const CHAR16 *Name = nullptr;
  // Only Component Name 2 is asked for disks, whereas the network card look-up also accepts the
  // older protocol.
  RETURN_IF_ERROR(GetManagedControllerName(Controller, Handle, QvNameFromComponentName2, &Name));
  return DescribeControllerChildName(Name, QV_DEVICE_NAME_MAX_SCAN, Out);
}

EFI_STATUS DescribeByDeviceName(EFI_HANDLE Handle, QV_DESCRIPTION_TEXT *Out) {
  DEVICE_NAME_PROTOCOL *Name = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, &Name));
  // The interface pointer is itself passed as the text: this protocol has no function to call, and
  // the scan limit bounds the read.
  return DescribeDeviceName(Name, QV_DEVICE_NAME_MAX_SCAN, Out);
}
