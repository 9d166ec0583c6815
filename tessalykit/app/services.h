#pragma once
// The services, one instance each, built once when the bridge is assembled
// and kept as fields in this order. Each receives what it needs by
// constructor: the shared settings (by reference; see config.h for safe use),
// the clock, the platform's desktop calls, and `drop_stale`, through which
// every write drops the snapshots it makes stale whoever called it (a page's
// method, the assistant, a sync run).

#include "tessalykit/app/accounts/accounts_service.h"
#include "tessalykit/app/backup/backup_restorer.h"
#include "tessalykit/app/backup/backup_service.h"
#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/home/home_dashboard.h"
#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/app/mood/lumvi_service.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/app/timetable/free_rooms_service.h"
#include "tessalykit/app/timetable/schedule_service.h"
#include "tessalykit/config.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Services {
 public:
  Services(Config& cfg, const Clock& clock, const platform::Desktop& desktop = {},
           DropStale drop_stale = {});
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  EdupageService edupage;
  FreeRoomsService free_rooms;
  MailService mail;
  ScheduleService schedule;
  CoursesService courses;
  AccountsService accounts;
  HomeDashboard home;
  BackupService backups;
  BackupRestorer restorer;
  LumviService lumvi;
};

}  // namespace tessalykit
