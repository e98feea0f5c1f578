// Directories: reading their entries as named items (pure, over the directory's bytes), finding
// children, and adding and removing entries with their long names.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/FatDirEntry.h"
#include "storage/FatVolume.h"

namespace qv::host {

struct FAT_DIR_ITEM {
  uint32_t FirstSlotOffset = 0; // the first LFN entry, or EntryOffset
  uint32_t EntryOffset = 0;     // the short entry
  FAT_DIR_ENTRY Entry;
  std::u16string LongName; // empty when there is none or its pieces do not match the short entry
  std::u16string ShortName;

  const std::u16string &Name() const { return LongName.empty() ? ShortName : LongName; }
  bool IsDot() const { return ShortName == u"." || ShortName == u".."; }
};

// The next file or directory at or after Offset, skipping deleted entries and volume labels and
// gathering LFN pieces whose order and checksum fit. Offset moves past the item. False at the end of
// the directory (a 0x00 entry or the end of Dir).
bool NextDirItem(std::span<const uint8_t> Dir, uint32_t &Offset, FAT_DIR_ITEM &Item);
// The root directory's volume-ID entry.
bool FindLabelSlot(std::span<const uint8_t> Dir, uint32_t &Offset);
// The first run of Count free slots; it may reach past the end of Dir, which then has to grow.
uint32_t FindFreeSlots(std::span<const uint8_t> Dir, uint32_t Count);

// Count contiguous free slots in Dir, growing a cluster-chained directory with zeroed clusters.
// EFI_SUCCESS; EFI_VOLUME_FULL when a fixed root is full, the directory would pass 65536 entries or no
// cluster is free; EFI_DEVICE_ERROR.
[[nodiscard]] EFI_STATUS ReserveSlots(FatVolume &Volume, FAT_NODE &Dir, uint32_t Count, uint32_t &Offset);
// The child named Name (long or 8.3, any case). EFI_SUCCESS; EFI_NOT_FOUND; EFI_VOLUME_CORRUPTED.
[[nodiscard]] EFI_STATUS FindChild(FatVolume &Volume, const std::shared_ptr<FAT_NODE> &Dir, std::u16string_view Name,
                                   std::shared_ptr<FAT_NODE> &Child);
// Stores Entry under Name (LFN entries and a unique alias when Name is not an exact 8.3 name) and
// says where. Entry.Name is set here. Errors as ReserveSlots.
[[nodiscard]] EFI_STATUS AddEntry(FatVolume &Volume, FAT_NODE &Dir, std::u16string_view Name, FAT_DIR_ENTRY &Entry,
                                  uint32_t &FirstSlotOffset, uint32_t &EntryOffset);
// Marks the short entry and its LFN entries deleted.
[[nodiscard]] EFI_STATUS RemoveEntry(FatVolume &Volume, FAT_NODE &Dir, uint32_t FirstSlotOffset, uint32_t EntryOffset);
// A new empty file or directory (with its "." and "..") named Name, with FAT attribute bits
// Attributes. EFI_SUCCESS; EFI_INVALID_PARAMETER for a bad name; EFI_VOLUME_FULL with nothing left
// allocated; EFI_DEVICE_ERROR.
[[nodiscard]] EFI_STATUS CreateChild(FatVolume &Volume, const std::shared_ptr<FAT_NODE> &Dir, std::u16string_view Name,
                                     uint8_t Attributes, std::shared_ptr<FAT_NODE> &Child);
[[nodiscard]] EFI_STATUS DirectoryIsEmpty(FatVolume &Volume, FAT_NODE &Dir, bool &Empty);
// Points a directory's ".." at NewParent (cluster 0 for the root, as FAT requires).
[[nodiscard]] EFI_STATUS WriteDotDot(FatVolume &Volume, FAT_NODE &Dir, const FAT_NODE &NewParent);

// Paths: '\'-separated parts (empty parts dropped); one step is a child name, "." or "..".
std::vector<std::u16string_view> SplitFatPath(std::u16string_view Path);
// EFI_SUCCESS; EFI_NOT_FOUND (".." of the root, a missing child); EFI_VOLUME_CORRUPTED.
[[nodiscard]] EFI_STATUS StepFatPath(FatVolume &Volume, std::shared_ptr<FAT_NODE> &At, std::u16string_view Part);
// Steps through Parts, each of which must be a directory (else EFI_NOT_FOUND).
[[nodiscard]] EFI_STATUS WalkFatDirs(FatVolume &Volume, std::shared_ptr<FAT_NODE> &At,
                                     std::span<const std::u16string_view> Parts);

} // namespace qv::host
