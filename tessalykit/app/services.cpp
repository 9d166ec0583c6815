#include "tessalykit/app/services.h"

namespace tessalykit {

Services::Services(Config& cfg, const Clock& clock, const platform::Desktop& desktop)
    : mail(cfg, clock, desktop), schedule(clock), courses(cfg, clock) {}

}  // namespace tessalykit
