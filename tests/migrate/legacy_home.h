#pragma once
// Fixtures of older layouts, made by the tests: an old SQLite database with the
// eight tables (some columns missing), and a home folder whose .tessalykit and
// .campora look like a student's: settings, credentials, database, scattered
// caches, conversations, run markers, set-aside files, and links that lead
// out of the folder.

#include <filesystem>
#include <map>
#include <string>

#include "tessalykit/json.h"
#include "tessalykit/oscredentials.h"

namespace tessalykit::testing {

namespace fs = std::filesystem;

// The old credential file's key and two entries, made with the old
// obfuscation by an independent tool.
extern const std::string kLegacyKey;
inline constexpr const char* kEdupageCipher = "1wDZvzichp3rqZyBQi8WK5E=";  // "课表密码-2026"
inline constexpr const char* kTokenCipher = "ScAVNrRADFkIIA==";            // "vora-token"

// The ManageBac host whose rows the old database holds.
inline constexpr const char* kLegacyHost = "tessaly.managebac.cn";

// Runs SQL on a database file (made when missing); throws on an error.
void sqlite_exec(const fs::path& db, const std::string& sql);

// An old database with all eight tables, rows worth importing and a few
// columns missing: events without `note`, tasks_cache without `can_submit`,
// deadlines without `category`, lumvi_entries without `intensity_percent`.
void make_old_database(const fs::path& db);

// config.json of an older layout: settings fields, a key that is no field, and
// an `agent` entry.
json old_config();

struct LegacyHome {
  fs::path home;
  fs::path tessalykit;  // home/.tessalykit
  fs::path campora;     // home/.campora
  fs::path outside;     // a folder beside the home, reached by links
};

// Writes both legacy folders into `home`, and a folder `outside` beside it
// that links point into.
LegacyHome make_legacy_home(const fs::path& home);

// Every entry under `dir` (not following links) by relative path: "dir",
// "link -> target", or the file's bytes. Shows that a folder was left as it was.
std::map<std::string, std::string> tree_of(const fs::path& dir);

// The system credential store with entries of the earliest layout.
class FakeOsStore : public OsCredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) const override {
    if (service == "campora" && account == "lumvi:token") return "mood-token";
    return std::nullopt;
  }
};

}  // namespace tessalykit::testing
