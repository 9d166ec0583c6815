#pragma once
// The search box's method: search_all.

namespace tessalykit {

class Api;
class QuickSearch;

void register_search_methods(Api& api, const QuickSearch& search);

}  // namespace tessalykit
