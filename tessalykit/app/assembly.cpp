/*
 * Builds the whole bridge as one object: the settings (given or loaded), the Api frame, the
 * services, each subsystem's methods, the assistant service and the quick search over the
 * services' data. The services report stale data to the Api's snapshot cache through a callback.
 * The Api's shutdown hook stops the assistant. assemble_bridge hands out the Api through a shared
 * pointer that owns the whole Assembly.
 */
#include "tessalykit/app/assembly.h"

#include "tessalykit/app/accounts/accounts_methods.h"
#include "tessalykit/app/agent/agent_methods.h"
#include "tessalykit/app/agent/agent_service.h"
#include "tessalykit/app/agent/conversation_files.h"
#include "tessalykit/app/backup/backup_methods.h"
#include "tessalykit/app/backup/restore_methods.h"
#include "tessalykit/app/courses/courses_methods.h"
#include "tessalykit/app/home/home_methods.h"
#include "tessalykit/app/home/quick_search.h"
#include "tessalykit/app/home/search_methods.h"
#include "tessalykit/app/mail/mail_methods.h"
#include "tessalykit/app/mood/mood_methods.h"
#include "tessalykit/app/timetable/timetable_methods.h"
#include "tessalykit/sharedschool.h"

namespace tessalykit {

Assembly::Assembly(AssemblyOptions options)
    : options_(std::move(options)),
      cfg_(std::make_unique<Config>(options_.settings ? std::move(*options_.settings)
                                                      : Config::load())),
      api_(ApiOptions{options_.clock}) {
  svc_ = std::make_unique<Services>(*cfg_, *options_.clock, options_.desktop,
                                    [this](const Stale& stale) { api_.drop_stale(stale); });
  Services& s = *svc_;
  // Registration order is the order in which methods() lists the names; a name registered twice
  // throws std::logic_error here.
  register_wizard_methods(api_, s.accounts, s.edupage);
  register_home_methods(api_, s.home);
  register_settings_methods(api_, s.accounts, s.courses);
  register_backup_methods(api_, s.backups);
  register_restore_methods(api_, s.restorer);
  register_timetable_methods(api_, s.edupage, s.free_rooms);
  register_schedule_methods(api_, s.schedule);
  register_courses_methods(api_, s.courses);
  register_mail_methods(api_, s.mail);
  register_mood_methods(api_, s.lumvi);

  agent_ = std::make_unique<agent::AgentService>(
      *cfg_, agent::ToolServices{s.edupage, s.courses, s.mail, s.schedule},
      agent::AgentServiceOptions{.clock = options_.clock, .desktop = options_.desktop});
  register_agent_methods(api_, *agent_);

  search_ = std::make_unique<QuickSearch>(
      SearchSources{.tasks = [&s] { return s.courses.held_tasks(); },
                    .events = [&s] { return s.schedule.list_range("0000-00-00", "9999-99-99"); },
                    .mail = [] { return sharedschool::mail_summary()["items"]; },
                    .conversations = [] { return agent::ConversationFiles().list(); }});
  register_search_methods(api_, *search_);
  // Quitting ends a model stream that still runs, so no bridge call waits on it.
  api_.on_shutdown([this] { agent_->shutdown(); });
}

Assembly::~Assembly() = default;

std::shared_ptr<Api> assemble_bridge(AssemblyOptions options) {
  // The assembly is shared-owned so that the aliasing pointer below can keep it alive.
  auto assembly = std::make_shared<Assembly>(std::move(options));
  Api& api = assembly->api();
  // The aliasing constructor gives a pointer to the Api that shares ownership of the Assembly, so
  // every member lives until the last copy is released.
  return std::shared_ptr<Api>(std::move(assembly), &api);
}

}  // namespace tessalykit
