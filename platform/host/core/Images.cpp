// Images: host driver modules (.so, opened fresh each boot) and PE32+ images mapped by our loader.
// StartImage runs the entry inside a setjmp so Exit() can return to it from any depth.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/Core.h"
#include "core/DevicePathUtil.h"
#include "core/PeImage.h"

namespace qv::host {

namespace {

EFI_STATUS EFIAPI LoadImageShim(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->LoadImage(BootPolicy, Parent, DevicePath, SourceBuffer, SourceSize, ImageHandle);
}

EFI_STATUS EFIAPI StartImageShim(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->StartImage(ImageHandle, ExitDataSize, ExitData);
}

// For a running image this does not return: Core::Exit jumps back into StartImage. A status comes
// back only for a refused call or an image that was not started.
EFI_STATUS EFIAPI ExitShim(EFI_HANDLE ImageHandle, EFI_STATUS Status, UINTN ExitDataSize, CHAR16 *ExitData) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->Exit(ImageHandle, Status, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImageShim(EFI_HANDLE ImageHandle) {
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  return C->UnloadImage(ImageHandle);
}

// Starts as an empty range, with Start at the maximum and End at 0, so min and max can widen it;
// End above Start later tells that a segment was found.
struct ModuleRange {
  uintptr_t LoadBase;
  const char *Name;
  uintptr_t Start = UINTPTR_MAX, End = 0;
};

// Callback of dl_iterate_phdr: 0 goes on to the next module, 1 ends the walk. Base and name must
// both match the module's link map entry.
int FindModuleRange(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Range = static_cast<ModuleRange *>(Data);
  if (Info->dlpi_addr != Range->LoadBase || Info->dlpi_name == nullptr ||
      std::strcmp(Info->dlpi_name, Range->Name) != 0) {
    return 0;
  }
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const auto &Ph = Info->dlpi_phdr[I];
    // The range runs from the lowest to the highest loaded segment. With base 0x10000, segments at
    // 0 (size 0x500) and 0x2000 (size 0x300) give 0x10000 to 0x12300.
    if (Ph.p_type != PT_LOAD) continue;
    Range->Start = std::min<uintptr_t>(Range->Start, Info->dlpi_addr + Ph.p_vaddr);
    Range->End = std::max<uintptr_t>(Range->End, Info->dlpi_addr + Ph.p_vaddr + Ph.p_memsz);
  }
  return 1;
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool EndsWith(const std::string &Text, const std::string &Tail) {
  // The length test comes first, since the subtraction would wrap for a text shorter than the
  // tail.
  return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// A subsystem that is neither application nor runtime driver counts as a boot services driver,
// here and in DataType.
EFI_MEMORY_TYPE CodeType(UINT16 Subsystem) {
  if (Subsystem == kSubsystemApplication) return EfiLoaderCode;
  return Subsystem == kSubsystemRuntimeDriver ? EfiRuntimeServicesCode : EfiBootServicesCode;
}

EFI_MEMORY_TYPE DataType(UINT16 Subsystem) {
  if (Subsystem == kSubsystemApplication) return EfiLoaderData;
  return Subsystem == kSubsystemRuntimeDriver ? EfiRuntimeServicesData : EfiBootServicesData;
}

} // namespace

void FillImageServices(EFI_BOOT_SERVICES &Bs) {
  Bs.LoadImage = LoadImageShim;
  Bs.StartImage = StartImageShim;
  Bs.Exit = ExitShim;
  Bs.UnloadImage = UnloadImageShim;
}

// This record is kept outside mImages, so UnloadAllImages leaves it alone and FindImage has to
// test for it separately. Its handle serves as the parent of images loaded from host files.
void Core::CreateCoreImage() {
  mCoreImageRecord = std::make_unique<ImageRecord>();
  ImageRecord &I = *mCoreImageRecord;
  I.Name = "core";
  I.Subsystem = kSubsystemBootDriver;
  I.Started = true;
  I.Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  I.Info.SystemTable = &mSystemTable;
  I.Info.ImageCodeType = EfiBootServicesCode;
  I.Info.ImageDataType = EfiBootServicesData;
  (void)InstallProtocolInterface(&I.Handle, &EFI_LOADED_IMAGE_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &I.Info);
  mCoreImage = I.Handle;
}

ImageRecord *Core::FindImage(EFI_HANDLE Handle) const {
  // A record has no handle until PublishImage, so null must not be compared with the list.
  if (Handle == nullptr) return nullptr;
  if (Handle == mCoreImage) return mCoreImageRecord.get();
  for (const auto &I : mImages) {
    if (I->Handle == Handle) return I.get();
  }
  return nullptr;
}

// The record is on the heap, so the reference survives later additions to mImages and ends with
// DropImage. It has no handle until PublishImage.
ImageRecord &Core::NewImage(const std::string &Name, const std::string &Path, EFI_HANDLE Parent) {
  auto I = std::make_unique<ImageRecord>();
  I->Name = Name;
  I->Path = Path;
  I->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  I->Info.ParentHandle = Parent;
  I->Info.SystemTable = &mSystemTable;
  mImages.push_back(std::move(I));
  return *mImages.back();
}

// Gives a part of the host an image handle without any loaded code. Started is set, so StartImage
// refuses it.
EFI_HANDLE Core::CreateComponentImage(const std::string &Name) {
  ImageRecord &Image = NewImage(Name, "", nullptr);
  Image.Subsystem = kSubsystemBootDriver;
  Image.Started = true;
  if (EFI_ERROR(PublishImage(Image))) return nullptr;
  return Image.Handle;
}

// Installs pointers into the record itself, so FilePath, DevicePath and Subsystem must be final
// before the call: reassigning a vector later could leave the published pointer dangling.
EFI_STATUS Core::PublishImage(ImageRecord &Image) {
  Image.Info.FilePath =
      Image.FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image.FilePath.data());
  Image.Info.ImageCodeType = CodeType(Image.Subsystem);
  Image.Info.ImageDataType = DataType(Image.Subsystem);
  VOID *DevicePath = Image.DevicePath.empty() ? nullptr : Image.DevicePath.data();
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      InstallProtocolInterface(&Handle, &EFI_LOADED_IMAGE_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &Image.Info);
  if (EFI_ERROR(Status)) return Status;
  // Stored before the second install, so that if that one fails DropImage can still find the
  // handle and take the first protocol off it.
  Image.Handle = Handle;
  return InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, DevicePath);
}

// On failure the record gets no mapping and the reason stays in LastLoadError, which LoadHostFile
// passes on. On success the publishing is still left to the caller.
EFI_STATUS Core::LoadPe(std::span<const uint8_t> Bytes, ImageRecord &Image) {
  PeMapping Mapping;
  PeResult Result = MapPeImage(Bytes, Mapping);
  if (EFI_ERROR(Result.Status)) {
    LastLoadError = "bad PE32+ image: " + Result.Reason;
    Log(Image.Name + ": " + LastLoadError);
    return Result.Status;
  }
  Image.Mapped = Mapping.Base;
  Image.MappedSize = Mapping.Size;
  Image.Start = reinterpret_cast<uintptr_t>(Mapping.Base);
  Image.End = Image.Start + Mapping.Size;
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Mapping.Base + Mapping.Info.EntryPoint);
  Image.Subsystem = Mapping.Info.Subsystem;
  Image.Info.ImageBase = Mapping.Base;
  Image.Info.ImageSize = Mapping.Info.SizeOfImage;
  return EFI_SUCCESS;
}

