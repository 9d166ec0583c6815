// tessaly-cli: drives the real bridge without a window.
//   tessaly-cli call METHOD [ARGS_JSON]   run one method, print its result map
//   tessaly-cli methods                   list the registered methods
//   tessaly-cli serve [--port N] [--data-dir DIR]
//                                         browser mode: the front-end and the
//                                         bridge on 127.0.0.1 until Ctrl+C
// Exit status: 0 when the result is ok (or a cancelled dialog), 1 when it is
// not or the data directory is in use, 2 for a usage error.
// It refuses to work while the desktop program, the sibling program or another
// call or browser mode runs on the same data directory (their run markers), as
// they write the same files; `call` and `serve` hold the run marker themselves
// while they work.

#include <signal.h>
#include <stdlib.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/browser_server.h"
#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/platform/process.h"
#include "tessalykit/shareddata.h"

namespace {

int usage() {
  std::cerr << "usage: tessaly-cli call METHOD [ARGS_JSON]\n"
               "       tessaly-cli methods\n"
               "       tessaly-cli serve [--port N] [--data-dir DIR]\n";
  return 2;
}

std::optional<int> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

// Takes the run marker for as long as the answer lives: the desktop program,
// the sibling and other calls or browser modes of this program stay out of
// the data directory meanwhile. Nothing (and a line saying who holds the
// directory) when another program works on it now.
std::unique_ptr<tessalykit::shareddata::MarkerHold> hold_data_dir() {
  namespace sd = tessalykit::shareddata;
  const auto dir = tessalykit::paths::data_dir();
  sd::MarkerClaim claim = sd::claim(dir, sd::OWN_KIND, tessalykit::platform::marker_system());
  if (claim.conflict) {
    std::cerr << "tessaly-cli: " << claim.conflict->name << " 正在使用数据目录 " << dir.string()
              << ", 请先退出它再试\n";
  }
  return std::move(claim.hold);
}

int serve(const std::vector<std::string>& args) {
  tessalykit::BrowserServerOptions options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      const auto port = parse_port(args[++i]);
      if (!port) {
        std::cerr << "tessaly-cli: 端口应为 0 到 65535 之间的整数\n";
        return 2;
      }
      options.port = *port;
    } else if (args[i] == "--data-dir" && i + 1 < args.size()) {
      // The data directory is looked up from the environment on every use.
      setenv("TQLL_DATA_DIR", args[++i].c_str(), 1);
    } else {
      return usage();
    }
  }
  const auto exe = tessalykit::paths::exe_dir();
  options.ui_dir = (exe ? *exe : std::filesystem::current_path()) / "ui";
  if (!std::filesystem::is_regular_file(options.ui_dir / "index.html")) {
    std::cerr << "tessaly-cli: 找不到前端 " << (options.ui_dir / "index.html").string()
              << ", 请先构建 (scripts/build)\n";
    return 1;
  }

  // Ctrl+C and a termination request end the server in order; they are taken
  // by sigwait below, so every thread started from here on has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Browser mode writes the same files as the desktop program, so it holds the
  // same run marker while it serves.
  const auto marker = hold_data_dir();
  if (!marker) return 1;
  const auto dir = tessalykit::paths::data_dir();

  int status = 0;
  try {
    const auto api = tessalykit::assemble_bridge();
    tessalykit::BrowserServer server(*api, options);
    server.start();
    std::cout << "Tessaly Launcher Lite 浏览器模式 (数据目录 " << dir.string() << ")" << std::endl;
    std::cout << "请在浏览器中打开: " << server.address() << std::endl;
    std::cout << "按 Ctrl+C 结束" << std::endl;
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // A chat turn still streaming would hold its request, and the server's
    // stop waits for every request.
    api->shutdown();
    server.stop();
    std::cout << "浏览器模式已结束" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "tessaly-cli: " << e.what() << '\n';
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  try {
    if (args[0] == "methods" && args.size() == 1) {
      // On default settings held in memory: listing touches no data directory.
      tessalykit::AssemblyOptions options;
      options.settings.emplace();
      const auto api = tessalykit::assemble_bridge(std::move(options));
      for (const auto& name : api->methods())
        std::cout << name << '\n';
      return 0;
    }
    if (args[0] == "call" && (args.size() == 2 || args.size() == 3)) {
      const auto marker = hold_data_dir();
      if (!marker) return 1;
      const auto api = tessalykit::assemble_bridge();
      const tessalykit::json result = api->call(args[1], args.size() == 3 ? args[2] : "");
      std::cout << result.dump(2, ' ', false, tessalykit::json::error_handler_t::replace) << '\n';
      const bool ok = result.value("ok", false) || result.value("cancelled", false);
      return ok ? 0 : 1;
    }
    if (args[0] == "serve") return serve(args);
  } catch (const std::exception& e) {
    std::cerr << "tessaly-cli: " << e.what() << '\n';
    return 1;
  }
  return usage();
}
