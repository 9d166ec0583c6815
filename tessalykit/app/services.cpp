#include "tessalykit/app/services.h"

namespace tessalykit {

Services::Services(Config& cfg, const Clock& clock) : schedule(clock), courses(cfg, clock) {}

}  // namespace tessalykit
