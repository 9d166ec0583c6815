/*
 * Reads the facts the environment check needs. uname and glibc give the system text, and sysconf
 * gives the online processors and the physical memory. The graphics cards come from sys/class/drm
 * under the root argument. Each DRM entry must pass card_number and is then named by card_name,
 * and the names come out in card-number order.
 */
#include "tessalykit/platform/machine_probe.h"

#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <system_error>

#include "tessalykit/text/unicode.h"

namespace tessalykit::platform {
namespace {

// The first line of a small sysfs file, trimmed.
std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  line = text::strip(line);
  if (line.empty()) return std::nullopt;
  return line;
}

// "0x10DE" -> "10de".
std::string pci_id(std::string value) {
  if (value.starts_with("0x") || value.starts_with("0X")) value.erase(0, 2);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

struct PciNames {
  std::string vendor;
  std::string device;
};

// Looks a vendor and device up in a pci.ids file: vendor lines start with four
// hex digits, their devices follow indented by one tab, and the device class
// list at the end starts with "C ".
PciNames look_up_pci(const fs::path& database, const std::string& vendor,
                     const std::string& device) {
  PciNames names;
  std::ifstream in(database);
  std::string line;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("C ")) break;
    // Subsystem lines carry two leading tabs, so only lines with a single leading tab count as
    // device lines.
    const bool device_line = line[0] == '\t' && line.size() > 1 && line[1] != '\t';
    if (line[0] != '\t') {
      // The next unindented line begins another vendor, so the device was not listed and only the
      // vendor name is returned.
      if (in_vendor) break;
      // This needs four hex digits plus at least three more characters. For example, "abcd  Name"
      // gives the id "abcd" and, after stripping, the name "Name".
      if (line.size() > 6 && pci_id(line.substr(0, 4)) == vendor) {
        names.vendor = text::strip(line.substr(4));
        in_vendor = true;
      }
    } else if (in_vendor && device_line && line.size() > 7 && pci_id(line.substr(1, 4)) == device) {
      // The device name starts after the tab and the four hex digits, at offset 5.
      names.device = text::strip(line.substr(5));
      break;
    }
  }
  return names;
}

std::string known_vendor(const std::string& vendor) {
  if (vendor == "10de") return "NVIDIA";
  if (vendor == "1002" || vendor == "1022") return "AMD";
  if (vendor == "8086") return "Intel";
  if (vendor == "1af4") return "Virtio";
  if (vendor == "15ad") return "VMware";
  if (vendor == "1414") return "Microsoft";
  return "PCI";
}

std::optional<std::string> card_name(const fs::path& root, const fs::path& device) {
  const auto vendor = first_line(device / "vendor");
  const auto id = first_line(device / "device");
  if (vendor && id) {
    const std::string v = pci_id(*vendor);
    const std::string d = pci_id(*id);
    // The databases are tried in order. One that lists the vendor but not the device moves the
    // search on to the next.
    for (const char* database : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
      std::error_code ec;
      if (!fs::exists(root / database, ec)) continue;
      const PciNames names = look_up_pci(root / database, v, d);
      if (!names.vendor.empty() && !names.device.empty()) return names.vendor + " " + names.device;
    }
    // For example, an unlisted vendor "abcd" with device "1234" gives "PCI abcd:1234".
    return known_vendor(v) + " " + v + ":" + d;
  }
  std::error_code ec;
  // Without PCI ids, the last component of the driver link names the card. If the link cannot be
  // read, the card is left out.
  const fs::path driver = fs::read_symlink(device / "driver", ec);
  if (!ec && !driver.filename().empty()) return driver.filename().string();
  return std::nullopt;
}

// "card12" -> 12; nothing for connectors ("card0-HDMI-A-1") and other entries.
std::optional<unsigned long> card_number(const std::string& name) {
  // At most eight digits are accepted, which keeps stoul within a 32-bit unsigned long.
  if (!name.starts_with("card") || name.size() == 4 || name.size() > 12) return std::nullopt;
  for (std::size_t i = 4; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
  return std::stoul(name.substr(4));
}

}  // namespace

std::uint64_t total_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened to 64 bits before multiplying, so the product cannot overflow a
  // 32-bit long.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

unsigned logical_cpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::string os_description() {
  utsname u{};
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + "-" + u.release + "-" + u.machine + "-with-glibc" +
         ::gnu_get_libc_version();
}

std::vector<std::string> graphics_adapters(const fs::path& root) {
  std::vector<std::pair<unsigned long, std::string>> cards;
  std::error_code ec;
  // The error_code overloads turn a missing folder or a failed step into an empty list instead of
  // an exception.
  for (fs::directory_iterator it(root / "sys/class/drm", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto number = card_number(it->path().filename().string());
    if (!number) continue;
    if (auto name = card_name(root, it->path() / "device")) cards.emplace_back(*number, *name);
  }
  // Pairs sort by number first, so card2 comes before card10.
  std::sort(cards.begin(), cards.end());
  std::vector<std::string> names;
  for (auto& card : cards)
    names.push_back(std::move(card.second));
  return names;
}

ai_env::MachineFacts probe_machine(const fs::path& root) {
  return {os_description(), logical_cpus(), total_memory_bytes(), graphics_adapters(root)};
}

}  // namespace tessalykit::platform
