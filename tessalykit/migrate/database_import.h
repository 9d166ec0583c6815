#pragma once
// Importing the old SQLite database (tessalykit.db, read-only) into the current
// layout:
//   events         -> Schedule, only when there is no Schedule yet; events
//                     without a usable id (missing, not a positive whole
//                     number, or taken by an earlier row) get fresh ids by the
//                     schedule's rule, one above the largest id
//   ddl_dismissed  -> tqll/state.json, each key at most once per host
//   tasks_cache    -> tqll/managebac/tasks.json (a host's `updated` from
//   + tasks_meta      tasks_meta), by task id
//   classes        -> tqll/managebac/classes.json
//   deadlines      -> tqll/managebac/deadlines.json, equal entries once
//   lumvi_entries  -> tqll/lumvi/entries.json, by uuid
//   lumvi_state    -> tqll/lumvi/state.json
// Any table or column may be missing. Each table is recorded once it is in, so
// an import that stopped half-way goes on where it stopped at the next start
// and never takes a table twice.

#include <array>
#include <filesystem>
#include <functional>

#include "tessalykit/migrate/legacy_database.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::migrate {

namespace fs = std::filesystem;

inline constexpr std::array<const char*, 8> DATABASE_TABLES = {
    "events",  "ddl_dismissed", "tasks_cache",   "tasks_meta",
    "classes", "deadlines",     "lumvi_entries", "lumvi_state"};

// Imports every table not yet imported from this copy of the database. Throws
// when the database cannot be read (nothing is written then) or a write fails;
// the file is then to stay where it is, for the next start.
void import_database(const fs::path& db, const Clock& clock = system_clock(),
                     const std::function<void()>& checkpoint = {});

// The steps, each one locked read-modify-write (or one new file).
void import_events(const Rows& rows, const Clock& clock = system_clock());
void import_dismissed(const Rows& rows);
void import_tasks(const Rows& tasks, const Rows& meta, const Clock& clock = system_clock());
void import_classes(const Rows& rows);
void import_deadlines(const Rows& rows);

}  // namespace tessalykit::migrate
