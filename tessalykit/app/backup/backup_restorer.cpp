/*
 * Restores a backup archive into the data directory, then replaces the settings held in memory
 * with those loaded from the restored file and drops the snapshots that the restore makes stale.
 */
#include "tessalykit/app/backup/backup_restorer.h"

#include "tessalykit/backup/backup_restore.h"
#include "tessalykit/backup/backups.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"

namespace tessalykit {

BackupRestorer::BackupRestorer(Config& cfg, const Clock& clock, DropStale drop_stale)
    : cfg_(cfg),
      clock_(clock),
      drop_stale_(drop_stale ? std::move(drop_stale) : [](const Stale&) {}) {}

json BackupRestorer::restore(const std::string& archive) const {
  // The number of archives to keep is read from the settings file on disk before the restore.
  const int keep = backup::BackupSettings::from_doc(filestore::load_settings()).keep;
  const backup::Restored restored = backup::restore_backup(archive, keep, clock_);
  // The next save of the settings must write the restored values, not the
  // ones held since the start.
  const ConfigValues values = Config::load().snapshot();
  // Every field of the shared object is replaced at once with the freshly loaded values.
  cfg_.update([&](ConfigValues& v) { v = values; });
  drop_stale_(stale::after_backup_restored());
  // "files" is the count of files written, not their names.
  return json{{"restored", restored.archive},
              {"safety_archive", restored.safety_archive},
              {"files", restored.files.size()},
              {"data_dir", paths::root().string()}};
}

}  // namespace tessalykit
