#pragma once
// Backups of the small, irreplaceable part of the data into _backups/: one ZIP
// archive (deflate) "data-YYYYMMDD-HHMMSS.zip" (local time) of settings.yaml,
// Schedule, tqll/state.json and every file under tqll/lumvi/, tqll/mail/ and
// agent/, each under its path relative to the data directory with forward
// slashes. Timetable and ManageBac caches can be fetched again and are left out.
//
// Archives hold passwords: _backups/ is restricted to its owner and so is every
// archive. An archive is written under a temporary name and renamed when
// complete, so a crash never leaves a broken archive under the program's name.
// Only names of that pattern are archives: the newest is the last of them by
// name, and only they are ever pruned; other files in _backups/ stay.
//
// Restoring by hand: quit the program, then unpack an archive into the data
// directory (its files replace the ones of the same name).
//
// The section `backup` of settings.yaml, written only by hand:
//   enabled: true        only an explicit false switches automatic backups off
//   interval_hours: 20   hours from the newest archive to the next (0: 20)
//   keep: 14             archives kept (0: 14; at least the newest is kept)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::backup {

namespace fs = std::filesystem;

inline constexpr double DEFAULT_INTERVAL_HOURS = 20;
inline constexpr int DEFAULT_KEEP = 14;

struct BackupSettings {
  bool enabled = true;
  double interval_hours = DEFAULT_INTERVAL_HOURS;
  int keep = DEFAULT_KEEP;

  // From a settings document (its `backup` section; missing or of the wrong
  // kind: the defaults).
  static BackupSettings from_doc(const json& settings);
};

struct Archive {
  std::string name;
  SystemTime time;  // from the name
  std::uintmax_t size = 0;
  fs::path path;
};

// _backups/ in the data directory in force.
fs::path backup_dir();

// The time an archive name stands for, or nothing for any other name.
std::optional<SystemTime> archive_time(std::string_view name);
// The archive name for a time.
std::string archive_name(SystemTime time);

// The names (relative, forward slashes) of the files to back up, sorted.
std::vector<std::string> files_to_back_up();

// The archives in _backups/, newest first.
std::vector<Archive> list_archives();

// Writes an archive now and prunes to `keep`. Returns its path, or nothing when
// there is nothing to back up. Throws when it cannot be written.
std::optional<fs::path> write_backup(int keep, const Clock& clock = system_clock());

// Deletes all archives but the last `keep` by name (at least one stays);
// failures to delete are ignored.
void prune_archives(int keep);

// The automatic backup: reads the settings, and writes an archive when
// backups are on and the newest archive was modified at least the interval
// ago (or lies ahead of the clock). Returns the path written, or nothing; never
// throws.
std::optional<fs::path> auto_backup(const Clock& clock = system_clock()) noexcept;

}  // namespace tessalykit::backup
