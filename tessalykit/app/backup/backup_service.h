#pragma once
// The backups as the settings page shows them: the archives in _backups/ (when,
// size), a backup on request, and the folder opened in the file manager. The
// automatic backup at start-up is the core's (tessalykit/backup/backups.h).

#include "tessalykit/json.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class BackupService {
 public:
  BackupService(const Clock& clock, platform::Desktop desktop);

  // {folder, enabled, interval_hours, keep, archives: [{name, time, size}]}:
  // archives newest first, `time` as local "YYYY-MM-DDTHH:MM:SS" from the
  // name, `size` in bytes; the rest from the `backup` section of settings.yaml.
  json overview() const;
  // Writes an archive now, whatever the interval and also while automatic
  // backups are off, then prunes to the number kept. Answers the archive as in
  // overview(). TessalyError when there is nothing to back up or the archive
  // cannot be written (the reason goes to the log).
  json back_up_now() const;
  // Opens _backups/ in the file manager (made, owner-only, when missing);
  // answers its path. TessalyError when it cannot be opened.
  std::string open_folder() const;

 private:
  const Clock& clock_;
  platform::Desktop desktop_;
};

}  // namespace tessalykit
