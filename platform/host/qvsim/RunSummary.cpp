/*
 * Turns a finished boot into text, with one success test, ImageOk, behind both the counts in the
 * headline and the choice of failed images listed below it.
 */
#include "RunSummary.h"

#include "StatusText.h"
#include "uefi/Status.h"

namespace qv::host::qvsim {
namespace {

// An image that loaded still fails if it returned an error. UEFI warning codes are not errors to
// EFI_ERROR, so they count as ok.
bool ImageOk(const DriverResult &Image) { return Image.Loaded && !EFI_ERROR(Image.Status); }

std::string ImageCounts(const char *Kind, const std::vector<DriverResult> &Images) {
  size_t Ok = 0;
  for (const DriverResult &Image : Images)
    Ok += ImageOk(Image) ? 1 : 0;
  return std::string(Kind) + " " + std::to_string(Ok) + " ok, " + std::to_string(Images.size() - Ok) + " failed";
}

std::string ImageProblems(const char *Kind, const std::vector<DriverResult> &Images) {
  std::string Lines;
  for (const DriverResult &Image : Images) {
    if (ImageOk(Image)) continue;
    // The status means something only for an image that ran; one that never loaded is explained by
    // its load error.
    std::string Why = Image.Loaded ? "returned " + StatusName(Image.Status) : "not loaded: " + Image.Error;
    Lines += "  " + std::string(Kind) + " " + Image.Name + " (" + Image.Path + "): " + Why + "\n";
  }
  return Lines;
}

} // namespace

std::string BootSummary(const BootOutcome &Outcome) {
  std::string Ended = std::string(BootEndKindName(Outcome.End.Kind));
  // A boot that simply returned shows no status; the other kinds of ending do.
  if (Outcome.End.Kind != BootEndKind::Returned) Ended += " (" + StatusHex(Outcome.End.Status) + ")";
  if (!Outcome.End.Detail.empty()) Ended += " " + Outcome.End.Detail;
  std::string Text = "boot " + std::to_string(Outcome.Index) + ": " + ImageCounts("drivers", Outcome.Drivers) + "; " +
                     ImageCounts("applications", Outcome.Applications) + "; ended " + Ended + "; nv writes " +
                     std::to_string(Outcome.NvWrites) + "; events " + std::to_string(Outcome.Events.size()) + "\n";
  // Drivers come before applications, as in the headline, and an image that is ok adds no line.
  Text += ImageProblems("driver", Outcome.Drivers);
  Text += ImageProblems("application", Outcome.Applications);
  for (const PoolProblem &Problem : Outcome.Pool) {
    // What a resident driver holds is not a problem; the report still lists it.
    if (Problem.Kind == "resident") continue;
    Text += "  pool: " + Problem.Kind + " of " + std::to_string(Problem.Size) + " bytes by " + Problem.Image + "\n";
  }
  return Text;
}

} // namespace qv::host::qvsim
