// Feeds two device paths to the generic description table, the path and option classifiers and the
// match rule. The input is a flags byte (bit 0 loose matching, bit 1 removable media, bit 2 a
// non-block file system, bits 3-5 the stored size of QV_BootOptions, 7 meaning absent), two bytes
// of A's size, A, then B; each path sits in an allocation of exactly its size. A generic text is
// always one of the table's; a malformed or empty A never matches; a well-formed A matches itself,
// and a strict match is a loose one too; the classifiers and finders stay inside a well-formed path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "FuzzRuntime.h"
#include "bootlib/BootDescriptionGeneric.h"
#include "bootlib/DevicePathMatch.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/String.h"

namespace {

const char16_t *const kTexts[] = {
    u"UEFI Non-Block Boot Device",
    u"Floppy",
    u"Hard Drive",
    u"DVD/CDROM",
    u"SCSI Device",
    u"USB Device",
    u"Removable Disk",
    u"Wi-Fi IPV4 Network",
    u"IPV4 Network",
    u"Wi-Fi IPV6 Network",
    u"IPV6 Network",
    u"Http",
    u"Misc Device",
};

uint8_t mBootOptions[6];
size_t mBootOptionsSize = 0; // > 6: absent

EFI_STATUS EFIAPI FakeGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *, UINTN *Size, VOID *Data) {
  if (StrCmp(Name, QV_BOOT_OPTIONS_NAME) != 0 || !(*Guid == gQvVendorGuid) || mBootOptionsSize > 6) {
    return EFI_NOT_FOUND;
  }
  if (*Size < mBootOptionsSize) {
    *Size = mBootOptionsSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (mBootOptionsSize != 0) std::memcpy(Data, mBootOptions, mBootOptionsSize);
  *Size = mBootOptionsSize;
  return EFI_SUCCESS;
}

EFI_RUNTIME_SERVICES mRuntimeServices;

struct Exact {
  Exact(const uint8_t *Data, size_t Size)
      : Bytes(static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size))), Size(Size) {
    std::memcpy(Bytes, Data, Size);
  }
  ~Exact() { std::free(Bytes); }
  uint8_t *Bytes;
  size_t Size;
};

bool Inside(const VOID *Node, size_t NodeSize, const Exact &Path) {
  const uint8_t *P = static_cast<const uint8_t *>(Node);
  return P >= Path.Bytes && NodeSize <= Path.Size && size_t(P - Path.Bytes) <= Path.Size - NodeSize;
}

// A well-formed path whose first instance holds at least one node.
bool HasNodes(const Exact &Path) {
  UINTN Size = 0;
  return ValidateDevicePath(Path.Bytes, Path.Size, &Size) == EFI_SUCCESS &&
         !IsDevicePathEndType(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.Bytes));
}

void CheckGeneric(const Exact &Path, uint8_t Flags) {
  QV_GENERIC_DEVICE_FACTS Facts = {BOOLEAN((Flags >> 1) & 1), BOOLEAN((Flags >> 2) & 1)};
  const CHAR16 *Text = GetGenericDescription(Path.Bytes, Path.Size, &Facts);
  UINTN Size = 0;
  Check((Text != nullptr) == (ValidateDevicePath(Path.Bytes, Path.Size, &Size) == EFI_SUCCESS));
  if (Text == nullptr) return;
  bool Known = false;
  for (const char16_t *Candidate : kTexts)
    Known = Known || StrCmp(Text, Candidate) == 0;
  Check(Known);
}

void CheckMatch(const Exact &A, const Exact &B, BOOLEAN Loose) {
  BOOLEAN Strict = DevicePathMatchesBounded(A.Bytes, A.Size, B.Bytes, B.Size, FALSE);
  BOOLEAN Either = DevicePathMatchesBounded(A.Bytes, A.Size, B.Bytes, B.Size, Loose);
  if (!HasNodes(A)) Check(!Strict && !Either);
  if (Strict) Check(DevicePathMatchesBounded(A.Bytes, A.Size, B.Bytes, B.Size, TRUE));
  if (HasNodes(A)) Check(DevicePathMatchesBounded(A.Bytes, A.Size, A.Bytes, A.Size, FALSE));
}

// Only on a path that is well formed inside its bytes: these take no size.
void CheckClassifiers(const Exact &Path, const Exact &Data, uint8_t Flags) {
  UINTN Size = 0;
  if (ValidateDevicePath(Path.Bytes, Path.Size, &Size) != EFI_SUCCESS) return;
  const auto *Dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.Bytes);
  (void)IsNetworkPath(Dp);
  (void)IsBbsNetworkEntry(Dp);
  (void)IsWiFiPath(Dp);
  if (const SATA_DEVICE_PATH *Sata = FindSataNode(Dp)) Check(Inside(Sata, sizeof(*Sata), Path));
  if (const NVME_NAMESPACE_DEVICE_PATH *Nvme = FindNvmeNode(Dp)) Check(Inside(Nvme, sizeof(*Nvme), Path));

  QV_LOAD_OPTION Option = {};
  Option.FilePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Dp);
  Option.OptionalData = Data.Size == 0 ? nullptr : Data.Bytes;
  Option.OptionalDataSize = (UINT32)Data.Size;
  Option.TagData = QvTagWithDevice(0, Flags & 3, 0);
  (void)IsUsbOption(&Option);
  (void)IsOptionSwitchAllowed(&Option);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (gBS == nullptr) {
    mRuntimeServices.GetVariable = FakeGetVariable;
    mSystemTable.RuntimeServices = &mRuntimeServices;
    InstallFuzzPool(reinterpret_cast<EFI_HANDLE>(1));
  }
  if (Size < 3) return 0;
  uint8_t Flags = Data[0];
  size_t ASize = Data[1] | (Data[2] << 8);
  Data += 3;
  Size -= 3;
  if (ASize > Size) ASize = Size;
  Exact A(Data, ASize);
  Exact B(Data + ASize, Size - ASize);
  mBootOptionsSize = (Flags >> 3) & 7;
  for (size_t I = 0; I < sizeof(mBootOptions); ++I)
    mBootOptions[I] = I < B.Size ? B.Bytes[I] : 0;

  CheckGeneric(A, Flags);
  CheckMatch(A, B, BOOLEAN(Flags & 1));
  CheckMatch(B, A, BOOLEAN(Flags & 1));
  CheckClassifiers(A, B, Flags);
  CheckClassifiers(B, A, Flags);
  Check(mLive.empty());
  return 0;
}
