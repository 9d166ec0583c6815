#pragma once
// Data shared with the sibling program ("VI Vazirudo") through the data
// directory.

#include <filesystem>

#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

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
