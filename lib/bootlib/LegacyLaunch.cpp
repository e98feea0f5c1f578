// Booting a legacy option: the BBS priorities are set from the chosen option, setup's switches and
// legacy list and the options in BootOrder, then the legacy BIOS boots the first entry. The
// priorities are worked out again at every legacy boot, so a drive without a disc is off only now.
#include "bootlib/DevicePathMatch.h"
#include "bootlib/LegacyBoot.h"
#include "bootlib/LoadOptionVariable.h"
#include "bootlib/OrderRecord.h"
#include "bootlib/OrderVariable.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

// What one priority pass works over: the table, the options BootOrder names and, per entry, whether
// it already has its priority (an entry keeps the first it gets).
struct PRIORITIES {
  BBS_TABLE *Table = nullptr;
  UINT16 Count = 0;
  QV_LOAD_OPTION *Options = nullptr;
  UINTN OptionCount = 0;
  PoolPtr<BOOLEAN> Given;   // per entry
  PoolPtr<BOOLEAN> Dropped; // per option
  UINT16 Next = 0;

  PRIORITIES() = default;
  PRIORITIES(const PRIORITIES &) = delete;
  PRIORITIES &operator=(const PRIORITIES &) = delete;
  ~PRIORITIES() {
    if (Options != nullptr) (void)FreeLoadOptions(Options, OptionCount);
  }
};

BOOLEAN IsBound(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_BOUND) != 0; }
BOOLEAN IsCoreCreated(const QV_LOAD_OPTION &Option) { return (Option.TagData & QV_TAG_CORE_CREATED) != 0; }

BOOLEAN InUsbRange(UINTN Index) { return Index >= QV_BBS_USB_FIRST && Index <= QV_BBS_USB_LAST; }

// Index of the legacy list's entry for BBS index Index; -1 when no listed option has that index.
INTN FindListedEntry(const QV_ORDER_RECORD &List, UINT16 Count, UINT16 Index) {
  for (UINTN Place = 0; Place < List.Count; ++Place) {
    QV_LOAD_OPTION Option;
    if (EFI_ERROR(ReadBootOption(List.Items[Place], &Option))) continue;
    UINT16 Listed = 0;
    BOOLEAN Same = GetBbsIndex(&Option, Count, &Listed) && Listed == Index;
    (void)FreeLoadOption(&Option);
    if (Same) return (INTN)Place;
  }
  return -1;
}

// Step 1: every usable entry and every CD-ROM unprioritized, or off as the switches, the drives and
// the legacy list say.
VOID ResetPriorities(PRIORITIES *P) {
  BOOLEAN UsbOn = BootOptionsByteSet(offsetof(QV_BOOT_OPTIONS, UsbStorageBoot));
  BOOLEAN CdRomOn = BootOptionsByteSet(offsetof(QV_BOOT_OPTIONS, CdRomBoot));
  QV_ORDER_RECORD List;
  BOOLEAN HaveList = !EFI_ERROR(ReadOrderRecord(QV_LEGACY_BOOT_ORDER_NAME, &List));
  for (UINT16 Index = 0; Index < P->Count; ++Index) {
    BBS_TABLE &Entry = P->Table[Index];
    BOOLEAN CdRom = Entry.DeviceType == BBS_TYPE_CDROM;
    if (!IsBbsEntryUsable(&Entry) && !CdRom) continue;
    Entry.BootPriority = BBS_UNPRIORITIZED_ENTRY;
    BOOLEAN Allowed = TRUE;
    if (InUsbRange(Index))
      Allowed = UsbOn && (Index != QV_BBS_USB_FIRST || IsElToritoBootable(&Entry, TRUE));
    else if (CdRom)
      Allowed = CdRomOn && IsElToritoBootable(&Entry, FALSE);
    if (Allowed && HaveList) {
      INTN Place = FindListedEntry(List, P->Count, Index);
      if (Place >= 0 && List.Enabled[Place] == 0) Allowed = FALSE;
    }
    if (!Allowed) Entry.BootPriority = BBS_DO_NOT_BOOT_FROM;
  }
}

// The next priority for Option's entry, when it has a usable one that has none yet; the option is
// dropped from the walk either way once its entry is usable.
BOOLEAN GivePriority(PRIORITIES *P, UINTN OptionIndex) {
  UINT16 Index = 0;
  if (!GetBbsIndex(&P->Options[OptionIndex], P->Count, &Index) || !IsBbsEntryUsable(&P->Table[Index])) return FALSE;
  P->Dropped.Get()[OptionIndex] = TRUE;
  if (P->Given.Get()[Index]) return TRUE;
  P->Given.Get()[Index] = TRUE;
  P->Table[Index].BootPriority = P->Next++;
  return TRUE;
}

