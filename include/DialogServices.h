// The platform's dialog services: every screen the drivers show is drawn by these four outside
// protocols from records the caller builds and frees. Slots count function pointers from 0; callers
// count on that order.
#pragma once

#include "uefi/Uefi.h"

#pragma pack(push, 1)
// One line of a dialog; lists of them are arrays of pointers ended by NULL.
struct DIALOG_TEXT_LINE {
  UINT8 Flag;      // DIALOG_LINE_HINT marks a hint line
  UINT32 Reserved; // 0
  CHAR16 *Text;
};
// The progress bar of a status screen: a one-entry list ended by NULL.
struct DIALOG_PROGRESS_ITEM {
  UINT8 Reserved; // 0
  CHAR16 *Text;   // an empty text
  UINT8 Percentage;
};
#pragma pack(pop)
static_assert(sizeof(DIALOG_TEXT_LINE) == 13);
static_assert(offsetof(DIALOG_TEXT_LINE, Reserved) == 1);
static_assert(offsetof(DIALOG_TEXT_LINE, Text) == 5);
static_assert(sizeof(DIALOG_PROGRESS_ITEM) == 10);
static_assert(offsetof(DIALOG_PROGRESS_ITEM, Text) == 1);
static_assert(offsetof(DIALOG_PROGRESS_ITEM, Percentage) == 9);

constexpr UINT8 DIALOG_LINE_TEXT = 0;
constexpr UINT8 DIALOG_LINE_HINT = 1;

// A choice of a list dialog (Value is its index) or a button of a message box (Value is returned).
struct DIALOG_CHOICE {
  CHAR16 *Text;
  UINTN Value;
};
static_assert(sizeof(DIALOG_CHOICE) == 16);
static_assert(offsetof(DIALOG_CHOICE, Value) == 8);

// A picture beside a dialog: a Windows BMP image.
struct DIALOG_IMAGE_DESCRIPTOR {
  UINT32 Reserved; // 0
  UINT32 Kind;     // DIALOG_IMAGE_KIND_BMP
  VOID *Image;
  UINT32 ImageSize; // bytes
};
static_assert(sizeof(DIALOG_IMAGE_DESCRIPTOR) == 24);
static_assert(offsetof(DIALOG_IMAGE_DESCRIPTOR, Kind) == 4);
static_assert(offsetof(DIALOG_IMAGE_DESCRIPTOR, Image) == 8);
static_assert(offsetof(DIALOG_IMAGE_DESCRIPTOR, ImageSize) == 16);

constexpr UINT32 DIALOG_IMAGE_KIND_BMP = 4;

// The hot keys of a password entry: a circular doubly linked list behind a head of two pointers.
struct DIALOG_HOT_KEY_LINK {
  DIALOG_HOT_KEY_LINK *Next;
  DIALOG_HOT_KEY_LINK *Previous;
};
struct DIALOG_HOT_KEY {
  DIALOG_HOT_KEY_LINK Link;
  UINT32 ScanCode;
};
static_assert(sizeof(DIALOG_HOT_KEY_LINK) == 16);
static_assert(offsetof(DIALOG_HOT_KEY, ScanCode) == 16);

// Handed to the password entries with a keyboard layout choice; only the first selector is filled.
struct DIALOG_KEYBOARD_LAYOUT_CHOICE {
  VOID *Selector;
  VOID *Reserved; // null
};
static_assert(sizeof(DIALOG_KEYBOARD_LAYOUT_CHOICE) == 16);

// A key value as the confirm dialog takes it: the image of an EFI_INPUT_KEY, ScanCode in the low
// 16 bits, UnicodeChar in the high 16 bits.
constexpr UINT32 DIALOG_KEY_ENTER = 0x000D0000;
constexpr UINT32 DIALOG_KEY_F1 = 0x0B;
constexpr UINT32 DIALOG_KEY_F2 = 0x0C;
constexpr UINT32 DIALOG_KEY_F7 = 0x11;

