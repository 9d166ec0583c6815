/*
 * Checks the machine probe. graphics_adapters reads a DRM class folder under a given root and
 * follows each card's device link to its PCI vendor and device ids. It names the card from
 * usr/share/misc/pci.ids under the same root when that file knows the ids, and otherwise from a
 * short vendor name with the ids, or the driver name when there are no ids. The fixture lays such
 * a tree out in a temporary folder. Memory, CPU count and OS description are checked against the
 * running system.
 */
#include "tessalykit/platform/machine_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_env.h"

namespace tessalykit::platform {
namespace {

using testing::write_file;

// A DRM class folder as the kernel lays it out: cards whose device folder holds
// the PCI ids and a link to the driver, connectors and render nodes beside them.
class FakeSysfs : public ::testing::Test {
 protected:
  // Builds one card: a PCI device folder with vendor and device files (left out when empty) and a
  // driver link, plus a DRM entry whose device link points back to it. The driver link is relative
  // and its target does not exist here; only the name at its end shows up in the expected output.
  void card(const std::string& name, const std::string& vendor, const std::string& device,
            const std::string& driver) {
    const fs::path pci = tmp.path() / "sys/devices/pci0000:00" / name;
    fs::create_directories(pci);
    if (!vendor.empty()) write_file(pci / "vendor", vendor + "\n");
    if (!device.empty()) write_file(pci / "device", device + "\n");
    fs::create_directory_symlink("../../../bus/pci/drivers/" + driver, pci / "driver");
    fs::create_directories(drm() / name);
    fs::create_directory_symlink(pci, drm() / name / "device");
  }
  fs::path drm() const { return tmp.path() / "sys/class/drm"; }

  testing::TempDir tmp;
};

TEST_F(FakeSysfs, CardsAreNamedFromThePciDatabaseInNumberOrder) {
  // card10 is made first and card0 second, yet card10 comes last in the result: cards are ordered
  // by their number as a number, not by name or by creation.
  card("card10", "0x1234", "0x1111", "bochs-drm");
  card("card0", "0x8086", "0x5917", "i915");
  card("card1", "0x10de", "0x1f08", "nvidia");
  card("card2", "0x1af4", "0x1050", "virtio-pci");
  card("card3", "", "", "simple-framebuffer");
  // A connector, a render node and a plain file sit beside the cards, and none of them appears in
  // the result.
  fs::create_directories(drm() / "card0-eDP-1");
  fs::create_directories(drm() / "renderD128");
  write_file(drm() / "version", "drm 1.1.0 20060810\n");
  // Vendor lines start at column 0 and device lines after one tab. The subsystem line under 1f08,
  // after two tabs, must not replace that device's name.
  write_file(tmp.path() / "usr/share/misc/pci.ids",
             "# comment\n"
             "10de  NVIDIA Corporation\n"
             "\t1f07  TU106 [GeForce RTX 2070 Rev. A]\n"
             "\t1f08  TU106 [GeForce RTX 2060 Rev. A]\n"
             "\t\t1043 86f2  subsystem line, not a device\n"
             "1234  Technical Corp.\n"
             "\t1111  QEMU Virtual Video Controller\n"
             "8086  Intel Corporation\n"
             "\t5916  HD Graphics 620\n"
             "C 03  Display controller\n"
             "\t00  VGA compatible controller\n");

  // 8086:5917 is not in this database: the vendor's short name and the ids.
  EXPECT_EQ(graphics_adapters(tmp.path()),
            (std::vector<std::string>{"Intel 8086:5917",
                                      "NVIDIA Corporation TU106 [GeForce RTX 2060 Rev. A]",
                                      "Virtio 1af4:1050", "simple-framebuffer",
                                      "Technical Corp. QEMU Virtual Video Controller"}));
  // The check then prefers the NVIDIA card and advises a local model.
  const ai_env::MachineFacts facts{"Linux", 4, 8ull << 30, graphics_adapters(tmp.path())};
  // The facts give 4 CPUs and 8 GiB (8 << 30 bytes) with the adapters in probe order. The chosen
  // gpu is not the first in that list, so the report picks among adapters rather than taking the
  // first.
  EXPECT_EQ(ai_env::environment_report(facts)["gpu"],
            "NVIDIA Corporation TU106 [GeForce RTX 2060 Rev. A]");
  EXPECT_EQ(ai_env::environment_report(facts)["recommended_model"], "qwen2.5:14b");
}

TEST_F(FakeSysfs, WithoutADatabaseKnownVendorsStillRank) {
  // Vendor ids match without case (0x10DE) and print lower case without 0x. With no pci.ids file,
  // known vendors get a short name and an unknown one the word PCI.
  card("card0", "0x10DE", "0x2520", "nvidia");
  card("card1", "0x1002", "0x73ff", "amdgpu");
  card("card2", "0x1b36", "0x0100", "qxl");
  EXPECT_EQ(graphics_adapters(tmp.path()),
            (std::vector<std::string>{"NVIDIA 10de:2520", "AMD 1002:73ff", "PCI 1b36:0100"}));
}

// An empty root and a missing root both give an empty list rather than an error.
TEST(MachineProbe, NoDrmFolderMeansNoAdapter) {
  testing::TempDir tmp;
  EXPECT_TRUE(graphics_adapters(tmp.path()).empty());
  EXPECT_TRUE(graphics_adapters(tmp.path() / "missing").empty());
}

TEST(MachineProbe, MemoryMatchesTheKernelsOwnCount) {
  // /proc/meminfo's MemTotal is the same count of pages, in KiB.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  // Reads keys until MemTotal; ignore drops the rest of each other line, up to 1024 characters.
  while (meminfo >> key && key != "MemTotal:")
    meminfo.ignore(1 << 10, '\n');
  ASSERT_TRUE(meminfo >> kib);
  // MemTotal is in KiB, so times 1024 gives the bytes the probe must report.
  EXPECT_EQ(total_memory_bytes(), kib * 1024);
  EXPECT_GT(logical_cpus(), 0u);
  // Only the Linux- prefix is fixed; what follows comes from the running system.
  EXPECT_TRUE(os_description().starts_with("Linux-")) << os_description();
}

}  // namespace
}  // namespace tessalykit::platform