// The other options the core bound to the same device follow it at once.
VOID GiveSiblings(PRIORITIES *P, const QV_LOAD_OPTION &Lead) {
  if (!IsBound(Lead)) return;
  for (UINTN Index = 0; Index < P->OptionCount; ++Index) {
    const QV_LOAD_OPTION &Option = P->Options[Index];
    if (P->Dropped.Get()[Index] || Option.OptionNumber == Lead.OptionNumber) continue;
    if (!IsBound(Option) || IsCoreCreated(Option) || QvTagDeviceId(Option.TagData) != QvTagDeviceId(Lead.TagData))
      continue;
    (void)GivePriority(P, Index);
  }
}

EFI_STATUS LoadPriorities(PRIORITIES *P, EFI_LEGACY_BIOS_PROTOCOL **LegacyBios) {
  if (EFI_ERROR(LocateProtocol(LegacyBios))) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(GetBbsTable(*LegacyBios, &P->Table, &P->Count));
  P->Given.Reset(static_cast<BOOLEAN *>(AllocateZeroPool(P->Count + 1u)));
  if (!P->Given) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

EFI_STATUS ReadOptions(PRIORITIES *P) {
  P->Options = GetAllBootOptions(&P->OptionCount);
  P->Dropped.Reset(static_cast<BOOLEAN *>(AllocateZeroPool(P->OptionCount + 1)));
  return P->Dropped ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Step 3: the chosen option first.
EFI_STATUS PrioritizeChosen(PRIORITIES *P, const QV_LOAD_OPTION &Chosen) {
  UINT16 Index = 0;
  QV_BBS_NODE Node;
  if (!GetBbsIndex(&Chosen, P->Count, &Index) || !ParseOptionBbsNode(&Chosen, &Node)) return EFI_NOT_FOUND;
  BBS_TABLE &Entry = P->Table[Index];
  if (!IsBbsEntryUsable(&Entry) || Entry.DeviceType != Node.DeviceType) return EFI_NOT_FOUND;
  Entry.BootPriority = P->Next++;
  P->Given.Get()[Index] = TRUE;
  for (UINTN Option = 0; Option < P->OptionCount; ++Option) {
    if (P->Options[Option].OptionNumber == Chosen.OptionNumber) P->Dropped.Get()[Option] = TRUE;
  }
  GiveSiblings(P, Chosen);
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS GetBbsTable(EFI_LEGACY_BIOS_PROTOCOL *LegacyBios, BBS_TABLE **Table, UINT16 *Count) {
  if (LegacyBios == nullptr || LegacyBios->GetBbsInfo == nullptr || Table == nullptr || Count == nullptr)
    return EFI_NOT_FOUND;
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *Hdd = nullptr;
  BBS_TABLE *Bbs = nullptr;
  if (EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &Hdd, &BbsCount, &Bbs))) return EFI_NOT_FOUND;
  if (Bbs == nullptr || BbsCount >= BBS_DO_NOT_BOOT_FROM) return EFI_NOT_FOUND;
  *Table = Bbs;
  *Count = BbsCount;
  return EFI_SUCCESS;
}

EFI_STATUS PrepareBbsPriorities(QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return EFI_NOT_FOUND;
  PRIORITIES P;
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  RETURN_IF_ERROR(LoadPriorities(&P, &LegacyBios));
  ResetPriorities(&P);                                    // 1. switches, drives and the legacy list
  RETURN_IF_ERROR(ReadOptions(&P));                       // 2. BootOrder's options
  RETURN_IF_ERROR(PrioritizeChosen(&P, *Option));         // 3. the chosen one and its siblings
  for (UINTN Index = 0; Index < P.OptionCount; ++Index) { // 4. the rest in BootOrder order
    if (P.Dropped.Get()[Index] || !GivePriority(&P, Index)) continue;
    GiveSiblings(&P, P.Options[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LegacyBootOption(QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return EFI_INVALID_PARAMETER;
  EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = nullptr;
  if (EFI_ERROR(LocateProtocol(&LegacyBios)) || LegacyBios->LegacyBoot == nullptr) {
    Option->Status = EFI_UNSUPPORTED;
    return Option->Status;
  }
  Option->Status = PrepareBbsPriorities(Option);
  if (EFI_ERROR(Option->Status)) return Option->Status;
  Option->Status = LegacyBios->LegacyBoot(LegacyBios, reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Option->FilePath),
                                          Option->OptionalDataSize, Option->OptionalData);
  return Option->Status;
}
