// tessaly-cli: drives the real bridge without a window.
//   tessaly-cli call METHOD [ARGS_JSON]   run one method, print its result map
//   tessaly-cli methods                   list the registered methods
// Exit status: 0 when the result is ok (or a cancelled dialog), 1 when it is
// not or the data directory is in use, 2 for a usage error.
// It refuses to work while the desktop program or the sibling program runs on
// the same data directory (their run markers), as both write the same files.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/api.h"
#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/platform/process.h"
#include "tessalykit/shareddata.h"

namespace {

int usage() {
  std::cerr << "usage: tessaly-cli call METHOD [ARGS_JSON]\n"
               "       tessaly-cli methods\n";
  return 2;
}

// The program working on the data directory now, if any.
std::optional<tessalykit::shareddata::RunConflict> data_dir_in_use() {
  namespace sd = tessalykit::shareddata;
  const auto dir = tessalykit::paths::data_dir();
  const auto sys = tessalykit::platform::marker_system();
  for (auto kind : {sd::OWN_KIND, sd::SIBLING_KIND}) {
    if (auto running = sd::program_running(dir, kind, sys)) return running;
  }
  return std::nullopt;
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
      if (auto running = data_dir_in_use()) {
        std::cerr << "tessaly-cli: " << running->name << " 正在使用数据目录 "
                  << tessalykit::paths::data_dir().string() << ", 请先退出它再试\n";
        return 1;
      }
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
