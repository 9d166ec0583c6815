/*
 * Writes, lists, prunes and schedules backup archives. write_backup takes one process-wide mutex
 * and collects the names from files_to_back_up. It clears leftover ".part" archives and writes the
 * ZIP under a temporary dot name, then seals it and renames it into place. Only then does it prune
 * the oldest archives. list_archives and prune_archives consider only names accepted by
 * archive_time, ordered by name, which for that fixed-width pattern is also time order.
 * auto_backup reads the settings and decides from the newest archive's modification time whether a
 * write is due, swallowing every error.
 */
#include "tessalykit/backup/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <system_error>

#include "tessalykit/backup/zip_writer.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"

namespace tessalykit::backup {
namespace {

using docvalue::member;

// One archive written at a time: the automatic backup and "back up now" may
// meet.
std::mutex& write_mutex() {
  // A function-local static is built on first use in a thread-safe way and shared by every
  // write_backup call.
  static std::mutex m;
  return m;
}

// Empty input counts as all digits; archive_time only passes fixed-length slices.
bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only called on slices digits() accepted, at most four characters long, so the int cannot
// overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s)
    n = n * 10 + (c - '0');
  return n;
}

// A file of the file store's own being written (".tmp-*.part"), not data.
bool is_temporary(const std::string& name) {
  return name.starts_with(".tmp-") && name.ends_with(".part");
}

// Appends every regular file under dir as a path relative to root with forward slashes, skipping
// folders, symlinks and file store temporaries. A missing folder or an iteration error stops the
// walk and keeps what was found so far.
void add_tree(const fs::path& root, const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link inside a data folder is never followed into
    // its target.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (is_temporary(it->path().filename().string())) continue;
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
}

// An archive of ours still being written (".data-….zip.part"). One found
// before a backup starts is what a crashed or killed backup left: backups of a
// data directory are written one at a time, by the one program holding it.
bool is_unfinished_archive(const std::string& name) {
  // Strips the leading dot and the ".part" suffix and asks archive_time whether the rest is an
  // archive name.
  constexpr std::string_view suffix = ".part";
  return name.starts_with(".") && name.ends_with(suffix) &&
         archive_time(name.substr(1, name.size() - 1 - suffix.size())).has_value();
}

// Deletes those leftovers in the backup folder only, ignoring every error. write_backup calls it
// under the write mutex, so it cannot remove the temporary of a write still running in this
// process.
void remove_unfinished_archives(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (is_unfinished_archive(it->path().filename().string())) fs::remove(it->path(), ignored);
  }
}

// Errors are ignored: a folder whose permissions cannot be changed still receives the archive.
void restrict_dir(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Makes the file owner-only and flushes it to the disk.
void seal(const fs::path& file) {
  // A read-only descriptor is enough for both fchmod and fsync; a failed open or fsync throws,
  // which makes write_backup delete the temporary.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  // Flushing before the rename means the contents are on disk by the time the archive takes its
  // real name.
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0)
    throw std::system_error(errno, std::generic_category(), "cannot flush " + file.string());
}

}  // namespace

// Each field keeps its default unless the section holds a valid value. enabled turns off only for
// a boolean false. interval_hours must be a positive number. keep must be a positive whole number,
// capped at one million so the int cast cannot overflow: keep 0 gives 14, and 5000000 gives
// 1000000.
BackupSettings BackupSettings::from_doc(const json& settings) {
  const json& section = member(settings, "backup");
  BackupSettings s;
  if (member(section, "enabled") == json(false)) s.enabled = false;
  const json& hours = member(section, "interval_hours");
  if (hours.is_number() && hours.get<double>() > 0) s.interval_hours = hours.get<double>();
  if (const auto keep = docvalue::whole_number(member(section, "keep")); keep && *keep > 0)
    s.keep = static_cast<int>(std::min<long long>(*keep, 1000000));
  return s;
}

fs::path backup_dir() {
  return paths::root() / paths::AUTO_BACKUP_DIR;
}

