// The browser's uncommitted data and form updates between labels (declared in kit/HiiLib.h).
#include "kit/HiiLib.h"

#include "kit/HiiPackageList.h"
#include "kit/IfrWalk.h"
#include "kit/Print.h"
#include "kit/Protocol.h"
#include "kit/String.h"
#include "uefi/FormBrowser2.h"
#include "uefi/HiiConfigRouting.h"
#include "uefi/HiiDatabase.h"

namespace {

// ConfigToBlock and BlockToConfig insist on a <ConfigHdr>; the browser's data carries none, so a
// placeholder header goes in front and is cut off again.
constexpr CHAR16 PLACEHOLDER_HEADER[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
// Marks where the placeholder header ends in BlockToConfig's output.
constexpr CHAR16 OFFSET_ELEMENT[] = u"&OFFSET=";
constexpr UINTN PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);
// The largest length the 24-bit Length field of a package header can hold.
constexpr UINTN MAX_PACKAGE_LENGTH = 0xFFFFFF;

// Either protocol missing gives EFI_NOT_FOUND, whatever status the lookup itself returned.
EFI_STATUS LocateBrowserServices(EFI_FORM_BROWSER2_PROTOCOL **Browser, EFI_HII_CONFIG_ROUTING_PROTOCOL **Routing) {
  if (EFI_ERROR(LocateProtocol(Browser)) || EFI_ERROR(LocateProtocol(Routing))) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

// BrowserCallback's size query, allocation and read.
EFI_STATUS RetrieveBrowserResults(EFI_FORM_BROWSER2_PROTOCOL *Browser, const EFI_GUID *Guid, const CHAR16 *Name,
                                  PoolPtr<CHAR16> *Results) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  // TRUE asks the browser for its data. With Size 0 a store that has data answers
  // EFI_BUFFER_TOO_SMALL and sets Size to what it needs; a plain success here means nothing to
  // read and becomes EFI_NOT_FOUND.
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, &Probe, TRUE, Guid, Name);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  // The extra zeroed character keeps the text terminated even if the data fills all Size bytes.
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16 *>(AllocateZeroPool(Size + sizeof(CHAR16))));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Browser->BrowserCallback(Browser, &Size, Buffer.Get(), TRUE, Guid, Name));
  *Results = static_cast<PoolPtr<CHAR16> &&>(Buffer);
  return EFI_SUCCESS;
}

// Header + '&' + Body (a leading '&' of Body is not doubled).
PoolPtr<CHAR16> WithPlaceholderHeader(const CHAR16 *Body) {
  if (*Body == u'&') ++Body;
  // Both sizes count a terminator, and the result needs just one, so the other leaves exactly the
  // room for the joining '&'.
  UINTN Size = sizeof(PLACEHOLDER_HEADER) + StrSize(Body);
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(AllocatePool(Size)));
  if (Text) UnicodeSPrint(Text.Get(), Size, u"%s&%s", PLACEHOLDER_HEADER, Body);
  return Text;
}

// Reads the label opcode at the front of Buffer; HiiUpdateForm uses it for the end label too. The
// low seven bits of an opcode's second byte are its length and the top bit is the scope flag,
// hence the mask. The size test comes first so that the label check has a whole label to look at.
EFI_STATUS StartLabelOf(const IfrOpCodeBuffer *Buffer, UINT16 *Number, UINTN *LabelLength) {
  if (Buffer->Size() < sizeof(EFI_IFR_GUID_LABEL) || !IfrIsLabel(Buffer->Data(), Buffer->Size(), Number))
    return EFI_INVALID_PARAMETER;
  *LabelLength = Buffer->Data()[1] & 0x7F;
  return EFI_SUCCESS;
}

// What HiiUpdateForm puts in place of the replaced span, and where.
struct FORM_EDIT {
  // Borrowed from the caller's Start buffer, which must outlive the edit.
  const UINT8 *Insert;
  UINTN InsertSize;
  UINT16 StartLabel;
  UINT16 EndLabel;
  // When FALSE, EndLabel means nothing and a null pointer goes to IfrFindLabelRange instead.
  BOOLEAN HasEndLabel;
  const EFI_GUID *FormSetGuid;
  EFI_FORM_ID FormId;
};

