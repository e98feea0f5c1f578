/*
 * Turns a list of file descriptions into byte bodies in memory and serves them through the
 * Firmware Volume 2 protocol. Start builds the bodies, then installs one handle with the device
 * path and the protocol; callers enter through the EFIAPI shims, which recover the owning object
 * from the protocol pointer and forward to its members. Reads by file name find the body, narrow
 * it to one section if asked, and hand the bytes out through CopyOut. CopyOut allocates with the
 * boot services saved by Start, so such reads belong between Start and Stop. The file list changes
 * in Start alone, which keeps a walk's index keys valid for the whole boot.
 */
#include "devices/FirmwareVolume.h"

#include <algorithm>
#include <cstring>

#include "devices/DevicePathNodes.h"
#include "runtime/HostText.h"

namespace qv::host {

// Protocol has to stay the first member: Self casts the protocol pointer a caller passes in
// straight to INSTANCE. Owner is a plain back pointer to the volume that holds this instance.
struct FirmwareVolume::INSTANCE {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  FirmwareVolume *Owner;
};

namespace {

// Every file is in host memory, which is how a memory-mapped flash part looks to its readers.
constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributes = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
constexpr char16_t kVolumeLabel[] = u"";

// Works only for the protocol embedded in an INSTANCE. A copy of the protocol structure made
// elsewhere has no Owner behind it.
FirmwareVolume &Self(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  return *reinterpret_cast<const FirmwareVolume::INSTANCE *>(This)->Owner;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) return EFI_INVALID_PARAMETER;
  *Attributes = FirmwareVolume::kAttributes;
  return EFI_SUCCESS;
}

// The volume is locked: asking for what it already has is fine, any change is refused.
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == nullptr) return EFI_INVALID_PARAMETER;
  // The alignment bits are masked out on both sides, so a request that differs in alignment alone
  // still counts as unchanged. The real attributes are written back in either case, which lets a
  // refused caller see the state that holds.
  bool Unchanged = (*Attributes & ~EFI_FV2_ALIGNMENT) == (FirmwareVolume::kAttributes & ~EFI_FV2_ALIGNMENT);
  *Attributes = FirmwareVolume::kAttributes;
  return Unchanged ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributes,
                           UINT32 *AuthenticationStatus) {
  // The member takes the name by reference, so a null has to be stopped before it is dereferenced.
  if (NameGuid == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).ReadFile(*NameGuid, Buffer, BufferSize, FoundType, FileAttributes, AuthenticationStatus);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).ReadSection(*NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus);
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                            EFI_FV_WRITE_FILE_DATA *) {
  // Refused without looking at the arguments, so a malformed request gets the same status as a
  // good one.
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                              EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  return Self(This).GetNextFile(Key, FileType, NameGuid, Attributes, Size);
}

EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                          VOID *Buffer) {
  if (InformationType == nullptr) return EFI_INVALID_PARAMETER;
  return Self(This).GetInfo(*InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_WRITE_PROTECTED;
}

// The initializers are positional and must follow the protocol's declaration. sizeof(UINTN) is the
// key size callers allocate for GetNextFile and has to match the UINTN that method copies in and
// out; the null after it is the parent handle, as this volume has no parent.
constexpr EFI_FIRMWARE_VOLUME2_PROTOCOL kTemplate = {
    GetVolumeAttributes, SetVolumeAttributes, ReadFile, ReadSection, WriteFile,
    GetNextFile,         sizeof(UINTN),       nullptr,  GetInfo,     SetInfo};

} // namespace

FirmwareVolume::FirmwareVolume(FirmwareVolumeConfig Config) : mConfig(std::move(Config)) {}

FirmwareVolume::~FirmwareVolume() = default;