struct DIALOG_SERVICE_PROTOCOL;
// Slots the drivers never call.
typedef EFI_STATUS(EFIAPI *DIALOG_UNUSED_SLOT)(DIALOG_SERVICE_PROTOCOL *This);
// Slot 0: shows the lines (and the progress bar) and returns at once.
typedef EFI_STATUS(EFIAPI *DIALOG_SHOW_STATUS)(const CHAR16 *Title, const DIALOG_IMAGE_DESCRIPTOR *Image,
                                               DIALOG_TEXT_LINE **Lines, DIALOG_PROGRESS_ITEM **Progress);
// Slot 4: a text or password entry. EFI_SUCCESS with a NUL-terminated pool text the caller frees
// (zero-filled first for a password); EFI_ABORTED on Escape.
typedef EFI_STATUS(EFIAPI *DIALOG_READ_TEXT)(const CHAR16 *Title, VOID *Reserved, DIALOG_TEXT_LINE **Lines, UINTN One,
                                             UINTN MaximumLength, UINT16 *Length, CHAR16 **Text);
// Slot 8: as slot 4, with a keyboard layout choice.
typedef EFI_STATUS(EFIAPI *DIALOG_READ_TEXT_WITH_LAYOUT)(const CHAR16 *Title, VOID *Reserved, DIALOG_TEXT_LINE **Lines,
                                                         UINTN One, UINTN MaximumLength,
                                                         DIALOG_KEYBOARD_LAYOUT_CHOICE *Layout, UINT16 *Length,
                                                         CHAR16 **Text);
// Slot 9: a message box. EFI_SUCCESS with the chosen button's value; EFI_TIMEOUT when Seconds ran out.
typedef EFI_STATUS(EFIAPI *DIALOG_MESSAGE_BOX)(const CHAR16 *Title, VOID *Reserved, DIALOG_TEXT_LINE **Lines,
                                               DIALOG_CHOICE **Buttons, UINTN Zero, BOOLEAN Flag1, BOOLEAN Flag2,
                                               UINT16 DefaultButton, UINTN *Chosen, BOOLEAN TimerOn, UINT8 Seconds);
// Slot 10: a list of choices. EFI_SUCCESS with the chosen value; EFI_ABORTED on Escape; EFI_TIMEOUT.
typedef EFI_STATUS(EFIAPI *DIALOG_CHOOSE)(const CHAR16 *Title, const DIALOG_IMAGE_DESCRIPTOR *Image,
                                          DIALOG_TEXT_LINE **Lines, DIALOG_CHOICE **Choices, UINTN Zero, BOOLEAN Flag1,
                                          BOOLEAN Flag2, UINT16 Kind, UINTN *Chosen, BOOLEAN TimerOn, UINT8 Seconds,
                                          BOOLEAN Flag3);
// Slot 11: a password entry with hot keys. A listed hot key comes back in *Key with UnicodeChar 0;
// any other ending key means the typed text is to be checked; EFI_ABORTED on Escape.
typedef EFI_STATUS(EFIAPI *DIALOG_READ_PASSWORD)(const CHAR16 *Title, VOID *Reserved, DIALOG_TEXT_LINE **Lines,
                                                 DIALOG_HOT_KEY_LINK *HotKeys, EFI_INPUT_KEY *Key, UINTN One,
                                                 UINTN MaximumLength, UINT16 *Length, CHAR16 **Text);
// Slot 12: as slot 11, with a keyboard layout choice.
typedef EFI_STATUS(EFIAPI *DIALOG_READ_PASSWORD_WITH_LAYOUT)(const CHAR16 *Title, VOID *Reserved,
                                                             DIALOG_TEXT_LINE **Lines, DIALOG_HOT_KEY_LINK *HotKeys,
                                                             EFI_INPUT_KEY *Key, UINTN One, UINTN MaximumLength,
                                                             DIALOG_KEYBOARD_LAYOUT_CHOICE *Layout, UINT16 *Length,
                                                             CHAR16 **Text);

