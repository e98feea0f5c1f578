// qvstrings: compiles a driver's string sources into an HII string package blob and a header of ids.
//
// Sources: one UTF-8 file per language, named after its RFC 4646 tag (en-US.str, fr-FR.str, ...).
//   # a comment line; blank lines are ignored
//   STR_NAME = "text with \"escapes\""
// Names are [A-Z][A-Z0-9_]*. Escapes: \\ \" \n \t \r and \uXXXX (four hex digits). Every character
// must be in UCS-2 (no surrogates, nothing above U+FFFF). Ids are numbered 1..N in the order en-US
// defines them; every language defines exactly the same names. STR_LANGUAGE_NAME is required: the
// language's own name ("English"), which the string package header points to.
//
// Output: a header with `constexpr EFI_STRING_ID STR_NAME = n;` and the declaration of the blob, and a
// source defining the blob: a UINT32 with the blob's whole length, then one string package per
// language (en-US first, then command-line order), each SIBT_STRING_UCS2 blocks for ids 1..N and
// SIBT_END. That is the form HiiAddPackages takes.
//
// Usage: qvstrings --symbol NAME --header OUT.h --source OUT.cpp [--all-languages] FILE.str...
// --all-languages requires exactly the fifteen languages the firmware ships. Errors print as
// FILE:LINE: message and exit 1.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const SHIPPED_LANGUAGES[] = {"en-US", "da-DA", "de-DE", "es-ES", "fi-FI", "fr-FR", "it-IT", "ja-JA",
                                         "nl-BE", "no-NO", "pt-PT", "sv-SV", "zh-CN", "zh-TW", "ru-RU"};
constexpr const char *PRIMARY_LANGUAGE = "en-US";
constexpr const char *LANGUAGE_NAME_ID = "STR_LANGUAGE_NAME";

constexpr uint8_t PACKAGE_STRINGS = 0x04;
constexpr uint8_t SIBT_STRING_UCS2 = 0x14;
constexpr uint8_t SIBT_END = 0x00;
constexpr size_t STRING_HEADER_FIXED = 46; // header up to the language tag
constexpr size_t MAX_PACKAGE_LENGTH = 0xFFFFFF;

struct Failure {
  std::string Message;
};

struct Entry {
  std::string Name;
  std::u16string Text;
  int Line;
};

struct Language {
  std::string Path;
  std::string Tag;
  std::vector<Entry> Entries;
  std::map<std::string, size_t> Index;
  int Lines = 0;
};

std::string At(const std::string &Path, int Line) { return Path + ":" + std::to_string(Line) + ": "; }

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Decodes one UTF-8 sequence at Text[Pos]; returns the code point or -1 when malformed.
long DecodeUtf8(const std::string &Text, size_t &Pos) {
  unsigned char Lead = Text[Pos++];
  if (Lead < 0x80) return Lead;
  int Extra = Lead >= 0xF0 && Lead < 0xF8 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC2 && Lead < 0xE0 ? 1 : -1;
  if (Extra < 0 || Pos + Extra > Text.size()) return -1;
  long Code = Lead & (0x3F >> Extra);
  for (int I = 0; I < Extra; ++I) {
    unsigned char Next = Text[Pos++];
    if ((Next & 0xC0) != 0x80) return -1;
    Code = Code << 6 | (Next & 0x3F);
  }
  static const long Minimum[] = {0, 0x80, 0x800, 0x10000};
  return Code < Minimum[Extra] ? -1 : Code;
}

bool IsUcs2(long Code) { return Code >= 0 && Code <= 0xFFFF && !(Code >= 0xD800 && Code <= 0xDFFF); }

