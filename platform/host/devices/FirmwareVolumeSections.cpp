/*
 * Encodes and decodes section streams. SectionData makes one section's payload, AppendSection
 * frames it with a header, and FindSection walks the resulting bytes. A header's size counts
 * header and data but not the padding between sections, so writer and reader must round up to 4 in
 * the same way.
 */
#include "devices/FirmwareVolumeSections.h"

#include <fstream>
#include <iterator>

namespace qv::host {

namespace {

// Splits each unit low byte first, which gives little-endian text on any host; the added NUL is
// stored too.
void AppendUtf16(std::vector<uint8_t> &Out, const std::u16string &Text) {
  for (char16_t Unit : Text + u'\0') {
    Out.push_back(uint8_t(Unit));
    Out.push_back(uint8_t(Unit >> 8));
  }
}

uint32_t Le24(const uint8_t *At) { return uint32_t(At[0]) | uint32_t(At[1]) << 8 | uint32_t(At[2]) << 16; }

uint32_t Le32(const uint8_t *At) { return Le24(At) | uint32_t(At[3]) << 24; }

} // namespace

bool ReadHostBytes(const std::string &Path, std::vector<uint8_t> &Out, std::string &Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "cannot read " + Path;
    return false;
  }
  Out.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return true;
}

bool SectionData(const FvSectionConfig &Section, std::vector<uint8_t> &Out, std::string &Error) {
  Out.clear();
  if (Section.Type == EFI_SECTION_USER_INTERFACE) {
    AppendUtf16(Out, Section.Text);
    return true;
  }
  if (Section.Type == EFI_SECTION_VERSION) {
    Out = {uint8_t(Section.BuildNumber), uint8_t(Section.BuildNumber >> 8)};
    AppendUtf16(Out, Section.Text);
    return true;
  }
  if (!Section.HostFile.empty()) return ReadHostBytes(Section.HostFile, Out, Error);
  Out = Section.Data;
  return true;
}

void AppendSection(std::vector<uint8_t> &Stream, EFI_SECTION_TYPE Type, std::span<const uint8_t> Data) {
  // Padding goes before a header, not after the data, so the stream's end stays unpadded. With 5
  // data bytes a section takes 9 and the next header starts at 12.
  Stream.resize(ALIGN_VALUE(Stream.size(), 4), 0);
  size_t Short = sizeof(EFI_COMMON_SECTION_HEADER) + Data.size();
  // A total equal to the marker value must take the long form too, or FindSection would read it as
  // one.
  if (Short < EFI_SECTION_LONG_FORM_SIZE) {
    Stream.insert(Stream.end(), {uint8_t(Short), uint8_t(Short >> 8), uint8_t(Short >> 16), Type});
  } else {
    uint32_t Long = uint32_t(sizeof(EFI_COMMON_SECTION_HEADER2) + Data.size());
    Stream.insert(Stream.end(), {0xFF, 0xFF, 0xFF, Type, uint8_t(Long), uint8_t(Long >> 8), uint8_t(Long >> 16),
                                 uint8_t(Long >> 24)});
  }
  Stream.insert(Stream.end(), Data.begin(), Data.end());
}

std::optional<std::span<const uint8_t>> FindSection(std::span<const uint8_t> Stream, EFI_SECTION_TYPE Type,
                                                    size_t Instance) {
  size_t Offset = 0;
  while (Offset + sizeof(EFI_COMMON_SECTION_HEADER) <= Stream.size()) {
    const uint8_t *Header = Stream.data() + Offset;
    size_t HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    size_t Size = Le24(Header);
    if (Size == EFI_SECTION_LONG_FORM_SIZE) {
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (Offset + HeaderSize > Stream.size()) return std::nullopt;
      Size = Le32(Header + 4);
    }
    // A size below the header's would make the data length wrap, and a zero size would never
    // advance the walk.
    if (Size < HeaderSize || Size > Stream.size() - Offset) return std::nullopt;
    if (Type == EFI_SECTION_ALL || Header[3] == Type) {
      if (Instance == 0) return Stream.subspan(Offset + HeaderSize, Size - HeaderSize);
      --Instance;
    }
    Offset = ALIGN_VALUE(Offset + Size, 4);
  }
  return std::nullopt;
}

} // namespace qv::host
