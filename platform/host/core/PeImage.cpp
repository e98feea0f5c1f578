/*
 * Turns the bytes of a PE32+ file into a relocated image in executable memory. MapPeImage drives
 * the sequence: ParsePeImage validates the headers and fills PeInfo, mmap provides the memory,
 * LayOutPeImage copies headers and sections to their virtual addresses, and RelocatePeImage
 * adjusts absolute addresses for the actual base. The later steps rely on limits that parsing
 * established, so PeInfo must come from a successful parse of the same file. Failures travel back
 * as a PeResult with a status and a reason.
 */
#include "core/PeImage.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace qv::host {

namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 112; // PE32+ optional header up to the data directories
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kRelocDirectory = 5;
constexpr uint16_t kRelBasedAbsolute = 0;
constexpr uint16_t kRelBasedDir64 = 10;

// Assembles little-endian values byte by byte, so alignment does not matter: bytes 4D 5A give
// 0x5A4D. The Get functions do no bounds check; callers must have established that the range
// exists.
uint16_t Get16(std::span<const uint8_t> B, size_t Off) { return static_cast<uint16_t>(B[Off] | (B[Off + 1] << 8)); }
uint32_t Get32(std::span<const uint8_t> B, size_t Off) {
  return Get16(B, Off) | (static_cast<uint32_t>(Get16(B, Off + 2)) << 16);
}
uint64_t Get64(std::span<const uint8_t> B, size_t Off) {
  return Get32(B, Off) | (static_cast<uint64_t>(Get32(B, Off + 4)) << 32);
}

PeResult Bad(const std::string &Reason) { return {EFI_LOAD_ERROR, Reason}; }
PeResult Unsupported(const std::string &Reason) { return {EFI_UNSUPPORTED, Reason}; }

// Subtracting instead of adding avoids wraparound. Offset 0xFFFFFFFFFFFFFFF0 with Size 0x20 would
// sum to 0x10 and appear to fit, but here it fails the first test.
bool FitsIn(uint64_t Offset, uint64_t Size, uint64_t Limit) { return Offset <= Limit && Size <= Limit - Offset; }

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Expects the caller to have checked that the whole table lies in the file. Sections must come in
// ascending address order without overlap, starting at or after SizeOfHeaders; gaps are accepted.
PeResult ParseSections(std::span<const uint8_t> File, size_t TableOffset, uint16_t Count, PeInfo &Info) {
  uint64_t PreviousEnd = Info.SizeOfHeaders;
  for (uint16_t Index = 0; Index < Count; ++Index) {
    size_t Off = TableOffset + Index * kSectionHeaderSize;
    PeSection S;
    const char *Name = reinterpret_cast<const char *>(File.data() + Off);
    // An 8-character name fills its field with no terminating NUL, hence the bounded length.
    S.Name.assign(Name, strnlen(Name, 8));
    S.VirtualSize = Get32(File, Off + 8);
    S.VirtualAddress = Get32(File, Off + 12);
    S.RawSize = Get32(File, Off + 16);
    S.RawOffset = Get32(File, Off + 20);
    S.Characteristics = Get32(File, Off + 36);
    // A VirtualSize of 0 means the raw size stands for the memory size; LayOutPeImage applies the
    // same rule when copying.
    uint64_t Extent = S.VirtualSize != 0 ? S.VirtualSize : S.RawSize;
    if (S.VirtualAddress < PreviousEnd) return Bad("section " + S.Name + " overlaps the headers or the section before");
    if (!FitsIn(S.VirtualAddress, Extent, Info.SizeOfImage)) return Bad("section " + S.Name + " lies past SizeOfImage");
    if (S.RawSize != 0 && !FitsIn(S.RawOffset, S.RawSize, File.size())) {
      return Bad("section " + S.Name + " data lies past the end of the file");
    }
    PreviousEnd = S.VirtualAddress + Extent;
    Info.Sections.push_back(S);
  }
  return {};
}

} // namespace

