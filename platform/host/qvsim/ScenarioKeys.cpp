// Scripted keys: what a tester types, and when, on the virtual clock.
#include <string_view>

#include "ScenarioParts.h"
#include "runtime/HostText.h"
#include "uefi/SimpleText.h"

namespace qv::host::qvsim {

namespace {

// An entry uses one side, the scan code or the character, and holds 0 in the other.
struct NamedKey {
  std::string_view Name;
  uint16_t ScanCode;
  char16_t UnicodeChar;
};

const NamedKey kNamedKeys[] = {
    {"Up", SCAN_UP, 0},
    {"Down", SCAN_DOWN, 0},
    {"Right", SCAN_RIGHT, 0},
    {"Left", SCAN_LEFT, 0},
    {"Home", SCAN_HOME, 0},
    {"End", SCAN_END, 0},
    {"Insert", SCAN_INSERT, 0},
    {"Delete", SCAN_DELETE, 0},
    {"PageUp", SCAN_PAGE_UP, 0},
    {"PageDown", SCAN_PAGE_DOWN, 0},
    {"F1", SCAN_F1, 0},
    {"F2", SCAN_F2, 0},
    {"F3", SCAN_F3, 0},
    {"F4", SCAN_F4, 0},
    {"F5", SCAN_F5, 0},
    {"F6", SCAN_F6, 0},
    {"F7", SCAN_F7, 0},
    {"F8", SCAN_F8, 0},
    {"F9", SCAN_F9, 0},
    {"F10", SCAN_F10, 0},
    {"F11", SCAN_F11, 0},
    {"F12", SCAN_F12, 0},
    {"Esc", SCAN_ESC, 0},
    {"Pause", SCAN_PAUSE, 0},
    {"Enter", 0, CHAR_CARRIAGE_RETURN},
    {"Tab", 0, CHAR_TAB},
    {"Backspace", 0, CHAR_BACKSPACE},
    {"Space", 0, u' '},
};

struct NamedModifier {
  std::string_view Name;
  uint32_t Bit;
};

// The plain names shift, ctrl, alt and logo set the left key's bit.
const NamedModifier kModifiers[] = {
    {"shift", EFI_LEFT_SHIFT_PRESSED},  {"right-shift", EFI_RIGHT_SHIFT_PRESSED},
    {"ctrl", EFI_LEFT_CONTROL_PRESSED}, {"right-ctrl", EFI_RIGHT_CONTROL_PRESSED},
    {"alt", EFI_LEFT_ALT_PRESSED},      {"right-alt", EFI_RIGHT_ALT_PRESSED},
    {"logo", EFI_LEFT_LOGO_PRESSED},    {"menu", EFI_MENU_KEY_PRESSED},
};

void KeyName(ScenarioFields &Fields, ScriptedKey &Key) {
  std::string Name = Fields.String("key");
  // Names match exactly, case included: "esc" finds no entry and, being three characters long,
  // fails below.
  for (const NamedKey &Named : kNamedKeys) {
    if (Named.Name == Name) {
      Key.ScanCode = Named.ScanCode;
      Key.UnicodeChar = Named.UnicodeChar;
      return;
    }
  }
  std::u16string Text = Utf16FromUtf8(Name);
  // The size counts UTF-16 units, so a character beyond U+FFFF, which takes two, is refused. The
  // lower bound keeps out control characters; Enter, Tab and Backspace are reached by name.
  if (Text.size() != 1 || Text[0] < 0x20) {
    Fields.Fail("key", "'" + Name + "' is neither one printable character nor a key name (F1, Esc, Enter, Up, ...)");
  }
  Key.UnicodeChar = Text[0];
}

uint32_t ShiftState(ScenarioFields &Fields) {
  auto Names = Fields.OptStringList("shift");
  if (!Names) return 0;
  // shift = [] still returns the valid bit with no modifier pressed, while an absent list returns
  // 0. ["ctrl", "alt"] adds both bits to the valid bit.
  uint32_t State = EFI_SHIFT_STATE_VALID;
  for (const std::string &Name : *Names) {
    const NamedModifier *Found = nullptr;
    for (const NamedModifier &Modifier : kModifiers) {
      if (Modifier.Name == Name) Found = &Modifier;
    }
    if (Found == nullptr)
      Fields.Fail("shift", "unknown modifier '" + Name + "' (shift, ctrl, alt, logo, menu, right-*)");
    State |= Found->Bit;
  }
  return State;
}

ScriptedKey KeyFields(ScenarioFields &Fields) {
  ScriptedKey Key;
  KeyName(Fields, Key);
  // The limit keeps the multiplication by 1000 below from overflowing 64 bits.
  auto DelayMs = Fields.OptNumber("delay_ms", UINT64_MAX / 1000);
  auto DelayUs = Fields.OptNumber("delay_us", UINT64_MAX);
  if (DelayMs && DelayUs) Fields.Fail("delay_us", "give delay_ms or delay_us, not both");
  // With neither key given the delay is 0; delay_ms = 1500 becomes 1500000.
  Key.DelayUs = DelayUs.value_or(DelayMs.value_or(0) * 1000);
  Key.ShiftState = ShiftState(Fields);
  return Key;
}

} // namespace

// Follows the same rules as KeyName, but returns nullopt for an unknown name where KeyName fails
// the scenario. A change to what counts as a key belongs in both.
std::optional<ScriptedKey> KeyByName(std::string_view Name) {
  for (const NamedKey &Named : kNamedKeys) {
    if (Named.Name == Name) return ScriptedKey{0, Named.ScanCode, Named.UnicodeChar, 0, 0};
  }
  std::u16string Text = Utf16FromUtf8(std::string(Name));
  if (Text.size() != 1 || Text[0] < 0x20) return std::nullopt;
  return ScriptedKey{0, 0, Text[0], 0, 0};
}

std::optional<std::vector<ScriptedKey>> KeysField(ScenarioFields &Fields) {
  // Returning nullopt here lets the caller tell an absent list from keys = [].
  if (!Fields.Has("keys")) return std::nullopt;
  return Entries<ScriptedKey>(Fields, "keys", KeyFields);
}

} // namespace qv::host::qvsim
