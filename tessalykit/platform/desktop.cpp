/*
 * Implements the default desktop calls on Linux. xdg-open is found by walking PATH and started
 * through a double fork. The user folders are read from the XDG user-dirs.dirs file, with
 * fallbacks under the home folder.
 */
#include "tessalykit/platform/desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "tessalykit/paths.h"

namespace tessalykit::platform {
namespace {

std::optional<std::string> find_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to a fixed list. Empty entries, as in "/usr/bin::/bin", are skipped
  // rather than taken as the working directory, and the first executable match wins.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    // When no ':' is left, npos as the length takes the rest of the string.
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// XDG_<NAME>_DIR from user-dirs.dirs, with $HOME expanded.
std::optional<fs::path> xdg_user_dir(const std::string& name) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path home = paths::home_dir();
  const fs::path file =
      (config && *config ? fs::path(config) : home / ".config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "$HOME/Downloads" drops "$HOME/" and gives home/Downloads, and a bare "$HOME" gives the home
    // folder. A relative value is skipped, and later lines are still tried.
    if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 ? 6 : 5);
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

bool open_with_system(const std::string& target) {
  // A leading '-' would be read by xdg-open as an option, so such targets are refused.
  if (target.empty() || target.front() == '-') return false;
  const auto program = find_in_path("xdg-open");
  if (!program) return false;
  // Everything the child needs is prepared before fork: after fork only
  // async-signal-safe calls are allowed in a threaded program.
  std::vector<char*> argv{const_cast<char*>(program->c_str()), const_cast<char*>(target.c_str()),
                          nullptr};
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The grandchild runs the program and is adopted by init, so nothing is
    // left for us to reap.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  // Only the short-lived middle child is reaped. Its exit status 0 means the grandchild was
  // forked, not that xdg-open succeeded.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path downloads_dir() {
  if (auto dir = xdg_user_dir("DOWNLOAD")) return *dir;
  return paths::home_dir() / "Downloads";
}

fs::path documents_dir() {
  if (auto dir = xdg_user_dir("DOCUMENTS")) return *dir;
  return paths::home_dir() / "Documents";
}

}  // namespace tessalykit::platform
