#include "tessalykit/app/services.h"

namespace tessalykit {

Services::Services(Config& cfg, const Clock& clock) : schedule(clock) {
  (void)cfg;  // the settings go to the services that read them
}

}  // namespace tessalykit