// The order of checks matters: each one proves the range that the following reads use. Info is
// reset first and filled along the way, so after a failure it may be partly set.
PeResult ParsePeImage(std::span<const uint8_t> File, PeInfo &Info) {
  Info = PeInfo{};
  if (File.size() < kDosHeaderSize) return Bad("truncated DOS header");
  if (Get16(File, 0) != 0x5A4D) return Bad("no MZ signature");
  uint32_t PeOffset = Get32(File, kLfanewOffset);
  if (!FitsIn(PeOffset, 4 + kCoffHeaderSize, File.size())) return Bad("truncated PE header");
  if (std::memcmp(File.data() + PeOffset, "PE\0\0", 4) != 0) return Bad("no PE signature");
  size_t Coff = PeOffset + 4;
  Info.Machine = Get16(File, Coff);
  uint16_t SectionCount = Get16(File, Coff + 2);
  uint16_t OptionalSize = Get16(File, Coff + 16);
  Info.Characteristics = Get16(File, Coff + 18);
  if (Info.Machine != kPeMachineX64) return Unsupported("machine " + Hex(Info.Machine) + " is not x64");

  size_t Opt = Coff + kCoffHeaderSize;
  // At least 112 bytes are demanded here, which covers the fixed-offset reads below, the last of
  // which ends at Opt + 112.
  if (OptionalSize < kOptionalFixedSize || !FitsIn(Opt, OptionalSize, File.size())) {
    return Bad("truncated optional header");
  }
  uint16_t Magic = Get16(File, Opt);
  if (Magic != kPeOptionalMagic64) return Unsupported("optional header magic " + Hex(Magic) + " is not PE32+");
  Info.EntryPoint = Get32(File, Opt + 16);
  Info.ImageBase = Get64(File, Opt + 24);
  Info.SectionAlignment = Get32(File, Opt + 32);
  Info.SizeOfImage = Get32(File, Opt + 56);
  Info.SizeOfHeaders = Get32(File, Opt + 60);
  Info.Subsystem = Get16(File, Opt + 68);
  Info.DllCharacteristics = Get16(File, Opt + 70);
  uint32_t DirectoryCount = Get32(File, Opt + 108);
  // The full 16 directories need 112 + 16 * 8 = 240 bytes of optional header.
  if (DirectoryCount > 16 || kOptionalFixedSize + DirectoryCount * 8ull > OptionalSize) {
    return Bad("data directories do not fit the optional header");
  }
  if (Info.Subsystem < 10 || Info.Subsystem > 12) {
    return Unsupported("subsystem " + std::to_string(Info.Subsystem) + " is not a UEFI application or driver");
  }
  // A power of two shares no bits with its predecessor: 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF
  // is 0x1000.
  if (Info.SectionAlignment == 0 || (Info.SectionAlignment & (Info.SectionAlignment - 1)) != 0) {
    return Bad("section alignment is not a power of two");
  }
  if (Info.SizeOfImage == 0 || Info.SizeOfImage > kMaxPeImageSize) return Bad("SizeOfImage is 0 or too large");
  // Both limits are needed because LayOutPeImage copies SizeOfHeaders bytes out of the file and
  // into the image.
  if (Info.SizeOfHeaders > File.size() || Info.SizeOfHeaders > Info.SizeOfImage) {
    return Bad("SizeOfHeaders lies past the file or the image");
  }
  size_t Table = Opt + OptionalSize;
  // Since SizeOfHeaders was just bounded by the file size, a table within the headers is also
  // within the file.
  if (!FitsIn(Table, SectionCount * kSectionHeaderSize, Info.SizeOfHeaders)) {
    return Bad("section table lies past the headers");
  }
  if (Info.EntryPoint == 0 || Info.EntryPoint >= Info.SizeOfImage) return Bad("entry point lies outside the image");

  // A directory index beyond the declared count reads as RVA 0 and size 0, the same as an empty
  // entry.
  auto Directory = [&](uint32_t Index, uint32_t &Rva, uint32_t &Size) {
    Rva = Size = 0;
    if (Index >= DirectoryCount) return;
    Rva = Get32(File, Opt + kOptionalFixedSize + Index * 8);
    Size = Get32(File, Opt + kOptionalFixedSize + Index * 8 + 4);
  };
  uint32_t ImportRva, ImportSize;
  Directory(kImportDirectory, ImportRva, ImportSize);
  // Layout and relocation bind no imports, so an image that needs them is refused up front.
  if (ImportRva != 0 || ImportSize != 0) return Unsupported("the image imports from other modules");
  Directory(kRelocDirectory, Info.RelocRva, Info.RelocSize);
  if (Info.RelocSize != 0 && !FitsIn(Info.RelocRva, Info.RelocSize, Info.SizeOfImage)) {
    return Bad("relocation directory lies past SizeOfImage");
  }
  return ParseSections(File, Table, SectionCount, Info);
}

PeResult LayOutPeImage(std::span<const uint8_t> File, const PeInfo &Info, std::span<uint8_t> Image) {
  if (Image.size() < Info.SizeOfImage) return Bad("image buffer smaller than SizeOfImage");
  // Clearing first supplies the zero-filled tail of a section: with VirtualSize 0x3000 and RawSize
  // 0x1200, the last 0x1E00 bytes stay zero.
  std::memset(Image.data(), 0, Image.size());
  std::memcpy(Image.data(), File.data(), Info.SizeOfHeaders);
  for (const PeSection &S : Info.Sections) {
    uint32_t Copy = S.RawSize;
    // Raw data may be padded beyond the virtual size. With RawSize 0x200 and VirtualSize 0x1A4,
    // only 0x1A4 bytes are copied, keeping the padding out of whatever follows the section.
    if (S.VirtualSize != 0 && S.VirtualSize < Copy) Copy = S.VirtualSize;
    if (Copy != 0) std::memcpy(Image.data() + S.VirtualAddress, File.data() + S.RawOffset, Copy);
  }
  return {};
}

