// tessaly-cli: drives the real bridge without a window.
//   tessaly-cli call METHOD [ARGS_JSON]   run one method, print its result map
//   tessaly-cli methods                   list the registered methods
// Exit status: 0 when the result is ok (or a cancelled dialog), 1 when it is
// not, 2 for a usage error.

#include <iostream>
#include <string>
#include <vector>

#include "tessalykit/app/api.h"
#include "tessalykit/json.h"

namespace {

int usage() {
  std::cerr << "usage: tessaly-cli call METHOD [ARGS_JSON]\n"
               "       tessaly-cli methods\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using tessalykit::Api;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  try {
    if (args[0] == "methods" && args.size() == 1) {
      Api api;
      for (const auto& name : api.methods())
        std::cout << name << '\n';
      return 0;
    }
    if (args[0] == "call" && (args.size() == 2 || args.size() == 3)) {
      Api api;
      const tessalykit::json result = api.call(args[1], args.size() == 3 ? args[2] : "");
      std::cout << result.dump(2, ' ', false, tessalykit::json::error_handler_t::replace) << '\n';
      const bool ok = result.value("ok", false) || result.value("cancelled", false);
      return ok ? 0 : 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "tessaly-cli: " << e.what() << '\n';
    return 1;
  }
  return usage();
}
