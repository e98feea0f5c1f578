// EFI_HII_CONFIG_ROUTING_PROTOCOL: each <ConfigRequest>/<ConfigResp> goes to the Config Access
// protocol on the driver handle of the package list whose device path equals its PATH, as OVMF
// routes them (GUID and NAME do not take part in routing). The string conversions are BlockConfig's.
#include <algorithm>
#include <cstring>

#include "core/DevicePathUtil.h"
#include "hii/BlockConfig.h"
#include "hii/ConfigString.h"
#include "hii/HiiProtocols.h"
#include "hii/PackageList.h"
#include "uefi/HiiConfigAccess.h"

namespace qv::host::hii {
namespace {

// Returns null both for a list without a driver handle and for a handle that does not carry Config
// Access.
EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOn(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(Bs->HandleProtocol(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL::Guid, &Interface)))
    return nullptr;
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
}

// Lists are tried in store order. One whose path matches but whose driver has no Config Access is
// passed over, so a later list with the same path can still answer.
EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessForPath(const HiiContext &C, const std::vector<uint8_t> &Path) {
  for (const auto &List : C.Store->Lists()) {
    if (List->DevicePath != Path) continue;
    if (EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOn(C.Bs, List->DriverHandle)) return Access;
  }
  return nullptr;
}

// Where Progress points for a failure in Section: the '&' that joins it to the one before, or the start.
size_t SectionStart(const ConfigSection &Section) { return Section.Begin == 0 ? 0 : Section.Begin - 1; }

// Selects the driver call in RouteSections; parsing, lookup and Progress handling are the same for
// both.
enum class Direction { Extract, Route };

// Sends every section of Text to its driver; Results collects what ExtractConfig returned.
EFI_STATUS RouteSections(const HiiContext &C, const CHAR16 *Text, const CHAR16 **Progress, Direction Way,
                         std::u16string *Results) {
  const std::u16string_view View = StringAt(Text);
  *Progress = Text;
  const ConfigParse Parse = ParseConfigString(View);
  // The whole text is parsed before any driver is called, so a syntax error in the last section
  // means that no section was sent.
  if (!Parse.Ok) {
    *Progress = Text + Parse.ErrorAt;
    return EFI_INVALID_PARAMETER;
  }
  for (const ConfigSection &Section : Parse.Sections) {
    // The lookup happens section by section. When the third section has no driver, the first two
    // have already been handled and are not undone.
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessForPath(C, Section.Path);
    if (Access == nullptr) {
      *Progress = Text + SectionStart(Section);
      return EFI_NOT_FOUND;
    }
    // The driver expects a NUL-terminated string holding just its own section, so the section is
    // copied out. One must live until SubProgress, which points into it, has been translated.
    const std::u16string One(View.substr(Section.Begin, Section.End - Section.Begin));
    const CHAR16 *SubProgress = One.c_str();
    EFI_STRING SubResults = nullptr;
    const EFI_STATUS Status = Way == Direction::Extract
                                  ? Access->ExtractConfig(Access, One.c_str(), &SubProgress, &SubResults)
                                  : Access->RouteConfig(Access, One.c_str(), &SubProgress);
    if (EFI_ERROR(Status)) {
      // The driver's pointer refers to One, so it is turned into an index and moved to the
      // section's place in Text: 12 characters into a section that begins at 50 gives 62. A
      // pointer outside One, null included, falls back to the start of the section.
      const bool Inside = SubProgress >= One.c_str() && SubProgress <= One.c_str() + One.size();
      *Progress = Text + (Inside ? Section.Begin + size_t(SubProgress - One.c_str()) : SectionStart(Section));
      return Status;
    }
    // SubResults stays null on the route path. On extract it is a pool string from the driver that
    // is freed here once its text has been copied.
    if (SubResults != nullptr) {
      if (Results != nullptr) {
        // The separator goes in only between answers, so the combined text neither starts nor ends
        // with '&'.
        if (!Results->empty()) Results->push_back(u'&');
        Results->append(StringAt(SubResults));
      }
      (void)C.Bs->FreePool(SubResults);
    }
  }
  *Progress = Text + View.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                const CHAR16 **Progress, EFI_STRING *Results) {
  if (Request == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  const HiiContext &C = *ContextOf(This);
  std::u16string Collected;
  const EFI_STATUS Status = RouteSections(C, Request, Progress, Direction::Extract, &Collected);
  // Results is left unwritten when routing fails; Progress has already been set by RouteSections.
  if (EFI_ERROR(Status)) return Status;
  *Results = PoolString(C.Bs, Collected);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// One request per buffer varstore of each form package that has a driver with Config Access, the
// same request OVMF's browser sends (OFFSET=0, WIDTH the store size).
std::vector<std::u16string> ExportRequests(const HiiContext &C) {
  std::vector<std::u16string> Requests;
  for (const auto &List : C.Store->Lists()) {
    // Lists that could not answer are left out early: routing needs a device path to match and a
    // driver with Config Access.
    if (List->DevicePath.empty() || AccessOn(C.Bs, List->DriverHandle) == nullptr) continue;
    for (const StoredPackage &P : List->Packages) {
      if (P.Type != EFI_HII_PACKAGE_FORMS) continue;
      for (const BufferVarStore &Store : FormBufferVarStores(P.Bytes)) {
        std::u16string Request = ConfigHeaderText(Store.Guid, Store.Name, List->DevicePath);
        // A store of size 0 gets the header alone, because the parser rejects a WIDTH of zero.
        if (Store.Size > 0) Request += BlockRequestText(0, Store.Size);
        // Two form packages may declare the same store under the same path; without this check its
        // configuration would be exported twice.
        if (std::find(Requests.begin(), Requests.end(), Request) == Requests.end()) Requests.push_back(Request);
      }
    }
  }
  return Requests;
}

// EFI_NOT_FOUND when no driver answered.
EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  if (Results == nullptr) return EFI_INVALID_PARAMETER;
  const HiiContext &C = *ContextOf(This);
  std::u16string Collected;
  for (const std::u16string &Request : ExportRequests(C)) {
    const CHAR16 *Progress = nullptr;
    std::u16string One;
    // A driver that fails or returns nothing is skipped, so one faulty driver does not spoil the
    // export of the others. Each request gets its own One, which keeps partial answers out of
    // Collected.
    if (EFI_ERROR(RouteSections(C, Request.c_str(), &Progress, Direction::Extract, &One)) || One.empty()) continue;
    if (!Collected.empty()) Collected.push_back(u'&');
    Collected += One;
  }
  if (Collected.empty()) return EFI_NOT_FOUND;
  *Results = PoolString(C.Bs, Collected);
  return *Results == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                              const CHAR16 **Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  // Null for Results: routing produces no text to collect.
  return RouteSections(*ContextOf(This), Configuration, Progress, Direction::Route, nullptr);
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config, const CHAR16 **Progress) {
  if (ConfigRequest == nullptr || Progress == nullptr || Config == nullptr || Block == nullptr)
    return EFI_INVALID_PARAMETER;
  const BlockToConfigResult Result = BlockToConfigText(StringAt(ConfigRequest), {Block, BlockSize});
  *Progress = ConfigRequest + Result.Progress;
  if (EFI_ERROR(Result.Status)) return Result.Status;
  *Config = PoolString(ContextOf(This)->Bs, Result.Config);
  return *Config == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Block may be null with *BlockSize 0 to ask for the size needed.
EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *ConfigResp, UINT8 *Block,
                                UINTN *BlockSize, const CHAR16 **Progress) {
  if (ConfigResp == nullptr || BlockSize == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  // A null Block is accepted only as a size query, so a non-zero size with it is refused.
  if (Block == nullptr && *BlockSize > 0) return EFI_INVALID_PARAMETER;
  const ConfigToBlockResult Result =
      ConfigToBlockBytes(StringAt(ConfigResp), {Block, Block == nullptr ? 0 : *BlockSize});
  *Progress = ConfigResp + Result.Progress;
  // With a null Block the span is empty, so an element with OFFSET=4 and WIDTH=2 ends up here and
  // *BlockSize becomes 6.
  if (Result.Status == EFI_BUFFER_TOO_SMALL) *BlockSize = Result.Needed;
  return Result.Status;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                               const EFI_GUID *Guid, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  if (ConfigResp == nullptr || AltCfgResp == nullptr) return EFI_INVALID_PARAMETER;
  // Each null argument leaves its Query field unset. For Guid, Name and DevicePath that means no
  // restriction; for AltCfgId it asks for a section without ALTCFG.
  AltConfigQuery Query;
  if (Guid != nullptr) Query.Guid = *Guid;
  if (Name != nullptr) Query.Name = std::u16string(StringAt(Name));
  if (DevicePath != nullptr) {
    const size_t Size = DevicePathTotalSize(DevicePath);
    // SIZE_MAX must be refused here, before the size is used as the length of the copy below.
    if (Size == SIZE_MAX) return EFI_INVALID_PARAMETER;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(DevicePath);
    Query.Path = std::vector<uint8_t>(Bytes, Bytes + Size);
  }
  if (AltCfgId != nullptr) Query.AltCfgId = *AltCfgId;
  const auto Found = SelectAltConfig(StringAt(ConfigResp), Query);
  if (!Found) return EFI_NOT_FOUND;
  *AltCfgResp = PoolString(ContextOf(This)->Bs, *Found);
  return *AltCfgResp == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

} // namespace

// Sets the function pointers only. Handlers that need the store or the boot services reach them
// through ContextOf(This), so P has to be an instance that ContextOf can resolve.
void FillConfigRoutingProtocol(EFI_HII_CONFIG_ROUTING_PROTOCOL &P) {
  P.ExtractConfig = ExtractConfig;
  P.ExportConfig = ExportConfig;
  P.RouteConfig = RouteConfig;
  P.BlockToConfig = BlockToConfig;
  P.ConfigToBlock = ConfigToBlock;
  P.GetAltConfig = GetAltConfig;
}

} // namespace qv::host::hii
