/*
 * Compares what a boot left behind with what a scenario expects and turns each comparison into a
 * result with its wanted and actual text. CheckExpectations sets up a Checker over one outcome and
 * one set of variables, calls the method for each expectation that is given, and adds the results
 * for dialogs, texts, launches and graphics to the same list. A failed check does not stop the
 * later ones, so one pass shows every mismatch. ExpectationText renders a single result for the
 * reader.
 */
#include "Expectations.h"

#include <algorithm>
#include <cstdio>

#include "ProtocolNames.h"
#include "Report.h"
#include "ScenarioDialogs.h"
#include "ScenarioGraphics.h"
#include "ScenarioLaunch.h"
#include "StatusText.h"
#include "ValueText.h"
#include "VarsDump.h"
#include "runtime/HostText.h"
#include "uefi/SystemTable.h"

namespace qv::host::qvsim {
namespace {

// Collects one or more results for each check it is asked to make, in the order of the calls. It
// keeps references to the outcome and the variables, so both must outlive it.
class Checker {
public:
  // Variables are passed apart from the outcome because they need not be the boot's own: the final
  // persistent store can be checked in the same way.
  Checker(std::optional<uint32_t> Boot, const BootOutcome &Outcome, const std::vector<Variable> &Variables)
      : mBoot(Boot), mOutcome(Outcome), mVariables(Variables) {}

  // The end of the boot is compared by the name of its kind, and the recorded detail goes along as
  // a note for the case where the names differ.
  void Reset(const std::string &Kind) {
    std::string Actual = BootEndKindName(mOutcome.End.Kind);
    std::string Note = mOutcome.End.Detail.empty() ? "" : "detail: " + mOutcome.End.Detail;
    Add("reset", Actual == Kind, Kind, Actual, Note);
  }

  // Only existence counts here; data and attributes are not looked at. With Wanted false the same
  // search passes when nothing is found.
  void Present(const VariableRef &Ref, bool Wanted) {
    bool Found = Find(Ref.Name, Ref.Guid) != nullptr;
    Add("variable '" + VariableLabel(Ref.Name, Ref.Guid) + "'", Found == Wanted, Wanted ? "present" : "absent",
        Found ? "present" : "absent");
  }

  void Equal(const VariableExpectation &Expect) {
    std::string Label = "variable '" + VariableLabel(Expect.Name, Expect.Guid) + "'";
    const Variable *Found = Find(Expect.Name, Expect.Guid);
    if (Found == nullptr) {
      // An absent variable gives this one failed data result, and its attributes are then not
      // reported as well.
      Add(Label + " data", false, HexSpaced(Expect.Data), "absent");
      return;
    }
    Add(Label + " data", Found->Data == Expect.Data, HexSpaced(Expect.Data), HexSpaced(Found->Data),
        DataNote(Expect.Data, Found->Data));
    // Attributes are compared only when the scenario names them, and then they must be equal as a
    // whole, not just contain the wanted bits.
    if (!Expect.Attributes) return;
    Add(Label + " attributes", Found->Attributes == *Expect.Attributes, AttributesText(*Expect.Attributes),
        AttributesText(Found->Attributes));
  }

  void Event(const EventMatch &Match, bool Wanted) {
    bool Found = std::any_of(mOutcome.Events.begin(), mOutcome.Events.end(),
                             [&](const BootEventRecord &Event) { return Matches(Match, Event); });
    // When a detail was asked for, the note lists the details recorded under the same event name,
    // so a near miss can be seen; otherwise it lists the names of all events.
    std::string Note = Match.Detail ? DetailsOf(Match.Name) : "events of this boot: " + EventNames();
    Add("event " + EventLabel(Match), Found == Wanted, Wanted ? "recorded" : "not recorded",
        Found ? "recorded" : "not recorded", Note);
  }

