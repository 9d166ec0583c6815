#pragma once
// The backup methods of the settings page: backup_list, backup_now,
// backup_open_folder.

namespace tessalykit {

class Api;
class BackupService;

void register_backup_methods(Api& api, BackupService& backups);

}  // namespace tessalykit
