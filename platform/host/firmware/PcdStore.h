// The platform's dynamic PCDs: typed values by (token space, token number), the set rules both PCD
// protocols share, callbacks on set, and the walks over tokens and token spaces. No service calls.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "uefi/Pcd.h"

namespace qv::host {

enum class PcdType : uint8_t { U8, U16, U32, U64, Bool, Pointer };

struct PcdToken {
  EFI_GUID TokenSpace{};
  // Unique across the platform and not 0: the EDK2 protocol's plain forms name tokens by it alone.
  UINTN TokenNumber = 0;
  PcdType Type = PcdType::U32;
  uint64_t Value = 0;         // the integer and Bool types
  std::vector<uint8_t> Bytes; // Pointer: the initial value
  UINTN MaxSize = 0;          // Pointer: the most SetPtr may store (0: the initial value's size)
  std::string Name;           // "TokenSpaceCName.PcdCName" for GetInfo; may be empty
};

struct PcdConfig {
  std::vector<PcdToken> Tokens;
  UINTN SkuId = 0;
};

// "8-bit", "16-bit", ..., for messages.
const char *PcdTypeName(PcdType Type);

class PcdStore {
public:
  struct Slot {
    EFI_GUID Space{};
    UINTN Number = 0;
    PcdType Type = PcdType::U32;
    std::vector<uint8_t> Data; // sized to the capacity once, so GetPtr stays valid across sets
    UINTN Size = 0;
    std::string Name;
    std::vector<EFI_PCD_PROTOCOL_CALLBACK> Callbacks;
  };

  // A later token with the (space, number) of an earlier one, or number 0, is dropped.
  explicit PcdStore(const PcdConfig &Config);

  // Space null: by token number alone (the EDK2 plain forms).
  const Slot *Find(const EFI_GUID *Space, UINTN Number) const;
  // EFI_SUCCESS with the value; EFI_NOT_FOUND: no such token; EFI_INVALID_PARAMETER: not of Type.
  EFI_STATUS Get(const EFI_GUID *Space, UINTN Number, PcdType Type, uint64_t &Value) const;
  // EFI_SUCCESS: stored and the token's callbacks called. EFI_NOT_FOUND: no such token.
  // EFI_INVALID_PARAMETER: the token is not of Type (a set of the wrong size).
  EFI_STATUS Set(const EFI_GUID *Space, UINTN Number, PcdType Type, uint64_t Value);
  // As Set, for Pointer tokens; Size more than the token holds is EFI_INVALID_PARAMETER with Size
  // set to what it holds.
  EFI_STATUS SetPointer(const EFI_GUID *Space, UINTN Number, UINTN &Size, const void *Buffer);
  // EFI_NOT_FOUND: no such token; EFI_INVALID_PARAMETER: Function null, or (Cancel) not registered.
  EFI_STATUS Register(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function);
  EFI_STATUS Cancel(const EFI_GUID *Space, UINTN Number, EFI_PCD_PROTOCOL_CALLBACK Function);
  // Number in: 0 for the first, else a token of the space (Space null: any token). Out: the next
  // larger token number, 0 after the last. EFI_NOT_FOUND: the space or the token does not exist.
  EFI_STATUS NextToken(const EFI_GUID *Space, UINTN &Number) const;
  // Space in: null for the first, else a space. Out: the next space (pointing into the store), null
  // after the last. EFI_NOT_FOUND: no such space.
  EFI_STATUS NextTokenSpace(const EFI_GUID *&Space) const;

  void SetSku(UINTN SkuId) { mSku = SkuId; }
  UINTN Sku() const { return mSku; }

private:
  Slot *FindMutable(const EFI_GUID *Space, UINTN Number);
  void Notify(Slot &S);

  std::list<Slot> mSlots; // a list: slots and their data never move
  std::vector<EFI_GUID> mSpaces;
  UINTN mSku = 0;
};

} // namespace qv::host