// Parses the quoted text starting at Line[Pos] (the opening quote); Pos ends after the closing quote.
std::u16string ParseQuoted(const std::string &Line, size_t &Pos, const std::string &Where) {
  std::u16string Out;
  ++Pos;
  while (true) {
    if (Pos >= Line.size()) throw Failure{Where + "unterminated string"};
    char C = Line[Pos];
    if (C == '"') {
      ++Pos;
      return Out;
    }
    if (C != '\\') {
      long Code = DecodeUtf8(Line, Pos);
      if (Code < 0) throw Failure{Where + "invalid UTF-8"};
      if (!IsUcs2(Code)) throw Failure{Where + "character outside UCS-2"};
      Out.push_back(static_cast<char16_t>(Code));
      continue;
    }
    if (++Pos >= Line.size()) throw Failure{Where + "bad escape at end of line"};
    static const std::map<char, char16_t> Simple = {
        {'\\', u'\\'}, {'"', u'"'}, {'n', u'\n'}, {'t', u'\t'}, {'r', u'\r'}};
    char E = Line[Pos++];
    if (auto Found = Simple.find(E); Found != Simple.end()) {
      Out.push_back(Found->second);
      continue;
    }
    if (E != 'u') throw Failure{Where + "bad escape \\" + std::string(1, E)};
    if (Pos + 4 > Line.size()) throw Failure{Where + "bad escape: \\u needs four hex digits"};
    long Code = 0;
    for (int I = 0; I < 4; ++I) {
      char H = Line[Pos++];
      int Digit = H >= '0' && H <= '9'   ? H - '0'
                  : H >= 'a' && H <= 'f' ? H - 'a' + 10
                  : H >= 'A' && H <= 'F' ? H - 'A' + 10
                                         : -1;
      if (Digit < 0) throw Failure{Where + "bad escape: \\u needs four hex digits"};
      Code = Code << 4 | Digit;
    }
    if (!IsUcs2(Code)) throw Failure{Where + "character outside UCS-2"};
    Out.push_back(static_cast<char16_t>(Code));
  }
}

bool IsNameStart(char C) { return C >= 'A' && C <= 'Z'; }
bool IsNameChar(char C) { return IsNameStart(C) || (C >= '0' && C <= '9') || C == '_'; }

void SkipSpace(const std::string &Line, size_t &Pos) {
  while (Pos < Line.size() && (Line[Pos] == ' ' || Line[Pos] == '\t'))
    ++Pos;
}

Language ReadLanguage(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw Failure{Path + ":0: cannot read"};
  Language Lang;
  Lang.Path = Path;
  std::string File = BaseName(Path);
  Lang.Tag = File.substr(0, File.find('.'));
  std::string Line;
  while (std::getline(In, Line)) {
    int Number = ++Lang.Lines;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    std::string Where = At(Path, Number);
    size_t Pos = 0;
    if (Number == 1 && Line.compare(0, 3, "\xEF\xBB\xBF") == 0) Pos = 3;
    SkipSpace(Line, Pos);
    if (Pos == Line.size() || Line[Pos] == '#') continue;
    if (!IsNameStart(Line[Pos])) throw Failure{Where + "expected STR_NAME = \"text\""};
    size_t NameStart = Pos;
    while (Pos < Line.size() && IsNameChar(Line[Pos]))
      ++Pos;
    std::string Name = Line.substr(NameStart, Pos - NameStart);
    SkipSpace(Line, Pos);
    if (Pos == Line.size() || Line[Pos] != '=') throw Failure{Where + "expected '=' after " + Name};
    ++Pos;
    SkipSpace(Line, Pos);
    if (Pos == Line.size() || Line[Pos] != '"') throw Failure{Where + "expected a quoted text after '='"};
    std::u16string Text = ParseQuoted(Line, Pos, Where);
    SkipSpace(Line, Pos);
    if (Pos != Line.size() && Line[Pos] != '#') throw Failure{Where + "unexpected text after the closing quote"};
    if (auto Found = Lang.Index.find(Name); Found != Lang.Index.end())
      throw Failure{Where + "duplicate " + Name + " (first at line " +
                    std::to_string(Lang.Entries[Found->second].Line) + ")"};
    Lang.Index[Name] = Lang.Entries.size();
    Lang.Entries.push_back({Name, Text, Number});
  }
  return Lang;
}

