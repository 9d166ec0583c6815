#pragma once
// The services of the bridge, one instance each, built once when the bridge is
// assembled and kept as fields in this order: edupage, free_rooms, mail,
// schedule, courses, backups, lumvi. Each receives what it needs by constructor: the
// shared settings (by reference; see config.h for safe use), the clock, and
// the platform's desktop calls.

#include "tessalykit/app/backup_service.h"
#include "tessalykit/app/courses_service.h"
#include "tessalykit/app/edupage_service.h"
#include "tessalykit/app/free_rooms_service.h"
#include "tessalykit/app/mail_service.h"
#include "tessalykit/app/schedule_service.h"
#include "tessalykit/config.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Services {
 public:
  Services(Config& cfg, const Clock& clock, const platform::Desktop& desktop = {});
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  EdupageService edupage;
  FreeRoomsService free_rooms;
  MailService mail;
  ScheduleService schedule;
  CoursesService courses;
  BackupService backups;
};

}  // namespace tessalykit
