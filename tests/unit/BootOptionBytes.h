// What the boot library's and the boot order core's tests share: firmware variables kept in a real
// VariableStore, device paths from their text, and the bytes of load options as the store holds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "BootOrderRecords.h"
#include "bootlib/LoadOption.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Memory.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {

using Bytes = std::vector<uint8_t>;

// The store behind StoreGetVariable/StoreSetVariable; a test points it at its own.
inline VariableStore *gStore = nullptr;

inline EFI_STATUS EFIAPI StoreGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                          VOID *Data) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t Wide = *Size;
  uint32_t Stored = 0;
  EFI_STATUS Status = gStore->GetVariable(Name, Guid, &Stored, &Wide, Data);
  *Size = Wide;
  if (Attributes != nullptr) *Attributes = Stored;
  return Status;
}

inline EFI_STATUS EFIAPI StoreSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                          const VOID *Data) {
  return gStore->SetVariable(Name, Guid, Attributes, Size, Data);
}

inline EFI_STATUS EFIAPI StoreGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  if (NameSize == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t Wide = *NameSize;
  EFI_STATUS Status = gStore->GetNextVariableName(&Wide, Name, Guid);
  *NameSize = Wide;
  return Status;
}

// Points a runtime table's variable calls at a test's store.
inline void RouteVariablesTo(VariableStore &Store, EFI_RUNTIME_SERVICES &Runtime) {
  gStore = &Store;
  Runtime.GetVariable = StoreGetVariable;
  Runtime.SetVariable = StoreSetVariable;
  Runtime.GetNextVariableName = StoreGetNextVariableName;
}

// The 16 bytes of the auto-created marker, as optional data.
inline Bytes AutoCreatedMarker() {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&gQvAutoCreatedOptionGuid);
  return Bytes(Raw, Raw + sizeof(EFI_GUID));
}

// The bytes of a device path written as text (end node included); empty, and a failure, when the
// text does not parse. Needs the kit initialised (it allocates from pool).
inline Bytes PathBytes(const std::string &Text) {
  std::u16string Wide(Text.begin(), Text.end());
  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(Wide.c_str());
  EXPECT_NE(Path, nullptr) << Text;
  if (Path == nullptr) return {};
  const auto *Raw = reinterpret_cast<const uint8_t *>(Path);
  Bytes Out(Raw, Raw + GetDevicePathSize(Path));
  FreePool(Path);
  return Out;
}

// "Boot####" with UEFI's upper-case digits.
inline std::u16string OptionName(UINT16 Number) {
  const char16_t Hex[] = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4)
    Name += Hex[(Number >> Shift) & 0xF];
  return Name;
}

// The data of an EFI_LOAD_OPTION; the maker's tag appended when given, none for another party's.
inline Bytes OptionImage(UINT32 Attributes, const std::u16string &Description, const Bytes &Path, const Bytes &Data,
                         std::optional<UINT32> TagData) {
  Bytes Out = {uint8_t(Attributes),       uint8_t(Attributes >> 8), uint8_t(Attributes >> 16),
               uint8_t(Attributes >> 24), uint8_t(Path.size()),     uint8_t(Path.size() >> 8)};
  for (char16_t C : Description + u'\0') {
    Out.push_back(uint8_t(C));
    Out.push_back(uint8_t(C >> 8));
  }
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Data.begin(), Data.end());
  if (TagData) {
    for (UINT32 Word : {*TagData, QV_OPTION_TAG_SIGNATURE})
      for (int Shift = 0; Shift < 32; Shift += 8)
        Out.push_back(uint8_t(Word >> Shift));
  }
  return Out;
}

// An order record: Items listed, each Enabled, Position 1..Count, ListEnabled set; Position and
// Enabled given override their first places.
inline QV_ORDER_RECORD OrderRecord(std::initializer_list<UINT16> Items, std::initializer_list<UINT8> Position = {},
                                   std::initializer_list<UINT8> Enabled = {}) {
  QV_ORDER_RECORD Record{};
  Record.ListEnabled = 1;
  for (UINT16 Item : Items) {
    Record.Items[Record.Count] = Item;
    Record.Enabled[Record.Count] = 1;
    Record.Position[Record.Count] = (UINT8)(Record.Count + 1);
    ++Record.Count;
  }
  UINTN Index = 0;
  for (UINT8 Place : Position)
    Record.Position[Index++] = Place;
  Index = 0;
  for (UINT8 Flag : Enabled)
    Record.Enabled[Index++] = Flag;
  return Record;
}

// The bytes of an order record as the store holds it.
inline Bytes OrderRecordBytes(const QV_ORDER_RECORD &Record) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
  return Bytes(Raw, Raw + sizeof(Record));
}

// A BootOrder value: the numbers as little-endian UINT16s.
inline Bytes OrderBytes(std::initializer_list<UINT16> Numbers) {
  Bytes Out;
  for (UINT16 N : Numbers)
    Out.insert(Out.end(), {uint8_t(N), uint8_t(N >> 8)});
  return Out;
}

} // namespace qv::host::test