  // The events must occur in this order, others may come between them.
  void Sequence(const std::vector<EventMatch> &Sequence) {
    std::string Labels;
    for (const EventMatch &Match : Sequence)
      Labels += (Labels.empty() ? "" : ", ") + EventLabel(Match);
    // Each search starts behind the previous match. For the events A, C, B the sequence A, B
    // passes, while B, A fails with A not recorded after B. Taking the earliest match each time is
    // enough, since it leaves the most events for the rest.
    auto Next = mOutcome.Events.begin();
    const EventMatch *Missing = nullptr;
    const EventMatch *After = nullptr;
    for (const EventMatch &Match : Sequence) {
      Next = std::find_if(Next, mOutcome.Events.end(),
                          [&](const BootEventRecord &Event) { return Matches(Match, Event); });
      if (Next == mOutcome.Events.end()) {
        Missing = &Match;
        break;
      }
      // Stepping past the match keeps one event from serving two entries: the sequence A, A needs
      // two A events.
      ++Next;
      // Remembers the last entry that was found, so the failure text can say after which event the
      // search ran dry.
      After = &Match;
    }
    std::string Actual = "in this order";
    if (Missing != nullptr)
      Actual = EventLabel(*Missing) + " not recorded" + (After != nullptr ? " after " + EventLabel(*After) : "");
    Add("events in order: " + Labels, Missing == nullptr, "in this order", Actual,
        "events of this boot:\n" + EventLines());
  }

  void Protocol(const EFI_GUID &Guid, bool Wanted) {
    // The protocols are gathered from all handles of the outcome, so it does not matter which
    // handle carries the GUID.
    std::vector<EFI_GUID> Installed = InstalledProtocols(mOutcome.Handles);
    bool Found = std::find(Installed.begin(), Installed.end(), Guid) != Installed.end();
    Add("protocol " + ProtocolLabel(Guid), Found == Wanted, Wanted ? "installed" : "not installed",
        Found ? "installed" : "not installed");
  }

  void HiiPackageList(const EFI_GUID &Guid, bool Wanted) {
    const auto &Lists = mOutcome.HiiPackageLists;
    bool Found = std::find(Lists.begin(), Lists.end(), Guid) != Lists.end();
    std::string Registered;
    for (const EFI_GUID &List : Lists)
      Registered += (Registered.empty() ? "" : ", ") + GuidText(List);
    // The note lists the GUIDs that were registered, so a failure shows what was there in place of
    // the wanted list.
    Add("HII package list " + GuidText(Guid), Found == Wanted, Wanted ? "registered" : "not registered",
        Found ? "registered" : "not registered", "registered: " + (Registered.empty() ? "none" : Registered));
  }

  // The number compared is the outcome's own NvWrites counter. The list of writes serves only for
  // the note, where writes not marked NvWrite are left out.
  void NvWrites(uint64_t Count) {
    std::string Written;
    for (const VariableWrite &Write : mOutcome.VariablesWritten) {
      if (!Write.NvWrite) continue;
      Written +=
          (Written.empty() ? "" : ", ") + VariableLabel(Write.Name, Write.Guid) + (Write.Deleted ? " (deleted)" : "");
    }
    Add("nv writes", mOutcome.NvWrites == Count, std::to_string(Count), std::to_string(mOutcome.NvWrites),
        "written: " + (Written.empty() ? "nothing" : Written));
  }

  // Compares the non-volatile store as the boot began with the non-volatile part of the variables
  // this check looks at (the boot's store, or the final persistent store).
  void Unchanged(bool Wanted) {
    std::vector<std::string> Differences = VariableDifferences(mOutcome.VariablesAtStart, NonVolatile(mVariables));
    std::string Actual = Differences.empty() ? "unchanged" : std::to_string(Differences.size()) + " differences";
    std::string Note;
    for (const std::string &Difference : Differences)
      Note += (Note.empty() ? "" : "\n") + Difference;
    // With Wanted false the check turns round: one difference or more passes, and an unchanged
    // store fails.
    Add("non-volatile variables", Differences.empty() == Wanted, Wanted ? "unchanged" : "changed",
        Differences.empty() ? "unchanged" : Actual, Note);
  }

