// The emulated core with the kit's globals pointed at it, for library code that reaches the
// firmware through gBS and gRT; the kit is let go again before the core goes.
#pragma once

#include "CoreFixture.h"
#include "kit/Globals.h"

namespace qv::host::test {

class KitCoreFixture : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    KitInitialize(C->CoreImageHandle(), St);
  }
  void TearDown() override {
    KitInitialize(nullptr, nullptr);
    CoreFixture::TearDown();
  }
};

} // namespace qv::host::test
