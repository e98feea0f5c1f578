#include "ServicesConfigSections.h"

#include "DeviceName.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

[[nodiscard]] EFI_STATUS FilterRule(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_FILTER_RULE Rule;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!Reader.Fixed(&Rule) || !Reader.Path(Rule.PathSize, &Path) || !Reader.End()) return EFI_COMPROMISED_DATA;
  if (Rule.Answer > QvFilterFail || Rule.Match > QvFilterPrefix || Rule.Reserved != 0) return EFI_COMPROMISED_DATA;
  if ((Rule.Answer == QvFilterFail) != (Rule.Status != 0)) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->FilterRuleCount == QV_SERVICES_MAX_FILTER_RULES) return EFI_COMPROMISED_DATA;
  Settings->FilterRules[Settings->FilterRuleCount++] = {Rule.Answer, Rule.Match, Rule.Status, Path};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS DeviceName(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_DEVICE_NAME Entry;
  const CHAR16 *Name = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!Reader.Fixed(&Entry) || !Reader.Text(Entry.NameChars, &Name) || !Reader.Path(Entry.PathSize, &Path) ||
      !Reader.End()) {
    return EFI_COMPROMISED_DATA;
  }
  if (Entry.Form > QvNameNull || Entry.Reserved != 0) return EFI_COMPROMISED_DATA;
  // A reader may scan an unterminated name that far, so it must hold that many characters.
  if (Entry.Form == QvNameUnterminated && Entry.NameChars < QV_DEVICE_NAME_MAX_SCAN) return EFI_COMPROMISED_DATA;
  if (Entry.Form == QvNameNull && Entry.NameChars != 0) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->DeviceNameCount == QV_SERVICES_MAX_DEVICE_NAMES) return EFI_COMPROMISED_DATA;
  Settings->DeviceNames[Settings->DeviceNameCount++] = {Entry.Form, Name, Entry.NameChars, Path};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS PolicyNode(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_POLICY_NODE Node;
  const CHAR16 *Name = nullptr;
  const CHAR16 *DisplayName = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!Reader.Fixed(&Node) || !Reader.Text(Node.NameChars, &Name) ||
      !Reader.Text(Node.DisplayNameChars, &DisplayName) || !Reader.Path(Node.PathSize, &Path) || !Reader.End()) {
    return EFI_COMPROMISED_DATA;
  }
  if (Node.Enabled > 1 || Node.Presence > QvPresenceByMachine) return EFI_COMPROMISED_DATA;
  if (Node.Reserved != 0 || Node.Reserved2 != 0) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->PolicyNodeCount == QV_SERVICES_MAX_POLICY_NODES) return EFI_COMPROMISED_DATA;
  Settings->PolicyNodes[Settings->PolicyNodeCount++] = {
      Node.Key, Node.SortKey, Node.Instance, Node.ClassMask, Node.Enabled, Node.Presence, Name, DisplayName, Path};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ReservedDescription(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_RESERVED_DESCRIPTION Entry;
  const CHAR16 *Text = nullptr;
  if (!Reader.Fixed(&Entry) || !Reader.Text(Entry.Chars, &Text) || !Reader.End()) return EFI_COMPROMISED_DATA;
  if (Entry.Reserved != 0 || Entry.Reserved2 != 0) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->ReservedDescriptionCount == QV_SERVICES_MAX_RESERVED_DESCRIPTIONS) return EFI_COMPROMISED_DATA;
  Settings->ReservedDescriptions[Settings->ReservedDescriptionCount++] = Text;
  return EFI_SUCCESS;
}

struct SECTION_KIND {
  QV_SERVICES_SECTION_TYPE Type;
  EFI_STATUS (*Read)(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings);
};

const SECTION_KIND mSectionKinds[] = {
    {QvSectionFilterRule, FilterRule},    {QvSectionDeviceName, DeviceName},
    {QvSectionPolicyNode, PolicyNode},    {QvSectionReservedDescription, ReservedDescription},
    {QvSectionSecurity, SecuritySection}, {QvSectionSecurityAccount, SecurityAccountSection},
    {QvSectionCrypto, CryptoSection},
};

const SECTION_KIND *KindOf(UINT16 Type) {
  for (const SECTION_KIND &Kind : mSectionKinds) {
    if (Kind.Type == Type) return &Kind;
  }
  return nullptr;
}

} // namespace

// The walk with Settings null counts too, so that too many sections of a kind fail the check pass.
EFI_STATUS WalkServicesSections(const UINT8 *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings) {
  UINTN Counts[sizeof(mSectionKinds) / sizeof(mSectionKinds[0])] = {};
  const UINTN Limits[] = {QV_SERVICES_MAX_FILTER_RULES,
                          QV_SERVICES_MAX_DEVICE_NAMES,
                          QV_SERVICES_MAX_POLICY_NODES,
                          QV_SERVICES_MAX_RESERVED_DESCRIPTIONS,
                          1,
                          QV_SECURITY_MAX_ACCOUNTS,
                          1};
  static_assert(sizeof(Limits) == sizeof(Counts));
  for (UINTN At = 0; At < Size;) {
    QV_SERVICES_SECTION Header;
    if (Size - At < sizeof(Header)) return EFI_BAD_BUFFER_SIZE;
    CopyMem(&Header, Bytes + At, sizeof(Header));
    if (Header.Size < sizeof(Header) || Header.Size % 8 != 0 || Header.Size > Size - At) return EFI_BAD_BUFFER_SIZE;
    const SECTION_KIND *Kind = KindOf(Header.Type);
    if (Kind == nullptr || Header.Reserved != 0) return EFI_COMPROMISED_DATA;
    UINTN Index = static_cast<UINTN>(Kind - mSectionKinds);
    if (++Counts[Index] > Limits[Index]) return EFI_COMPROMISED_DATA;
    SECTION_READER Reader(Bytes + At + sizeof(Header), Header.Size - sizeof(Header));
    RETURN_IF_ERROR(Kind->Read(Reader, Settings));
    At += Header.Size;
  }
  return EFI_SUCCESS;
}
