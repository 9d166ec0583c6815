#include "tessalykit/app/services.h"

namespace tessalykit {

Services::Services(Config& cfg, const Clock& clock)
    : edupage(cfg, clock), free_rooms(edupage), schedule(clock) {}

}  // namespace tessalykit