  // Both sides as non-volatile variables only: volatile ones never outlive a boot. A selector that
  // matches nothing on either side fails, so a misspelt name cannot pass.
  void SameAsPrevious(const VariableSelector &Select, const std::vector<Variable> *Previous) {
    std::string Label = std::string(Select.Prefix ? "variables '" : "variable '") +
                        VariableLabel(Select.Name, Select.Guid) + (Select.Prefix ? "*'" : "'") +
                        " as the previous boot left " + (Select.Prefix ? "them" : "it");
    // A missing previous boot is a failure and not a skipped check, so the expectation cannot pass
    // without having compared anything.
    if (Previous == nullptr) {
      Add(Label, false, "the same", "no previous boot to compare with");
      return;
    }
    // Selecting on both sides before comparing means that a variable which appeared or vanished
    // between the boots counts as a difference too.
    std::vector<Variable> Before = Selected(Select, NonVolatile(*Previous));
    std::vector<Variable> After = Selected(Select, NonVolatile(mVariables));
    if (Before.empty() && After.empty()) {
      Add(Label, false, "the same", "no such variable in either boot");
      return;
    }
    std::vector<std::string> Differences = VariableDifferences(Before, After);
    std::string Note;
    for (const std::string &Difference : Differences)
      Note += (Note.empty() ? "" : "\n") + Difference;
    Add(Label, Differences.empty(), "the same",
        Differences.empty() ? "the same" : std::to_string(Differences.size()) + " differences", Note);
  }

  // Without an index, some message to the GUID must match; with one, the message at that position.
  void Smm(const SmmExpectation &Expect) {
    const std::vector<SmmMessage> &Log = mOutcome.Smm;
    const std::string Label = SmmLabel(Expect);
    const std::string Expected = SmmWanted(Expect);
    // The index starts at 0 and counts all messages of the boot, not just those to the wanted
    // GUID. With index 1, the second message must itself go to that GUID, even if the first or
    // third one did.
    if (Expect.Index) {
      if (*Expect.Index >= Log.size()) {
        Add(Label, false, Expected, "the boot sent " + std::to_string(Log.size()) + " SMM messages");
        return;
      }
      const SmmMessage &Message = Log[*Expect.Index];
      Add(Label, SmmMatches(Expect, Message), Expected,
          "a message to " + GuidText(Message.HandlerGuid) + ": " + SmmMessageText(Message));
      return;
    }
    std::string Actual;
    bool Ok = false;
    for (const SmmMessage &Message : Log) {
      // Messages to other GUIDs are left out of the text. All those to the wanted GUID are listed,
      // matching or not, so a failure shows how each one differed.
      if (!(Message.HandlerGuid == Expect.Guid)) continue;
      Ok = Ok || SmmMatches(Expect, Message);
      Actual += (Actual.empty() ? "" : "; ") + SmmMessageText(Message);
    }
    Add(Label, Ok, Expected, Actual.empty() ? "no message to that GUID" : Actual);
  }

  // Offset counts through both banks in one run, while the label names the bank and the place
  // within it: offset 0x85 is shown as extended 0x05. The recorded bytes are indexed with the full
  // offset.
  void Cmos(const CmosWrite &Expect) {
    char Label[48];
    std::snprintf(Label, sizeof(Label), "CMOS %s 0x%02X", Expect.Offset >= 128 ? "extended" : "standard",
                  Expect.Offset & 0x7F);
    auto Hex = [](const uint8_t *Bytes, size_t Count) {
      std::string Text;
      char Byte[4];
      for (size_t I = 0; I < Count; ++I) {
        std::snprintf(Byte, sizeof(Byte), "%02X", Bytes[I]);
        Text += (I ? " " : "") + std::string(Byte);
      }
      return Text;
    };
    const std::string Wanted = Hex(Expect.Bytes.data(), Expect.Bytes.size());
    // The whole wanted range must lie inside the record before any of it is read; a shorter record
    // is reported as no CMOS recorded.
    const bool Recorded = mOutcome.Cmos.size() >= Expect.Offset + Expect.Bytes.size();
    const std::string Found =
        Recorded ? Hex(mOutcome.Cmos.data() + Expect.Offset, Expect.Bytes.size()) : std::string("no CMOS recorded");
    // The comparison is made on the hexadecimal texts, so what decides the result is just what the
    // reader sees.
    Add(Label, Found == Wanted, Wanted, Found);
  }

