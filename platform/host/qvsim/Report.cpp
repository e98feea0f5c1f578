/*
 * Turns the outcomes of a run into one JSON document. RunReport calls BootJson for each boot, and
 * that hands each part of the outcome to a small function that builds one list or object. Some
 * sections are derived from the same data, such as the legacy boots, which are read back out of
 * the event list. Nothing here changes the outcomes or keeps state between calls.
 */
#include "Report.h"

#include "DevicePathBytes.h"
#include "ProtocolNames.h"
#include "ScenarioDialogs.h"
#include "ScenarioGraphics.h"
#include "ScenarioLaunch.h"
#include "StatusText.h"
#include "ValueText.h"
#include "firmware/LegacyBiosService.h"

namespace qv::host::qvsim {
namespace {

using nlohmann::json;

json ImagesJson(const std::vector<DriverResult> &Images) {
  // The value starts as an explicit array because a default json value is null, and a boot without
  // images would then report null in place of an empty list. The other list builders here start
  // the same way.
  json List = json::array();
  for (const DriverResult &Image : Images) {
    List.push_back({{"name", Image.Name},
                    {"file", Image.Path},
                    {"loaded", Image.Loaded},
                    {"status", StatusHex(Image.Status)},
                    {"status_text", StatusName(Image.Status)},
                    {"error", Image.Error}});
  }
  return List;
}

json EventsJson(const std::vector<BootEventRecord> &Events) {
  json List = json::array();
  for (const BootEventRecord &Event : Events) {
    List.push_back({{"name", Event.Name}, {"detail", Event.Detail}, {"time_us", Event.TimeUs}});
  }
  return List;
}

// The legacy recovery mailbox: its two fields decoded and its window's bytes; null without one.
json MailboxJson(const std::vector<uint8_t> &Bytes) {
  // An empty window means that there is no mailbox, and the early return keeps the decoders from
  // being given no bytes.
  if (Bytes.empty()) return nullptr;
  return {{"flag", MailboxFlag(Bytes)}, {"lba", MailboxLba(Bytes)}, {"bytes", HexCompact(Bytes)}};
}

json BootMailboxJson(const BootOutcome &Outcome) {
  json Mailbox = MailboxJson(Outcome.LegacyMailbox);
  // Indexing a null json value by key would turn it into an object, so without this test a boot
  // with no mailbox would report an object holding only the write count.
  if (!Mailbox.is_null()) Mailbox["writes"] = Outcome.LegacyMailboxWrites;
  return Mailbox;
}

// What each LegacyBoot call was given and returned, from its boot event.
json LegacyBootsJson(const std::vector<BootEventRecord> &Events) {
  json List = json::array();
  for (const BootEventRecord &Event : Events) {
    if (Event.Name != "LegacyBoot") continue;
    // The detail is text that has to be parsed back into a record; an event whose detail does not
    // parse is left out of this list but still appears under events.
    std::optional<LegacyBootRecord> Record = ParseLegacyBootDetail(Event.Detail);
    if (!Record) continue;
    List.push_back({{"index", Record->Index},
                    {"status", StatusHex(Record->Status)},
                    {"priorities", Record->Priorities},
                    {"mailbox", MailboxJson(Record->Mailbox)}});
  }
  return List;
}

json SmmJson(const std::vector<SmmMessage> &Messages) {
  json List = json::array();
  for (const SmmMessage &Message : Messages) {
    // A message without a function number gets null, which keeps it apart from function 0.
    json Function = Message.Function ? json(*Message.Function) : json(nullptr);
    List.push_back({{"guid", GuidText(Message.HandlerGuid)},
                    {"form", SmmFormName(Message.Form)},
                    {"function", Function},
                    {"payload", HexCompact(Message.Payload)},
                    {"answer", HexCompact(Message.Answer)},
                    {"status", StatusHex(Message.Status)}});
  }
  return List;
}

json WritesJson(const std::vector<VariableWrite> &Writes) {
  json List = json::array();
  for (const VariableWrite &Write : Writes) {
    // The status is kept for each write, along with the refusal, so the list shows attempts that
    // failed and not only changes to the store. It carries the size of the data but not the data
    // itself.
    List.push_back({{"name", Utf8FromUtf16(Write.Name)},
                    {"guid", GuidText(Write.Guid)},
                    {"attributes", Write.Attributes},
                    {"size", Write.DataSize},
                    {"status", StatusHex(Write.Status)},
                    {"deleted", Write.Deleted},
                    {"refusal", Write.Refusal},
                    {"nv_write", Write.NvWrite}});
  }
  return List;
}

json PoolJson(const std::vector<PoolProblem> &Problems) {
  json List = json::array();
  for (const PoolProblem &Problem : Problems) {
    List.push_back({{"image", Problem.Image}, {"kind", Problem.Kind}, {"size", Problem.Size}});
  }
  return List;
}

json ExpectationsJson(const std::vector<ExpectationResult> &Results) {
  json List = json::array();
  for (const ExpectationResult &Result : Results) {
    // A result that belongs to no single boot has null here, so a reader must not expect a number.
    json Boot = Result.Boot ? json(*Result.Boot) : json(nullptr);
    List.push_back({{"boot", Boot},
                    {"what", Result.What},
                    {"ok", Result.Ok},
                    {"expected", Result.Expected},
                    {"actual", Result.Actual}});
  }
  return List;
}

// Every protocol on any handle, each once; "name" is null where the report knows no name.
json ProtocolsJson(const std::vector<HandleSnapshot> &Handles) {
  json List = json::array();
  for (const EFI_GUID &Guid : InstalledProtocols(Handles)) {
    std::string Name = ProtocolName(Guid);
    // ProtocolName falls back to the GUID text, so equality with that text means the table has no
    // name for it.
    List.push_back({{"guid", GuidText(Guid)}, {"name", Name == GuidText(Guid) ? json(nullptr) : json(Name)}});
  }
  return List;
}

json HiiPackagesJson(const std::vector<EFI_GUID> &Lists) {
  json List = json::array();
  for (const EFI_GUID &Guid : Lists)
    List.push_back(GuidText(Guid));
  return List;
}

} // namespace

// Serves both the variables of one boot and the final store of the run, so a change of format
// shows in both places.
json VariablesJson(const std::vector<Variable> &Variables) {
  json List = json::array();
  for (const Variable &V : Variables) {
    List.push_back({{"name", Utf8FromUtf16(V.Name)},
                    {"guid", GuidText(V.Guid)},
                    {"attributes", V.Attributes},
                    {"data", HexCompact(V.Data)}});
  }
  return List;
}

// The handles that stand for something a tester can name: those with a device path.
json HandlesJson(const std::vector<HandleSnapshot> &Handles) {
  json List = json::array();
  for (const HandleSnapshot &Handle : Handles) {
    // Handles without a path are left out of this list, but their protocols still count in
    // ProtocolsJson, which reads the same handles unfiltered.
    if (Handle.DevicePath.empty()) continue;
    json Protocols = json::array();
    // Here an unnamed protocol appears as its GUID text in the same list as the names, unlike in
    // ProtocolsJson, which gives null for the name.
    for (const EFI_GUID &Guid : Handle.Protocols)
      Protocols.push_back(ProtocolName(Guid));
    List.push_back({{"device_path", DevicePathText(Handle.DevicePath)}, {"protocols", Protocols}});
  }
  return List;
}

json BootJson(const BootOutcome &Outcome) {
  // The keys are what readers of the report rely on. Events feeds four of them: events,
  // legacy_boots, dialogs and pool_audit. Handles feeds two, handles and protocols.
  return {{"index", Outcome.Index},
          {"drivers", ImagesJson(Outcome.Drivers)},
          {"applications", ImagesJson(Outcome.Applications)},
          {"dispatch_order", Outcome.DispatchOrder},
          {"reset",
           {{"type", BootEndKindName(Outcome.End.Kind)},
            {"status", StatusHex(Outcome.End.Status)},
            {"detail", Outcome.End.Detail}}},
          {"events", EventsJson(Outcome.Events)},
          {"legacy_boots", LegacyBootsJson(Outcome.Events)},
          {"mailbox", BootMailboxJson(Outcome)},
          {"smm", SmmJson(Outcome.Smm)},
          {"variables_written", WritesJson(Outcome.VariablesWritten)},
          {"nv_writes", Outcome.NvWrites},
          {"variables", VariablesJson(Outcome.Variables)},
          {"pool", PoolJson(Outcome.Pool)},
          {"console", Outcome.Console},
          {"screens", Outcome.Screens},
          {"handles", HandlesJson(Outcome.Handles)},
          {"protocols", ProtocolsJson(Outcome.Handles)},
          {"hii_packages", HiiPackagesJson(Outcome.HiiPackageLists)},
          {"dialogs", DialogsJson(Outcome.Events)},
          {"pool_audit", PoolAuditJson(Outcome.Events)},
          {"status_codes", StatusCodesJson(Outcome)},
          {"launches", LaunchesJson(Outcome)},
          {"images_not_started", Outcome.ImagesNotStarted},
          {"graphics", GraphicsJson(Outcome)}};
}

// The boots keep the order of the given vector. The store after the run is passed separately, so
// it is reported even when the list of boots is empty.
json RunReport(const std::vector<BootOutcome> &Boots, const std::vector<Variable> &FinalStore,
               const std::vector<ExpectationResult> &Expectations) {
  json BootList = json::array();
  for (const BootOutcome &Outcome : Boots)
    BootList.push_back(BootJson(Outcome));
  return {
      {"boots", BootList}, {"variables", VariablesJson(FinalStore)}, {"expectations", ExpectationsJson(Expectations)}};
}

} // namespace qv::host::qvsim
