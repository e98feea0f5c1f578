// Lifetime and comparison of in-memory load option records.
#include "bootlib/LoadOption.h"

#include "kit/DevicePathLib.h"
#include "kit/Memory.h"
#include "kit/String.h"

namespace {

// Pool copies of the three buffers, all or none.
EFI_STATUS FillRecord(QV_LOAD_OPTION *Option, UINT64 OptionNumber, UINT32 OptionType, UINT32 Attributes,
                      const VOID *Description, UINTN DescriptionSize, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                      UINTN FilePathSize, const UINT8 *OptionalData, UINT32 OptionalDataSize, const UINT64 *Tag) {
  // The copies stay in PoolPtr holders until all of them are known to exist, so the early return
  // gives back those that succeeded.
  PoolPtr<CHAR16> DescriptionCopy(static_cast<CHAR16 *>(AllocateCopyPool(DescriptionSize, Description)));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> PathCopy(
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(FilePathSize, FilePath)));
  PoolPtr<UINT8> DataCopy;
  if (OptionalDataSize != 0) DataCopy.Reset(static_cast<UINT8 *>(AllocateCopyPool(OptionalDataSize, OptionalData)));
  if (!DescriptionCopy || !PathCopy || (OptionalDataSize != 0 && !DataCopy)) return EFI_OUT_OF_RESOURCES;

  // Starting from zero clears the launch results as well. The assignment to *Option frees nothing,
  // so a record that still owns buffers must go through FreeLoadOption first.
  QV_LOAD_OPTION Result{};
  Result.OptionNumber = OptionNumber;
  Result.OptionType = OptionType;
  Result.Attributes = Attributes;
  // Nothing after this point can fail, so ownership can pass from the holders to the record.
  Result.Description = DescriptionCopy.Release();
  Result.FilePath = PathCopy.Release();
  Result.OptionalData = DataCopy.Release();
  Result.OptionalDataSize = OptionalDataSize;
  // The 8 bytes cover TagData at offset 44 and TagSignature at 48, which is why the two fields
  // must stay adjacent. The next line then sets the signature, so only TagData depends on the
  // caller's tag.
  if (Tag != nullptr) CopyMem(&Result.TagData, Tag, sizeof(*Tag));
  Result.TagSignature = QV_OPTION_TAG_SIGNATURE;
  *Option = Result;
  return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InitializeLoadOption(QV_LOAD_OPTION *Option, UINT64 OptionNumber, UINT32 OptionType, UINT32 Attributes,
                                const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                const UINT8 *OptionalData, UINT32 OptionalDataSize, const UINT64 *Tag) {
  if (Option == nullptr || Description == nullptr || FilePath == nullptr) return EFI_INVALID_PARAMETER;
  // Pointer and size must agree: null with size 4 is refused, and so is a pointer with size 0.
  if ((OptionalData == nullptr) != (OptionalDataSize == 0)) return EFI_INVALID_PARAMETER;
  UINTN PathSize = GetDevicePathSize(FilePath);
  if (PathSize == 0) return EFI_INVALID_PARAMETER;
  return FillRecord(Option, OptionNumber, OptionType, Attributes, Description, StrSize(Description), FilePath, PathSize,
                    OptionalData, OptionalDataSize, Tag);
}

// Description and path sizes are taken from the view without measuring again, so the view must
// come from ParseLoadOption and its source bytes must still be there. They may be freed
// afterwards, because the record holds copies. Passing the description as bytes with a size avoids
// reading it as CHAR16 text.
EFI_STATUS InitializeLoadOptionFromView(QV_LOAD_OPTION *Option, UINT64 OptionNumber, UINT32 OptionType,
                                        const QV_LOAD_OPTION_VIEW *View) {
  if (Option == nullptr || View == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 Tag = 0;
  if (View->Tagged) CopyMem(&Tag, &View->Tag, sizeof(Tag));
  return FillRecord(Option, OptionNumber, OptionType, View->Attributes, View->Description, View->DescriptionSize,
                    View->FilePath, View->FilePathSize, View->OptionalData, View->OptionalDataSize,
                    View->Tagged ? &Tag : nullptr);
}

EFI_STATUS FreeLoadOption(QV_LOAD_OPTION *Option) {
  if (Option == nullptr) return EFI_SUCCESS;
  FreePool(Option->Description);
  FreePool(Option->FilePath);
  FreePool(Option->OptionalData);
  FreePool(Option->ExitData);
  // Cleared pointers keep a second call from releasing the same buffers again. With FilePath null,
  // GetLoadOptionImageSize also reports the record as not writable.
  Option->Description = nullptr;
  Option->FilePath = nullptr;
  Option->OptionalData = nullptr;
  Option->ExitData = nullptr;
  Option->ExitDataSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS FreeLoadOptions(QV_LOAD_OPTION *Options, UINTN Count) {
  if (Options == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; ++Index)
    (void)FreeLoadOption(&Options[Index]);
  // Options must be the start of a pool allocation, since the array itself is released here along
  // with its records.
  FreePool(Options);
  return EFI_SUCCESS;
}

VOID RemoveLoadOptionAt(QV_LOAD_OPTION *Options, UINTN Count, UINTN Index) {
  if (Options == nullptr || Index >= Count) return;
  (void)FreeLoadOption(&Options[Index]);
  // With Count 4 and Index 1, records 2 and 3 move to slots 1 and 2. The ranges overlap, so this
  // relies on CopyMem handling overlap. Buffer ownership moves with the bytes.
  CopyMem(&Options[Index], &Options[Index + 1], (Count - Index - 1) * sizeof(QV_LOAD_OPTION));
  // The last slot still holds the pointers that were just moved down; zeroing it leaves each
  // buffer with one owner.
  ZeroMem(&Options[Count - 1], sizeof(QV_LOAD_OPTION));
}

// OptionNumber, the tag and the launch results take no part, so a key without a number can match a
// stored option.
INTN FindLoadOption(const QV_LOAD_OPTION *Key, const QV_LOAD_OPTION *Options, UINTN Count, BOOLEAN CompareAttributes) {
  if (Key == nullptr || Options == nullptr) return -1;
  UINTN KeyPathSize = GetDevicePathSize(Key->FilePath);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const QV_LOAD_OPTION &Entry = Options[Index];
    if (Entry.OptionType != Key->OptionType) continue;
    if (CompareAttributes && Entry.Attributes != Key->Attributes) continue;
    if (StrCmp(Entry.Description, Key->Description) != 0) continue;
    // Equal sizes first, so a shorter path is never read past its end.
    if (GetDevicePathSize(Entry.FilePath) != KeyPathSize) continue;
    // Both sizes are equal here, so two paths that measure 0 count as a match without being read.
    if (KeyPathSize != 0 && CompareMem(Entry.FilePath, Key->FilePath, KeyPathSize) != 0) continue;
    if (Entry.OptionalDataSize != Key->OptionalDataSize) continue;
    if (Key->OptionalDataSize != 0 && CompareMem(Entry.OptionalData, Key->OptionalData, Key->OptionalDataSize) != 0)
      continue;
    return (INTN)Index;
  }
  return -1;
}