  void LegacyBoots(const std::vector<LegacyBootExpectation> &Wanted) {
    std::vector<LegacyBootRecord> Calls;
    for (const BootEventRecord &Event : mOutcome.Events) {
      if (Event.Name != "LegacyBoot") continue;
      // A LegacyBoot event whose detail does not parse is left out, so it is neither counted nor
      // paired with an expectation.
      if (auto Record = ParseLegacyBootDetail(Event.Detail)) Calls.push_back(*Record);
    }
    std::string Actual;
    for (const LegacyBootRecord &Call : Calls)
      Actual += (Actual.empty() ? "" : "; ") + LegacyBootDetail(Call);
    Add("legacy boots", Calls.size() == Wanted.size(), std::to_string(Wanted.size()) + " calls",
        std::to_string(Calls.size()) + " calls", Actual.empty() ? "no LegacyBoot call" : Actual);
    // The count has its own result, and the calls are still compared pair by pair as far as both
    // lists go. With three wanted and two recorded, the count fails and calls 1 and 2 are checked.
    for (size_t I = 0; I < Wanted.size() && I < Calls.size(); ++I) {
      const LegacyBootExpectation &Expect = Wanted[I];
      const LegacyBootRecord &Call = Calls[I];
      const std::string Label = "legacy boot " + std::to_string(I + 1);
      if (Expect.Index)
        Add(Label + " index", Call.Index == *Expect.Index, std::to_string(*Expect.Index), std::to_string(Call.Index));
      if (Expect.Status)
        Add(Label + " status", Call.Status == *Expect.Status, StatusHex(*Expect.Status), StatusHex(Call.Status));
      if (Expect.Priorities) {
        // Only as many priorities as the scenario lists are compared, from the front: wanted 1 2
        // passes against 1 2 5. A call with fewer than that is taken whole and fails the
        // comparison.
        std::vector<uint16_t> Head(Call.Priorities.begin(),
                                   Call.Priorities.begin() +
                                       std::min(Call.Priorities.size(), Expect.Priorities->size()));
        auto Text = [](const std::vector<uint16_t> &List) {
          std::string Out;
          for (uint16_t P : List)
            Out += (Out.empty() ? "" : " ") + std::to_string(P);
          return Out;
        };
        Add(Label + " priorities", Head == *Expect.Priorities, Text(*Expect.Priorities), Text(Head));
      }
      // No write count is passed for a single call, so Mailbox adds no result for writes here.
      if (Expect.Mailbox) Mailbox(Label + " mailbox", *Expect.Mailbox, Call.Mailbox, std::nullopt);
    }
  }

  // Bytes empty: the machine has no legacy region (or the call's record carries no mailbox).
  void Mailbox(const std::string &Label, const MailboxExpectation &Expect, const std::vector<uint8_t> &Bytes,
               std::optional<uint32_t> Writes) {
    // Returning here keeps MailboxFlag and MailboxLba from being handed an empty vector, and gives
    // one failure instead of one for each field.
    if (Bytes.empty()) {
      Add(Label, false, "a mailbox", "no legacy region on this machine");
      return;
    }
    auto Hex32 = [](uint32_t Value) {
      char Text[16];
      std::snprintf(Text, sizeof Text, "0x%X", Value);
      return std::string(Text);
    };
    // Flag, lba, bytes and writes are each checked only when the scenario gives them, and each has
    // its own result.
    if (Expect.Flag)
      Add(Label + " flag", MailboxFlag(Bytes) == *Expect.Flag, std::to_string(*Expect.Flag),
          std::to_string(MailboxFlag(Bytes)));
    if (Expect.Lba) Add(Label + " lba", MailboxLba(Bytes) == *Expect.Lba, Hex32(*Expect.Lba), Hex32(MailboxLba(Bytes)));
    if (Expect.Bytes)
      Add(Label + " bytes", Bytes == *Expect.Bytes, HexSpaced(*Expect.Bytes), HexSpaced(Bytes),
          DataNote(*Expect.Bytes, Bytes));
    // Needs both sides: the expectation and a count from the caller.
    if (Expect.Writes && Writes)
      Add(Label + " writes", *Writes == *Expect.Writes, std::to_string(*Expect.Writes), std::to_string(*Writes));
  }

  void SmmCount(size_t Count) {
    Add("SMM messages", mOutcome.Smm.size() == Count, std::to_string(Count), std::to_string(mOutcome.Smm.size()));
  }

  void Image(const ImageExpectation &Expect) {
    // An image missing from the boot fails once, whatever was expected of it. For one that is
    // there, the load and the returned status are judged apart, and the image's error text
    // explains a failure.
    const DriverResult *Found = FindImage(Expect.Name);
    std::string Label = "image '" + Expect.Name + "'";
    if (Found == nullptr) {
      Add(Label, false, "in this boot", "not in this boot");
      return;
    }
    if (Expect.Loaded) {
      Add(Label + " loaded", Found->Loaded == *Expect.Loaded, *Expect.Loaded ? "loaded" : "not loaded",
          Found->Loaded ? "loaded" : "not loaded: " + Found->Error);
    }
    if (Expect.Status) {
      Add(Label + " status", Found->Status == *Expect.Status, StatusLabel(*Expect.Status), StatusLabel(Found->Status),
          Found->Error);
    }
  }

