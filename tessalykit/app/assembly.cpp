#include "tessalykit/app/assembly.h"

#include "tessalykit/app/accounts/accounts_methods.h"
#include "tessalykit/app/backup/backup_methods.h"
#include "tessalykit/app/courses/courses_methods.h"
#include "tessalykit/app/home/home_methods.h"
#include "tessalykit/app/mail/mail_methods.h"
#include "tessalykit/app/mood/mood_methods.h"
#include "tessalykit/app/timetable/timetable_methods.h"

namespace tessalykit {

Assembly::Assembly(AssemblyOptions options)
    : options_(std::move(options)),
      cfg_(std::make_unique<Config>(options_.settings ? std::move(*options_.settings)
                                                      : Config::load())),
      api_(ApiOptions{options_.clock}) {
  svc_ = std::make_unique<Services>(*cfg_, *options_.clock, options_.desktop,
                                    [this](const Stale& stale) { api_.drop_stale(stale); });
  Services& s = *svc_;
  register_wizard_methods(api_, s.accounts, s.edupage);
  register_home_methods(api_, s.home);
  register_settings_methods(api_, s.accounts, s.courses);
  register_backup_methods(api_, s.backups);
  register_timetable_methods(api_, s.edupage, s.free_rooms);
  register_schedule_methods(api_, s.schedule);
  register_courses_methods(api_, s.courses);
  register_mail_methods(api_, s.mail);
  register_mood_methods(api_, s.lumvi);
}

std::shared_ptr<Api> assemble_bridge(AssemblyOptions options) {
  auto assembly = std::make_shared<Assembly>(std::move(options));
  Api& api = assembly->api();
  return std::shared_ptr<Api>(std::move(assembly), &api);
}

}  // namespace tessalykit