// Every language must define exactly the primary language's names.
void CheckSameIds(const Language &Primary, const Language &Other) {
  for (const Entry &E : Primary.Entries) {
    if (!Other.Index.count(E.Name))
      throw Failure{At(Primary.Path, E.Line) + E.Name + " is missing in " + BaseName(Other.Path)};
  }
  for (const Entry &E : Other.Entries) {
    if (!Primary.Index.count(E.Name))
      throw Failure{At(Other.Path, E.Line) + E.Name + " is not defined in " + BaseName(Primary.Path)};
  }
}

void CheckLanguageSet(const std::vector<Language> &Languages, bool AllLanguages) {
  std::set<std::string> Known(std::begin(SHIPPED_LANGUAGES), std::end(SHIPPED_LANGUAGES));
  std::set<std::string> Seen;
  for (const Language &L : Languages) {
    if (!Known.count(L.Tag)) throw Failure{L.Path + ":1: unknown language " + L.Tag};
    if (!Seen.insert(L.Tag).second) throw Failure{L.Path + ":1: language " + L.Tag + " given twice"};
  }
  if (!Seen.count(PRIMARY_LANGUAGE)) throw Failure{std::string("qvstrings: no ") + PRIMARY_LANGUAGE + ".str given"};
  if (!AllLanguages) return;
  for (const char *Tag : SHIPPED_LANGUAGES) {
    if (!Seen.count(Tag)) throw Failure{std::string("qvstrings: missing language file ") + Tag + ".str"};
  }
}

