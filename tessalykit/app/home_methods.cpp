// The home view's one method: the dashboard of the day, held for 60 seconds
// in the snapshot cache (an answer whose parts failed is held too; a failed
// call is not).

#include <memory>

#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/home_dashboard.h"

namespace tessalykit {
namespace {

constexpr double kHomeTtl = 60;

}  // namespace

void register_home_methods(Api& api) {
  auto dashboard = std::make_shared<const HomeDashboard>(home_sources(api.svc()), api.clock());
  api.add("home_data", {}, [&api, dashboard](const Args&) {
    return api.cached("home", kHomeTtl, [&] { return dashboard->build(); });
  });
}

}  // namespace tessalykit
