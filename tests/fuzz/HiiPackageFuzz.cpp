// Fuzzes the package-list walker NewPackageList trusts: any bytes must give a verdict without reading
// outside them, and a list that walks must register, export, and walk again with the same strings.
#include <cstdlib>
#include <vector>

#include "hii/HiiStore.h"
#include "hii/PackageList.h"

namespace {

using namespace qv::host::hii;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void CheckModelsRoundTrip(std::span<const uint8_t> List, const PackageListParse &Parse) {
  for (const PackageView &View : Parse.Packages) {
    Check(View.Offset + View.Length <= List.size());
    const auto Package = List.subspan(View.Offset, View.Length);
    if (View.Type == EFI_HII_PACKAGE_STRINGS) {
      const StringPackageParse First = ParseStringPackage(Package);
      Check(First.Ok);
      const StringPackageParse Again = ParseStringPackage(BuildStringPackage(First.Model));
      Check(Again.Ok && Again.Model.Language == First.Model.Language);
      Check(Again.Model.Strings.size() == First.Model.Strings.size());
      for (size_t Index = 0; Index < First.Model.Strings.size(); ++Index) {
        Check(Again.Model.Strings[Index].has_value() == First.Model.Strings[Index].has_value());
        if (First.Model.Strings[Index]) Check(Again.Model.Strings[Index]->Text == First.Model.Strings[Index]->Text);
      }
    }
    if (View.Type == EFI_HII_PACKAGE_IMAGES) {
      const ImagePackageParse First = ParseImagePackage(Package);
      Check(First.Ok);
      const ImagePackageParse Again = ParseImagePackage(BuildImagePackage(First.Model));
      Check(Again.Ok && Again.Model.Images == First.Model.Images);
    }
    if (View.Type == EFI_HII_PACKAGE_FORMS) (void)FormBufferVarStores(Package);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  // An exact-size copy, so reading one byte past the data is an ASan report.
  const std::vector<uint8_t> Bytes(Data, Data + Size);
  const PackageListParse Parse = ParsePackageList(Bytes);
  if (!Parse.Ok) return 0;
  CheckModelsRoundTrip(Bytes, Parse);

  HiiStore Store;
  EFI_HII_HANDLE Handle = nullptr;
  Check(Store.NewPackageList(Bytes, nullptr, {}, &Handle) == EFI_SUCCESS);
  const std::vector<uint8_t> Exported = Store.Find(Handle)->Export();
  const PackageListParse Again = ParsePackageList(Exported);
  Check(Again.Ok && Again.Packages.size() == Parse.Packages.size());
  Check(Store.UpdatePackageList(Handle, Exported) == EFI_SUCCESS);
  Check(Store.RemovePackageList(Handle) == EFI_SUCCESS);
  return 0;
}