void Put16(std::vector<uint8_t> &Out, uint16_t V) {
  Out.push_back(V & 0xFF);
  Out.push_back(V >> 8);
}
void Put32(std::vector<uint8_t> &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

std::vector<uint8_t> StringPackage(const Language &Lang, const Language &Primary, uint16_t LanguageNameId) {
  std::vector<uint8_t> Package(4, 0); // length and type patched below
  uint32_t HdrSize = static_cast<uint32_t>(STRING_HEADER_FIXED + Lang.Tag.size() + 1);
  Put32(Package, HdrSize);
  Put32(Package, HdrSize);              // StringInfoOffset: the blocks follow the header
  Package.insert(Package.end(), 32, 0); // LanguageWindow
  Put16(Package, LanguageNameId);
  Package.insert(Package.end(), Lang.Tag.begin(), Lang.Tag.end());
  Package.push_back(0);
  for (const Entry &Id : Primary.Entries) {
    const Entry &E = Lang.Entries[Lang.Index.at(Id.Name)];
    Package.push_back(SIBT_STRING_UCS2);
    for (char16_t C : E.Text)
      Put16(Package, C);
    Put16(Package, 0);
  }
  Package.push_back(SIBT_END);
  if (Package.size() > MAX_PACKAGE_LENGTH) throw Failure{Lang.Path + ":1: string package exceeds 16 MiB"};
  uint32_t Header = static_cast<uint32_t>(Package.size()) | uint32_t(PACKAGE_STRINGS) << 24;
  for (int I = 0; I < 4; ++I)
    Package[I] = static_cast<uint8_t>(Header >> (8 * I));
  return Package;
}

std::string HeaderText(const Language &Primary, const std::string &Symbol, size_t BlobSize) {
  std::ostringstream Out;
  Out << "// Generated by qvstrings from " << BaseName(Primary.Path) << " and its translations; do not edit.\n"
      << "#pragma once\n\n#include \"uefi/HiiPackages.h\"\n\n";
  for (size_t I = 0; I < Primary.Entries.size(); ++I)
    Out << "constexpr EFI_STRING_ID " << Primary.Entries[I].Name << " = " << I + 1 << ";\n";
  Out << "\n// String packages of every language in the form HiiAddPackages takes.\n"
      << "extern const UINT8 " << Symbol << "[" << BlobSize << "];\n";
  return Out.str();
}

std::string SourceText(const std::string &HeaderName, const std::string &Symbol, const std::vector<uint8_t> &Blob) {
  std::ostringstream Out;
  Out << "// Generated by qvstrings; do not edit.\n#include \"" << HeaderName << "\"\n\n"
      << "alignas(8) extern const UINT8 " << Symbol << "[" << Blob.size() << "] = {";
  for (size_t I = 0; I < Blob.size(); ++I) {
    if (I % 16 == 0) Out << "\n   ";
    char Hex[8];
    std::snprintf(Hex, sizeof(Hex), " 0x%02x,", Blob[I]);
    Out << Hex;
  }
  Out << "\n};\n";
  return Out.str();
}

void WriteIfChanged(const std::string &Path, const std::string &Text) {
  std::ifstream Old(Path, std::ios::binary);
  std::stringstream Existing;
  Existing << Old.rdbuf();
  if (Old && Existing.str() == Text) return;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  if (!Out) throw Failure{Path + ":0: cannot write"};
}

int Run(int Argc, char **Argv) {
  std::string Symbol, HeaderPath, SourcePath;
  bool AllLanguages = false;
  std::vector<std::string> Inputs;
  for (int I = 1; I < Argc; ++I) {
    std::string Arg = Argv[I];
    auto Value = [&](std::string &Into) {
      if (I + 1 >= Argc) throw Failure{"qvstrings: " + Arg + " needs a value"};
      Into = Argv[++I];
    };
    if (Arg == "--symbol")
      Value(Symbol);
    else if (Arg == "--header")
      Value(HeaderPath);
    else if (Arg == "--source")
      Value(SourcePath);
    else if (Arg == "--all-languages")
      AllLanguages = true;
    else
      Inputs.push_back(Arg);
  }
  if (Symbol.empty() || HeaderPath.empty() || SourcePath.empty() || Inputs.empty())
    throw Failure{"usage: qvstrings --symbol NAME --header OUT.h --source OUT.cpp [--all-languages] FILE.str..."};

  std::vector<Language> Languages;
  for (const std::string &Path : Inputs)
    Languages.push_back(ReadLanguage(Path));
  CheckLanguageSet(Languages, AllLanguages);
  size_t PrimaryIndex = 0;
  while (Languages[PrimaryIndex].Tag != PRIMARY_LANGUAGE)
    ++PrimaryIndex;
  const Language &Primary = Languages[PrimaryIndex];
  auto NameId = Primary.Index.find(LANGUAGE_NAME_ID);
  if (NameId == Primary.Index.end())
    throw Failure{At(Primary.Path, Primary.Lines) + std::string(LANGUAGE_NAME_ID) + " is required"};
  if (Primary.Entries.size() > 0xFFFF) throw Failure{At(Primary.Path, Primary.Lines) + "more than 65535 strings"};
  for (const Language &L : Languages)
    CheckSameIds(Primary, L);

  std::vector<uint8_t> Blob(4, 0);
  std::vector<const Language *> Order = {&Primary};
  for (const Language &L : Languages)
    if (&L != &Primary) Order.push_back(&L);
  for (const Language *L : Order) {
    std::vector<uint8_t> Package = StringPackage(*L, Primary, static_cast<uint16_t>(NameId->second + 1));
    Blob.insert(Blob.end(), Package.begin(), Package.end());
  }
  uint32_t Total = static_cast<uint32_t>(Blob.size());
  for (int I = 0; I < 4; ++I)
    Blob[I] = static_cast<uint8_t>(Total >> (8 * I));

  WriteIfChanged(HeaderPath, HeaderText(Primary, Symbol, Blob.size()));
  WriteIfChanged(SourcePath, SourceText(BaseName(HeaderPath), Symbol, Blob));
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  try {
    return Run(Argc, Argv);
  } catch (const Failure &F) {
    std::fprintf(stderr, "%s\n", F.Message.c_str());
    return 1;
  }
}
