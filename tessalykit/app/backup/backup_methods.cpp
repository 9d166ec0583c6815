// The backup methods of the settings page.

#include "tessalykit/app/backup/backup_methods.h"

#include "tessalykit/app/backup/backup_service.h"
#include "tessalykit/app/bridge/api.h"

namespace tessalykit {

void register_backup_methods(Api& api, BackupService& backups) {
  // Each handler forwards to the backup service; backup_now returns the archive under "archive"
  // and backup_open_folder returns the path under "opened", and wrap nests both under data.
  api.add("backup_list", {}, [&backups](const Args&) { return backups.overview(); });

  api.add("backup_now", {}, [&backups](const Args&) {
    return json{{"archive", backups.back_up_now()}};
  });

  api.add("backup_open_folder", {}, [&backups](const Args&) {
    return json{{"opened", backups.open_folder()}};
  });
}

}  // namespace tessalykit