  // Public because CheckExpectations also appends results made outside this class and moves the
  // finished list out.
  std::vector<ExpectationResult> Results;

private:
  // All checks in this class report through here. The note is dropped when the check passed, so
  // callers can build it without asking first.
  void Add(std::string What, bool Ok, std::string Expected, std::string Actual, std::string Note = "") {
    Results.push_back({mBoot, std::move(What), Ok, std::move(Expected), std::move(Actual), Ok ? "" : std::move(Note)});
  }

  // Name and GUID must both agree, since the same name may exist under several GUIDs. The pointer
  // leads into mVariables and is null when nothing matches.
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const {
    for (const Variable &V : mVariables) {
      if (V.Name == Name && V.Guid == Guid) return &V;
    }
    return nullptr;
  }

  // Drivers are searched before applications and the first name that matches wins, so a driver
  // hides an application of the same name.
  const DriverResult *FindImage(const std::string &Name) const {
    for (const auto *List : {&mOutcome.Drivers, &mOutcome.Applications}) {
      for (const DriverResult &Image : *List) {
        if (Image.Name == Name) return &Image;
      }
    }
    return nullptr;
  }

  // An expectation without a detail matches any event of that name; a given detail must be equal
  // in full, not just contained.
  static bool Matches(const EventMatch &Match, const BootEventRecord &Event) {
    return Event.Name == Match.Name && (!Match.Detail || Event.Detail == *Match.Detail);
  }

  static std::string EventLabel(const EventMatch &Match) {
    return "'" + Match.Name + "'" + (Match.Detail ? " detail '" + *Match.Detail + "'" : "");
  }

  std::string DetailsOf(const std::string &Name) const {
    std::string Details;
    for (const BootEventRecord &Event : mOutcome.Events) {
      if (Event.Name == Name) Details += (Details.empty() ? "'" : ", '") + Event.Detail + "'";
    }
    return "details of '" + Name + "' in this boot: " + (Details.empty() ? "none" : Details);
  }

  std::string EventLines() const {
    std::string Lines;
    for (const BootEventRecord &Event : mOutcome.Events)
      Lines += (Lines.empty() ? "" : "\n") + Event.Name + (Event.Detail.empty() ? "" : " '" + Event.Detail + "'");
    return Lines.empty() ? "none" : Lines;
  }

  // Copies the variables that carry the non-volatile attribute and keeps their order; the list
  // passed in is not changed.
  static std::vector<Variable> NonVolatile(const std::vector<Variable> &All) {
    std::vector<Variable> Kept;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Kept),
                 [](const Variable &V) { return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0; });
    return Kept;
  }

  static std::vector<Variable> Selected(const VariableSelector &Select, const std::vector<Variable> &All) {
    std::vector<Variable> Kept;
    std::copy_if(All.begin(), All.end(), std::back_inserter(Kept), [&](const Variable &V) {
      // The GUID must match in either mode. With Prefix set, the name Boot selects BootOrder and
      // Boot0001 alike; without it, only a variable named exactly Boot.
      return V.Guid == Select.Guid && (Select.Prefix ? V.Name.starts_with(Select.Name) : V.Name == Select.Name);
    });
    return Kept;
  }

  static std::string VariableText(const Variable &V) {
    return "'" + VariableLabel(V.Name, V.Guid) + "' " + AttributesText(V.Attributes) + " " + HexSpaced(V.Data);
  }

