// The pure walk of a package list: the list header, each package header within the list, the END
// package last, and the contents of the package types the database reads (strings, forms, images,
// GUID, device path, simple fonts). NewPackageList and UpdatePackageList accept a list only when this
// walk does, so nothing half-checked reaches the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace qv::host::hii {

struct PackageView {
  uint8_t Type = 0;
  size_t Offset = 0; // from the start of the list
  size_t Length = 0; // header included
};

struct PackageListParse {
  bool Ok = false;
  size_t ErrorAt = 0; // byte offset in the list
  std::string Error;
  EFI_GUID Guid{};
  std::vector<PackageView> Packages; // in list order, END excluded
};

// Bytes may run past the list; PackageLength in the header says where it ends.
PackageListParse ParsePackageList(std::span<const uint8_t> Bytes);

// Form package: every opcode at least its 2-byte header and inside the package. Empty on success,
// else why, with the offset in the package in ErrorAt.
std::string CheckFormPackage(std::span<const uint8_t> Package, size_t &ErrorAt);

struct BufferVarStore {
  EFI_GUID Guid{};
  uint16_t Id = 0;
  uint16_t Size = 0;
  std::u16string Name; // the opcode's ASCII name
};
// The EFI_IFR_VARSTORE opcodes of a checked form package, in order.
std::vector<BufferVarStore> FormBufferVarStores(std::span<const uint8_t> Package);

} // namespace qv::host::hii
