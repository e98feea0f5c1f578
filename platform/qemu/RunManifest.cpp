/*
 * Parses the manifest text, one entry a line, into the fixed arrays of a QV_RUN_MANIFEST.
 * ParseRunManifest cuts the text at line feeds, ParseLine drops the comment and checks the
 * characters, SplitLine finds the fields, and ParseEntry picks a parser by the first word. An
 * entry parser fills the next free slot and raises the count last, so a slot counts only when its
 * whole line was accepted. The first bad line ends the parse, and the caller's manifest is written
 * only after the last line has passed.
 */
#include "RunManifest.h"

#include "kit/Memory.h"
#include "kit/Status.h"

namespace {

constexpr UINTN kMaxFields = 4;

// A field of a line: a span of the text, never terminated.
struct FIELD {
  const CHAR8 *Start;
  UINTN Length;
};

// Carriage return counts as blank, so a file with CRLF line ends parses like one with plain line
// feeds.
bool IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\r'; }

// Field and word must match in full. Against "app", the field "ap" fails at the final test because
// Word[2] is 'p', and "apps" fails in the loop when it meets the terminator.
bool Is(const FIELD &Field, const char *Word) {
  UINTN Index = 0;
  for (; Index < Field.Length; ++Index) {
    if (Word[Index] == 0 || Word[Index] != Field.Start[Index]) return false;
  }
  return Word[Index] == 0;
}

INTN HexValue(CHAR8 C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

[[nodiscard]] EFI_STATUS ParseNumber(const FIELD &Field, UINT64 *Value) {
  // A bare "0x" is too short to count as hex, so it is taken as decimal and fails on the 'x'.
  bool Hex = Field.Length > 2 && Field.Start[0] == '0' && (Field.Start[1] == 'x' || Field.Start[1] == 'X');
  UINTN Index = Hex ? 2 : 0;
  UINT64 Base = Hex ? 16 : 10;
  // The digit limits keep Result from overflowing: 16 hex digits fill 64 bits exactly, and the
  // largest 19-digit decimal, just under 10^19, is below 2^64. A 20-digit decimal is refused even
  // if its value would fit.
  if (Field.Length == Index || Field.Length - Index > (Hex ? 16 : 19)) return EFI_COMPROMISED_DATA;
  UINT64 Result = 0;
  for (; Index < Field.Length; ++Index) {
    INTN Digit = HexValue(Field.Start[Index]);
    // HexValue also accepts letters, so the comparison with Base is what refuses "1f" as a decimal
    // number.
    if (Digit < 0 || static_cast<UINT64>(Digit) >= Base) return EFI_COMPROMISED_DATA;
    Result = Result * Base + static_cast<UINT64>(Digit);
  }
  *Value = Result;
  return EFI_SUCCESS;
}

// Hex digits of Field from Offset, Count of them, as one number.
bool HexRun(const FIELD &Field, UINTN Offset, UINTN Count, UINT64 *Value) {
  // Nothing here checks the field's length. The callers make sure that Offset + Count lies within
  // it.
  UINT64 Result = 0;
  for (UINTN Index = Offset; Index < Offset + Count; ++Index) {
    INTN Digit = HexValue(Field.Start[Index]);
    if (Digit < 0) return false;
    Result = (Result << 4) | static_cast<UINT64>(Digit);
  }
  *Value = Result;
  return true;
}

[[nodiscard]] EFI_STATUS ParseGuid(const FIELD &Field, EFI_GUID *Guid) {
  if (Is(Field, "global")) {
    *Guid = gEfiGlobalVariableGuid;
    return EFI_SUCCESS;
  }
  // 8-4-4-4-12 digits, the dashes at 8, 13, 18 and 23.
  if (Field.Length != 36) return EFI_COMPROMISED_DATA;
  const UINTN Dashes[4] = {8, 13, 18, 23};
  for (UINTN Dash : Dashes) {
    if (Field.Start[Dash] != '-') return EFI_COMPROMISED_DATA;
  }
  UINT64 Data1 = 0, Data2 = 0, Data3 = 0, Byte = 0;
  if (!HexRun(Field, 0, 8, &Data1) || !HexRun(Field, 9, 4, &Data2) || !HexRun(Field, 14, 4, &Data3)) {
    return EFI_COMPROMISED_DATA;
  }
  EFI_GUID Result = {static_cast<UINT32>(Data1), static_cast<UINT16>(Data2), static_cast<UINT16>(Data3), {}};
  // The last two groups are bytes in text order, unlike the first three, which are numbers.
  // Offsets 19 and 21 are the fourth group, and 24 to 34 the fifth, after the dash at 23.
  const UINTN ByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (UINTN Index = 0; Index < 8; ++Index) {
    if (!HexRun(Field, ByteOffsets[Index], 2, &Byte)) return EFI_COMPROMISED_DATA;
    Result.Data4[Index] = static_cast<UINT8>(Byte);
  }
  *Guid = Result;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS CopyName(const FIELD &Field, CHAR16 (&Name)[QV_MANIFEST_NAME_CHARS]) {
  // A name of exactly QV_MANIFEST_NAME_CHARS characters is refused, since the terminator needs the
  // last place. The plain widening below is enough because ParseLine lets only ASCII through.
  if (Field.Length >= QV_MANIFEST_NAME_CHARS) return EFI_COMPROMISED_DATA;
  for (UINTN Index = 0; Index < Field.Length; ++Index)
    Name[Index] = static_cast<CHAR16>(Field.Start[Index]);
  Name[Field.Length] = 0;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseImage(const FIELD *Fields, UINTN *Count, QV_MANIFEST_IMAGE *Images) {
  if (*Count == QV_MANIFEST_MAX_ENTRIES) return EFI_OUT_OF_RESOURCES;
  // The count doubles as the index of the free slot. A failure below may leave the slot half
  // written, which does no harm because the count has not moved.
  QV_MANIFEST_IMAGE &Image = Images[*Count];
  RETURN_IF_ERROR(CopyName(Fields[1], Image.Name));
  UINT64 Status = 0;
  RETURN_IF_ERROR(ParseNumber(Fields[2], &Status));
  Image.Status = Status;
  ++*Count;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseHandles(const FIELD *Fields, QV_RUN_MANIFEST *Manifest) {
  if (Manifest->HandlesCount == QV_MANIFEST_MAX_ENTRIES) return EFI_OUT_OF_RESOURCES;
  QV_MANIFEST_HANDLES &Entry = Manifest->Handles[Manifest->HandlesCount];
  RETURN_IF_ERROR(ParseGuid(Fields[1], &Entry.Protocol));
  UINT64 Count = 0;
  RETURN_IF_ERROR(ParseNumber(Fields[2], &Count));
  Entry.Count = Count;
  // ParseProtocol fills the same array, so both kinds share one limit. "handles GUID 1" stores
  // Count 1 with AtLeastOne false, "protocol GUID present" stores Count 0 with it true.
  Entry.AtLeastOne = FALSE;
  ++Manifest->HandlesCount;
  return EFI_SUCCESS;
}

// "protocol GUID present" is a handle count of at least one, "absent" of zero.
[[nodiscard]] EFI_STATUS ParseProtocol(const FIELD *Fields, QV_RUN_MANIFEST *Manifest) {
  if (Manifest->HandlesCount == QV_MANIFEST_MAX_ENTRIES) return EFI_OUT_OF_RESOURCES;
  QV_MANIFEST_HANDLES &Entry = Manifest->Handles[Manifest->HandlesCount];
  RETURN_IF_ERROR(ParseGuid(Fields[1], &Entry.Protocol));
  if (!Is(Fields[2], "present") && !Is(Fields[2], "absent")) return EFI_COMPROMISED_DATA;
  Entry.AtLeastOne = Is(Fields[2], "present");
  Entry.Count = 0;
  ++Manifest->HandlesCount;
  return EFI_SUCCESS;
}

// "=0A01": the bytes in hex, two digits each, 1 to QV_MANIFEST_DATA_BYTES of them.
[[nodiscard]] EFI_STATUS ParseData(const FIELD &Field, QV_MANIFEST_VARIABLE *Entry) {
  // The caller has already seen the '=', so the length is at least 1 and the subtraction cannot
  // wrap. "=0A01" gives 4 digits, pairs at offsets 1 and 3, and a DataSize of 2.
  const UINTN Digits = Field.Length - 1;
  if (Digits == 0 || Digits % 2 != 0 || Digits / 2 > QV_MANIFEST_DATA_BYTES) return EFI_COMPROMISED_DATA;
  for (UINTN Index = 0; Index < Digits / 2; ++Index) {
    UINT64 Byte = 0;
    if (!HexRun(Field, 1 + 2 * Index, 2, &Byte)) return EFI_COMPROMISED_DATA;
    Entry->Data[Index] = static_cast<UINT8>(Byte);
  }
  Entry->DataSize = Digits / 2;
  Entry->Present = TRUE;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseVariable(const FIELD *Fields, QV_RUN_MANIFEST *Manifest) {
  if (Manifest->VariableCount == QV_MANIFEST_MAX_ENTRIES) return EFI_OUT_OF_RESOURCES;
  QV_MANIFEST_VARIABLE &Entry = Manifest->Variables[Manifest->VariableCount];
  RETURN_IF_ERROR(ParseGuid(Fields[1], &Entry.Namespace));
  RETURN_IF_ERROR(CopyName(Fields[2], Entry.Name));
  // "present" and "absent" leave the size at 0. ParseData demands at least one byte, so a size
  // above 0 marks an entry that gives data.
  Entry.DataSize = 0;
  if (Fields[3].Length > 0 && Fields[3].Start[0] == '=') {
    RETURN_IF_ERROR(ParseData(Fields[3], &Entry));
  } else if (!Is(Fields[3], "present") && !Is(Fields[3], "absent")) {
    return EFI_COMPROMISED_DATA;
  } else {
    Entry.Present = Is(Fields[3], "present");
  }
  ++Manifest->VariableCount;
  return EFI_SUCCESS;
}

struct ENTRY_KIND {
  const char *Word;
  UINTN FieldCount;
};

// The field counts include the word itself.
const ENTRY_KIND mKinds[] = {{"driver", 3}, {"app", 3}, {"handles", 3}, {"protocol", 3}, {"variable", 4}};

[[nodiscard]] EFI_STATUS ParseEntry(const FIELD *Fields, UINTN FieldCount, QV_RUN_MANIFEST *Manifest) {
  for (const ENTRY_KIND &Kind : mKinds) {
    if (!Is(Fields[0], Kind.Word)) continue;
    // This must come before the parsers run: they index Fields without checking, and SplitLine
    // leaves the entries past its count unset.
    if (FieldCount != Kind.FieldCount) return EFI_COMPROMISED_DATA;
    if (Is(Fields[0], "driver")) return ParseImage(Fields, &Manifest->DriverCount, Manifest->Drivers);
    if (Is(Fields[0], "app")) return ParseImage(Fields, &Manifest->AppCount, Manifest->Apps);
    if (Is(Fields[0], "handles")) return ParseHandles(Fields, Manifest);
    if (Is(Fields[0], "protocol")) return ParseProtocol(Fields, Manifest);
    // Only "variable" is left at this point. A new word in mKinds needs its own branch above, or
    // its lines would be parsed as variables.
    return ParseVariable(Fields, Manifest);
  }
  return EFI_COMPROMISED_DATA;
}

// Splits one line (comment stripped) into fields; more than kMaxFields is an error.
[[nodiscard]] EFI_STATUS SplitLine(const CHAR8 *Line, UINTN Length, FIELD (&Fields)[kMaxFields], UINTN *Count) {
  UINTN Found = 0;
  UINTN Index = 0;
  while (Index < Length) {
    if (IsBlank(Line[Index])) {
      ++Index;
      continue;
    }
    // The test comes after blanks are skipped, so trailing blanks behind a fourth field are
    // accepted and only a fifth field fails.
    if (Found == kMaxFields) return EFI_COMPROMISED_DATA;
    UINTN Start = Index;
    while (Index < Length && !IsBlank(Line[Index]))
      ++Index;
    Fields[Found++] = {Line + Start, Index - Start};
  }
  *Count = Found;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS ParseLine(const CHAR8 *Line, UINTN Length, QV_RUN_MANIFEST *Manifest) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Line[Index] == '#') {
      // The scan stops at the '#', so a comment may hold non-ASCII text that would be an error
      // before it.
      Length = Index;
      break;
    }
    if (static_cast<UINT8>(Line[Index]) >= 0x80 || Line[Index] == 0) return EFI_COMPROMISED_DATA;
  }
  FIELD Fields[kMaxFields];
  UINTN Count = 0;
  RETURN_IF_ERROR(SplitLine(Line, Length, Fields, &Count));
  return Count == 0 ? EFI_SUCCESS : ParseEntry(Fields, Count, Manifest);
}

} // namespace

EFI_STATUS ParseRunManifest(const CHAR8 *Text, UINTN Size, QV_RUN_MANIFEST *Manifest, UINTN *ErrorLine) {
  if ((Text == nullptr && Size != 0) || Manifest == nullptr || ErrorLine == nullptr) return EFI_INVALID_PARAMETER;
  // Zeroing starts the counts at 0. Working on a local copy leaves the caller's manifest untouched
  // when a line fails.
  QV_RUN_MANIFEST Parsed;
  ZeroMem(&Parsed, sizeof(Parsed));
  UINTN LineNumber = 0;
  UINTN Start = 0;
  while (Start < Size) {
    UINTN End = Start;
    while (End < Size && Text[End] != '\n')
      ++End;
    ++LineNumber;
    EFI_STATUS Status = ParseLine(Text + Start, End - Start, &Parsed);
    if (EFI_ERROR(Status)) {
      *ErrorLine = LineNumber;
      return Status;
    }
    // Steps over the line feed. A last line without one makes Start Size + 1, which also ends the
    // loop. Empty text never enters it and yields an empty manifest.
    Start = End + 1;
  }
  CopyMem(Manifest, &Parsed, sizeof(Parsed));
  return EFI_SUCCESS;
}
