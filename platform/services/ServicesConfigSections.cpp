/*
 * Turns the variable-length sections of a configuration record into entries of
 * QV_SERVICES_SETTINGS. WalkServicesSections steps from header to header, looks up the handler for
 * the section type in mSectionKinds and gives it a SECTION_READER that spans just that section's
 * contents. The handlers do their content checks before they look at Settings, so a walk with
 * Settings null applies them without storing anything. Stored names and paths point into the
 * record, which therefore has to outlive the settings. A storing walk that fails part way leaves
 * the entries already appended, so a caller that needs all or nothing walks with null first.
 */
#include "ServicesConfigSections.h"

#include "DeviceName.h"
#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

// The fixed part is read first because it holds the path's size, and End comes last to refuse
// anything but zero padding after the path. The other handlers follow the same order.
[[nodiscard]] EFI_STATUS FilterRule(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_FILTER_RULE Rule;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (!Reader.Fixed(&Rule) || !Reader.Path(Rule.PathSize, &Path) || !Reader.End()) return EFI_COMPROMISED_DATA;
  // These bounds take QvFilterFail and QvFilterPrefix as the highest valid values; an enumerator
  // added above them is refused until the bounds move.
  if (Rule.Answer > QvFilterFail || Rule.Match > QvFilterPrefix || Rule.Reserved != 0) return EFI_COMPROMISED_DATA;
  // A status goes with the failing answer and with no other: QvFilterFail with Status 0 is
  // refused, and so is a different answer with a non-zero Status.
  if ((Rule.Answer == QvFilterFail) != (Rule.Status != 0)) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  // Guards the fixed array when storing. The count lives in Settings, so it must start at zero for
  // the list to fill from its first entry.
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
  // The null form carries no characters, yet the read above still consumed a terminator for it, so
  // the record holds one even here.
  if (Entry.Form == QvNameNull && Entry.NameChars != 0) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->DeviceNameCount == QV_SERVICES_MAX_DEVICE_NAMES) return EFI_COMPROMISED_DATA;
  Settings->DeviceNames[Settings->DeviceNameCount++] = {Entry.Form, Name, Entry.NameChars, Path};
  return EFI_SUCCESS;
}

// Two texts follow the fixed part, name first and display name second. Swapping the reads would
// apply each length to the other text and usually miss its terminator.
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
  // The initializer is positional, so its order has to match the member order of the settings'
  // policy node type.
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

