// The default machine as qvsim reports it: every device at the device path OVMF gives it, and the
// partitions and file systems of the built disk images found by the platform's own drivers.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

#ifdef QV_QVSIM
nlohmann::json DefaultMachineReport() {
  fs::path Json = fs::path(QV_BUILD_DIR) / "qvsim-default-machine.json";
  std::string Command = std::string(QV_QVSIM) + " run --json " + Json.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  std::ifstream In(Json);
  nlohmann::json Report = nlohmann::json::parse(In, nullptr, false);
  fs::remove(Json);
  return Report;
}

std::set<std::string> ProtocolsAt(const nlohmann::json &Boot, const std::string &Path) {
  for (const auto &Handle : Boot["handles"]) {
    if (Handle["device_path"] == Path) return Handle["protocols"].get<std::set<std::string>>();
  }
  return {};
}
#endif

TEST(QvsimDefaultMachine, DevicesStandAtOvmfsDevicePaths) {
#ifndef QV_QVSIM
  GTEST_SKIP() << "qvsim is not built";
#else
  nlohmann::json Report = DefaultMachineReport();
  ASSERT_FALSE(Report.is_discarded());
  const auto &Boot = Report["boots"][0];
  // Windows Boot Manager ran as Boot0000 and, as an OS would, switched the machine off.
  EXPECT_EQ(Boot["reset"]["type"], "shutdown");
  EXPECT_NE(Boot["console"].get<std::string>().find(
                "QvTestLoader: BootCurrent 0000 LoadOptionsSize 0 Path \\EFI\\Microsoft\\Boot\\bootmgfw.efi"),
            std::string::npos)
      << Boot["console"];

  struct Expected {
    const char *Path;
    const char *Protocol;
  };
  const Expected Devices[] = {
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)", "DiskInfo"},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", "BlockIo"},
      {"PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,08-07-06-05-04-03-02-01)", "BlockIo"},
      {"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)", "UsbIo"},
      {"PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)", "SimpleNetwork"},
      {"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)", "FirmwareVolume2"},
      // The ESP of the SSD image and the USB stick's partition, mounted by the platform's FAT driver.
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,51D5D000-0000-4000-8000-000000000001,0x800,0x20000)",
       "SimpleFileSystem"},
      {"PciRoot(0x0)/Pci(0x4,0x0)/USB(0x0,0x0)/HD(1,MBR,0x51D5B000,0x800,0xF800)", "SimpleFileSystem"},
      // The network boot child, where OVMF's PXE driver puts Load File.
      {"PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)", "LoadFile"},
  };
  for (const Expected &Device : Devices) {
    std::set<std::string> Protocols = ProtocolsAt(Boot, Device.Path);
    EXPECT_TRUE(Protocols.count(Device.Protocol)) << Device.Path << " lacks " << Device.Protocol;
  }
  EXPECT_TRUE(ProtocolsAt(Boot, Devices[6].Path).count("EfiSystemPartition"));
  EXPECT_FALSE(ProtocolsAt(Boot, Devices[4].Path).count("LoadFile")) << "not on the interface itself";
  // The empty optical drive has no media, so no partition and no file system below it.
  for (const auto &Handle : Boot["handles"]) {
    std::string Path = Handle["device_path"];
    EXPECT_NE(Path.rfind("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/", 0), 0u) << Path;
  }
#endif
}

} // namespace
