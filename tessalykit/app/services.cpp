/*
 * Builds every service once, in the order the fields are declared, so each constructor can be
 * handed the instances built before it.
 */
#include "tessalykit/app/services.h"

namespace tessalykit {

// Order matters: accounts takes edupage, courses and mail, and home's sources take schedule,
// edupage, courses and mail, all of which are declared earlier.
Services::Services(Config& cfg, const Clock& clock, const platform::Desktop& desktop,
                   DropStale drop_stale)
    : edupage(cfg, clock),
      free_rooms(edupage, clock),
      mail(cfg, clock, desktop, drop_stale),
      schedule(clock),
      courses(cfg, clock, drop_stale),
      accounts(cfg, edupage, courses, mail, clock, desktop, drop_stale),
      home(home_sources(schedule, edupage, courses, mail), clock),
      backups(clock, desktop),
      restorer(cfg, clock, drop_stale),
      lumvi(cfg, clock) {}

}  // namespace tessalykit
