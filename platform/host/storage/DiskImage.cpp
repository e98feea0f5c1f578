// The copy-on-write disk: reads take each block from the overlay when it holds one, else from the base;
// writes only ever touch the overlay (a data file plus the map in DiskImageMap.h, or memory).
#include "storage/DiskImage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "runtime/AtomicFile.h"
#include "storage/DiskImageMap.h"

namespace qv::host {

namespace {

// Presents a read-only base file as a writable block disk by redirecting every write to an
// overlay. Open builds a MEDIUM through OpenMedium, which checks the base before loading the map,
// because the map is judged against the base's size. Read and Write check the range, then look up
// each block in Slots, the table that decides between overlay and base. The overlay files are
// opened for writing only at the first write, and Flush syncs whichever of them are open.
// ChangeMedia replaces the whole MEDIUM at once, so base, table and descriptors stay together.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int Fd) : mFd(Fd) {}
  FileDescriptor(FileDescriptor &&Other) noexcept : mFd(Other.mFd) { Other.mFd = -1; }
  // Swapping hands the old descriptor to the temporary on the right, whose destructor closes it.
  FileDescriptor &operator=(FileDescriptor &&Other) noexcept {
    std::swap(mFd, Other.mFd);
    return *this;
  }
  ~FileDescriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  int Get() const { return mFd; }
  bool Valid() const { return mFd >= 0; }

private:
  int mFd = -1;
};

// Succeeds only when all Size bytes arrive. A short pread continues where it stopped, an
// interrupted one is retried, and end of file counts as failure.
bool ReadAllAt(int Fd, uint8_t *Out, size_t Size, uint64_t Offset) {
  while (Size > 0) {
    const ssize_t Got = ::pread(Fd, Out, Size, off_t(Offset));
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    Out += Got;
    Size -= size_t(Got);
    Offset += uint64_t(Got);
  }
  return true;
}

bool WriteAllAt(int Fd, const uint8_t *In, size_t Size, uint64_t Offset) {
  while (Size > 0) {
    const ssize_t Put = ::pwrite(Fd, In, Size, off_t(Offset));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    In += Put;
    Size -= size_t(Put);
    Offset += uint64_t(Put);
  }
  return true;
}

// Reads errno, so call it before anything else can overwrite the failing call's value.
std::string SystemError(const std::string &What, const std::string &Path) {
  return What + " " + Path + ": " + std::strerror(errno);
}

} // namespace

// Slot numbers are dense: entries are never removed, so Slots.size() is always the next free block
// of the overlay data. BlockSize must be set before OpenBase, and OpenBase must succeed before
// LoadOverlay.
struct DiskImage::MEDIUM {
  uint32_t BlockSize = 0;
  FileDescriptor Base;
  uint64_t BaseBytes = 0;
  uint64_t BlockCount = 0;
  std::unordered_map<uint64_t, uint64_t> Slots; // overlaid LBA -> block index in the overlay data
  // Persistent overlay; both paths empty in the in-memory mode, where Memory holds the overlay data.
  std::string DataPath, MapPath;
  FileDescriptor Data, Map; // opened at the first write, so a run that only reads creates nothing
  std::vector<uint8_t> Memory;

  bool Persistent() const { return !MapPath.empty(); }

