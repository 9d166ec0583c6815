/*
 * Serves the settings page's backups. Each call reads the backup section of settings.yaml afresh,
 * so edits take effect without a restart. Listing formats each archive as name, local time and
 * size. A backup on request writes an archive, then finds it again in the listing so that it
 * answers in the same shape. Opening the folder creates it with owner-only permissions when it is
 * missing.
 */
#include "tessalykit/app/backup/backup_service.h"

#include <filesystem>

#include "tessalykit/backup/backups.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;

json archive_json(const backup::Archive& archive) {
  return json{{"name", archive.name},
              {"time", format_iso_naive_local(archive.time)},
              {"size", archive.size}};
}

backup::BackupSettings settings() {
  // Read on every call, not cached.
  return backup::BackupSettings::from_doc(filestore::load_settings());
}

}  // namespace

BackupService::BackupService(const Clock& clock, platform::Desktop desktop)
    : clock_(clock), desktop_(std::move(desktop)) {}

json BackupService::overview() const {
  const backup::BackupSettings s = settings();
  json archives = json::array();
  for (const backup::Archive& archive : backup::list_archives())
    archives.push_back(archive_json(archive));
  return json{{"folder", backup::backup_dir().string()},
              {"enabled", s.enabled},
              {"interval_hours", s.interval_hours},
              {"keep", s.keep},
              {"archives", std::move(archives)}};
}

json BackupService::back_up_now() const {
  std::optional<fs::path> written;
  try {
    // Any error from writing is logged with its details and replaced by one message for the
    // student.
    written = backup::write_backup(settings().keep, clock_);
  } catch (...) {
    logutil::exc("backup on request failed");
    throw TessalyError("备份失败: 请检查磁盘空间和数据目录的权限");
  }
  // An empty optional means there was no data to back up.
  if (!written) throw TessalyError("还没有可以备份的数据");
  // The written archive is looked up by path in the fresh listing, so the answer matches
  // overview(); when it is not found, an error is thrown.
  for (const backup::Archive& archive : backup::list_archives()) {
    if (archive.path == *written) return archive_json(archive);
  }
  throw TessalyError("备份失败: 写好的备份文件找不到了");
}

std::string BackupService::open_folder() const {
  const fs::path dir = backup::backup_dir();
  // The error_code overloads never throw; a failure to create the folder shows up in the
  // is_directory check below.
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    // Replace with owner_all leaves read, write and execute for the owner alone, and nothing for
    // group or others.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec) || !desktop_.open(dir.string()))
    throw TessalyError("无法打开备份文件夹");
  return dir.string();
}

}  // namespace tessalykit
