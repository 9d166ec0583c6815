#pragma once
// The home view's one method: home_data.

namespace tessalykit {

class Api;
class HomeDashboard;

void register_home_methods(Api& api, const HomeDashboard& dashboard);

}  // namespace tessalykit
