// A protocol structure with a pointer back to the object that implements it, so an EFIAPI shim
// finds its object from the This it is given.
#pragma once

#include <type_traits>

namespace qv::host {

template <class Protocol, class Owner> struct BoundProtocol {
  Protocol Interface{};
  Owner *Self = nullptr;

  // Null for a null This.
  static Owner *From(const Protocol *This) {
    static_assert(std::is_standard_layout_v<BoundProtocol>, "Interface must sit at the start");
    return This == nullptr ? nullptr : reinterpret_cast<const BoundProtocol *>(This)->Self;
  }
};

} // namespace qv::host
