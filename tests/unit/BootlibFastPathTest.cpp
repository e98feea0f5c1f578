// The fast-path decision against a real core and the emulated machine's CMOS: every combination of
// the marker, the CMOS flag and the query's answer.
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "FastBoot.h"
#include "bootlib/FastPath.h"
#include "kit/Globals.h"
#include "machine/Machine.h"
#include "runtime/Platform.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

// Feeds IsFastPathBoot a table of cases and checks each verdict. Every case writes the CMOS byte,
// picks an answer through gAnswer, installs the query and marker it calls for, and removes them
// after the check. AnswerQuery plays the query's side and notes in gSeenPreset what it was handed.
// The cases share one core, so anything left installed would leak into the next.
enum class QueryAnswer { Absent, Fails, Allows, Refuses, LeavesPreset };

QueryAnswer gAnswer = QueryAnswer::Absent;
// Reset to 0 before each case, so a 5 seen earlier cannot satisfy the preset check.
UINT32 gSeenPreset = 0;

EFI_STATUS EFIAPI AnswerQuery(UINT32 *Value) {
  gSeenPreset = *Value;
  switch (gAnswer) {
  // Leaves *Value alone; the table still expects the fast path when the flag is set.
  case QueryAnswer::Fails:
    return EFI_DEVICE_ERROR;
  case QueryAnswer::Allows:
    *Value = 1;
    return EFI_SUCCESS;
  case QueryAnswer::Refuses:
    *Value = 0;
    return EFI_SUCCESS;
  // LeavesPreset ends here: success with the preset 5 still in place, which the table does not
  // count as permission.
  default:
    return EFI_SUCCESS;
  }
}

FAST_BOOT_QUERY_PROTOCOL mQuery = {AnswerQuery};

class BootlibFastPath : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    BindPlatform(Store, Board);
    ASSERT_EQ(Bs->InstallConfigurationTable(&QV_HOST_MACHINE_TABLE::Guid, PlatformMachineTable()), EFI_SUCCESS);
    KitInitialize(C->CoreImageHandle(), St);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, with the core last.
    KitInitialize(nullptr, nullptr);
    UnbindPlatform();
    CoreFixture::TearDown();
  }

  VariableStore Store;
  Machine Board{Clock};
};

TEST_F(BootlibFastPath, MarkerFlagAndQueryDecide) {
  struct Case {
    bool Marker;
    bool Flag;
    QueryAnswer Answer;
    bool FastPath;
  } Cases[] = {
      {false, true, QueryAnswer::Absent, true},        {false, true, QueryAnswer::Fails, true},
      {false, true, QueryAnswer::Allows, true},        {false, true, QueryAnswer::Refuses, false},
      {false, true, QueryAnswer::LeavesPreset, false}, {false, false, QueryAnswer::Absent, false},
      {false, false, QueryAnswer::Allows, false},      {true, true, QueryAnswer::Allows, false},
      {true, true, QueryAnswer::Absent, false},
  };
  for (const Case &Each : Cases) {
    // Other bits of the byte must not matter.
    Board.Cmos[128 + QV_CMOS_FAST_BOOT_FLAG] = Each.Flag ? 0xF1 : 0xF0;
    gAnswer = Each.Answer;
    gSeenPreset = 0;
    EFI_HANDLE QueryHandle = nullptr, MarkerHandle = nullptr;
    if (Each.Answer != QueryAnswer::Absent) QueryHandle = Install(nullptr, FAST_BOOT_QUERY_PROTOCOL::Guid, &mQuery);
    // The interface is null because the marker carries no data; its presence is the signal.
    if (Each.Marker) MarkerHandle = Install(nullptr, gQvFullBootMarkerGuid, nullptr);
    EXPECT_EQ(IsFastPathBoot() == TRUE, Each.FastPath)
        << "marker " << Each.Marker << " flag " << Each.Flag << " answer " << int(Each.Answer);
    // The preset is checked just where neither the marker nor a clear flag has already settled the
    // result.
    if (!Each.Marker && Each.Flag && Each.Answer != QueryAnswer::Absent) EXPECT_EQ(gSeenPreset, 5u);
    if (QueryHandle != nullptr) Bs->UninstallProtocolInterface(QueryHandle, &FAST_BOOT_QUERY_PROTOCOL::Guid, &mQuery);
    if (MarkerHandle != nullptr) Bs->UninstallProtocolInterface(MarkerHandle, &gQvFullBootMarkerGuid, nullptr);
  }
}

} // namespace
} // namespace qv::host::test
