// File names on FAT: which long names are allowed, the 8.3 alias a long name gets, the LFN entries that
// carry it, and how names compare. All pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/FatDirEntry.h"
#include "uefi/Status.h"

namespace qv::host {

// Drops the trailing spaces and periods Windows drops too. EFI_SUCCESS; EFI_INVALID_PARAMETER when the
// name is empty after that, longer than 255 units, is "." or "..", or holds a control character or one
// of " * / : < > ? \ |.
[[nodiscard]] EFI_STATUS NormalizeLongName(std::u16string_view Name, std::u16string &Normalized);

// True when Name is stored exactly as the 8.3 name Short, with no LFN entries needed.
bool ExactShortName(std::u16string_view Name, FAT_SHORT_NAME &Short);
// The 8.3 name a long name is stored under before uniqueness is settled: Name upper-cased and reduced
// to 8.3. NeedsTail says whether a ~N tail is required because the name does not fit 8.3 as it is.
FAT_SHORT_NAME BasisName(std::u16string_view Name, bool &NeedsTail);
// Basis with "~N" at the end of its base part, the base cut so that both fit in 8 characters.
FAT_SHORT_NAME WithNumericTail(const FAT_SHORT_NAME &Basis, uint32_t N);

// The name an entry shows when it has no long name: base.ext, honouring the lower-case flags.
std::u16string ShortNameText(const FAT_DIR_ENTRY &Entry);
// The LFN entries for Name in the order they sit on disk, just before the short entry Short.
std::vector<FAT_RAW_ENTRY> BuildLfnEntries(std::u16string_view Name, const FAT_SHORT_NAME &Short);
// Lookups ignore case, as FAT does.
bool SameName(std::u16string_view Left, std::u16string_view Right);

// A volume label is up to 11 characters that would be valid in a short name, stored upper-cased and
// space padded. EFI_SUCCESS, or EFI_INVALID_PARAMETER.
[[nodiscard]] EFI_STATUS MakeLabel(std::u16string_view Label, FAT_SHORT_NAME &Stored);
std::u16string LabelText(const uint8_t *Stored);

} // namespace qv::host
