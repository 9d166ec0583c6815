// The search box asks at every keystroke; the answer is read from disk each
// time (milliseconds) and never held.

#include "tessalykit/app/home/search_methods.h"

#include <algorithm>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/home/quick_search.h"

namespace tessalykit {

void register_search_methods(Api& api, const QuickSearch& search) {
  api.add("search_all", {Param::text("query"), Param::integer("limit", 30)},
          [&search](const Args& a) {
            const long long limit = std::clamp<long long>(a.integer("limit"), 0, 100);
            return search.search(a.text("query"), static_cast<std::size_t>(limit));
          });
}

}  // namespace tessalykit