// Fills Out from Config. On false, a message is in mProblems and Out may be half built, so the
// caller has to drop it. RAW contents go in as they are, without section headers.
bool FirmwareVolume::BuildFile(const FvFileConfig &Config, FILE &Out) {
  Out.Name = Config.Name;
  Out.Type = Config.Type;
  std::string Prefix = "FvFile(" + GuidText(Config.Name) + "): ";
  if (Config.Type == EFI_FV_FILETYPE_RAW) {
    if (Config.RawHostFile.empty()) {
      Out.Body = Config.Raw;
      return true;
    }
    std::string Error;
    if (ReadHostBytes(Config.RawHostFile, Out.Body, Error)) return true;
    mProblems.push_back(Prefix + Error);
    return false;
  }
  // One scratch buffer serves all sections: SectionData clears it first, so nothing carries over
  // from the section before.
  std::vector<uint8_t> Data;
  for (const FvSectionConfig &Section : Config.Sections) {
    std::string Error;
    if (!SectionData(Section, Data, Error)) {
      // One unreadable section costs the whole file, so readers never see a file with a section
      // silently absent.
      mProblems.push_back(Prefix + Error);
      return false;
    }
    AppendSection(Out.Body, Section.Type, Data);
  }
  return true;
}

void FirmwareVolume::Start(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mBs = SystemTable->BootServices;
  // Start runs once per boot; without clearing, a second boot would list every file and problem
  // twice.
  mFiles.clear();
  mProblems.clear();
  for (const FvFileConfig &Config : mConfig.Files) {
    FILE File;
    if (BuildFile(Config, File)) mFiles.push_back(std::move(File));
  }
  auto Node = MakeNode<MEDIA_FW_VOL_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP);
  Node.FvName = mConfig.Name;
  // The handle database is given a pointer into this vector, so it must not be changed while the
  // handle is installed.
  mDevicePath = AppendNode(std::vector<uint8_t>{}, Node);
  mInstance = std::make_unique<INSTANCE>(INSTANCE{kTemplate, this});
  // A null handle makes the boot services create a new one; a value left from an earlier boot
  // would be taken for an existing handle.
  mHandle = nullptr;
  EFI_STATUS Status =
      mBs->InstallMultipleProtocolInterfaces(&mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, mDevicePath.data(),
                                             &EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, &mInstance->Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    mProblems.push_back("the volume's handle could not be installed");
    mHandle = nullptr;
  }
}

// The core goes away with its handles once the components stopped, so nothing is uninstalled.
void FirmwareVolume::Stop() {
  // Only the pointers into the ending boot are dropped. The files, the path and the problems stay
  // readable until the next Start.
  mHandle = nullptr;
  mBs = nullptr;
}

// Built from the configured volume name alone, so it works before Start and does not check that
// the file exists.
std::vector<uint8_t> FirmwareVolume::FilePath(const EFI_GUID &File) const {
  auto Node = MakeNode<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP);
  Node.FvFileName = File;
  auto Volume = MakeNode<MEDIA_FW_VOL_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP);
  Volume.FvName = mConfig.Name;
  return AppendNode(AppendNode(std::vector<uint8_t>{}, Volume), Node);
}

// The first file of a name wins; a later duplicate is still listed by GetNextFile but cannot be
// read by name.
const FirmwareVolume::FILE *FirmwareVolume::Find(const EFI_GUID &Name) const {
  for (const FILE &File : mFiles) {
    if (File.Name == Name) return &File;
  }
  return nullptr;
}