// Rebuilds a package list holding every form package of List, the first one that has the labels
// edited; the other package types stay as they are because UpdatePackageList replaces by type.
EFI_STATUS BuildUpdatedFormList(const UINT8 *List, UINTN ListSize, const FORM_EDIT &Edit, PoolPtr<UINT8> *Updated) {
  const UINT8 *Packages = List + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // HiiExportPackageList has checked that the list ends in a four-byte END package. Leaving it out
  // here lets both walks stop right before it; a fresh END is written at the close.
  UINTN PackagesSize = ListSize - sizeof(EFI_HII_PACKAGE_LIST_HEADER) - PACKAGE_HEADER_SIZE;
  UINTN FormsSize = 0;
  UINTN EditedPackage = 0, RangeOffset = 0, RangeLength = 0;
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0; Offset < PackagesSize;) {
    UINT8 Type = 0;
    UINTN Length = 0;
    RETURN_IF_ERROR(HiiReadPackage(Packages, PackagesSize, Offset, &Type, &Length));
    if (Type == EFI_HII_PACKAGE_FORMS) {
      FormsSize += Length;
      if (!Found) {
        // RangeOffset counts from the start of this package, header included, and not from the
        // start of the list.
        EFI_STATUS Status = IfrFindLabelRange(Packages + Offset, Length, Edit.FormSetGuid, Edit.FormId, Edit.StartLabel,
                                              Edit.HasEndLabel ? &Edit.EndLabel : nullptr, &RangeOffset, &RangeLength);
        if (Status == EFI_SUCCESS) {
          Found = TRUE;
          EditedPackage = Offset;
        } else if (Status != EFI_NOT_FOUND) {
          // A package without the form or labels just moves the search on to the next one, but any
          // other failure ends the update before anything is built.
          return Status;
        }
      }
    }
    Offset += Length;
  }
  if (!Found) return EFI_NOT_FOUND;

  UINTN EditedLength = 0;
  UINT8 EditedType = 0;
  RETURN_IF_ERROR(HiiReadPackage(Packages, PackagesSize, EditedPackage, &EditedType, &EditedLength));
  // For example, a 100-byte package that loses a 20-byte range and gains 30 bytes of opcodes
  // becomes 110 bytes long.
  UINTN NewPackageLength = EditedLength - RangeLength + Edit.InsertSize;
  if (NewPackageLength > MAX_PACKAGE_LENGTH) return EFI_BAD_BUFFER_SIZE;
  // FormsSize still counts the edited package at its old length, so that is swapped for the new
  // one. With 300 bytes of forms and the package above: 20 + 300 - 100 + 110 + 4 = 334.
  UINTN Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + FormsSize - EditedLength + NewPackageLength + PACKAGE_HEADER_SIZE;
  PoolPtr<UINT8> Out(static_cast<UINT8 *>(AllocatePool(Total)));
  if (!Out) return EFI_OUT_OF_RESOURCES;

  UINT8 *Write = Out.Get();
  CopyMem(Write, List, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  UINT32 TotalLength = static_cast<UINT32>(Total);
  // The copied list header keeps its GUID; the length alone has to change, because the new list
  // holds form packages only.
  CopyMem(Write + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &TotalLength, sizeof(TotalLength));
  Write += sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // This pass must select the same packages as the first one, since Total was worked out from them
  // and the writes below have no bounds check of their own.
  for (UINTN Offset = 0; Offset < PackagesSize;) {
    UINT8 Type = 0;
    UINTN Length = 0;
    RETURN_IF_ERROR(HiiReadPackage(Packages, PackagesSize, Offset, &Type, &Length));
    const UINT8 *Package = Packages + Offset;
    Offset += Length;
    if (Type != EFI_HII_PACKAGE_FORMS) continue;
    if (Package != Packages + EditedPackage) {
      CopyMem(Write, Package, Length);
      Write += Length;
      continue;
    }
    EFI_HII_PACKAGE_HEADER Header = {};
    Header.Length = static_cast<UINT32>(NewPackageLength);
    Header.Type = EFI_HII_PACKAGE_FORMS;
    CopyMem(Write, &Header, sizeof(Header));
    // The new header is already in place, so the copy starts after it and takes what precedes the
    // range. RangeOffset includes the header, which is why Write then moves on by all of it.
    CopyMem(Write + sizeof(Header), Package + sizeof(Header), RangeOffset - sizeof(Header));
    Write += RangeOffset;
    CopyMem(Write, Edit.Insert, Edit.InsertSize);
    Write += Edit.InsertSize;
    // The tail is whatever follows the replaced range, up to the old end of the package.
    UINTN TailOffset = RangeOffset + RangeLength;
    CopyMem(Write, Package + TailOffset, Length - TailOffset);
    Write += Length - TailOffset;
  }
  EFI_HII_PACKAGE_HEADER End = {};
  End.Length = PACKAGE_HEADER_SIZE;
  End.Type = EFI_HII_PACKAGE_END;
  CopyMem(Write, &End, sizeof(End));
  *Updated = static_cast<PoolPtr<UINT8> &&>(Out);
  return EFI_SUCCESS;
}

} // namespace

