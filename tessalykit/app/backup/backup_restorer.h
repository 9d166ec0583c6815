#pragma once
// Restoring a backup from the settings page: the archive goes back into the
// data directory (backup/backup_restore.h: the data as it was is backed up
// first), then the settings held in memory are read again from the restored
// file and every snapshot is dropped, so the program goes on with the
// restored data at once, without a restart.

#include <string>

#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Config;

class BackupRestorer {
 public:
  BackupRestorer(Config& cfg, const Clock& clock = system_clock(), DropStale drop_stale = {});

  // {restored (the archive), safety_archive (the backup of the data before,
  // or ""), files (how many were written), data_dir}. TessalyError as
  // backup::restore_backup raises.
  json restore(const std::string& archive) const;

 private:
  Config& cfg_;
  const Clock& clock_;
  DropStale drop_stale_;
};

}  // namespace tessalykit