struct DIALOG_SERVICE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0xb8c7206a, 0x9adc, 0x4d4b, {0x9b, 0x53, 0xcc, 0xaf, 0x64, 0x1a, 0x56, 0x5d}};
  DIALOG_SHOW_STATUS ShowStatus;                           // 0
  DIALOG_UNUSED_SLOT Slot1;                                // 1
  DIALOG_UNUSED_SLOT Slot2;                                // 2
  DIALOG_UNUSED_SLOT Slot3;                                // 3
  DIALOG_READ_TEXT ReadText;                               // 4
  DIALOG_UNUSED_SLOT Slot5;                                // 5
  DIALOG_UNUSED_SLOT Slot6;                                // 6
  DIALOG_UNUSED_SLOT Slot7;                                // 7
  DIALOG_READ_TEXT_WITH_LAYOUT ReadTextWithLayout;         // 8
  DIALOG_MESSAGE_BOX MessageBox;                           // 9
  DIALOG_CHOOSE Choose;                                    // 10
  DIALOG_READ_PASSWORD ReadPassword;                       // 11
  DIALOG_READ_PASSWORD_WITH_LAYOUT ReadPasswordWithLayout; // 12
};
static_assert(sizeof(DIALOG_SERVICE_PROTOCOL) == 13 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, ReadText) == 4 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, ReadTextWithLayout) == 8 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, MessageBox) == 9 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, Choose) == 10 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, ReadPassword) == 11 * sizeof(VOID *));
static_assert(offsetof(DIALOG_SERVICE_PROTOCOL, ReadPasswordWithLayout) == 12 * sizeof(VOID *));

// Brackets a screen or a series of screens; each caller passes its own package-list GUID.
typedef EFI_STATUS(EFIAPI *UI_SCREEN_BRACKET)(const EFI_GUID *PackageListGuid);
struct UI_SCREEN_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x73c12846, 0x1516, 0x4ef7, {0xb0, 0x03, 0xe0, 0x69, 0x33, 0x24, 0x90, 0x2e}};
  UI_SCREEN_BRACKET EnterScreen; // 0
  UI_SCREEN_BRACKET LeaveScreen; // 1
};
static_assert(sizeof(UI_SCREEN_PROTOCOL) == 16);

// Slot 0: waits for one of the listed keys (DIALOG_KEY_* images); *KeyIndex, preset by the caller,
// returns the index of the key pressed.
typedef EFI_STATUS(EFIAPI *CONFIRM_CODE_SHOW_CONFIRM_DIALOG)(const CHAR16 *Title, const CHAR16 *const *Lines,
                                                             UINTN LineCount, const UINT32 *Keys, UINTN KeyCount,
                                                             UINTN Zero1, UINTN Zero2, UINT64 *KeyIndex, UINTN One);
// Slot 1: shows a code of CodeLength digits it makes up and reads the user's entry; EFI_SUCCESS only
// when the entry equals the code shown.
typedef EFI_STATUS(EFIAPI *CONFIRM_CODE_CONFIRM_WITH_CODE)(const CHAR16 *Title, const CHAR16 *const *Lines,
                                                           UINTN LineCount, const CHAR16 *Prompt, UINTN CodeLength,
                                                           BOOLEAN Flag1, UINT32 Zero1, UINTN Zero2, BOOLEAN Flag2,
                                                           BOOLEAN Flag3);
struct CONFIRM_CODE_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x3846cf22, 0xbdb7, 0x4416, {0x8b, 0xa2, 0x36, 0x89, 0x2f, 0xc8, 0xa9, 0x27}};
  CONFIRM_CODE_SHOW_CONFIRM_DIALOG ShowConfirmDialog; // 0
  CONFIRM_CODE_CONFIRM_WITH_CODE ConfirmWithCode;     // 1
};
static_assert(sizeof(CONFIRM_CODE_PROTOCOL) == 16);

// Slot 0: TRUE in the low byte means that no prompt may be shown now.
typedef BOOLEAN(EFIAPI *PLATFORM_MODE_QUERY_PROMPTS_SUPPRESSED)(VOID);
struct PLATFORM_MODE_QUERY_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x7ec26682, 0x7fbc, 0x4e1b, {0xa2, 0xfd, 0x8f, 0x91, 0x31, 0xaf, 0xe4, 0x2e}};
  PLATFORM_MODE_QUERY_PROMPTS_SUPPRESSED PromptsSuppressed; // 0
};
static_assert(sizeof(PLATFORM_MODE_QUERY_PROTOCOL) == 8);
