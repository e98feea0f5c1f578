// A firmware volume of the simulated machine: a handle at Fv(<name>) carrying the Firmware Volume 2
// protocol over a list of FFS files described in plain C++. Files are not handles of their own;
// they are named by Fv(<volume>)/FvFile(<file>) paths, which LoadImage resolves through this
// protocol. Read-only: the volume is what the flash image held at power-on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "devices/FirmwareVolumeSections.h"
#include "uefi/FirmwareVolume2.h"
#include "uefi/Uefi.h"

namespace qv::host {

// The volume OVMF's DXE drivers and the shell live in, as the firmware's measurements name it.
constexpr EFI_GUID kDefaultFvName = {0x7cb8bdc9, 0xf8eb, 0x4f34, {0xaa, 0xea, 0x3e, 0xe4, 0xaf, 0x65, 0x16, 0xa1}};

struct FvFileConfig {
  EFI_GUID Name{};
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_APPLICATION;
  // Every type but RAW holds sections; a RAW file's contents are RawHostFile's bytes, else Raw.
  std::vector<FvSectionConfig> Sections;
  std::string RawHostFile;
  std::vector<uint8_t> Raw;
};

struct FirmwareVolumeConfig {
  EFI_GUID Name = kDefaultFvName;
  std::vector<FvFileConfig> Files; // in volume order, which GetNextFile walks
};

class FirmwareVolume : public BootComponent {
public:
  explicit FirmwareVolume(FirmwareVolumeConfig Config);
  ~FirmwareVolume() override;
  const char *Name() const override { return "FirmwareVolume"; }
  // Builds the files (a file whose host file cannot be read is left out and listed in Problems)
  // and installs the volume's handle.
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;
  void Stop() override;

  EFI_HANDLE Handle() const { return mHandle; }
  // Fv(<name>) and its end node.
  const std::vector<uint8_t> &DevicePath() const { return mDevicePath; }
  // Fv(<name>)/FvFile(<file>) and the end node.
  std::vector<uint8_t> FilePath(const EFI_GUID &File) const;
  const std::vector<std::string> &Problems() const { return mProblems; }

  // The protocol members, as the Firmware Volume 2 protocol documents them.
  // EFI_SUCCESS; EFI_WARN_BUFFER_TOO_SMALL (truncated copy); EFI_NOT_FOUND for an unknown file;
  // EFI_INVALID_PARAMETER for null outputs; EFI_OUT_OF_RESOURCES when the pool is exhausted.
  [[nodiscard]] EFI_STATUS ReadFile(const EFI_GUID &File, VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *Attributes, UINT32 *AuthenticationStatus);
  // As ReadFile; EFI_NOT_FOUND also for a file without that section, or a RAW file.
  [[nodiscard]] EFI_STATUS ReadSection(const EFI_GUID &File, EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);
  // EFI_SUCCESS; EFI_NOT_FOUND past the last file of the type; EFI_INVALID_PARAMETER for null
  // arguments. The key holds the index of the next file to look at.
  [[nodiscard]] EFI_STATUS GetNextFile(VOID *Key, EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) const;
  // EFI_FILE_SYSTEM_INFO and the volume label; EFI_BUFFER_TOO_SMALL with the size needed;
  // EFI_UNSUPPORTED for other information types.
  [[nodiscard]] EFI_STATUS GetInfo(const EFI_GUID &Type, UINTN *BufferSize, VOID *Buffer) const;
  static constexpr EFI_FV_ATTRIBUTES kAttributes =
      EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_LOCK_STATUS | EFI_FV2_ALIGNMENT_8;

  struct INSTANCE; // the protocol and its owner, for the EFIAPI shims

private:
  struct FILE {
    EFI_GUID Name;
    EFI_FV_FILETYPE Type;
    std::vector<uint8_t> Body; // the section stream, or a RAW file's bytes
  };
  const FILE *Find(const EFI_GUID &Name) const;
  [[nodiscard]] EFI_STATUS CopyOut(std::span<const uint8_t> Data, VOID **Buffer, UINTN *BufferSize) const;
  bool BuildFile(const FvFileConfig &Config, FILE &Out);

  FirmwareVolumeConfig mConfig;
  EFI_BOOT_SERVICES *mBs = nullptr;
  std::unique_ptr<INSTANCE> mInstance;
  std::vector<FILE> mFiles;
  std::vector<uint8_t> mDevicePath;
  EFI_HANDLE mHandle = nullptr;
  std::vector<std::string> mProblems;
};

} // namespace qv::host
