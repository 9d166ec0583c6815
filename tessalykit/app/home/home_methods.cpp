// The home view's one method: the dashboard of the day, held in the snapshot
// cache (an answer whose parts failed is held too; a failed call is not).

#include "tessalykit/app/home/home_methods.h"

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/home/home_dashboard.h"

namespace tessalykit {

void register_home_methods(Api& api, const HomeDashboard& dashboard) {
  api.add("home_data", {}, [&api, &dashboard](const Args&) {
    return api.cached(snapshot::home(), [&] { return dashboard.build(); });
  });
}

}  // namespace tessalykit
