// A core whose firmware variables live in a real VariableStore, with the kit pointed at it: what the
// code that reads and writes stored options and order records runs against.
#pragma once

#include <optional>
#include <string>

#include "BootOptionBytes.h"
#include "KitCoreFixture.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {

class StoreCoreFixture : public KitCoreFixture {
protected:
  void SetUp() override {
    KitCoreFixture::SetUp();
    RouteVariablesTo(Store, Runtime);
  }
  void TearDown() override {
    gStore = nullptr;
    KitCoreFixture::TearDown();
  }

  VOID Put(const std::u16string &Name, const EFI_GUID &Guid, Bytes Data) {
    Store.Put({Name, Guid, QV_VARIABLE_ATTRIBUTES, std::move(Data)});
  }
  VOID PutBootOrder(std::initializer_list<UINT16> Numbers) {
    Put(u"BootOrder", gEfiGlobalVariableGuid, OrderBytes(Numbers));
  }
  std::optional<Bytes> Stored(const std::u16string &Name, const EFI_GUID &Guid) const {
    const Variable *Found = Store.Find(Name, Guid);
    return Found != nullptr ? std::optional<Bytes>(Found->Data) : std::nullopt;
  }

  VariableStore Store;
};

} // namespace qv::host::test