  // One line a difference: added, removed, or changed (attributes, data), in the order of After then Before.
  static std::vector<std::string> VariableDifferences(const std::vector<Variable> &Before,
                                                      const std::vector<Variable> &After) {
    // Name and GUID identify a variable, so different data or attributes count as one change and
    // not as a removal plus an addition. The order of the two lists makes no difference to what is
    // found.
    auto FindIn = [](const std::vector<Variable> &List, const Variable &V) {
      return std::find_if(List.begin(), List.end(),
                          [&](const Variable &Each) { return Each.Name == V.Name && Each.Guid == V.Guid; });
    };
    std::vector<std::string> Lines;
    for (const Variable &Now : After) {
      auto Was = FindIn(Before, Now);
      if (Was == Before.end()) {
        Lines.push_back("added " + VariableText(Now));
      } else if (Was->Attributes != Now.Attributes || Was->Data != Now.Data) {
        Lines.push_back("changed " + VariableText(*Was) + " -> " + AttributesText(Now.Attributes) + " " +
                        HexSpaced(Now.Data));
      }
    }
    // The first pass walks After and cannot see what is gone from it, so a second pass over Before
    // finds the removed variables.
    for (const Variable &Was : Before) {
      if (FindIn(After, Was) == After.end()) Lines.push_back("removed " + VariableText(Was));
    }
    return Lines;
  }

  std::string EventNames() const {
    std::string Names;
    for (const BootEventRecord &Event : mOutcome.Events)
      Names += (Names.empty() ? "" : ", ") + Event.Name;
    return Names.empty() ? "none" : Names;
  }

  static std::string StatusLabel(uint64_t Status) { return StatusName(Status) + " (" + StatusHex(Status) + ")"; }

  static bool SmmMatches(const SmmExpectation &Expect, const SmmMessage &Message) {
    const auto &Payload = Message.Payload;
    const auto &Prefix = Expect.PayloadPrefix;
    // With Exact the payload must equal the given bytes; an empty expectation then demands an
    // empty payload. Otherwise the bytes need only lead the payload, and an empty prefix fits any.
    // The size test must come before std::equal, which would read past the end of a shorter
    // payload.
    bool PayloadOk = Expect.Exact
                         ? Payload == Prefix
                         : Payload.size() >= Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Payload.begin());
    // The function is compared as an optional value, so a message that carries none cannot match
    // an expected number.
    return Message.HandlerGuid == Expect.Guid && PayloadOk &&
           (!Expect.Function || Message.Function == Expect.Function) &&
           (!Expect.Status || Message.Status == *Expect.Status);
  }

  // An empty text means that any payload will do, and callers then leave it out. The three dots
  // mark a prefix, to tell it from a payload that must match in full.
  static std::string SmmPayloadWanted(const SmmExpectation &Expect) {
    if (Expect.Exact) return Expect.PayloadPrefix.empty() ? "no payload" : "payload " + HexSpaced(Expect.PayloadPrefix);
    return Expect.PayloadPrefix.empty() ? "" : "payload " + HexSpaced(Expect.PayloadPrefix) + "...";
  }

  // Names the expectation by everything it asks for, so that several expectations about the same
  // GUID can be told apart in the results.
  static std::string SmmLabel(const SmmExpectation &Expect) {
    std::string Label = "SMM message";
    if (Expect.Index) Label += " [" + std::to_string(*Expect.Index) + "]";
    Label += " to " + GuidText(Expect.Guid);
    if (Expect.Function) Label += " function " + std::to_string(*Expect.Function);
    if (std::string Payload = SmmPayloadWanted(Expect); !Payload.empty()) Label += " with " + Payload;
    if (Expect.Status) Label += " status " + StatusName(*Expect.Status);
    return Label;
  }

  // Joins only the conditions that were given. When the GUID is the sole condition, the text falls
  // back to a message, as any message to it would do.
  static std::string SmmWanted(const SmmExpectation &Expect) {
    std::string Wanted;
    auto Append = [&](const std::string &Part) { Wanted += (Wanted.empty() ? "" : ", ") + Part; };
    if (Expect.Function) Append("function " + std::to_string(*Expect.Function));
    if (std::string Payload = SmmPayloadWanted(Expect); !Payload.empty()) Append(Payload);
    if (Expect.Status) Append("status " + StatusLabel(*Expect.Status));
    return Wanted.empty() ? "a message" : Wanted;
  }

  static std::string SmmMessageText(const SmmMessage &Message) {
    std::string Function = Message.Function ? " function " + std::to_string(*Message.Function) : "";
    return std::string(SmmFormName(Message.Form)) + Function + ", payload " + HexSpaced(Message.Payload) + ", status " +
           StatusLabel(Message.Status);
  }

  // The mismatch search stops at the end of the shorter side, so when one is the start of the
  // other the offset is the shorter length: 01 02 03 against 01 02 first differs at byte 2.
  static std::string DataNote(const std::vector<uint8_t> &Expected, const std::vector<uint8_t> &Actual) {
    if (Expected == Actual) return "";
    auto Mismatch = std::mismatch(Expected.begin(), Expected.end(), Actual.begin(), Actual.end());
    size_t Offset = static_cast<size_t>(Mismatch.first - Expected.begin());
    std::string Sizes = "expected " + std::to_string(Expected.size()) + " bytes, got " + std::to_string(Actual.size());
    return "first difference at byte " + StatusHex(Offset) + "; " + Sizes;
  }

  // Copied into each result; empty for checks on the end of the run, which ExpectationText then
  // says in place of a boot number.
  std::optional<uint32_t> mBoot;
  const BootOutcome &mOutcome;
  const std::vector<Variable> &mVariables;
};

} // namespace

