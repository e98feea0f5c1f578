// The platform services stand-in booted in a core of its own with a record qvsim builds, once as
// the host module and once as the firmware image, for the security settings and crypto tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CoreFixture.h"
#include "qvsim/PlatformServicesComponent.h"
#include "qvsim/ServicesRecord.h"

namespace qv::host::test {

// The test parameter is the path of the image to load, so each test in a suite runs once per
// image. A test calls Boot first, then uses Find for the protocols the image installed and Details
// or LastDetail for the events the core recorded.
class StandInFixture : public CoreFixture, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override {
    // The check comes before CoreFixture::SetUp because GTEST_SKIP returns at once: a missing
    // image skips the test before a core is set up.
    struct stat Info;
    if (stat(GetParam().c_str(), &Info) != 0) GTEST_SKIP() << "no " << GetParam() << " (build that tree)";
    CoreFixture::SetUp();
  }

  bool IsFirmwareImage() const { return GetParam().ends_with(".efi"); }

  // Returns the load status if loading fails, which also fails the test, and otherwise whatever
  // the image's entry returned, for the caller to judge.
  EFI_STATUS Boot(const qvsim::ServicesTable &Services, std::optional<uint64_t> Seed = std::nullopt) {
    Record = qvsim::ServicesRecord(Services, Seed);
    Component.SetRecord(Record);
    Component.Start(C->CoreImageHandle(), St);
    EFI_HANDLE Image = nullptr;
    std::string Error;
    EFI_STATUS Status = C->LoadHostFile(GetParam(), "QvPlatformServices", &Image, Error);
    EXPECT_EQ(Status, EFI_SUCCESS) << Error;
    return EFI_ERROR(Status) ? Status : Bs->StartImage(Image, nullptr, nullptr);
  }

  template <class T> T *Find() {
    VOID *Interface = nullptr;
    return Bs->LocateProtocol(&T::Guid, nullptr, &Interface) == EFI_SUCCESS ? static_cast<T *>(Interface) : nullptr;
  }

  // The details of the events named Name, in order.
  std::vector<std::string> Details(const std::string &Name) const {
    std::vector<std::string> Found;
    for (const BootEventRecord &E : C->Events) {
      if (E.Name == Name) Found.push_back(E.Detail);
    }
    return Found;
  }
  // Gives an empty string when no such event exists, which looks the same as an event with an
  // empty detail.
  std::string LastDetail(const std::string &Name) const {
    std::vector<std::string> Found = Details(Name);
    return Found.empty() ? std::string() : Found.back();
  }

  qvsim::PlatformServicesComponent Component;
  std::vector<uint8_t> Record;
};

// Test names may hold only letters, digits and underscores, so the path cannot serve as one. The
// names must also be unique, so this suits one image of each kind.
inline std::string StandInImageName(const ::testing::TestParamInfo<std::string> &Info) {
  return Info.param.ends_with(".efi") ? std::string("Efi") : std::string("So");
}

#define QV_INSTANTIATE_STAND_IN_IMAGES(Suite)                                                                          \
  INSTANTIATE_TEST_SUITE_P(Images, Suite,                                                                              \
                           ::testing::Values(std::string(QV_BUILD_DIR "/drivers/QvPlatformServices.so"),               \
                                             std::string(QV_FW_DIR "/drivers/QvPlatformServices.efi")),                \
                           StandInImageName)

} // namespace qv::host::test
