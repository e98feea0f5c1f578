// qvstrings, the string-package build step: good sources give string packages that an independent
// reader parses back; each kind of bad source fails with its FILE:LINE message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs the qvstrings tool as a child process and judges it from outside, by exit status, printed
// text and generated files. For good sources the generated C++ text is turned back into bytes by
// ArrayBytes, split into packages by ReadBlob and compared language by language. Bad sources are
// written out from a table of rows, and each must give its exact message. The tests share no
// state: each works in its own temporary directories, emptied before use.
struct Result {
  int Status;
  std::string Output;
};

Result RunTool(const std::vector<std::string> &Args) {
  std::string Command = QV_STRINGS_TOOL;
  for (const std::string &Arg : Args)
    Command += " '" + Arg + "'";
  Command += " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  std::string Output;
  // C is an int so that EOF stays distinct from the byte 0xFF.
  for (int C; (C = std::fgetc(Pipe)) != EOF;)
    Output.push_back(static_cast<char>(C));
  int Status = pclose(Pipe);
  return {WEXITSTATUS(Status), Output};
}

std::string ReadFile(const fs::path &Path) {
  // A missing file gives an empty string, which then fails the searches made in it.
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

fs::path FreshDir(const std::string &Name) {
  fs::path Dir = fs::path(testing::TempDir()) / ("qvstrings_" + Name);
  // Files from an earlier run would spoil the check that a failed build writes nothing. Two tests
  // must not use the same name, or one would delete the other's files.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  return Dir;
}

// The bytes of the array in the generated source, read back from its hex literals.
Bytes ArrayBytes(const std::string &Source) {
  Bytes Out;
  // Matches just two lowercase digits followed by a comma, anywhere in the source. A byte printed
  // in another form would be dropped, and the length check in ReadBlob would catch it.
  std::regex Hex("0x([0-9a-f]{2}),");
  for (auto It = std::sregex_iterator(Source.begin(), Source.end(), Hex); It != std::sregex_iterator(); ++It)
    Out.push_back(static_cast<uint8_t>(std::stoi((*It)[1].str(), nullptr, 16)));
  return Out;
}

uint32_t Le32(const Bytes &B, size_t At) {
  // The top byte is made unsigned before its shift, since 0x80 or more would reach the sign bit of
  // an int. Nothing checks the range, so At + 3 must lie inside B.
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}
uint16_t Le16(const Bytes &B, size_t At) { return static_cast<uint16_t>(B[At] | B[At + 1] << 8); }

struct StringPackage {
  std::string Language;
  // A string id and not text: 1 means the language's own name is Strings[0].
  uint16_t LanguageName;
  std::vector<std::u16string> Strings; // index 0 is id 1
};

// Reads a blob as the UEFI string package layout describes it, independently of the tool: UINT32
// blob length, then packages of type 0x04 whose blocks are SIBT_STRING_UCS2 up to SIBT_END.
std::vector<StringPackage> ReadBlob(const Bytes &Blob) {
  std::vector<StringPackage> Packages;
  // The length counts its own four bytes, which is why the packages start at offset 4.
  EXPECT_EQ(Le32(Blob, 0), Blob.size());
  for (size_t At = 4; At < Blob.size();) {
    uint32_t Header = Le32(Blob, At);
    // One word holds both values, the length in the low 24 bits and the type in the top 8:
    // 0x040000C8 is type 4 with 200 bytes.
    size_t Length = Header & 0xFFFFFF;
    EXPECT_EQ(Header >> 24, 0x04u);
    EXPECT_LE(At + Length, Blob.size());
    StringPackage P;
    uint32_t HdrSize = Le32(Blob, At + 4);
    // The offset of the strings equals the header size, so the first block follows the header
    // directly.
    EXPECT_EQ(Le32(Blob, At + 8), HdrSize);
    for (size_t I = 12; I < 44; ++I)
      EXPECT_EQ(Blob[At + I], 0) << "LanguageWindow is zero";
    P.LanguageName = Le16(Blob, At + 44);
    for (size_t I = At + 46; Blob[I] != 0; ++I)
      P.Language.push_back(static_cast<char>(Blob[I]));
    // 46 fixed bytes, the language code and its zero: 46 + 5 + 1 = 52 for "en-US".
    EXPECT_EQ(HdrSize, 46 + P.Language.size() + 1);
    size_t Block = At + HdrSize;
    // at() throws past the end of the blob, so a package without its end block fails the test here
    // instead of reading on.
    while (Blob.at(Block) != 0x00) {
      EXPECT_EQ(Blob[Block], 0x14) << "SIBT_STRING_UCS2";
      std::u16string Text;
      // Text ends at a 16-bit zero. An empty string has that zero straight after the block type
      // and still adds an entry, so later ids don't shift.
      for (Block += 1; Le16(Blob, Block) != 0; Block += 2)
        Text.push_back(Le16(Blob, Block));
      Block += 2;
      P.Strings.push_back(Text);
    }
    // Block rests on the end byte itself, hence the one added.
    EXPECT_EQ(Block + 1, At + Length) << "SIBT_END ends the package";
    Packages.push_back(P);
    At += Length;
  }
  return Packages;
}

TEST(StringPackage, GoodSourcesGiveOnePackagePerLanguage) {
  fs::path Out = FreshDir("good");
  std::vector<std::string> Args = {"--symbol",       "TestStrings",
                                   "--header",       (Out / "TestStrings.h").string(),
                                   "--source",       (Out / "TestStrings.cpp").string(),
                                   "--all-languages"};
  // Directory order is unspecified, so the tool gets the files in no fixed order and must put
  // English first by itself.
  for (const auto &Entry : fs::directory_iterator(fs::path(QV_TEST_DATA_DIR) / "strings" / "good"))
    Args.push_back(Entry.path().string());
  Result R = RunTool(Args);
  ASSERT_EQ(R.Status, 0) << R.Output;

  std::string Header = ReadFile(Out / "TestStrings.h");
  for (const char *Line : {"constexpr EFI_STRING_ID STR_LANGUAGE_NAME = 1;", "constexpr EFI_STRING_ID STR_TITLE = 2;",
                           "constexpr EFI_STRING_ID STR_HELP = 3;", "constexpr EFI_STRING_ID STR_EMPTY = 4;"})
    EXPECT_NE(Header.find(Line), std::string::npos) << Line;
  std::string Source = ReadFile(Out / "TestStrings.cpp");
  // A const array at namespace scope is local to its source file unless it is declared extern, so
  // other code could not link to it.
  EXPECT_NE(Source.find("alignas(8) extern const UINT8 TestStrings["), std::string::npos);

  std::vector<StringPackage> Packages = ReadBlob(ArrayBytes(Source));
  ASSERT_EQ(Packages.size(), 15u);
  EXPECT_EQ(Packages[0].Language, "en-US") << "English comes first";
  std::map<std::string, StringPackage> ByLanguage;
  for (const StringPackage &P : Packages)
    ByLanguage[P.Language] = P;
  // The map folds repeated languages together, so 15 entries here show that the 15 packages are
  // all different.
  ASSERT_EQ(ByLanguage.size(), 15u);
  for (const auto &[Language, P] : ByLanguage) {
    ASSERT_EQ(P.Strings.size(), 4u) << Language;
    EXPECT_EQ(P.LanguageName, 1) << Language;
    // Each title carries its own language code, so strings that ended up in another language's
    // package would show.
    EXPECT_EQ(P.Strings[1], u"Setup (" + std::u16string(Language.begin(), Language.end()) + u")") << Language;
    // One string covers the quote, newline, tab and backslash escapes and a character beyond
    // ASCII.
    EXPECT_EQ(P.Strings[2], u"Say \"hi\"\n\tback\\slash \u00e9") << Language;
    EXPECT_EQ(P.Strings[3], u"") << Language;
  }
  // fr-FR lists its names in another order; the ids still follow en-US.
  EXPECT_EQ(ByLanguage["fr-FR"].Strings[0], u"Français");
  EXPECT_EQ(ByLanguage["ja-JA"].Strings[0], u"日本語");
  EXPECT_EQ(ByLanguage["en-US"].Strings[0], u"English");
}

TEST(StringPackage, BadSourcesFailWithFileAndLine) {
  const std::string English = "STR_LANGUAGE_NAME = \"English\"\nSTR_A = \"a\"\n";
  const struct {
    const char *Name;
    std::string EnUs;
    // Empty means that no fr-FR.str is made and the tool sees en-US.str alone.
    std::string FrFr;
    std::string Expected; // {dir} stands for the source directory
  } Rows[] = {
      {"missing id", English, "STR_LANGUAGE_NAME = \"Français\"\n", "{dir}/en-US.str:2: STR_A is missing in fr-FR.str"},
      {"extra id", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"a\"\nSTR_B = \"b\"\n",
       "{dir}/fr-FR.str:3: STR_B is not defined in en-US.str"},
      {"duplicate", English + "\n# again\nSTR_A = \"b\"\n", "", "{dir}/en-US.str:5: duplicate STR_A (first at line 2)"},
      {"bad escape", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"a\\q\"\n", "{dir}/fr-FR.str:2: bad escape \\q"},
      {"short \\u escape", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"\\u12\"\n",
       "{dir}/fr-FR.str:2: bad escape: \\u needs four hex digits"},
      {"outside UCS-2", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"\xF0\x9F\x98\x80\"\n",
       "{dir}/fr-FR.str:2: character outside UCS-2"},
      {"surrogate escape", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"\\ud800\"\n",
       "{dir}/fr-FR.str:2: character outside UCS-2"},
      {"invalid UTF-8", English, "STR_LANGUAGE_NAME = \"F\"\nSTR_A = \"\xC3\"\n", "{dir}/fr-FR.str:2: invalid UTF-8"},
      {"unterminated", English, "STR_LANGUAGE_NAME = \"F\nSTR_A = \"a\"\n", "{dir}/fr-FR.str:1: unterminated string"},
      {"not an assignment", English, "STR_LANGUAGE_NAME \"F\"\n",
       "{dir}/fr-FR.str:1: expected '=' after STR_LANGUAGE_NAME"},
      {"no language name", "STR_A = \"a\"\n", "", "{dir}/en-US.str:1: STR_LANGUAGE_NAME is required"},
  };
  for (const auto &Row : Rows) {
    // The row's index names its directory, so no row sees another row's output.
    fs::path Dir = FreshDir(std::string("bad_") + std::to_string(&Row - Rows));
    // Binary mode writes the bytes as given, including the broken UTF-8 that some rows rely on.
    std::ofstream(Dir / "en-US.str", std::ios::binary) << Row.EnUs;
    std::vector<std::string> Args = {"--symbol",
                                     "S",
                                     "--header",
                                     (Dir / "S.h").string(),
                                     "--source",
                                     (Dir / "S.cpp").string(),
                                     (Dir / "en-US.str").string()};
    if (!Row.FrFr.empty()) {
      std::ofstream(Dir / "fr-FR.str", std::ios::binary) << Row.FrFr;
      Args.push_back((Dir / "fr-FR.str").string());
    }
    Result R = RunTool(Args);
    std::string Expected = std::regex_replace(Row.Expected, std::regex("\\{dir\\}"), Dir.string());
    EXPECT_EQ(R.Status, 1) << Row.Name;
    // Compares the whole output, stdout and stderr together, so a second message or a stray
    // warning fails the row.
    EXPECT_EQ(R.Output, Expected + "\n") << Row.Name;
    EXPECT_FALSE(fs::exists(Dir / "S.cpp")) << Row.Name << ": nothing is written on failure";
  }
}

TEST(StringPackage, AllLanguagesAreRequiredWhenAsked) {
  fs::path Dir = FreshDir("languages");
  std::ofstream(Dir / "en-US.str") << "STR_LANGUAGE_NAME = \"English\"\n";
  std::ofstream(Dir / "xx-XX.str") << "STR_LANGUAGE_NAME = \"X\"\n";
  std::vector<std::string> Base = {
      "--symbol", "S", "--header", (Dir / "S.h").string(), "--source", (Dir / "S.cpp").string()};
  // Adds the arguments of one run to a copy of the shared options, so the runs don't affect each
  // other.
  auto With = [&](std::vector<std::string> More) {
    std::vector<std::string> Args = Base;
    Args.insert(Args.end(), More.begin(), More.end());
    return RunTool(Args);
  };
  // Many languages are absent, but the tool must stop at the first one it misses and print a
  // single line.
  EXPECT_EQ(With({"--all-languages", (Dir / "en-US.str").string()}).Output,
            "qvstrings: missing language file da-DA.str\n");
  // The unknown language is reported even though en-US.str isn't given either.
  EXPECT_EQ(With({(Dir / "xx-XX.str").string()}).Output, (Dir / "xx-XX.str").string() + ":1: unknown language xx-XX\n");
  // Without the option, English alone is a complete set.
  EXPECT_EQ(With({(Dir / "en-US.str").string()}).Status, 0);
}

} // namespace
