// FEATURE_QUERY_PROTOCOL: answers from the configured rows, the default answer for any other key.
#include "FeatureQuery.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

// The first row whose three values all equal the arguments decides, so a later row with the same
// key has no effect.
BOOLEAN AnswerFor(UINT32 Feature, UINT32 Argument1, UINT32 Argument2) {
  for (UINTN Index = 0; Index < mServicesSettings.FeatureRowCount; ++Index) {
    const QV_SERVICES_FEATURE_ROW &Row = mServicesSettings.FeatureRows[Index];
    // Any nonzero configured answer becomes TRUE here, so a row holding 2 is returned and recorded
    // as 1.
    if (Row.Feature == Feature && Row.Argument1 == Argument1 && Row.Argument2 == Argument2) return Row.Answer != 0;
  }
  return mServicesSettings.FeatureDefault;
}

BOOLEAN EFIAPI IsFeatureEnabled(UINT32 Feature, UINT32 Argument1, UINT32 Argument2) {
  BOOLEAN Answer = AnswerFor(Feature, Argument1, Argument2);
  TraceFormat("FeatureQuery", u"%u,%u,%u -> %u", Feature, Argument1, Argument2, (UINT32)Answer);
  return Answer;
}

FEATURE_QUERY_PROTOCOL mFeatureQuery = {IsFeatureEnabled};

} // namespace

VOID *FeatureQueryInterface() { return &mFeatureQuery; }
