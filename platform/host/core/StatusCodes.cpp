/*
 * Formats each report made through the status code protocol as the text of a boot event, and
 * parses such text back into a record. The shim writes with StatusCodeDetail and
 * ParseStatusCodeDetail expects the same layout, so the two format strings must change together.
 */
#include "core/StatusCodes.h"

#include <cinttypes>
#include <cstdio>

#include "core/BootControl.h"
#include "uefi/StatusCode.h"

namespace qv::host {
namespace {

EFI_STATUS EFIAPI ReportStatusCodeShim(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                       const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  RecordBootEvent(kStatusCodeEvent, StatusCodeDetail({Type, Value, Instance}));
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL kStatusCode = {ReportStatusCodeShim};

} // namespace

void InstallStatusCodeRecorder(Core &C) {
  EFI_HANDLE Handle = nullptr;
  (void)C.InstallProtocolInterface(&Handle, &EFI_STATUS_CODE_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &kStatusCode);
}

std::string StatusCodeDetail(const StatusCodeRecord &Record) {
  // The longest text is 10 + 1 + 10 + 1 + 10 = 32 characters plus the terminator, so nothing is
  // cut.
  char Text[48];
  std::snprintf(Text, sizeof(Text), "0x%08" PRIX32 " 0x%08" PRIX32 " %" PRIu32, Record.Type, Record.Value,
                Record.Instance);
  return Text;
}

std::optional<StatusCodeRecord> ParseStatusCodeDetail(const std::string &Detail) {
  StatusCodeRecord Record;
  int Used = 0;
  // %n stores the characters consumed but does not count towards the result of 3. Comparing it
  // with the length rejects trailing text, as in "0x1 0x2 3x", where 9 of 10 are used.
  if (std::sscanf(Detail.c_str(), "0x%8" SCNx32 " 0x%8" SCNx32 " %" SCNu32 "%n", &Record.Type, &Record.Value,
                  &Record.Instance, &Used) != 3 ||
      static_cast<size_t>(Used) != Detail.size())
    return std::nullopt;
  return Record;
}

} // namespace qv::host
