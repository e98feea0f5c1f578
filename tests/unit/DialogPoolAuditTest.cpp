// The emulator's pool audit as the kit's secret buffers and any marking driver meet it: only a marked
// buffer freed while not all zero is recorded, with its size and count of non-zero bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"
#include "kit/Globals.h"
#include "kit/Memory.h"

namespace qv::host::test {
namespace {

class DialogPoolAuditTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    KitInitialize(C->CoreImageHandle(), St);
  }
  void TearDown() override {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    CoreFixture::TearDown();
  }
  std::vector<std::string> Audits() const {
    std::vector<std::string> Found;
    for (const BootEventRecord &Event : C->Events) {
      if (Event.Name == "PoolAudit") Found.push_back(Event.Detail);
    }
    return Found;
  }
};

TEST_F(DialogPoolAuditTest, OnlyMarkedBuffersFreedUnzeroedAreRecorded) {
  // A secret buffer zero-fills itself: nothing to record.
  {
    SecretBuffer Secret;
    ASSERT_TRUE(Secret.Allocate(16));
    std::memset(Secret.Get(), 'p', 16);
  }
  // Unmarked pool freed with data in it is nobody's secret.
  VOID *Plain = AllocatePool(8);
  std::memset(Plain, 0x55, 8);
  FreePool(Plain);
  // Marked, three bytes left: recorded with the marked size, not the contents.
  VOID *Marked = AllocateZeroPool(24);
  MarkSecretBuffer(Marked, 24);
  std::memcpy(Marked, "abc", 3);
  FreePool(Marked);
  // Marked and zeroed: nothing.
  VOID *Zeroed = AllocatePool(12);
  MarkSecretBuffer(Zeroed, 12);
  SecureZeroMem(Zeroed, 12);
  FreePool(Zeroed);

  std::vector<std::string> Found = Audits();
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0], R"({"size":24,"nonzero":3,"freed_by":"core"})");
  EXPECT_EQ(Found[0].find("abc"), std::string::npos);
}

} // namespace
} // namespace qv::host::test
