#pragma once
// The files older layouts left in the data directory root, and moving them:
// scattered caches into their folders under tqll/, everything else aside into
// _migrated_backup/ (owner-only: it holds the old credential file and
// database). Nothing here deletes anything.

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/timeutil.h"

namespace tessalykit::migrate {

namespace fs = std::filesystem;

// Whether anything is at `p`, a link that leads nowhere included.
bool exists_here(const fs::path& p);

// Patterns of legacy files in the root, in this order ("*" matches any run of
// characters).
inline constexpr std::array<const char*, 12> LEGACY_GLOBS = {
    "config.json",       "secrets.json",        ".secret_key",
    ".keyring_migrated", "tessalykit.db",       "tessalykit.db-wal",
    "tessalykit.db-shm", "edupage_week_*.json", "edupage_personal_*.json",
    "session_*.json",    "mail_contacts.json",  "contacts_custom.json"};
inline constexpr const char* AGENT_SESSIONS = "agent_sessions";
inline constexpr const char* CONFIG_JSON = "config.json";
inline constexpr const char* DATABASE = "tessalykit.db";

// Files that belong together and are only ever taken and moved together: the
// credential file with its key, the database with its write-ahead log and
// shared memory.
inline const std::vector<std::string> SECRETS_SET = {"secrets.json", ".secret_key"};
inline const std::vector<std::string> DATABASE_SET = {"tessalykit.db", "tessalykit.db-wal",
                                                      "tessalykit.db-shm"};

// Scattered caches and the folder under tqll/ each pattern moves into.
struct CacheHome {
  const char* pattern;
  const char* sub;
};
extern const std::array<CacheHome, 5> SCATTERED_CACHES;

// True when `name` matches the pattern.
bool matches(std::string_view pattern, std::string_view name);

// The files of the root that match the legacy patterns, pattern by pattern,
// each pattern's matches sorted by name.
std::vector<std::string> legacy_files();

// Moves the named entries of the root into _migrated_backup/ (named
// "<name>.<seconds since 1970>" when that name is taken); returns the names
// moved. An entry that cannot be moved stays where it is.
std::vector<std::string> move_legacy(const std::vector<std::string>& names,
                                     const Clock& clock = system_clock(),
                                     const std::function<void()>& after_each = {});

// move_legacy of the legacy files and of the folder agent_sessions, except the
// names in `keep` (files whose content is not safely in the new layout yet).
std::vector<std::string> move_all_legacy(const std::set<std::string>& keep = {},
                                         const Clock& clock = system_clock(),
                                         const std::function<void()>& after_each = {});

// Moves each scattered cache of the root into its folder under tqll/, unless a
// file of that name is there already (the root's copy then stays, and is moved
// aside later). Returns the names moved.
std::vector<std::string> move_scattered_caches(const std::function<void()>& after_each = {});

// Restricts a folder to its owner (0700); failures are ignored.
void restrict_folder(const fs::path& dir);

}  // namespace tessalykit::migrate
