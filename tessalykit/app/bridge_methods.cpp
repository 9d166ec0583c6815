#include "tessalykit/app/bridge_methods.h"

#include "tessalykit/app/api.h"

namespace tessalykit {

void register_bridge_methods(Api& api) {
  // Domains add their registration calls here as they are built, in the order
  // of the method index.
  register_wizard_methods(api);
  register_home_methods(api);
  register_settings_methods(api);
  register_timetable_methods(api);
  register_schedule_methods(api);
  register_courses_methods(api);
  register_mail_methods(api);
  register_agent_methods(api);
}

}  // namespace tessalykit
