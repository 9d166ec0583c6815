#pragma once
// The desktop program's start-up sequence, from the migration of older data to
// the end of the event loop, and its show, quit and closing actions.
//
//  1 migration hook      5 run marker + heartbeat      9 closing handler
//  2 smoke mode?         6 web view runtime present   10 tray, show listener, backup
//  3 instance guard      7 bridge (Api)               11 smoke probe
//  4 first log line      8 main window                12 event loop
//                                                      13 release guard and marker
// Everything from outside (host, tray, process queries, console, error box) is
// given in, so tests run the whole sequence with doubles.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/failure_report.h"
#include "tessalykit/platform/webview.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/tray.h"

namespace tessalykit {

namespace fs = std::filesystem;

// Console lines.
inline constexpr std::string_view LINE_WOKEN = "Tessaly Launcher Lite 已在运行, 已唤起主界面";
inline constexpr std::string_view LINE_NOT_WOKEN =
    "Tessaly Launcher Lite 已在运行(无法唤醒, 可能正在退出)";

// The probe's script: "dom-ok" or "dom-missing", "|", "js-ok" or "js-broken".
extern const char* const SMOKE_PROBE_SCRIPT;

// True when "--smoke" is among the arguments.
bool smoke_requested(const std::vector<std::string>& args);

// The first of the folders that exists, else the second (the working
// directory's ui, whose page then fails to load without stopping the program).
fs::path find_frontend_dir(const std::vector<fs::path>& candidates);
// ui beside the executable, then ui in the working directory.
std::vector<fs::path> frontend_candidates();

struct StartupOptions {
  bool smoke = false;
  std::chrono::milliseconds smoke_wait{5000};
  // Benchmarks: probe as soon as the page has loaded and answered its first
  // bridge call instead of after the fixed wait.
  bool smoke_on_first_answer = false;
  // The single-instance port; 0 picks a free one (tests).
  int instance_port = SINGLE_INSTANCE_PORT;
  fs::path frontend_dir;
};

// What start-up takes from outside the program.
struct StartupPlatform {
  // The web view host, made at step 8 (it opens the display).
  std::function<std::unique_ptr<platform::WebViewHost>()> make_host;
  std::function<std::unique_ptr<TrayBackend>()> make_tray_backend;
  shareddata::MarkerSystem markers;
  // The error box of the failure report; false when no display exists.
  ErrorBox error_box;
  std::function<bool(const std::string&)> open_external;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  const Clock* clock = &system_clock();
};

// Steps that later work fills; each does nothing yet.
struct StartupHooks {
  std::function<void()> migrate = [] {};  // step 1; its errors never stop the start
  std::function<void()> backup = [] {};   // step 10, on the thread "auto-backup"
  std::function<std::shared_ptr<Api>()> make_api = [] { return assemble_bridge(); };
};

class Startup {
 public:
  Startup(StartupOptions options, StartupPlatform platform, StartupHooks hooks = {});
  // Stops and joins the threads it started.
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Runs the whole sequence; returns the exit code (0 or 1).
  int run();

  // The show action: brings the window up.
  void show();
  // The quit action: sets quitting, stops the tray, destroys the window.
  void quit();
  bool quitting() const { return quitting_.load(); }
  // The port the instance guard holds (once step 3 ran).
  int instance_port() const;
  Api* api() const { return api_.get(); }

 private:
  bool _on_closing();
  std::string _answer(const std::string& method, const std::string& args_json);
  void _smoke_probe(std::stop_token stop);
  void _say(std::string_view line);
  void _fail(std::string_view stage);
  void _release();

  StartupOptions options_;
  StartupPlatform platform_;
  StartupHooks hooks_;
  const fs::path data_dir_;
  const fs::path error_log_dir_;  // fixed when start-up is made

  std::atomic<bool> quitting_{false};
  std::unique_ptr<SingleInstance> guard_;
  bool marker_held_ = false;
  std::shared_ptr<Api> api_;
  std::unique_ptr<platform::WebViewHost> host_;
  std::shared_ptr<platform::WebWindow> window_;
  std::unique_ptr<TrayBackend> tray_backend_;
  std::unique_ptr<TrayWindow> tray_window_;
  std::unique_ptr<TrayIcon> tray_;

  std::mutex say_mutex_;
  std::mutex answer_mutex_;
  std::condition_variable answered_cv_;
  int answered_ = 0;

  std::jthread heartbeat_;
  std::jthread backup_;
  std::jthread probe_;
};

}  // namespace tessalykit
