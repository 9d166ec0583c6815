#include "tessalykit/app/services.h"

namespace tessalykit {

Services::Services(Config& cfg, const Clock& clock, const platform::Desktop& desktop)
    : edupage(cfg, clock),
      free_rooms(edupage),
      mail(cfg, clock, desktop),
      schedule(clock),
      courses(cfg, clock),
      backups(clock, desktop) {}

}  // namespace tessalykit
