#pragma once
// Data shared with the sibling program ("VI Vazirudo") through the data
// directory.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

// ---------------------------------------------------------------------------
// Run markers
//
// Each program writes a small marker file with its process id into the data
// directory while it runs (".tll-running" for this program, ".tql-running" for
// the sibling) and refreshes it every 30 seconds. A program that finds the
// other's marker alive and fresh refuses to start, because both programs read
// and write the same files. A marker one line of JSON:
//   {"kind":"tll","pid":4242,"started_at":"...","updated_at":"..."}
// ---------------------------------------------------------------------------
namespace tessalykit::shareddata {

namespace fs = std::filesystem;

inline constexpr int HEARTBEAT_SECONDS = 30;
inline constexpr int HEARTBEAT_STALE_SECONDS = 90;
inline constexpr std::string_view OWN_KIND = "tll";
inline constexpr std::string_view SIBLING_KIND = "tql";

// What the markers ask of the system, injected so tests choose the clock, the
// process ids and which of them are alive.
struct MarkerSystem {
  const Clock* clock = &system_clock();
  // Whether a process id belongs to a running process (a zombie is not).
  std::function<bool(long long pid)> process_alive;
  long long own_pid = 0;
  // When this process started (written as `started_at`).
  SystemTime started_at{};
};

// A usable marker read from disk.
struct RunMarker {
  long long pid = 0;
  std::string kind;
  std::string updated_at;  // empty when the marker has none
};

// The sibling program that blocks a start.
struct RunConflict {
  long long pid = 0;
  std::string kind;
  std::string updated_at;
  std::string name;  // display name, "VI Vazirudo"
};

// ".tll-running" / ".tql-running"; throws ValueError for an unknown kind.
std::string marker_file_name(std::string_view kind);
// "Tessaly Launcher Lite" / "VI Vazirudo".
std::string display_name(std::string_view kind);
std::string sibling_kind(std::string_view kind);

// The marker of `kind`: nothing when it is missing, does not parse or its pid
// is not a whole number above 0.
std::optional<RunMarker> read_marker(const fs::path& dir, std::string_view kind = OWN_KIND);

// A marker blocks unless its `updated_at` is 90 seconds old or older; one
// without `updated_at`, or with one that does not parse, is fresh.
bool is_fresh(const RunMarker& marker, const Clock& clock);

// The marker of `kind` when it is usable, its process alive and it is fresh:
// that program is working on the data directory now.
std::optional<RunConflict> program_running(const fs::path& dir, std::string_view kind,
                                           const MarkerSystem& sys);

// The sibling's marker when it is usable, its process alive and it is fresh.
std::optional<RunConflict> sibling_running(const fs::path& dir, std::string_view kind,
                                           const MarkerSystem& sys);

// The conflict when the sibling runs, or when another process of our own kind
// (browser mode, a command-line call) holds a live, fresh marker; nothing is
// written then, so another process's marker is never overwritten. Otherwise
// writes our own marker and returns nothing. Throws OSError when the marker
// cannot be written (the data directory cannot be created or written).
std::optional<RunConflict> acquire(const fs::path& dir, std::string_view kind,
                                   const MarkerSystem& sys);

// Rewrites our marker with a new `updated_at`; false (and the file left alone)
// when it holds another process id, or on any error.
bool touch(const fs::path& dir, std::string_view kind, const MarkerSystem& sys);

// Deletes our marker unless it holds another process id; errors are ignored.
void release(const fs::path& dir, std::string_view kind, const MarkerSystem& sys);

// Touches the marker every `interval` until `stop` is requested (returns then,
// without waiting for the interval to end).
void heartbeat(const fs::path& dir, std::string_view kind, const MarkerSystem& sys,
               std::stop_token stop,
               std::chrono::milliseconds interval = std::chrono::seconds(HEARTBEAT_SECONDS));

// Keeps a marker taken with acquire(): a heartbeat thread ("shareddata-heartbeat")
// touches it every `interval`; when the hold ends the thread is stopped and
// the marker released.
class MarkerHold {
 public:
  MarkerHold(fs::path dir, std::string_view kind, MarkerSystem sys,
             std::chrono::milliseconds interval = std::chrono::seconds(HEARTBEAT_SECONDS));
  ~MarkerHold();
  MarkerHold(const MarkerHold&) = delete;
  MarkerHold& operator=(const MarkerHold&) = delete;

 private:
  fs::path dir_;
  std::string kind_;
  MarkerSystem sys_;
  std::jthread heartbeat_;
};

// What claim() found: the hold of our marker when it was taken, else the
// program that works on the data directory now.
struct MarkerClaim {
  std::unique_ptr<MarkerHold> hold;
  std::optional<RunConflict> conflict;
};

// acquire() and, when that took the marker, a MarkerHold keeping it until the
// hold ends. Every process of this program that writes the data directory
// (the window, browser mode, a command-line call) takes its marker this way.
// Throws OSError as acquire() does.
MarkerClaim claim(const fs::path& dir, std::string_view kind, const MarkerSystem& sys,
                  std::chrono::milliseconds interval = std::chrono::seconds(HEARTBEAT_SECONDS));

}  // namespace tessalykit::shareddata

// ---------------------------------------------------------------------------
// Shared timetable document
//
// `Timetable` in the data directory: the student's lessons by date, read and
// written by both programs.
//   {"version": 1, "kind": "tessaly-timetable", "app": "Tessaly Launcher Lite",
//    "updated_at": "...", "days": {"YYYY-MM-DD": [lesson card, ...], ...}}
// Keys the sibling program adds are kept on every write. A document of another
// "kind" reads as empty and is replaced by the next write; one without "kind"
// is ours. Writes hold the file store's lock of timetable_path(data_dir), the
// same lock every other writer of the file (the cloud sync) takes, and go
// through "Timetable.tmp" beside it.
// ---------------------------------------------------------------------------
namespace tessalykit::shareddata {

namespace fs = std::filesystem;

inline constexpr const char* TIMETABLE_FILE = "Timetable";
inline constexpr const char* TIMETABLE_KIND = "tessaly-timetable";

fs::path timetable_path(const fs::path& data_dir = paths::root());

// Sets the given dates: a list replaces the date's cards as given, null removes
// the date. Dates stay sorted. Returns the document's path; throws the write
// error (callers ignore it).
fs::path write_timetable_days(const json& days, const fs::path& data_dir = paths::root(),
                              const Clock& clock = system_clock());

// Date -> lesson cards {subject, teacher, room, start, end, group, cancelled,
// curriculum}, texts cleaned to their limits, each day sorted by start and
// subject; cards without subject and days without cards are left out. Empty on
// any failure.
json read_timetable_days(const fs::path& data_dir = paths::root());

}  // namespace tessalykit::shareddata