PeResult RelocatePeImage(std::span<uint8_t> Image, const PeInfo &Info, uint64_t Delta) {
  if (Info.RelocSize == 0) return {};
  if (!FitsIn(Info.RelocRva, Info.RelocSize, Image.size())) return Bad("relocation directory lies past the image");
  std::span<const uint8_t> Dir(Image.data() + Info.RelocRva, Info.RelocSize);
  // Two passes: a bad entry anywhere leaves the image untouched.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (size_t Off = 0; Off < Dir.size();) {
      if (Dir.size() - Off < 8) return Bad("truncated relocation block header");
      uint32_t PageRva = Get32(Dir, Off);
      uint32_t BlockSize = Get32(Dir, Off + 4);
      if (BlockSize < 8 || BlockSize > Dir.size() - Off) return Bad("relocation block lies past the directory");
      if ((BlockSize - 8) % 2 != 0) return Bad("relocation block of odd size");
      // Each 16-bit entry holds the type in its top 4 bits and a page offset in the low 12. With
      // PageRva 0x2000, the value 0xA018 means type 10 at target 0x2018.
      for (size_t Entry = Off + 8; Entry < Off + BlockSize; Entry += 2) {
        uint16_t Value = Get16(Dir, Entry);
        uint16_t Type = Value >> 12;
        uint64_t Target = static_cast<uint64_t>(PageRva) + (Value & 0xFFF);
        // ABSOLUTE entries are padding, so they are skipped before their target is checked.
        if (Type == kRelBasedAbsolute) continue;
        if (Type != kRelBasedDir64) return Unsupported("relocation type " + std::to_string(Type));
        if (!FitsIn(Target, 8, Info.SizeOfImage)) return Bad("relocation target lies past SizeOfImage");
        if (Pass == 0) continue;
        uint64_t Word;
        // memcpy is used because a target need not be 8-byte aligned.
        std::memcpy(&Word, Image.data() + Target, 8);
        // Unsigned wraparound handles a load below ImageBase: linked at 0x180000000 and loaded at
        // 0x170000000, a stored 0x180001000 becomes 0x170001000.
        Word += Delta;
        std::memcpy(Image.data() + Target, &Word, 8);
      }
      Off += BlockSize;
    }
  }
  return {};
}

// On success the caller owns the memory and releases it with UnmapPeImage. Mapping must not still
// hold a live image on entry, because the reset drops its pointer without unmapping.
PeResult MapPeImage(std::span<const uint8_t> File, PeMapping &Mapping) {
  Mapping = PeMapping{};
  PeResult Result = ParsePeImage(File, Mapping.Info);
  if (EFI_ERROR(Result.Status)) return Result;
  const PeInfo &Info = Mapping.Info;
  // Rounds up to whole 4096-byte pages: 0x5001 becomes 0x6000.
  size_t Size = (static_cast<size_t>(Info.SizeOfImage) + 4095) & ~static_cast<size_t>(4095);
  // Without relocations the image can only run where it was linked to.
  bool Fixed = Info.RelocSize == 0 &&
               ((Info.Characteristics & kPeRelocsStripped) != 0 || (Info.DllCharacteristics & kPeDynamicBase) == 0);
  void *Hint = Fixed ? reinterpret_cast<void *>(Info.ImageBase) : nullptr;
  // MAP_FIXED_NOREPLACE makes the call fail if the range is occupied, where MAP_FIXED would
  // silently replace what is mapped there.
  void *Base = mmap(Hint, Size, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | (Fixed ? MAP_FIXED_NOREPLACE : 0), -1, 0);
  // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a mere hint and may return
  // another one, so the result is compared and a misplaced mapping given back.
  if (Base == MAP_FAILED || (Fixed && Base != Hint)) {
    if (Base != MAP_FAILED) munmap(Base, Size);
    return Bad(Fixed ? "the image has no relocations and its base " + Hex(Info.ImageBase) + " is taken"
                     : "no memory for the image");
  }
  std::span<uint8_t> Image(static_cast<uint8_t *>(Base), Size);
  Result = LayOutPeImage(File, Info, Image);
  if (!EFI_ERROR(Result.Status))
    Result = RelocatePeImage(Image, Info, reinterpret_cast<uintptr_t>(Base) - Info.ImageBase);
  if (EFI_ERROR(Result.Status)) {
    munmap(Base, Size);
    return Result;
  }
  // Base and Size are set only after every step has succeeded, so a failed call leaves nothing for
  // UnmapPeImage to release.
  Mapping.Base = static_cast<uint8_t *>(Base);
  Mapping.Size = Size;
  return {};
}

// Clearing Base makes a repeated call harmless; Info is kept.
void UnmapPeImage(PeMapping &Mapping) {
  if (Mapping.Base != nullptr) munmap(Mapping.Base, Mapping.Size);
  Mapping.Base = nullptr;
  Mapping.Size = 0;
}

} // namespace qv::host