// Releases the code but keeps the record. The pointers are cleared, so a second call finds nothing
// to release.
void Core::FreeImage(ImageRecord &Image) {
  if (Image.Module != nullptr) {
    dlclose(Image.Module);
    Image.Module = nullptr;
    // A module that stays mapped keeps its globals into the next boot, which must start fresh.
    if (void *Still = dlopen(Image.Path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(Still);
      Log(Image.Name + ": module stayed loaded after dlclose; its globals carry into the next boot");
    }
  }
  if (Image.Mapped != nullptr) {
    // The record keeps only base and size, which are put back into a mapping for UnmapPeImage.
    PeMapping Mapping;
    Mapping.Base = static_cast<uint8_t *>(Image.Mapped);
    Mapping.Size = Image.MappedSize;
    UnmapPeImage(Mapping);
    Image.Mapped = nullptr;
  }
  Image.Start = Image.End = 0;
}

// The protocols go first, because they point into the record; the record itself is destroyed last.
// The caller's reference is dead afterwards.
void Core::DropImage(ImageRecord &Image) {
  if (HandleRecord *H = FindHandle(Image.Handle)) {
    // The core owns these two interfaces; nobody gets to keep them open.
    for (const EFI_GUID *Guid : {&EFI_LOADED_IMAGE_PROTOCOL::Guid, &gEfiLoadedImageDevicePathProtocolGuid}) {
      std::erase_if(H->Protocols, [Guid](const std::unique_ptr<ProtocolEntry> &P) { return P->Guid == *Guid; });
    }
    // Protocols that others installed on the handle stay, and so does the handle then.
    RemoveHandleIfEmpty(H);
  }
  DropImageOpens(Image.Handle);
  FreeImage(Image);
  mImages.remove_if([&Image](const std::unique_ptr<ImageRecord> &I) { return I.get() == &Image; });
}

// Frees code and records without uninstalling their protocols, so the handles must not be used for
// these images any more.
void Core::UnloadAllImages() {
  for (auto &Image : mImages)
    FreeImage(*Image);
  mImages.clear();
}

// Loads a shared object or a PE file named by a host path and publishes it without starting it.
// Once the record exists, each failure drops it again, and Error holds the reason.
EFI_STATUS Core::LoadHostFile(const std::string &Path, const std::string &Name, EFI_HANDLE *ImageHandle,
                              std::string &Error) {
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    Error = "no such file: " + Path;
    return EFI_NOT_FOUND;
  }
  ImageRecord &Image = NewImage(Name, Path, mCoreImage);
  std::string File = BaseName(Path);
  Image.FilePath = FilePathDevicePath(u"\\" + std::u16string(File.begin(), File.end()));
  // There is no device in front of the file, so the full path and the file path are the same:
  // "/x/Foo.efi" gives a node "\Foo.efi" for both.
  Image.DevicePath = Image.FilePath;

  if (EndsWith(Path, ".so")) {
    void *Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *Entry = Module != nullptr ? dlsym(Module, "_ModuleEntryPoint") : nullptr;
    if (Entry == nullptr) {
      // dlerror is read before dlclose, which could replace its text.
      Error = Module == nullptr ? std::string(dlerror()) : "the module does not export _ModuleEntryPoint";
      if (Module != nullptr) dlclose(Module);
      DropImage(Image);
      return EFI_LOAD_ERROR;
    }
    Image.Module = Module;
    Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Entry);
    Image.Subsystem = kSubsystemBootDriver;
    // dlopen returns an opaque handle; the link map supplies the base and name by which
    // FindModuleRange recognizes the module.
    struct link_map *Map = nullptr;
    if (dlinfo(Module, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
      ModuleRange Range{Map->l_addr, Map->l_name};
      dl_iterate_phdr(FindModuleRange, &Range);
      if (Range.End > Range.Start) {
        Image.Start = Range.Start;
        Image.End = Range.End;
      }
    }
    Image.Info.ImageBase = reinterpret_cast<VOID *>(Image.Start);
    Image.Info.ImageSize = Image.End - Image.Start;
  } else {
    std::ifstream In(Path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which goes on to LoadPe.
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EFI_STATUS Status = LoadPe(Bytes, Image);
    if (EFI_ERROR(Status)) {
      Error = LastLoadError;
      DropImage(Image);
      return Status;
    }
  }
  EFI_STATUS Status = PublishImage(Image);
  if (EFI_ERROR(Status)) {
    Error = "could not install the loaded image protocol";
    DropImage(Image);
    return Status;
  }
  *ImageHandle = Image.Handle;
  return EFI_SUCCESS;
}

// With a source buffer the device path only describes the image; without one it is used to find
// the bytes. Nothing is run here.
EFI_STATUS Core::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                           VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  if (ImageHandle == nullptr || FindImage(Parent) == nullptr) return EFI_INVALID_PARAMETER;
  if (SourceBuffer == nullptr && DevicePath == nullptr) return EFI_NOT_FOUND;
  Scratch<std::vector<uint8_t>> Bytes(*this);
  Scratch<std::vector<uint8_t>> FilePath(*this);
  EFI_HANDLE Device = nullptr;
  if (SourceBuffer != nullptr) {
    auto *Source = static_cast<const uint8_t *>(SourceBuffer);
    Bytes->assign(Source, Source + SourceSize);
    if (DevicePath != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
      // On success Remaining points behind the part that names the device, which becomes FilePath.
      // If no device matches, the whole path is kept and Device stays null.
      if (LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::Guid, &Remaining, &Device) != EFI_SUCCESS) {
        Remaining = DevicePath;
      }
      size_t Size = DevicePathTotalSize(Remaining);
      if (Size != SIZE_MAX)
        FilePath->assign(reinterpret_cast<uint8_t *>(Remaining), reinterpret_cast<uint8_t *>(Remaining) + Size);
    }
  } else {
    EFI_STATUS Status = ReadFromDevicePath(BootPolicy, DevicePath, *Bytes, &Device, *FilePath);
    if (EFI_ERROR(Status)) return Status;
  }

  // Fallback for an image whose path yields no name: with two images loaded it is "image3".
  std::string Name = "image" + std::to_string(mImages.size() + 1);
  std::vector<std::u16string> Names;
  if (!FilePath->empty() && FilePathNodes(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath->data()), Names) &&
      !Names.empty()) {
    std::string Last = Utf8FromUtf16(Names.back().c_str());
    // One node may hold several components, so "\EFI\BOOT\BOOTX64.EFI" is cut to "BOOTX64.EFI".
    size_t Slash = Last.find_last_of('\\');
    Name = Slash == std::string::npos ? Last : Last.substr(Slash + 1);
  } else if (FilePath->size() >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) && (*FilePath)[0] == MEDIA_DEVICE_PATH &&
             (*FilePath)[1] == MEDIA_PIWG_FW_FILE_DP) {
    // A firmware-volume file is known by its GUID, as OVMF prints it.
    EFI_GUID File;
    std::memcpy(&File, FilePath->data() + offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName), sizeof(File));
    Name = "FvFile(" + GuidText(File) + ")";
  }
  ImageRecord &Image = NewImage(Name, "", Parent);
  EFI_STATUS Status = LoadPe(*Bytes, Image);
  if (EFI_ERROR(Status)) {
    DropImage(Image);
    return Status;
  }
  Image.Info.DeviceHandle = Device;
  Image.FilePath = *FilePath;
  // The record's DevicePath is the full path as passed in, while FilePath is the part behind the
  // device.
  if (DevicePath != nullptr) {
    size_t Size = DevicePathTotalSize(DevicePath);
    auto *Start = reinterpret_cast<uint8_t *>(DevicePath);
    if (Size != SIZE_MAX) Image.DevicePath.assign(Start, Start + Size);
  }
  Status = PublishImage(Image);
  if (EFI_ERROR(Status)) {
    DropImage(Image);
    return Status;
  }
  Image.FromLoadImage = true;
  *ImageHandle = Image.Handle;
  // Runs after publishing, so the caller gets a handle along with the error status. StartImage
  // refuses that handle, and UnloadImage drops it without calling an unload function.
  if (!IsTrustedImage(Image.Name)) {
    // The handle exists, with its loaded-image protocol, but cannot be started: the caller unloads it.
    Image.SecurityViolation = true;
    RecordEvent("SecurityViolation", Image.Name);
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

// Without a configured list each name passes; with an empty list none does. Only the name is
// compared, ignoring case, so "Shell.efi" matches "SHELL.EFI".
bool Core::IsTrustedImage(const std::string &Name) const {
  if (!mConfig.SecureBootTrusted) return true;
  auto Lower = [](std::string Text) {
    for (char &C : Text)
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
  };
  for (const std::string &Trusted : *mConfig.SecureBootTrusted) {
    if (Lower(Trusted) == Lower(Name)) return true;
  }
  return false;
}

// Covers images that came through LoadImage and are still loaded; those from LoadHostFile are left
// out.
std::vector<std::string> Core::ImagesNotStarted() const {
  std::vector<std::string> Names;
  for (const auto &Image : mImages) {
    if (Image->FromLoadImage && !Image->Started) Names.push_back(Image->Name);
  }
  return Names;
}

// Runs an image once: Started is never reset, so a second start is refused. Entry may itself start
// other images, and mRunning then holds the nested chain with the innermost last.
EFI_STATUS Core::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image->Started || Image->Entry == nullptr) return EFI_INVALID_PARAMETER;
  if (Image->SecurityViolation) return EFI_SECURITY_VIOLATION;
  Image->Started = true;
  Image->Running = true;
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;
  // The jump buffer lives in this call's stack frame, so ExitFrame is valid only until the entry
  // is done and is cleared below.
  jmp_buf Frame;
  Image->ExitFrame = &Frame;
  mRunning.push_back(Image);
  // Results go through the record: locals changed after setjmp are not reliable after longjmp.
  if (setjmp(Frame) == 0) Image->ExitStatus = Image->Entry(ImageHandle, &mSystemTable);
  mRunning.pop_back();
  Image->Running = false;
  Image->ExitFrame = nullptr;
  // Copied out because DropImage may destroy the record before the return.
  EFI_STATUS Status = Image->ExitStatus;
  // The exit data passes to the caller when both pointers are given; otherwise nobody could free
  // it, so it is freed here.
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
  } else if (Image->ExitData != nullptr) {
    (void)FreePool(Image->ExitData, "core");
  }
  // Applications always go when they return; a driver that failed its entry goes as well.
  if (!Image->IsDriver() || EFI_ERROR(Status)) DropImage(*Image);
  return Status;
}

