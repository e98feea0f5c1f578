/*
 * Turns a store into readable text without changing it. DumpPackageLists walks the lists and
 * appends to one string, and DumpPackage adds a line per package, followed by the texts when the
 * package holds strings.
 */
#include "hii/HiiDump.h"

#include <cstdio>

#include "hii/ConfigString.h"
#include "runtime/HostText.h"

namespace qv::host::hii {
namespace {

struct TypeName {
  uint8_t Type;
  const char *Name;
};

const TypeName kTypeNames[] = {
    {EFI_HII_PACKAGE_TYPE_GUID, "guid"},          {EFI_HII_PACKAGE_FORMS, "forms"},
    {EFI_HII_PACKAGE_STRINGS, "strings"},         {EFI_HII_PACKAGE_FONTS, "fonts"},
    {EFI_HII_PACKAGE_IMAGES, "images"},           {EFI_HII_PACKAGE_SIMPLE_FONTS, "simple-fonts"},
    {EFI_HII_PACKAGE_DEVICE_PATH, "device-path"}, {EFI_HII_PACKAGE_KEYBOARD_LAYOUT, "keyboard-layout"},
    {EFI_HII_PACKAGE_ANIMATIONS, "animations"},
};

const char *NameOf(uint8_t Type) {
  for (const TypeName &T : kTypeNames)
    if (T.Type == Type) return T.Name;
  // Types outside the table still get a line; the number printed beside the name tells them apart.
  return "other";
}

// Escaping byte by byte is sound after the UTF-8 conversion, since bytes of multi-byte characters
// are 0x80 or above and cannot equal a quote or backslash.
std::string Quoted(const std::u16string &Text) {
  std::string Out = "\"";
  for (char C : Utf8FromUtf16(Text)) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

void DumpPackage(std::string &Out, const StoredPackage &P) {
  // Enough for the longest table name and a 20-digit size; the language has no such bound and is
  // appended separately.
  char Line[96];
  std::snprintf(Line, sizeof(Line), "  package %s 0x%02X %zu bytes", NameOf(P.Type), P.Type, P.Current().size());
  Out += Line;
  if (!P.Strings) {
    Out += '\n';
    return;
  }
  const std::string Language = P.Strings->Language;
  Out += " " + Language + "\n";
  for (size_t Index = 0; Index < P.Strings->Strings.size(); ++Index) {
    // An empty slot prints nothing but still counts, so index 4 remains id 5.
    if (!P.Strings->Strings[Index]) continue;
    Out += "    " + P.Strings->PrimaryLanguage() + " " + std::to_string(Index + 1) + " " +
           Quoted(P.Strings->Strings[Index]->Text) + "\n";
  }
}

} // namespace

std::string DumpPackageLists(const HiiStore &Store) {
  std::string Out;
  size_t Number = 0;
  for (const auto &List : Store.Lists()) {
    const std::u16string Path = HexText(List->DevicePath);
    Out += "list " + std::to_string(++Number) + " GUID " + GuidText(List->Guid) + " driver-path " +
           (Path.empty() ? std::string("none") : Utf8FromUtf16(Path)) + "\n";
    for (const StoredPackage &P : List->Packages)
      DumpPackage(Out, P);
  }
  return Out;
}

} // namespace qv::host::hii
