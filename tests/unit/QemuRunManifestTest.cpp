// The manifest a run on OVMF carries on its ESP: the first-boot application takes its drivers, the
// result application its checks, so a line it misreads is a run that checks the wrong thing.
#include <gtest/gtest.h>

#include <string>

#include "RunManifest.h"

namespace {

// Copying into a string makes EXPECT_EQ compare characters; two raw pointers would be compared by
// address. The copy runs to the terminator, so a stored name has to be null-terminated.
std::u16string Name(const CHAR16 *Text) { return std::u16string(Text); }

struct Parsed {
  EFI_STATUS Status;
  UINTN ErrorLine;
  QV_RUN_MANIFEST Manifest;
};

// The length goes along explicitly, so a NUL inside the text reaches the parser instead of ending
// the input. Result starts zeroed, so a field the parser leaves alone reads as 0.
Parsed Parse(const std::string &Text) {
  Parsed Result{};
  Result.Status = ParseRunManifest(Text.data(), Text.size(), &Result.Manifest, &Result.ErrorLine);
  return Result;
}

// The sample also mixes the layouts the parser must accept: CRLF and LF endings, an empty line,
// leading blanks, a tab between fields, a comment after the values and a last line with no
// newline.
TEST(QemuRunManifest, EveryKindOfLineIsRead) {
  Parsed P = Parse("# written by the run script\r\n"
                   "driver QvLoadRecorder.efi 0x0\r\n"
                   "\n"
                   "  driver\tSample.efi  0x800000000000000E   # not found\n"
                   "app SampleApp.efi 21\n"
                   "handles 2c9bcc51-3e9d-4efe-9bc3-e5823de6f6c0 2\n"
                   "protocol 7D3EDD82-80E4-49B8-B56C-A5813FE4E324 present\n"
                   "protocol 686AC17A-0D8E-41B1-8139-66BFE78A8032 absent\n"
                   "variable global BootOrder present\n"
                   "variable DFF6E269-5777-4998-A496-C889522EA16C SampleAppKey absent\n"
                   "variable global Status =00a1");
  ASSERT_EQ(P.Status, EFI_SUCCESS) << "line " << P.ErrorLine;
  const QV_RUN_MANIFEST &M = P.Manifest;
  ASSERT_EQ(M.DriverCount, 2u);
  EXPECT_EQ(Name(M.Drivers[0].Name), u"QvLoadRecorder.efi");
  EXPECT_EQ(M.Drivers[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Name(M.Drivers[1].Name), u"Sample.efi");
  // EFI error codes set the top bit of a UINTN, so 0x800000000000000E is error 14, EFI_NOT_FOUND,
  // where UINTN has 64 bits.
  EXPECT_EQ(M.Drivers[1].Status, EFI_NOT_FOUND);
  ASSERT_EQ(M.AppCount, 1u);
  // Without the 0x prefix a status is decimal: 21 stays 21, where a hexadecimal reading would give
  // 33.
  EXPECT_EQ(M.Apps[0].Status, 21u);
  // One handles line and two protocol lines share this array, in text order. "present" becomes
  // AtLeastOne, while "absent" becomes an exact count of 0.
  ASSERT_EQ(M.HandlesCount, 3u);
  EXPECT_EQ(M.Handles[0].Protocol,
            (EFI_GUID{0x2c9bcc51, 0x3e9d, 0x4efe, {0x9b, 0xc3, 0xe5, 0x82, 0x3d, 0xe6, 0xf6, 0xc0}}));
  EXPECT_EQ(M.Handles[0].Count, 2u);
  EXPECT_FALSE(M.Handles[0].AtLeastOne);
  EXPECT_TRUE(M.Handles[1].AtLeastOne);
  EXPECT_FALSE(M.Handles[2].AtLeastOne);
  EXPECT_EQ(M.Handles[2].Count, 0u);
  ASSERT_EQ(M.VariableCount, 3u);
  EXPECT_EQ(M.Variables[0].Namespace, gEfiGlobalVariableGuid);
  EXPECT_EQ(Name(M.Variables[0].Name), u"BootOrder");
  EXPECT_TRUE(M.Variables[0].Present);
  EXPECT_EQ(M.Variables[1].Namespace,
            (EFI_GUID{0xdff6e269, 0x5777, 0x4998, {0xa4, 0x96, 0xc8, 0x89, 0x52, 0x2e, 0xa1, 0x6c}}));
  EXPECT_FALSE(M.Variables[1].Present);
  EXPECT_EQ(M.Variables[1].DataSize, 0u);
  EXPECT_TRUE(M.Variables[2].Present);
  // Data is read as two hex digits per byte in written order, so =00a1 gives 0x00, then 0xA1, and
  // the leading zero byte counts towards the size.
  ASSERT_EQ(M.Variables[2].DataSize, 2u);
  EXPECT_EQ(M.Variables[2].Data[0], 0x00);
  EXPECT_EQ(M.Variables[2].Data[1], 0xA1);
}

TEST(QemuRunManifest, ABadLineIsNamedByItsNumber) {
  struct CASE {
    std::string Text;
    EFI_STATUS Status;
    UINTN Line;
  };
  // A name of exactly QV_MANIFEST_NAME_CHARS characters is already refused.
  const std::string Long(QV_MANIFEST_NAME_CHARS, 'a');
  std::string TooMany;
  // The <= writes one line more than the manifest holds, so the error falls on line
  // QV_MANIFEST_MAX_ENTRIES + 1.
  for (UINTN Index = 0; Index <= QV_MANIFEST_MAX_ENTRIES; ++Index)
    TooMany += "app A.efi 0\n";
  const CASE Cases[] = {
      {"driver A.efi 0\nboot A.efi 0\n", EFI_COMPROMISED_DATA, 2},
      {"driver A.efi\n", EFI_COMPROMISED_DATA, 1},
      {"driver A.efi 0 0\n", EFI_COMPROMISED_DATA, 1},
      {"driver A.efi 0x\n", EFI_COMPROMISED_DATA, 1},
      {"driver A.efi 12z\n", EFI_COMPROMISED_DATA, 1},
      {"driver A.efi 0x10000000000000000\n", EFI_COMPROMISED_DATA, 1},
      {"driver " + Long + " 0\n", EFI_COMPROMISED_DATA, 1},
      {"# ok\nvariable global Name maybe\n", EFI_COMPROMISED_DATA, 2},
      {"variable global Name =\n", EFI_COMPROMISED_DATA, 1},
      {"variable global Name =0\n", EFI_COMPROMISED_DATA, 1},
      {"variable global Name =0g\n", EFI_COMPROMISED_DATA, 1},
      {"variable global Name =" + std::string(2 * QV_MANIFEST_DATA_BYTES + 2, '0') + "\n", EFI_COMPROMISED_DATA, 1},
      {"handles 2C9BCC51-3E9D-4EFE-9BC3_E5823DE6F6C0 1\n", EFI_COMPROMISED_DATA, 1},
      {"handles 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6CG 1\n", EFI_COMPROMISED_DATA, 1},
      {"protocol 2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0 1\n", EFI_COMPROMISED_DATA, 1},
      {"app B\xc3\xa4.efi 0\n", EFI_COMPROMISED_DATA, 1},
      {std::string("app A.efi 0\n\0", 13), EFI_COMPROMISED_DATA, 2},
      {TooMany, EFI_OUT_OF_RESOURCES, QV_MANIFEST_MAX_ENTRIES + 1},
  };
  for (const CASE &Case : Cases) {
    Parsed P = Parse(Case.Text);
    EXPECT_EQ(P.Status, Case.Status) << Case.Text;
    EXPECT_EQ(P.ErrorLine, Case.Line) << Case.Text;
  }
}

TEST(QemuRunManifest, EmptyTextIsAnEmptyManifestAndNullsAreRefused) {
  // Left uninitialised on purpose of the check below: the zero counts have to come from the
  // parser.
  QV_RUN_MANIFEST Manifest;
  UINTN Line = 0;
  EXPECT_EQ(ParseRunManifest(nullptr, 0, &Manifest, &Line), EFI_SUCCESS);
  EXPECT_EQ(Manifest.DriverCount + Manifest.AppCount + Manifest.HandlesCount + Manifest.VariableCount, 0u);
  // Null text is accepted only with length 0; here one byte is claimed behind it.
  EXPECT_EQ(ParseRunManifest(nullptr, 1, &Manifest, &Line), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseRunManifest("", 0, nullptr, &Line), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseRunManifest("", 0, &Manifest, nullptr), EFI_INVALID_PARAMETER);
}

} // namespace