// ---- Browser data

EFI_STATUS HiiGetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize, UINT8 *Block) {
  if (Block == nullptr || BlockSize == 0) return EFI_INVALID_PARAMETER;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  RETURN_IF_ERROR(LocateBrowserServices(&Browser, &Routing));
  PoolPtr<CHAR16> Results;
  RETURN_IF_ERROR(RetrieveBrowserResults(Browser, VariableGuid, VariableName, &Results));
  PoolPtr<CHAR16> Response = WithPlaceholderHeader(Results.Get());
  if (!Response) return EFI_OUT_OF_RESOURCES;
  // ConfigToBlock updates the size it is given, so it gets a local copy.
  UINTN Size = BlockSize;
  const CHAR16 *Progress = nullptr;
  return Routing->ConfigToBlock(Routing, Response.Get(), Block, &Size, &Progress);
}

EFI_STATUS HiiSetBrowserData(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN BlockSize,
                             const UINT8 *Block) {
  if (Block == nullptr || BlockSize == 0) return EFI_INVALID_PARAMETER;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  RETURN_IF_ERROR(LocateBrowserServices(&Browser, &Routing));
  // The 40 extra characters hold "&OFFSET=0&WIDTH=" (16) and up to 16 hex digits of a 64-bit size.
  // The width is written in hex: a 32-byte block gives WIDTH=20.
  CHAR16 Request[sizeof(PLACEHOLDER_HEADER) / sizeof(CHAR16) + 40];
  UnicodeSPrint(Request, sizeof(Request), u"%s&OFFSET=0&WIDTH=%lx", PLACEHOLDER_HEADER, static_cast<UINT64>(BlockSize));
  PoolPtr<CHAR16> Config;
  const CHAR16 *Progress = nullptr;
  RETURN_IF_ERROR(Routing->BlockToConfig(Routing, Request, Block, BlockSize, Config.Receive(), &Progress));
  // The browser takes the OFFSET/WIDTH/VALUE part alone.
  CHAR16 *Body = StrStr(Config.Get(), OFFSET_ELEMENT);
  if (Body == nullptr) return EFI_INVALID_PARAMETER;
  // Skips the '&', so the text starts at "OFFSET="; Size is taken after this step and counts the
  // terminator.
  ++Body;
  UINTN Size = StrSize(Body);
  // FALSE makes the browser take the data in, where RetrieveBrowserResults passes TRUE to read it
  // out.
  return Browser->BrowserCallback(Browser, &Size, Body, FALSE, VariableGuid, VariableName);
}

// ---- Form updates

EFI_STATUS HiiUpdateForm(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                         const IfrOpCodeBuffer *Start, const IfrOpCodeBuffer *End) {
  if (HiiHandle == nullptr || Start == nullptr) return EFI_INVALID_PARAMETER;
  FORM_EDIT Edit = {};
  UINTN StartLabelLength = 0;
  RETURN_IF_ERROR(StartLabelOf(Start, &Edit.StartLabel, &StartLabelLength));
  // Opcodes with unbalanced scopes would change the nesting of everything after them in the form,
  // so they are refused before the database is touched.
  if (EFI_ERROR(Start->Status()) || EFI_ERROR(IfrCheckOpCodes(Start->Data(), Start->Size())))
    return EFI_INVALID_PARAMETER;
  if (End != nullptr) {
    UINTN EndLabelLength = 0;
    RETURN_IF_ERROR(StartLabelOf(End, &Edit.EndLabel, &EndLabelLength));
    Edit.HasEndLabel = TRUE;
  }
  // The start label only tells where to insert; the bytes after it are the new opcodes. A Start
  // holding nothing but its label gives InsertSize 0, which simply deletes the range.
  Edit.Insert = Start->Data() + StartLabelLength;
  Edit.InsertSize = Start->Size() - StartLabelLength;
  Edit.FormSetGuid = FormSetGuid;
  Edit.FormId = FormId;

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(LocateProtocol(&Database))) return EFI_NOT_FOUND;
  PoolPtr<UINT8> List;
  UINTN ListSize = 0;
  RETURN_IF_ERROR(HiiExportPackageList(Database, HiiHandle, &List, &ListSize));
  PoolPtr<UINT8> Updated;
  RETURN_IF_ERROR(BuildUpdatedFormList(List.Get(), ListSize, Edit, &Updated));
  return Database->UpdatePackageList(Database, HiiHandle,
                                     reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Updated.Get()));
}