// Both lists are rebuilt as JSON from the events of the boot and compared by CheckRecordList. A
// list the scenario does not give is not checked, which is different from giving an empty one.
static void CheckDialogExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                    const BootOutcome &Outcome, std::vector<ExpectationResult> &Results) {
  if (Expect.Dialogs) CheckRecordList("dialogs", *Expect.Dialogs, DialogsJson(Outcome.Events), Boot, Results);
  if (Expect.PoolAudit) CheckRecordList("pool_audit", *Expect.PoolAudit, PoolAuditJson(Outcome.Events), Boot, Results);
}

namespace {

// Searches byte by byte at every offset, so text inside binary data is found whatever its
// alignment.
bool Contains(const std::vector<uint8_t> &Bytes, const void *Needle, size_t Size) {
  const auto *First = static_cast<const uint8_t *>(Needle);
  return std::search(Bytes.begin(), Bytes.end(), First, First + Size) != Bytes.end();
}

// Where Text shows: "report", "variables" or "vars output"; empty when nowhere.
std::string WhereTextIs(const std::string &Text, const BootOutcome &Outcome, const std::vector<Variable> &Variables) {
  // The places are tried in turn and the first hit is the one reported, so a text that shows in
  // several places is named for one only.
  if (BootJson(Outcome).dump().find(Text) != std::string::npos) return "the boot's report";
  std::u16string Wide = Utf16FromUtf8(Text);
  // Variable data is searched for the text both as UTF-8 and as UTF-16. On a little-endian host Ab
  // is looked for as 41 62 and as 41 00 62 00.
  for (const Variable &V : Variables) {
    if (Utf8FromUtf16(V.Name).find(Text) != std::string::npos || Contains(V.Data, Text.data(), Text.size()) ||
        Contains(V.Data, Wide.data(), Wide.size() * sizeof(char16_t)))
      return "variable " + Utf8FromUtf16(V.Name);
  }
  // Searched as printed as well, since the dump may show a value in a form that its raw bytes do
  // not contain.
  if (DumpVariables(Variables).find(Text) != std::string::npos) return "the vars output";
  return "";
}

// The text itself is never shown: it is a secret the scenario keeps to itself.
ExpectationResult TextAbsentResult(std::optional<uint32_t> Boot, size_t Index, const std::string &Text,
                                   const BootOutcome &Outcome, const std::vector<Variable> &Variables) {
  // The result carries the index of the entry and the place of the hit, which is enough to find
  // the entry in the scenario.
  std::string Where = WhereTextIs(Text, Outcome, Variables);
  return {Boot,      "text_absent[" + std::to_string(Index) + "]", Where.empty(),
          "nowhere", Where.empty() ? "nowhere" : "in " + Where,    ""};
}

ExpectationResult ConsolePresentResult(std::optional<uint32_t> Boot, size_t Index, const std::string &Text,
                                       const BootOutcome &Outcome) {
  // Any occurrence in the console text is enough. Unlike the absent texts, this one is quoted in
  // the result.
  bool Found = Outcome.Console.find(Text) != std::string::npos;
  return {Boot,
          "console_present[" + std::to_string(Index) + "]",
          Found,
          "'" + Text + "' on the console",
          Found ? "on the console" : "not on the console",
          ""};
}

} // namespace