  bool OpenBase(const std::string &Path, std::string &Error) {
    Base = FileDescriptor(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!Base.Valid()) {
      Error = SystemError("cannot open base image", Path);
      return false;
    }
    struct stat Info = {};
    // A directory can also be opened read-only, and st_size gives the content length only for a
    // regular file.
    if (::fstat(Base.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
      Error = "base image " + Path + " is not a readable regular file";
      return false;
    }
    BaseBytes = uint64_t(Info.st_size);
    // Rounds down: 1300 bytes at 512 per block give 2 blocks, and the last 276 bytes cannot be
    // reached. BaseBytes keeps the exact 1300, which the map header is compared with.
    BlockCount = BaseBytes / BlockSize;
    if (BlockCount == 0) {
      Error = "base image " + Path + " is smaller than one block";
      return false;
    }
    return true;
  }

  // An existing map must describe this base and be matched by enough data; a missing map is an empty
  // overlay (data left without a map by a crash is overwritten from block 0 on).
  bool LoadOverlay(std::string &Error) {
    std::vector<uint8_t> Bytes;
    const FileRead Result = ReadWholeFile(MapPath, Bytes, Error);
    if (Result == FileRead::Missing) return true;
    if (Result == FileRead::Failed) return false;
    std::optional<OverlayMap> Parsed = ParseOverlayMap(Bytes, BlockCount, Error);
    if (!Parsed) {
      Error = MapPath + ": " + Error;
      return false;
    }
    if (Parsed->BlockSize != BlockSize || Parsed->BaseBytes != BaseBytes) {
      Error = MapPath + ": made for another base image size or block size";
      return false;
    }
    struct stat Info = {};
    // Three mapped blocks of 512 bytes need at least 1536 bytes of data. A longer file is
    // accepted, since a crash before the map record leaves an extra block at the end.
    if (::stat(DataPath.c_str(), &Info) != 0 || uint64_t(Info.st_size) < Parsed->Lbas.size() * BlockSize) {
      Error = DataPath + ": missing or shorter than its map says";
      return false;
    }
    // A record's position in the map is its slot. The parser has already refused repeated LBAs, so
    // each emplace adds an entry.
    for (uint64_t Index = 0; Index < Parsed->Lbas.size(); ++Index)
      Slots.emplace(Parsed->Lbas[Index], Index);
    return true;
  }

  bool OpenOverlayFiles(std::string &Error) {
    // Tests Map rather than Data, because ReadOverlaid may have opened Data read-only. Map is set
    // last, so after a failure the next write tries every step again.
    if (Map.Valid()) return true;
    std::error_code Code;
    std::filesystem::create_directories(std::filesystem::path(MapPath).parent_path(), Code);
    // Replaces a read-only descriptor left by ReadOverlaid; the old one is closed by the
    // assignment.
    Data = FileDescriptor(::open(DataPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!Data.Valid()) {
      Error = SystemError("cannot open overlay data", DataPath);
      return false;
    }
    // O_APPEND puts each record at the end of the file, which matters because a record's position
    // is its slot number.
    FileDescriptor NewMap(::open(MapPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    struct stat Info = {};
    if (!NewMap.Valid() || ::fstat(NewMap.Get(), &Info) != 0) {
      Error = SystemError("cannot open overlay map", MapPath);
      return false;
    }
    // Only a newly created, empty map gets a header; a loaded one already has it.
    if (Info.st_size == 0) {
      const std::vector<uint8_t> Header = OverlayMapHeader(BlockSize, BaseBytes);
      if (!WriteAllAt(NewMap.Get(), Header.data(), Header.size(), 0)) {
        Error = SystemError("cannot write overlay map", MapPath);
        return false;
      }
    }
    Map = std::move(NewMap);
    return true;
  }

  bool ReadOverlaid(uint64_t Slot, uint8_t *Out) {
    if (!Persistent()) {
      std::memcpy(Out, Memory.data() + Slot * BlockSize, BlockSize);
      return true;
    }
    // Reached without an open file when the slots came from a loaded map and nothing has been
    // written yet. Read-only access is enough until OpenOverlayFiles replaces it.
    if (!Data.Valid()) Data = FileDescriptor(::open(DataPath.c_str(), O_RDONLY | O_CLOEXEC));
    return Data.Valid() && ReadAllAt(Data.Get(), Out, BlockSize, Slot * BlockSize);
  }

  // Data first, then the map record: a crash between them leaves an unmapped block, never a mapped
  // block without its data.
  bool WriteBlock(uint64_t Lba, const uint8_t *In, std::string &Error) {
    const auto Found = Slots.find(Lba);
    const bool IsNew = Found == Slots.end();
    // A block written before keeps its slot and is overwritten in place. A new one takes the next:
    // with slots 0 to 4 in use, it gets 5.
    const uint64_t Slot = IsNew ? Slots.size() : Found->second;
    if (!Persistent()) {
      if (IsNew) Memory.resize((Slot + 1) * BlockSize);
      std::memcpy(Memory.data() + Slot * BlockSize, In, BlockSize);
      Slots.emplace(Lba, Slot);
      return true;
    }
    if (!OpenOverlayFiles(Error)) return false;
    if (!WriteAllAt(Data.Get(), In, BlockSize, Slot * BlockSize)) {
      Error = SystemError("cannot write overlay data", DataPath);
      return false;
    }
    // The map already points at this slot, and a second record for the same LBA would make the
    // parser refuse the whole map.
    if (!IsNew) return true;
    const std::vector<uint8_t> Record = OverlayMapRecord(Lba, Slot);
    if (::write(Map.Get(), Record.data(), Record.size()) != ssize_t(Record.size())) {
      Error = SystemError("cannot append to overlay map", MapPath);
      return false;
    }
    // Entered last, so if writing the data or the record fails, reads still take this block from
    // the base.
    Slots.emplace(Lba, Slot);
    return true;
  }
};

std::unique_ptr<DiskImage::MEDIUM> DiskImage::OpenMedium(const DiskImageOptions &Options, std::string &Error) {
  // Checked before OpenBase, which divides by the block size.
  if (!ValidBlockSize(Options.BlockSize)) {
    Error = "block size " + std::to_string(Options.BlockSize) + " is not a power of two from 512 to 65536";
    return nullptr;
  }
  auto Medium = std::make_unique<DiskImage::MEDIUM>();
  Medium->BlockSize = Options.BlockSize;
  if (!Medium->OpenBase(Options.BasePath, Error)) return nullptr;
  if (Options.StateDir.empty()) return Medium;
  // With StateDir "state", Name "disk" and base "/img/a.img", the files are state/disk.a.img.cow
  // and state/disk.a.img.cowmap.
  const std::string Stem =
      Options.StateDir + "/" + Options.Name + "." + std::filesystem::path(Options.BasePath).filename().string();
  Medium->DataPath = Stem + ".cow";
  Medium->MapPath = Stem + ".cowmap";
  if (!Medium->LoadOverlay(Error)) return nullptr;
  return Medium;
}

std::unique_ptr<DiskImage> DiskImage::Open(const DiskImageOptions &Options, std::string &Error) {
  std::unique_ptr<MEDIUM> Medium = OpenMedium(Options, Error);
  if (!Medium) return nullptr;
  std::unique_ptr<DiskImage> Disk(new DiskImage());
  Disk->mOptions = Options;
  Disk->mMedium = std::move(Medium);
  return Disk;
}

// Defined here because MEDIUM is incomplete in the header and unique_ptr needs the full type to
// delete it.
DiskImage::~DiskImage() = default;

uint64_t DiskImage::BlockCount() const { return mMedium->BlockCount; }
uint64_t DiskImage::OverlaidBlocks() const { return mMedium->Slots.size(); }

// Later successes and refused arguments do not clear the message, so it describes the most recent
// device error.
EFI_STATUS DiskImage::Fail(const std::string &Message) {
  mLastError = Message;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS DiskImage::Read(uint64_t Lba, uint32_t Blocks, uint8_t *Out) {
  MEDIUM &Medium = *mMedium;
  // Subtracting avoids the overflow that Lba + Blocks could have. With 100 blocks and Lba 98, 2
  // blocks pass and 3 are refused.
  if (Out == nullptr || Lba >= Medium.BlockCount || Blocks > Medium.BlockCount - Lba) return EFI_INVALID_PARAMETER;
  uint32_t Index = 0;
  while (Index < Blocks) {
    uint8_t *Target = Out + uint64_t(Index) * Medium.BlockSize;
    const auto Found = Medium.Slots.find(Lba + Index);
    if (Found != Medium.Slots.end()) {
      if (!Medium.ReadOverlaid(Found->second, Target)) return Fail(SystemError("cannot read", Medium.DataPath));
      ++Index;
      continue;
    }
    // One read for the whole run of blocks the overlay does not hold.
    uint32_t Run = 1;
    // Reading 4 blocks from LBA 10 with only 12 overlaid takes 10 and 11 in one base read, 12 from
    // the overlay, then 13 from the base.
    while (Index + Run < Blocks && Medium.Slots.count(Lba + Index + Run) == 0)
      ++Run;
    if (!ReadAllAt(Medium.Base.Get(), Target, size_t(Run) * Medium.BlockSize, (Lba + Index) * Medium.BlockSize)) {
      return Fail(SystemError("cannot read base image", mOptions.BasePath));
    }
    Index += Run;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskImage::Write(uint64_t Lba, uint32_t Blocks, const uint8_t *In) {
  MEDIUM &Medium = *mMedium;
  if (In == nullptr || Lba >= Medium.BlockCount || Blocks > Medium.BlockCount - Lba) return EFI_INVALID_PARAMETER;
  // Blocks go one at a time, so when one fails, those before it stay written.
  for (uint32_t Index = 0; Index < Blocks; ++Index) {
    std::string Error;
    if (!Medium.WriteBlock(Lba + Index, In + uint64_t(Index) * Medium.BlockSize, Error)) return Fail(Error);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskImage::Flush() {
  MEDIUM &Medium = *mMedium;
  if (Medium.Data.Valid() && ::fsync(Medium.Data.Get()) != 0) return Fail(SystemError("cannot sync", Medium.DataPath));
  if (Medium.Map.Valid() && ::fsync(Medium.Map.Get()) != 0) return Fail(SystemError("cannot sync", Medium.MapPath));
  return EFI_SUCCESS;
}

bool DiskImage::ChangeMedia(const std::string &NewBasePath, std::string &Error) {
  DiskImageOptions Options = mOptions;
  Options.BasePath = NewBasePath;
  // The new medium is opened completely before anything is replaced, so a failure leaves the
  // current one in use.
  std::unique_ptr<MEDIUM> Medium = OpenMedium(Options, Error);
  if (!Medium) return false;
  mOptions = Options;
  mMedium = std::move(Medium);
  ++mMediaId;
  return true;
}

BlockReaderDevice DiskImage::Device() {
  // The lambda reads whichever medium is current, but block size and last LBA are fixed here, so
  // take a new view after ChangeMedia.
  return {[this](uint64_t Lba, uint32_t Blocks, uint8_t *Out) { return Read(Lba, Blocks, Out) == EFI_SUCCESS; },
          BlockSize(), LastLba()};
}

} // namespace qv::host
