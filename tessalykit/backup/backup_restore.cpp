/*
 * Restores a backup archive into the data directory. restore_backup checks that the name matches
 * the archive pattern and that the path is a regular file. read_entries then opens the archive
 * with libzip and loads every entry into memory. It refuses the whole archive if any name fails
 * restorable_name, the running size passes the cap, or a read falls short. Only then is a safety
 * backup written through write_backup, with AheadClock moving its clock to a second that has no
 * archive yet. Last, the loaded entries are written one by one under the data root with the file
 * store's lock and atomic write.
 */
#include "tessalykit/backup/backup_restore.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

#include "tessalykit/backup/backups.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"

namespace tessalykit::backup {
namespace {

// What one archive may unpack to: far more than the settings, the schedule,
// moods, mail contacts and conversations ever take.
constexpr zip_uint64_t kMaxRestoredBytes = 512ull << 20;

// zip_discard closes the archive without writing anything back, so every throw in read_entries
// releases the read-only archive.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One archive member held in memory, its name and full contents, so every entry is checked and
// read before any file under the data root is touched.
struct Entry {
  std::string name;
  std::string bytes;
};

// The student-facing error for an archive that cannot be opened or read, naming the archive; also
// used when the size cap is passed.
TessalyError unreadable(const std::string& name) {
  return TessalyError("这份备份 " + name + " 读不出来，可能已经损坏，请换一份备份。");
}

// Every entry of the archive, checked before anything is written.
std::vector<Entry> read_entries(const fs::path& path, const std::string& name) {
  int error = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) throw unreadable(name);
  // A negative count (a libzip error) makes the loop run zero times, which ends in the
  // empty-archive error below.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<Entry> entries;
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A failed stat or an entry with no name rejects the whole archive.
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
        stat.name == nullptr)
      throw unreadable(name);
    const std::string entry_name = stat.name;
    if (entry_name.ends_with('/')) continue;  // a folder entry carries no data
    // One foreign name refuses the whole archive before anything is written, so part of such an
    // archive is never restored.
    if (!restorable_name(entry_name)) {
      throw TessalyError("这份备份里有不属于备份的文件（" + entry_name +
                         "），为安全起见没有恢复。");
    }
    // The cap applies to the running sum of declared sizes, checked before any bytes are read. For
    // example, three 200 MiB entries pass at 200 and 400 MiB and fail at 600 MiB, above the 512
    // MiB cap. An entry whose size libzip did not report is refused too.
    total += stat.size;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || total > kMaxRestoredBytes) throw unreadable(name);
    std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) throw unreadable(name);
    std::string bytes(stat.size, '\0');
    zip_uint64_t read = 0;
    // zip_fread may return fewer bytes than asked, so this repeats until the declared size is
    // filled; a zero or negative return before that rejects the archive.
    while (read < stat.size) {
      const zip_int64_t n = zip_fread(file.get(), bytes.data() + read, stat.size - read);
      if (n <= 0) throw unreadable(name);
      read += static_cast<zip_uint64_t>(n);
    }
    entries.push_back({entry_name, std::move(bytes)});
  }
  // An archive holding only folder entries, or none at all, is refused here.
  if (entries.empty()) throw TessalyError("这份备份是空的，没有可以恢复的文件。");
  return entries;
}

// The clock a little ahead: the safety backup of a restore is named by the
// second, and must never take the name of an archive already there (the one
// being restored may have been written this same second).
class AheadClock : public Clock {
 public:
  // The wrapped clock is held by reference and must outlive this object; in restore_backup both
  // live only for the one write_backup call.
  AheadClock(const Clock& clock, std::chrono::seconds ahead) : clock_(clock), ahead_(ahead) {}
  SystemTime now() const override { return clock_.now() + ahead_; }
  // Only wall time is shifted; monotonic time passes through unchanged.
  double monotonic() const override { return clock_.monotonic(); }

 private:
  const Clock& clock_;
  std::chrono::seconds ahead_;
};