std::vector<ExpectationResult> CheckExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                 const BootOutcome &Outcome, const std::vector<Variable> &Variables,
                                                 const std::vector<Variable> *Previous) {
  // The order of the calls below is the order of the results. An expectation that is unset or an
  // empty list adds nothing, so a scenario is judged only on what it states.
  Checker Check(Boot, Outcome, Variables);
  if (Expect.Reset) Check.Reset(*Expect.Reset);
  for (const auto &Ref : Expect.VariablesPresent)
    Check.Present(Ref, true);
  for (const auto &Ref : Expect.VariablesAbsent)
    Check.Present(Ref, false);
  for (const auto &Variable : Expect.Variables)
    Check.Equal(Variable);
  for (const auto &Match : Expect.EventsPresent)
    Check.Event(Match, true);
  for (const auto &Match : Expect.EventsAbsent)
    Check.Event(Match, false);
  // An empty sequence would pass without saying anything, so it gets no result at all.
  if (!Expect.EventsSequence.empty()) Check.Sequence(Expect.EventsSequence);
  for (const auto &Smm : Expect.Smm)
    Check.Smm(Smm);
  if (Expect.SmmCount) Check.SmmCount(*Expect.SmmCount);
  for (const auto &Image : Expect.Drivers)
    Check.Image(Image);
  for (const auto &Guid : Expect.ProtocolsPresent)
    Check.Protocol(Guid, true);
  for (const auto &Guid : Expect.ProtocolsAbsent)
    Check.Protocol(Guid, false);
  for (const auto &Guid : Expect.HiiPackagesPresent)
    Check.HiiPackageList(Guid, true);
  for (const auto &Guid : Expect.HiiPackagesAbsent)
    Check.HiiPackageList(Guid, false);
  if (Expect.NvWrites) Check.NvWrites(*Expect.NvWrites);
  if (Expect.VariablesUnchanged) Check.Unchanged(*Expect.VariablesUnchanged);
  for (const auto &Bytes : Expect.Cmos)
    Check.Cmos(Bytes);
  // Previous goes through even when it is null; the check itself turns that into a failure.
  for (const auto &Select : Expect.SameAsPreviousBoot)
    Check.SameAsPrevious(Select, Previous);
  CheckDialogExpectations(Expect, Boot, Outcome, Check.Results);
  for (size_t Index = 0; Index < Expect.TextAbsent.size(); ++Index)
    Check.Results.push_back(TextAbsentResult(Boot, Index, Expect.TextAbsent[Index], Outcome, Variables));
  for (size_t Index = 0; Index < Expect.ConsolePresent.size(); ++Index)
    Check.Results.push_back(ConsolePresentResult(Boot, Index, Expect.ConsolePresent[Index], Outcome));
  if (Expect.LegacyBoots) Check.LegacyBoots(*Expect.LegacyBoots);
  if (Expect.Mailbox) Check.Mailbox("mailbox", *Expect.Mailbox, Outcome.LegacyMailbox, Outcome.LegacyMailboxWrites);
  // These results are built outside the Checker and moved over one by one, so they follow all
  // those added above.
  for (ExpectationResult &Result : CheckLaunchExpectations(Expect, Boot, Outcome))
    Check.Results.push_back(std::move(Result));
  for (ExpectationResult &Result : CheckGraphicsExpectation(Expect, Boot, Outcome))
    Check.Results.push_back(std::move(Result));
  // The list is a member of a local object, which a plain return would copy; the explicit move
  // avoids that.
  return std::move(Check.Results);
}

// A passed check takes one line with the expected text only. A failed one gets a block with the
// expected and actual texts, and the note when there is one.
std::string ExpectationText(const ExpectationResult &Result) {
  std::string Where = Result.Boot ? "boot " + std::to_string(*Result.Boot) : "end of run";
  if (Result.Ok) return "ok   " + Where + ": " + Result.What + " = " + Result.Expected + "\n";
  std::string Text = "FAIL " + Where + ": " + Result.What + "\n";
  Text += "       expected: " + Result.Expected + "\n";
  Text += "       actual:   " + Result.Actual + "\n";
  // A note of several lines (the differences of a store) keeps its lines under one another.
  std::string Note = Result.Note;
  // Each newline gains eight spaces, the width of the indent and the opening bracket before the
  // note. The search goes on 9 characters further, past the newline and those spaces; starting at
  // the same place would find the same newline for ever.
  for (size_t At = Note.find('\n'); At != std::string::npos; At = Note.find('\n', At + 9))
    Note.replace(At, 1, "\n        ");
  if (!Note.empty()) Text += "       (" + Note + ")\n";
  return Text;
}

} // namespace qv::host::qvsim
