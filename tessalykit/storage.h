#pragma once
// Small records of the program on top of the file store: the common envelope of
// its JSON documents, the deadlines the student removed from view, the local
// cache of ManageBac tasks (all under tqll/, never shared nor synchronised) and
// the personal schedule `Schedule` (shared with the sibling program).
//
// ManageBac records are grouped by host key: the site address with everything
// up to its last "//" removed. Callers compute it (host_key below).
// Reads never fail (missing or damaged files give empty results); writes are
// locked read-modify-writes that throw the file store's error.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::storage {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Tessaly Launcher Lite";
inline constexpr const char* KIND_SCHEDULE = "tessaly-schedule";
inline constexpr const char* KIND_STATE = "tqll-state";
inline constexpr const char* KIND_TASKS = "tqll-managebac-tasks";
inline constexpr const char* KIND_CLASSES = "tqll-managebac-classes";
inline constexpr const char* KIND_DEADLINES = "tqll-managebac-deadlines";

// A new document: version 1, kind, app, updated_at = now, then `fields` in
// their order.
json new_doc(std::string_view kind, const json& fields = json::object(),
             const Clock& clock = system_clock());

// The ManageBac site address without everything up to its last "//".
std::string host_key(std::string_view base_url);

fs::path state_path();                           // tqll/state.json
fs::path managebac_path(std::string_view name);  // tqll/managebac/<name>
fs::path schedule_path();                        // Schedule

// ---- Dismissed deadlines (tqll/state.json, `ddl_dismissed`) ----

// Adds the key to the host's list unless it is there already (the first
// dismissal's time stays).
void ddl_dismiss(const std::string& host, const std::string& key,
                 const Clock& clock = system_clock());
std::set<std::string> ddl_dismissed_keys(const std::string& host);
// Maps {key, created}, the most recently dismissed first.
json ddl_dismissed_rows(const std::string& host);
void ddl_restore(const std::string& host, const std::string& key,
                 const Clock& clock = system_clock());

// ---- Tasks marked done (tqll/state.json, `ddl_done`) ----
// Kept like the dismissed deadlines: per host, each key once with the time it
// was first marked. A done task leaves every deadline list, not only home's.

void ddl_mark_done(const std::string& host, const std::string& key,
                   const Clock& clock = system_clock());
std::set<std::string> ddl_done_keys(const std::string& host);
// Maps {key, created}, the most recently marked first.
json ddl_done_rows(const std::string& host);
void ddl_unmark_done(const std::string& host, const std::string& key,
                     const Clock& clock = system_clock());

// ---- ManageBac task cache (tqll/managebac/tasks.json) ----

// One task as the cache keeps it (from the task cards of a class page).
struct CachedTask {
  std::string task_id;
  std::string class_id;
  std::string class_name;
  std::string title;
  std::optional<IsoDateTime> due_at;  // written to the second, with its offset if it has one
  std::optional<std::string> status;
  bool past_due = false;
  bool can_submit = false;
};

// Replaces the host's cached list whole; other hosts stay.
void save_tasks_cache(const std::string& host, const std::vector<CachedTask>& tasks,
                      const Clock& clock = system_clock());
// When the host's tasks were last fetched (no offset when none was stored:
// local time), or nothing when never or unreadable.
std::optional<IsoDateTime> tasks_cache_age(const std::string& host);
// Maps task_id, class_id, class_name, title, due_at (text or null), status
// (text or null), past_due, can_submit; by due_at, undated tasks first.
json load_tasks_cache(const std::string& host);

// ---- Personal schedule (Schedule) ----
//
// Event ids are shared with the sibling program and never given out twice:
// `lastId` is the largest id ever given out, and a new id is one more than
// the largest of lastId and every event's id (ids that are not whole numbers
// do not count). Other top-level fields and other fields of events are kept.

// The high-water mark of a schedule document.
long long schedule_high_water(const json& doc);
// Appends an event and returns its id. `title` is stored as given (the service
// trims it).
long long schedule_add(const std::string& day, const std::string& time, const std::string& title,
                       const std::string& note, const Clock& clock = system_clock());
// Events {id, day, time, title, note} whose day lies in [first, last] (text
// comparison), sorted by day, time, id. An event whose id is present but no
// whole number is left out.
json schedule_range(const std::string& first, const std::string& last);
// Sets day, time, title and note of every event with this id; an unknown id
// changes only updated_at.
void schedule_update(long long id, const std::string& day, const std::string& time,
                     const std::string& title, const std::string& note,
                     const Clock& clock = system_clock());
// Removes the events with this id; lastId keeps the mark from before.
void schedule_delete(long long id, const Clock& clock = system_clock());

}  // namespace tessalykit::storage
