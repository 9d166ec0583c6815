// The restore method of the settings page: the page asks the student first.

#include "tessalykit/app/backup/restore_methods.h"

#include "tessalykit/app/backup/backup_restorer.h"
#include "tessalykit/app/bridge/api.h"

namespace tessalykit {

void register_restore_methods(Api& api, BackupRestorer& restorer) {
  api.add("backup_restore", {Param::text("name")},
          [&restorer](const Args& a) { return restorer.restore(a.text("name")); });
}

}  // namespace tessalykit
