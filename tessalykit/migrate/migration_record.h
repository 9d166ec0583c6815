#pragma once
// What the start-up migration has done already, kept in tqll/migration.json so
// that a legacy entry is taken in once and a failed step is tried again:
//
//   taken_in        legacy folder (its resolved path) -> the names of its
//                   top-level entries already decided: copied in, or left out
//                   because the data directory had an entry of that name
//   config_pending  true while config.json could not be converted
//   database        the old database in the root (its size and modification
//                   time) and the tables already imported from it
//
// Reads never fail (a missing or damaged record is empty); writes are locked
// read-modify-writes that throw the file store's error.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessalykit::migrate {

namespace fs = std::filesystem;

inline constexpr const char* KIND_MIGRATION = "tqll-migration";

// tqll/migration.json of the data directory in force.
fs::path record_path();

std::set<std::string> taken_in(const std::string& folder);
// Adds the names of each folder in one write.
void add_taken_in(const std::map<std::string, std::vector<std::string>>& names);

bool config_pending();
void set_config_pending(bool pending);

// Which copy of the old database a list of imported tables belongs to.
struct DatabaseId {
  std::uintmax_t size = 0;
  long long modified_ns = 0;
  bool operator==(const DatabaseId&) const = default;
};
// The id of the database file; throws std::filesystem::filesystem_error.
DatabaseId database_id(const fs::path& db);
// The tables already imported from this copy (none for another copy).
std::set<std::string> imported_tables(const DatabaseId& id);
void add_imported_table(const DatabaseId& id, const std::string& table);

}  // namespace tessalykit::migrate