// Two modes, chosen by *Buffer: null asks for a pool block, which the caller then frees, and the
// incoming size is ignored; otherwise the caller's buffer is filled as far as *BufferSize allows.
// Both pointers must be non-null.
EFI_STATUS FirmwareVolume::CopyOut(std::span<const uint8_t> Data, VOID **Buffer, UINTN *BufferSize) const {
  if (*Buffer == nullptr) {
    VOID *Memory = nullptr;
    // A zero-byte pool block still gives the caller something to free.
    if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, std::max<size_t>(Data.size(), 1), &Memory)))
      return EFI_OUT_OF_RESOURCES;
    if (!Data.empty()) std::memcpy(Memory, Data.data(), Data.size());
    *Buffer = Memory;
    *BufferSize = Data.size();
    return EFI_SUCCESS;
  }
  size_t Copied = std::min<size_t>(*BufferSize, Data.size());
  if (Copied != 0) std::memcpy(*Buffer, Data.data(), Copied);
  // Has to be worked out before *BufferSize is overwritten. With 100 bytes of data and a 64-byte
  // buffer, 64 are copied, *BufferSize becomes 100 and the status is a warning, which EFI_ERROR
  // does not catch.
  bool Truncated = *BufferSize < Data.size();
  *BufferSize = Data.size();
  return Truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS FirmwareVolume::ReadFile(const EFI_GUID &Name, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *AuthenticationStatus) {
  if (BufferSize == nullptr || FoundType == nullptr || Attributes == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const FILE *File = Find(Name);
  if (File == nullptr) return EFI_NOT_FOUND;
  *FoundType = File->Type;
  *Attributes = kFileAttributes;
  *AuthenticationStatus = 0;
  // A null Buffer asks for type, attributes and size alone, unlike a Buffer that points to a null
  // pointer, which asks CopyOut to allocate.
  if (Buffer == nullptr) {
    *BufferSize = File->Body.size();
    return EFI_SUCCESS;
  }
  return CopyOut(File->Body, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID &Name, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) return EFI_INVALID_PARAMETER;
  const FILE *File = Find(Name);
  // A RAW body has no section headers, so walking it would take file contents for sizes and types.
  if (File == nullptr || File->Type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;
  std::optional<std::span<const uint8_t>> Data = FindSection(File->Body, Type, Instance);
  if (!Data) return EFI_NOT_FOUND;
  *AuthenticationStatus = 0;
  return CopyOut(*Data, Buffer, BufferSize);
}

EFI_STATUS FirmwareVolume::GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) const {
  if (Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr || Size == nullptr)
    return EFI_INVALID_PARAMETER;
  UINTN Next = 0;
  // Copied rather than dereferenced, since Key is untyped caller memory that may not be aligned.
  // For files of types A, B, A and a search for A, key 0 yields file 0 and leaves 1; the next call
  // skips file 1, yields file 2 and leaves 3, which ends the walk.
  std::memcpy(&Next, Key, sizeof(Next));
  for (; Next < mFiles.size(); ++Next) {
    const FILE &File = mFiles[Next];
    // FileType is both filter and result: after a match it holds the found type, so a caller
    // walking with EFI_FV_FILETYPE_ALL has to set it again before each call.
    if (*FileType != EFI_FV_FILETYPE_ALL && File.Type != *FileType) continue;
    *FileType = File.Type;
    *NameGuid = File.Name;
    *Attributes = kFileAttributes;
    *Size = File.Body.size();
    UINTN After = Next + 1;
    std::memcpy(Key, &After, sizeof(After));
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FirmwareVolume::GetInfo(const EFI_GUID &Type, UINTN *BufferSize, VOID *Buffer) const {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  bool Label = Type == gEfiFileSystemVolumeLabelInfoIdGuid;
  if (!Label && !(Type == gEfiFileSystemInfoGuid)) return EFI_UNSUPPORTED;
  // For the label request Out starts empty; for the file system information it starts with the
  // fixed part. The label is then appended in both cases.
  std::vector<uint8_t> Out(Label ? 0 : SIZE_OF_EFI_FILE_SYSTEM_INFO);
  if (!Label) {
    EFI_FILE_SYSTEM_INFO Info{};
    // Size covers the fixed part plus the label with its terminator, which is the full length of
    // Out once the label is added.
    Info.Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(kVolumeLabel);
    Info.ReadOnly = TRUE;
    for (const FILE &File : mFiles)
      Info.VolumeSize += File.Body.size();
    Info.BlockSize = 1;
    std::memcpy(Out.data(), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  }
  const auto *LabelBytes = reinterpret_cast<const uint8_t *>(kVolumeLabel);
  Out.insert(Out.end(), LabelBytes, LabelBytes + sizeof(kVolumeLabel));
  // A null Buffer is treated as too small whatever size came with it, so a caller can ask for the
  // length first. No partial copy is made.
  if (Buffer == nullptr || *BufferSize < Out.size()) {
    *BufferSize = Out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Out.data(), Out.size());
  *BufferSize = Out.size();
  return EFI_SUCCESS;
}

} // namespace qv::host