// Ends the running image by jumping to its StartImage call; the stack frames in between are
// dropped without running destructors.
EFI_STATUS Core::Exit(EFI_HANDLE ImageHandle, EFI_STATUS Status, UINTN ExitDataSize, CHAR16 *ExitData) {
  ImageRecord *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image == mCoreImageRecord.get()) return EFI_INVALID_PARAMETER;
  // An image that was loaded but not started is unloaded instead, and the call returns normally.
  if (!Image->Started) {
    DropImage(*Image);
    return EFI_SUCCESS;
  }
  // Only the innermost running image may exit: if A started B, Exit for A is refused until B is
  // done.
  if (mRunning.empty() || mRunning.back() != Image || Image->ExitFrame == nullptr) return EFI_INVALID_PARAMETER;
  Image->ExitStatus = Status;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  // Makes setjmp return 1, which skips the entry call and keeps the ExitStatus stored above.
  std::longjmp(*Image->ExitFrame, 1);
}

// A running image is refused, since its code is still on the stack.
EFI_STATUS Core::UnloadImage(EFI_HANDLE ImageHandle) {
  ImageRecord *Image = FindImage(ImageHandle);
  if (Image == nullptr || Image == mCoreImageRecord.get() || Image->Running) return EFI_INVALID_PARAMETER;
  // A started image has to agree through its own Unload function: without one the request is
  // unsupported, and an error from it leaves the image loaded.
  if (Image->Started) {
    if (Image->Info.Unload == nullptr) return EFI_UNSUPPORTED;
    EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) return Status;
  }
  DropImage(*Image);
  return EFI_SUCCESS;
}

} // namespace qv::host
