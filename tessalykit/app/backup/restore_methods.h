#pragma once
// The settings page's "恢复" of a backup: backup_restore.

namespace tessalykit {

class Api;
class BackupRestorer;

void register_restore_methods(Api& api, BackupRestorer& restorer);

}  // namespace tessalykit