[[nodiscard]] EFI_STATUS PcdToken(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_PCD_TOKEN Token;
  const UINT8 *Bytes = nullptr;
  // Size is held to QV_SERVICES_MAX_PCD_BYTES before it is used as a read length.
  if (!Reader.Fixed(&Token) || Token.Type > EFI_PCD_TYPE_PTR || Token.Size > QV_SERVICES_MAX_PCD_BYTES ||
      !Reader.Raw(Token.Size, &Bytes) || !Reader.End()) {
    return EFI_COMPROMISED_DATA;
  }
  if (Token.TokenNumber == 0 || Token.Reserved[0] != 0 || Token.Reserved[1] != 0 || Token.Reserved[2] != 0 ||
      Token.Reserved2 != 0) {
    return EFI_COMPROMISED_DATA;
  }
  // A pointer token keeps its data in the trailing bytes, so Value must be zero and Size <=
  // MaxSize <= QV_SERVICES_MAX_PCD_BYTES. The other types keep theirs in Value, with both sizes
  // zero: a 16-bit token may hold 0xFFFF but not 0x10000, and a BOOLEAN 2 is refused.
  if (Token.Type == EFI_PCD_TYPE_PTR) {
    if (Token.Value != 0 || Token.MaxSize < Token.Size || Token.MaxSize > QV_SERVICES_MAX_PCD_BYTES)
      return EFI_COMPROMISED_DATA;
  } else if (Token.Size != 0 || Token.MaxSize != 0 || Token.Value > PcdTypeMax(Token.Type)) {
    return EFI_COMPROMISED_DATA;
  }
  if (Settings == nullptr) return EFI_SUCCESS;
  if (Settings->PcdTokenCount == QV_SERVICES_MAX_PCD_TOKENS) return EFI_COMPROMISED_DATA;
  Settings->PcdTokens[Settings->PcdTokenCount++] = {Token.TokenSpace, Token.TokenNumber, Token.Value, Token.Type,
                                                    Token.Size,       Token.MaxSize,     Bytes};
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS Triggers(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_TRIGGERS Entry;
  if (!Reader.Fixed(&Entry) || !Reader.End()) return EFI_COMPROMISED_DATA;
  if (Entry.StartTriggerCount > QV_SERVICES_MAX_START_TRIGGERS || Entry.LegacySupport > 1) return EFI_COMPROMISED_DATA;
  for (UINT8 Byte : Entry.Reserved) {
    if (Byte != 0) return EFI_COMPROMISED_DATA;
  }
  if (Settings == nullptr) return EFI_SUCCESS;
  // Assigned rather than appended: the walk admits a single section of this kind. TriggersGiven
  // lets a reader tell a section full of zeros from no section at all.
  Settings->TriggersGiven = TRUE;
  Settings->Triggers = Entry;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS DialogServices(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings) {
  QV_SERVICES_DIALOGS Entry;
  if (!Reader.Fixed(&Entry) || !Reader.End()) return EFI_COMPROMISED_DATA;
  for (UINT8 Stage : Entry.Stage) {
    if (Stage > QvStageReadyToBoot) return EFI_COMPROMISED_DATA;
  }
  if (Entry.PromptsSuppressed > 1) return EFI_COMPROMISED_DATA;
  if (Entry.Reserved[0] != 0 || Entry.Reserved[1] != 0 || Entry.Reserved[2] != 0) return EFI_COMPROMISED_DATA;
  if (Settings == nullptr) return EFI_SUCCESS;
  // The length is the destination's, so DialogStage and the record's Stage array must stay the
  // same size.
  CopyMem(Settings->DialogStage, Entry.Stage, sizeof(Settings->DialogStage));
  Settings->PromptsSuppressed = Entry.PromptsSuppressed;
  Settings->CodeSeed = Entry.CodeSeed;
  return EFI_SUCCESS;
}

struct SECTION_KIND {
  QV_SERVICES_SECTION_TYPE Type;
  EFI_STATUS (*Read)(SECTION_READER &Reader, QV_SERVICES_SETTINGS *Settings);
};

// A row's position also indexes Counts and Limits in WalkServicesSections, so a new kind needs its
// limit inserted at the same position there.
const SECTION_KIND mSectionKinds[] = {
    {QvSectionFilterRule, FilterRule},
    {QvSectionDeviceName, DeviceName},
    {QvSectionPolicyNode, PolicyNode},
    {QvSectionReservedDescription, ReservedDescription},
    {QvSectionPcdToken, PcdToken},
    {QvSectionTriggers, Triggers},
    {QvSectionDialogServices, DialogServices},
    {QvSectionSecurity, SecuritySection},
    {QvSectionSecurityAccount, SecurityAccountSection},
    {QvSectionCrypto, CryptoSection},
};

// Null for an unknown type, which the walk refuses instead of skipping the section.
const SECTION_KIND *KindOf(UINT16 Type) {
  for (const SECTION_KIND &Kind : mSectionKinds) {
    if (Kind.Type == Type) return &Kind;
  }
  return nullptr;
}

} // namespace

// The largest Value a scalar token of this type may hold. Types without a case give 0, so just a
// zero value would pass for them; PcdToken handles EFI_PCD_TYPE_PTR before it gets here.
UINT64 PcdTypeMax(UINT8 Type) {
  switch (Type) {
  case EFI_PCD_TYPE_8:
    return 0xFF;
  case EFI_PCD_TYPE_16:
    return 0xFFFF;
  case EFI_PCD_TYPE_32:
    return 0xFFFFFFFF;
  case EFI_PCD_TYPE_64:
    return ~0ull;
  case EFI_PCD_TYPE_BOOL:
    return 1;
  default:
    return 0;
  }
}

// The walk with Settings null counts too, so that too many sections of a kind fail the check pass.
EFI_STATUS WalkServicesSections(const UINT8 *Bytes, UINTN Size, QV_SERVICES_SETTINGS *Settings) {
  UINTN Counts[sizeof(mSectionKinds) / sizeof(mSectionKinds[0])] = {};
  // Entry n caps row n of mSectionKinds. The static_assert below catches a missing entry, but not
  // two entries in the wrong order.
  const UINTN Limits[] = {QV_SERVICES_MAX_FILTER_RULES,
                          QV_SERVICES_MAX_DEVICE_NAMES,
                          QV_SERVICES_MAX_POLICY_NODES,
                          QV_SERVICES_MAX_RESERVED_DESCRIPTIONS,
                          QV_SERVICES_MAX_PCD_TOKENS,
                          1,
                          1,
                          1,
                          QV_SECURITY_MAX_ACCOUNTS,
                          1};
  static_assert(sizeof(Limits) == sizeof(Counts));
  // The plain forms of the EDK2-style PCD protocol name a token by its number alone, so a number
  // stands for one token only. Checked here so that the check pass refuses a repeat too.
  UINT64 PcdNumbers[QV_SERVICES_MAX_PCD_TOKENS];
  // At never passes Size, because a section is accepted only if it fits in Size - At; the unsigned
  // subtractions below therefore cannot wrap.
  for (UINTN At = 0; At < Size;) {
    QV_SERVICES_SECTION Header;
    if (Size - At < sizeof(Header)) return EFI_BAD_BUFFER_SIZE;
    CopyMem(&Header, Bytes + At, sizeof(Header));
    // The lower bound also refuses a Size of 0, which would keep At in place and loop forever.
    // Multiples of 8 keep the next header aligned, which the in-place text reads rely on.
    if (Header.Size < sizeof(Header) || Header.Size % 8 != 0 || Header.Size > Size - At) return EFI_BAD_BUFFER_SIZE;
    const SECTION_KIND *Kind = KindOf(Header.Type);
    if (Kind == nullptr || Header.Reserved != 0) return EFI_COMPROMISED_DATA;
    UINTN Index = static_cast<UINTN>(Kind - mSectionKinds);
    // Counted before the handler runs, so a second triggers section (2 > 1) is refused before it
    // could overwrite the first. It also keeps the PcdNumbers index below in range.
    if (++Counts[Index] > Limits[Index]) return EFI_COMPROMISED_DATA;
    SECTION_READER Reader(Bytes + At + sizeof(Header), Header.Size - sizeof(Header));
    RETURN_IF_ERROR(Kind->Read(Reader, Settings));
    if (Header.Type == QvSectionPcdToken) {
      UINT64 Number = 0;
      // The handler has already read a whole QV_SERVICES_PCD_TOKEN from this spot, so these bytes
      // lie inside the section.
      CopyMem(&Number, Bytes + At + sizeof(Header) + offsetof(QV_SERVICES_PCD_TOKEN, TokenNumber), sizeof(Number));
      // The count already includes this token: for the third one Seen is 2, entries 0 and 1 are
      // compared, and the number goes into entry 2.
      UINTN Seen = Counts[Index] - 1;
      for (UINTN Earlier = 0; Earlier < Seen; ++Earlier) {
        if (PcdNumbers[Earlier] == Number) return EFI_COMPROMISED_DATA;
      }
      PcdNumbers[Seen] = Number;
    }
    At += Header.Size;
  }
  return EFI_SUCCESS;
}