// Checks the fixed 24-character shape, "data-", 8 digits, '-', 6 digits, ".zip". It then applies
// coarse field ranges, leaving days past a month's end (31 in a 30-day month) to from_local;
// second 60 is allowed.
std::optional<SystemTime> archive_time(std::string_view name) {
  // data-YYYYMMDD-HHMMSS.zip
  if (name.size() != 24 || !name.starts_with("data-") || !name.ends_with(".zip") ||
      name[13] != '-' || !digits(name.substr(5, 8)) || !digits(name.substr(14, 6)))
    return std::nullopt;
  const int year = number(name.substr(5, 4)), month = number(name.substr(9, 2)),
            day = number(name.substr(11, 2)), hour = number(name.substr(14, 2)),
            minute = number(name.substr(16, 2)), second = number(name.substr(18, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  return from_local(year, month, day, hour, minute, second);
}

// Resolution is one second: two calls within the same second give the same name.
std::string archive_name(SystemTime time) {
  return "data-" + format_local(time, "%Y%m%d-%H%M%S") + ".zip";
}

// The three fixed files are taken only when they are regular files, not symlinks; the folders are
// walked by add_tree. The sort gives byte order, which is also the order of entries in the
// archive.
std::vector<std::string> files_to_back_up() {
  const fs::path root = paths::root();
  std::vector<std::string> out;
  for (const char* name : {paths::SETTINGS, paths::SCHEDULE}) {
    std::error_code ec;
    if (fs::symlink_status(root / name, ec).type() == fs::file_type::regular) out.push_back(name);
  }
  std::error_code ec;
  if (fs::symlink_status(paths::tqll("state.json"), ec).type() == fs::file_type::regular)
    out.push_back(std::string(paths::TQLL_DIR) + "/state.json");
  add_tree(root, paths::tqll(paths::LUMVI_SUB), out);
  add_tree(root, paths::tqll(paths::MAIL_SUB), out);
  add_tree(root, paths::agent_dir(), out);
  std::sort(out.begin(), out.end());
  return out;
}

// Names off the pattern and non-regular files are skipped; an unreadable size is reported as 0.
// Descending name order puts the newest first, because the fixed-width digits compare like times.
std::vector<Archive> list_archives() {
  std::vector<Archive> out;
  std::error_code ec;
  for (fs::directory_iterator it(backup_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto time = archive_time(name);
    std::error_code type_ec;
    if (!time || it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    out.push_back({name, *time, size_ec ? 0 : size, it->path()});
  }
  std::sort(out.begin(), out.end(),
            [](const Archive& a, const Archive& b) { return a.name > b.name; });
  return out;
}

void prune_archives(int keep) {
  const std::vector<Archive> archives = list_archives();
  // keep below 1 is raised to 1, so the newest archive always survives: keep 3 with 5 archives
  // removes indices 3 and 4, the two oldest.
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  for (std::size_t i = kept; i < archives.size(); ++i) {
    std::error_code ignored;
    fs::remove(archives[i].path, ignored);
  }
}

std::optional<fs::path> write_backup(int keep, const Clock& clock) {
  std::lock_guard lock(write_mutex());
  const fs::path root = paths::root();
  const std::vector<std::string> names = files_to_back_up();
  // With nothing to back up, it returns before the folder is even created.
  if (names.empty()) return std::nullopt;
  std::vector<ZipEntry> entries;
  for (const std::string& name : names)
    entries.push_back({name, root / name});

  const fs::path dir = backup_dir();
  fs::create_directories(dir);
  restrict_dir(dir);
  remove_unfinished_archives(dir);
  // The name comes from the clock's now, and the rename replaces an existing archive of that name,
  // which is why restore_backup passes a clock moved to a free second.
  const std::string name = archive_name(clock.now());
  const fs::path temporary = dir / ("." + name + ".part");
  const fs::path target = dir / name;
  try {
    // write_zip writes nothing when none of the files could be read; nothing is returned then and
    // pruning is skipped.
    if (write_zip(temporary, entries).empty()) return std::nullopt;
    seal(temporary);
    fs::rename(temporary, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  // Pruning runs only after the rename, so the new archive counts among the kept ones.
  prune_archives(keep);
  logutil::log("backup written: " + name);
  return target;
}

std::optional<fs::path> auto_backup(const Clock& clock) noexcept {
  try {
    std::error_code ec;
    fs::create_directories(paths::root(), ec);
    const BackupSettings settings = BackupSettings::from_doc(filestore::load_settings());
    if (!settings.enabled) return std::nullopt;
    const std::vector<Archive> archives = list_archives();
    if (!archives.empty()) {
      // The newest archive is chosen by name, but its age comes from its modification time,
      // converted from the file clock to the system clock.
      const auto modified = fs::last_write_time(archives.front().path);
      const auto at = std::chrono::time_point_cast<SystemTime::duration>(
          std::chrono::file_clock::to_sys(modified));
      const auto age = clock.now() - at;
      // With 20 hours, an archive modified 19 hours ago skips the write. One modified 21 hours ago
      // writes, and so does one dated an hour in the future, whose age is negative.
      const auto interval =
          std::chrono::duration<double, std::ratio<3600>>(settings.interval_hours);
      // An archive dated ahead of the clock (the clock was set back) proves no
      // recent backup.
      if (age >= SystemTime::duration::zero() && age < interval) return std::nullopt;
    }
    return write_backup(settings.keep, clock);
  } catch (...) {
    logutil::exc("automatic backup failed");
    return std::nullopt;
  }
}

}  // namespace tessalykit::backup
