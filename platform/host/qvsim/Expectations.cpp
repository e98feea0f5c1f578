#include "Expectations.h"

#include <algorithm>

#include "StatusText.h"
#include "ValueText.h"

namespace qv::host::qvsim {
namespace {

class Checker {
public:
  Checker(std::optional<uint32_t> Boot, const BootOutcome &Outcome, const std::vector<Variable> &Variables)
      : mBoot(Boot), mOutcome(Outcome), mVariables(Variables) {}

  void Reset(const std::string &Kind) {
    std::string Actual = BootEndKindName(mOutcome.End.Kind);
    std::string Note = mOutcome.End.Detail.empty() ? "" : "detail: " + mOutcome.End.Detail;
    Add("reset", Actual == Kind, Kind, Actual, Note);
  }

  void Present(const VariableRef &Ref, bool Wanted) {
    bool Found = Find(Ref.Name, Ref.Guid) != nullptr;
    Add("variable '" + VariableLabel(Ref.Name, Ref.Guid) + "'", Found == Wanted, Wanted ? "present" : "absent",
        Found ? "present" : "absent");
  }

  void Equal(const VariableExpectation &Expect) {
    std::string Label = "variable '" + VariableLabel(Expect.Name, Expect.Guid) + "'";
    const Variable *Found = Find(Expect.Name, Expect.Guid);
    if (Found == nullptr) {
      Add(Label + " data", false, HexSpaced(Expect.Data), "absent");
      return;
    }
    Add(Label + " data", Found->Data == Expect.Data, HexSpaced(Expect.Data), HexSpaced(Found->Data),
        DataNote(Expect.Data, Found->Data));
    if (!Expect.Attributes) return;
    Add(Label + " attributes", Found->Attributes == *Expect.Attributes, AttributesText(*Expect.Attributes),
        AttributesText(Found->Attributes));
  }

  void Event(const std::string &Name, bool Wanted) {
    bool Found = std::any_of(mOutcome.Events.begin(), mOutcome.Events.end(),
                             [&](const BootEventRecord &Event) { return Event.Name == Name; });
    Add("event '" + Name + "'", Found == Wanted, Wanted ? "recorded" : "not recorded",
        Found ? "recorded" : "not recorded", "events of this boot: " + EventNames());
  }

  void Smm(const SmmExpectation &Expect) {
    std::string Label = "SMM message to " + GuidText(Expect.Guid);
    std::string Expected = "a message";
    if (!Expect.PayloadPrefix.empty()) {
      Label += " with payload " + HexSpaced(Expect.PayloadPrefix) + "...";
      Expected = "payload " + HexSpaced(Expect.PayloadPrefix) + "...";
    }
    std::string Actual;
    bool Ok = false;
    for (const SmmMessage &Message : mOutcome.Smm) {
      if (!(Message.HandlerGuid == Expect.Guid)) continue;
      const auto &Payload = Message.Payload;
      const auto &Prefix = Expect.PayloadPrefix;
      Ok = Ok || (Payload.size() >= Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Payload.begin()));
      Actual += (Actual.empty() ? "payload " : "; payload ") + HexSpaced(Payload);
    }
    Add(Label, Ok, Expected, Actual.empty() ? "no message to that GUID" : Actual);
  }

  void Image(const ImageExpectation &Expect) {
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

  std::vector<ExpectationResult> Results;

private:
  void Add(std::string What, bool Ok, std::string Expected, std::string Actual, std::string Note = "") {
    Results.push_back({mBoot, std::move(What), Ok, std::move(Expected), std::move(Actual), Ok ? "" : std::move(Note)});
  }

  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid) const {
    for (const Variable &V : mVariables) {
      if (V.Name == Name && V.Guid == Guid) return &V;
    }
    return nullptr;
  }

  const DriverResult *FindImage(const std::string &Name) const {
    for (const auto *List : {&mOutcome.Drivers, &mOutcome.Applications}) {
      for (const DriverResult &Image : *List) {
        if (Image.Name == Name) return &Image;
      }
    }
    return nullptr;
  }

  std::string EventNames() const {
    std::string Names;
    for (const BootEventRecord &Event : mOutcome.Events)
      Names += (Names.empty() ? "" : ", ") + Event.Name;
    return Names.empty() ? "none" : Names;
  }

  static std::string StatusLabel(uint64_t Status) { return StatusName(Status) + " (" + StatusHex(Status) + ")"; }

  static std::string DataNote(const std::vector<uint8_t> &Expected, const std::vector<uint8_t> &Actual) {
    if (Expected == Actual) return "";
    auto Mismatch = std::mismatch(Expected.begin(), Expected.end(), Actual.begin(), Actual.end());
    size_t Offset = static_cast<size_t>(Mismatch.first - Expected.begin());
    std::string Sizes = "expected " + std::to_string(Expected.size()) + " bytes, got " + std::to_string(Actual.size());
    return "first difference at byte " + StatusHex(Offset) + "; " + Sizes;
  }

  std::optional<uint32_t> mBoot;
  const BootOutcome &mOutcome;
  const std::vector<Variable> &mVariables;
};

} // namespace

std::vector<ExpectationResult> CheckExpectations(const Expectations &Expect, std::optional<uint32_t> Boot,
                                                 const BootOutcome &Outcome, const std::vector<Variable> &Variables) {
  Checker Check(Boot, Outcome, Variables);
  if (Expect.Reset) Check.Reset(*Expect.Reset);
  for (const auto &Ref : Expect.VariablesPresent)
    Check.Present(Ref, true);
  for (const auto &Ref : Expect.VariablesAbsent)
    Check.Present(Ref, false);
  for (const auto &Variable : Expect.Variables)
    Check.Equal(Variable);
  for (const auto &Name : Expect.EventsPresent)
    Check.Event(Name, true);
  for (const auto &Name : Expect.EventsAbsent)
    Check.Event(Name, false);
  for (const auto &Smm : Expect.Smm)
    Check.Smm(Smm);
  for (const auto &Image : Expect.Drivers)
    Check.Image(Image);
  return std::move(Check.Results);
}

std::string ExpectationText(const ExpectationResult &Result) {
  std::string Where = Result.Boot ? "boot " + std::to_string(*Result.Boot) : "end of run";
  if (Result.Ok) return "ok   " + Where + ": " + Result.What + " = " + Result.Expected + "\n";
  std::string Text = "FAIL " + Where + ": " + Result.What + "\n";
  Text += "       expected: " + Result.Expected + "\n";
  Text += "       actual:   " + Result.Actual + "\n";
  if (!Result.Note.empty()) Text += "       (" + Result.Note + ")\n";
  return Text;
}

} // namespace qv::host::qvsim