// Counts seconds ahead of now until archive_name of that moment does not exist in the backup
// folder, giving up at 60. If archives exist for the current second and the next one, it returns
// 2. An error from fs::exists counts as absent.
std::chrono::seconds to_a_free_name(const Clock& clock) {
  std::chrono::seconds ahead{0};
  std::error_code ec;
  while (ahead < std::chrono::seconds(60) &&
         fs::exists(backup_dir() / archive_name(clock.now() + ahead), ec))
    ++ahead;
  return ahead;
}

}  // namespace

// Rejects absolute names, backslashes and embedded NULs. It then splits on '/' and rejects any
// empty, '.' or '..' part, so a name cannot climb out of the data root. For example, "a//b" fails
// on its empty middle part and "a/" on its empty last part. A name that passes must be one of the
// three fixed files or lie inside one of the three folders.
bool restorable_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Every part a plain name: nothing empty, "." or "..".
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  const std::string tqll = std::string(paths::TQLL_DIR) + "/";
  if (name == paths::SETTINGS || name == paths::SCHEDULE || name == tqll + "state.json")
    return true;
  // The agent folder is named by the last component of agent_dir().
  const std::string agent = fs::path(paths::agent_dir()).filename().string() + "/";
  for (const std::string& folder :
       {tqll + paths::LUMVI_SUB + "/", tqll + paths::MAIL_SUB + "/", agent}) {
    // The name must be longer than the folder prefix, so the bare folder itself is never accepted.
    if (name.starts_with(folder) && name.size() > folder.size()) return true;
  }
  return false;
}

Restored restore_backup(std::string_view name, int keep, const Clock& clock) {
  const std::string archive_name(name);
  const fs::path path = backup_dir() / archive_name;
  std::error_code ec;
  // archive_time accepts only the "data-" digits ".zip" pattern, which holds no slash, so the name
  // cannot point outside backup_dir. symlink_status makes a symlink there fail the regular-file
  // test instead of being followed.
  if (!archive_time(archive_name) || fs::symlink_status(path, ec).type() != fs::file_type::regular)
    throw TessalyError("找不到这份备份：" + archive_name + "。请刷新备份列表再试。");
  // Everything is read before the safety backup, so a broken or refused archive changes nothing on
  // disk.
  std::vector<Entry> entries = read_entries(path, archive_name);

  Restored restored;
  restored.archive = archive_name;
  // The data as it is now, first: the restore can be undone from it.
  try {
    // keep + 1 leaves room for the safety archive on top of the keep archives otherwise retained.
    const AheadClock naming(clock, to_a_free_name(clock));
    // write_backup returns nothing when there is no data to back up; safety_archive then stays
    // empty and the restore goes ahead.
    if (const auto safety = write_backup(keep + 1, naming)) {
      restored.safety_archive = safety->filename().string();
    }
  } catch (...) {
    logutil::exc("backup before a restore failed");
    throw TessalyError("恢复前没能先备份现在的数据，所以没有恢复。请检查磁盘空间后再试。");
  }

  const fs::path root = paths::root();
  for (Entry& entry : entries) {
    // entry.name passed restorable_name, so target lies under root.
    const fs::path target = root / fs::path(entry.name);
    try {
      fs::create_directories(target.parent_path());
      // The per-path lock of the file store serialises this write with other writers of the same
      // file that use lock_for.
      std::lock_guard lock(filestore::lock_for(target));
      filestore::atomic_write(target, entry.bytes);
      // Permissions are replaced with owner read and write only.
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::replace);
    } catch (...) {
      logutil::exc("restore: " + entry.name + " not written");
      // Files written before this one stay replaced; the message names the safety archive when one
      // was written.
      throw TessalyError("恢复到一半时 " + entry.name + " 写不进去。请检查数据目录的权限；" +
                         (restored.safety_archive.empty()
                              ? std::string("原来的数据没有变。")
                              : "恢复前的数据在备份 " + restored.safety_archive + " 里。"));
    }
    // A name is added only after its write succeeded, so files lists exactly what was written, in
    // archive order.
    restored.files.push_back(std::move(entry.name));
  }
  logutil::log("backup restored: " + archive_name + " (" + std::to_string(restored.files.size()) +
               " files; before it: " + restored.safety_archive + ")");
  return restored;
}

}  // namespace tessalykit::backup
