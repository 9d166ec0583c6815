/*
 * Locates the home folder, the executable's folder and the data directory, and derives the
 * settings, agent and log paths from the data directory.
 */
#include "tessalykit/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "tessalykit/text/unicode.h"

namespace tessalykit::paths {

fs::path home_dir() {
  // An empty HOME counts as unset; the fallbacks are the password database, then the working
  // directory as a last resort.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return fs::current_path();
}

fs::path resolve_data_dir(std::optional<std::string_view> env_value,
                          const std::optional<fs::path>& exe_folder, const fs::path& home) {
  if (env_value) {
    const std::string value = text::strip(*env_value);
    if (!value.empty()) {
      if (value == "~") return home;
      // Only "~" and "~/..." are expanded: "  ~/school " becomes home/school, while "~other" stays
      // a relative path. A value that strips to nothing falls through to the flag check.
      if (value.rfind("~/", 0) == 0) return home / value.substr(2);
      return value;
    }
  }
  if (exe_folder) {
    std::error_code ec;
    if (fs::exists(*exe_folder / "portable.flag", ec)) return *exe_folder / "data";
  }
  return home / ".tessalykit";
}

std::optional<fs::path> exe_dir() {
  std::error_code ec;
  // Reads the Linux /proc link to the running binary; any error gives no folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

fs::path data_dir() {
  const char* env = std::getenv("TQLL_DATA_DIR");
  return resolve_data_dir(env ? std::optional<std::string_view>(env) : std::nullopt, exe_dir(),
                          home_dir());
}

static bool flag_exists(const char* name) {
  const auto dir = exe_dir();
  std::error_code ec;
  return dir && fs::exists(*dir / name, ec);
}

bool is_portable() {
  return flag_exists("portable.flag");
}
bool is_fresh() {
  return flag_exists("fresh.flag");
}

fs::path root() {
  return data_dir();
}

fs::path ensure_root() {
  fs::path r = root();
  // Uses the throwing overload, so a directory that cannot be created raises filesystem_error.
  fs::create_directories(r);
  return r;
}

fs::path agent_dir() {
  return root() / AGENT_DIR;
}
fs::path log_dir() {
  return root() / LOG_DIR;
}
fs::path settings_path() {
  return root() / SETTINGS;
}

}  // namespace tessalykit::paths
