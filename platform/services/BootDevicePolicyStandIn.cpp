// BOOT_DEVICE_POLICY_PROTOCOL: the two members the drivers use record their calls; every other slot
// records an unexpected call with its offset, so a driver that strays into the owner's part is seen
// instead of crashing. The device lists are empty.
#include "BootDevicePolicy.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

constexpr UINTN kReservedSlots = sizeof(BOOT_DEVICE_POLICY_PROTOCOL::Reserved) / sizeof(VOID *);
constexpr UINTN kReserved2Slots = sizeof(BOOT_DEVICE_POLICY_PROTOCOL::Reserved2) / sizeof(VOID *);
constexpr UINTN kSlots = kReservedSlots + kReserved2Slots;

typedef EFI_STATUS(EFIAPI *UNEXPECTED_SLOT)();

// Offset of the slot within the interface: Reserved, then Reserved2 past SetState and RefreshDevices.
constexpr UINTN SlotOffset(UINTN Slot) {
  return Slot < kReservedSlots
             ? offsetof(BOOT_DEVICE_POLICY_PROTOCOL, Reserved) + Slot * sizeof(VOID *)
             : offsetof(BOOT_DEVICE_POLICY_PROTOCOL, Reserved2) + (Slot - kReservedSlots) * sizeof(VOID *);
}

// Whatever the caller passes is ignored: the callee cleans nothing up in the x64 calling convention.
template <UINTN Slot> EFI_STATUS EFIAPI UnexpectedCall() {
  TraceFormat("BootDevicePolicy.Unexpected", u"0x%lX", SlotOffset(Slot));
  return EFI_UNSUPPORTED;
}

template <UINTN... Slots> struct SlotTable {
  static constexpr UNEXPECTED_SLOT Entries[] = {UnexpectedCall<Slots>...};
};
template <class T, T... Slots> using MakeSlotTable = SlotTable<Slots...>;
using UnexpectedSlots = __make_integer_seq<MakeSlotTable, UINTN, kSlots>;
static_assert(sizeof(UnexpectedSlots::Entries) / sizeof(UNEXPECTED_SLOT) == kSlots);

EFI_STATUS EFIAPI SetState(UINTN Value) {
  TraceFormat("BootDevicePolicy.SetState", u"%lu", Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RefreshDevices(BOOT_DEVICE_POLICY_PROTOCOL *This) {
  Trace("BootDevicePolicy.RefreshDevices", u"");
  return EFI_SUCCESS;
}

LIST_ENTRY mLegacyDevices = {&mLegacyDevices, &mLegacyDevices};
LIST_ENTRY mUefiDevices = {&mUefiDevices, &mUefiDevices};
BOOT_DEVICE_POLICY_PROTOCOL mPolicy;

VOID FillPolicy() {
  for (UINTN Slot = 0; Slot < kReservedSlots; ++Slot)
    mPolicy.Reserved[Slot] = reinterpret_cast<VOID *>(UnexpectedSlots::Entries[Slot]);
  for (UINTN Slot = 0; Slot < kReserved2Slots; ++Slot)
    mPolicy.Reserved2[Slot] = reinterpret_cast<VOID *>(UnexpectedSlots::Entries[kReservedSlots + Slot]);
  mPolicy.SetState = SetState;
  mPolicy.RefreshDevices = RefreshDevices;
  mPolicy.LegacyDevices = &mLegacyDevices;
  mPolicy.UefiDevices = &mUefiDevices;
  mPolicy.ReservedDescriptions = nullptr;
}

} // namespace

VOID *BootDevicePolicyInterface() {
  FillPolicy();
  return &mPolicy;
}
