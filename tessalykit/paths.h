#pragma once
// Where the data directory is and how it is laid out. The directory is looked up
// afresh on every call, so a change of TQLL_DATA_DIR or of the flag files beside
// the executable takes effect at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit::paths {

namespace fs = std::filesystem;

inline constexpr const char* SETTINGS = "settings.yaml";
inline constexpr const char* SCHEDULE = "Schedule";
inline constexpr const char* TQLL_DIR = "tqll";
inline constexpr const char* AGENT_DIR = "agent";
inline constexpr const char* LOG_DIR = "logs";
inline constexpr const char* BACKUP_DIR = "_migrated_backup";
inline constexpr const char* AUTO_BACKUP_DIR = "_backups";
inline constexpr const char* EDUPAGE_SUB = "edupage";
inline constexpr const char* MANAGEBAC_SUB = "managebac";
inline constexpr const char* MAIL_SUB = "mail";
inline constexpr const char* LUMVI_SUB = "lumvi";

// The rule behind data_dir(), with its inputs given: the environment value
// (trimmed; a leading "~" is the home folder), else "data" beside the executable
// when portable.flag stands there, else ".tessalykit" in the home folder.
fs::path resolve_data_dir(std::optional<std::string_view> env_value,
                          const std::optional<fs::path>& exe_folder, const fs::path& home);

fs::path data_dir();
// The folder of the running executable. This program always runs as a built
// executable, so it always has one.
std::optional<fs::path> exe_dir();
fs::path home_dir();
bool is_portable();
bool is_fresh();

fs::path root();
fs::path ensure_root();
fs::path agent_dir();
fs::path log_dir();
fs::path settings_path();

// root()/tqll/part/...; creates nothing.
template <typename... Parts>
fs::path tqll(const Parts&... parts) {
  fs::path p = root() / TQLL_DIR;
  ((p /= parts), ...);
  return p;
}

}  // namespace tessalykit::paths
