/*
 * Runs the desktop program's start-up steps in order and owns what they create: the instance
 * guard, the run marker, the bridge, the window, the tray and two helper threads. Once the guard
 * or marker is taken, each later exit from run goes through _release. Bridge calls from the window
 * pass through _answer, which counts answers so the smoke probe can wait for the first one. quit
 * sets quitting_ before destroying the window, so the closing handler lets the window close
 * instead of hiding it.
 */
#include "tessalykit/app/startup.h"

#include <pthread.h>

#include <iostream>

#include "tessalykit/app/desktop_api_host.h"
#include "tessalykit/logutil.h"
#include "tessalykit/paths.h"

namespace tessalykit {
namespace {

// Caps each wait of the smoke probe, so in first-answer mode the page load and the first answer
// may together take up to twice this.
constexpr std::chrono::seconds kFirstAnswerLimit{60};

// Names given here stay short enough for the Linux limit of 15 characters.
void name_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

// The window as the tray sees it; errors are the tray's to ignore.
class TrayWindowAdapter : public TrayWindow {
 public:
  explicit TrayWindowAdapter(std::shared_ptr<platform::WebWindow> window)
      : window_(std::move(window)) {}
  void show() override {
    try {
      window_->show();
    } catch (...) {
    }
  }
  void run_script(const std::string& script) override {
    try {
      // The asynchronous call means the tray never waits for a script's result.
      window_->run_script_async(script);
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<platform::WebWindow> window_;
};

}  // namespace

const char* const SMOKE_PROBE_SCRIPT =
    "(document.getElementById('app') ? 'dom-ok' : 'dom-missing') + '|' + "
    "((typeof window.__agentEvent === 'function' && typeof boot === 'function' && "
    "typeof loadRodadod === 'function') ? 'js-ok' : 'js-broken')";

bool smoke_requested(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--smoke") return true;
  }
  return false;
}

// With {exe/ui, cwd/ui} and neither present, this gives cwd/ui. With one candidate it gives that
// one, and with none it gives "ui". The error code makes an unreadable path count as absent
// instead of throwing.
fs::path find_frontend_dir(const std::vector<fs::path>& candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  }
  if (candidates.size() >= 2) return candidates[1];
  return candidates.empty() ? fs::path("ui") : candidates.front();
}

// When the executable's folder is unknown, only the working directory's ui is listed. If
// current_path fails it yields an empty path, which makes the candidate a relative "ui".
std::vector<fs::path> frontend_candidates() {
  std::vector<fs::path> candidates;
  if (auto dir = paths::exe_dir()) candidates.push_back(*dir / "ui");
  std::error_code ec;
  candidates.push_back(fs::current_path(ec) / "ui");
  return candidates;
}

// The streams and clock are filled in here, so later code dereferences them without checks.
Startup::Startup(StartupOptions options, StartupPlatform platform, StartupHooks hooks)
    : options_(std::move(options)),
      platform_(std::move(platform)),
      hooks_(std::move(hooks)),
      data_dir_(paths::data_dir()),
      error_log_dir_(paths::log_dir()) {
  if (platform_.out == nullptr) platform_.out = &std::cout;
  if (platform_.err == nullptr) platform_.err = &std::cerr;
  if (platform_.clock == nullptr) platform_.clock = &system_clock();
}

// Assigning an empty jthread requests stop on the running one and joins it. The probe goes first,
// since it may still call quit.
Startup::~Startup() {
  probe_ = {};
  backup_ = {};
  if (tray_) tray_->stop();
}

int Startup::instance_port() const {
  return guard_ ? guard_->port() : options_.instance_port;
}

// The probe thread and the main thread both print. The lock keeps lines whole, and the flush shows
// each line at once even when output is piped.
void Startup::_say(std::string_view line) {
  std::lock_guard lock(say_mutex_);
  *platform_.out << line << '\n' << std::flush;
}

// Must run inside a catch block, so that current_exception holds the failure being reported.
void Startup::_fail(std::string_view stage) {
  report_failure(error_log_dir_, stage, std::current_exception(), platform_.error_box,
                 *platform_.err, *platform_.clock);
}

void Startup::_release() {
  try {
    if (guard_) guard_->release();
  } catch (...) {
  }
  marker_.reset();
}

int Startup::run() {
  // 1. Older data layouts are migrated before anything else, in smoke mode too.
  try {
    hooks_.migrate();
  } catch (...) {
    logutil::exc("启动迁移失败");
  }

  // 2.
  const bool smoke = options_.smoke;

  // 3. One copy per session: a second one wakes the first and ends.
  if (!smoke) {
    guard_ = std::make_unique<SingleInstance>(options_.instance_port);
    if (!guard_->acquire()) {
      _say(guard_->notify_existing() ? LINE_WOKEN : LINE_NOT_WOKEN);
      return 0;
    }
  }

  // 4.
  if (!smoke) {
    logutil::log("启动: 数据目录 " + data_dir_.string() +
                 " (便携=" + (paths::is_portable() ? "True" : "False") + ")");
  }

  // 5. Not while the sibling program, browser mode or a command-line call
  // works on the same data.
  if (!smoke) {
    shareddata::MarkerClaim claim;
    try {
      claim = shareddata::claim(data_dir_, shareddata::OWN_KIND, platform_.markers);
    } catch (...) {
      _fail(STAGE_STARTUP);
      _release();
      return 1;
    }
    if (claim.conflict) {
      _say("检测到 " + claim.conflict->name + " 正在运行, 已退出");
      _release();
      return 0;
    }
    marker_ = std::move(claim.hold);
  }

  // 6-8. On Linux the web view runtime is part of the system, so step 6 has
  // nothing to check. A failure here still gives back the guard and marker.
  try {
    // The bridge must exist before the window, because the window's call handler reaches api_
    // through _answer.
    api_ = hooks_.make_api();
    host_ = platform_.make_host();
    platform::WindowSettings settings;
    settings.frontend_dir = options_.frontend_dir;
    if (platform_.open_external) settings.open_external = platform_.open_external;
    window_ =
        host_->create_window(settings, [this](const std::string& method, const std::string& args) {
          return _answer(method, args);
        });
    api_->set_host(std::make_shared<DesktopApiHost>(window_));
  } catch (...) {
    _fail(STAGE_STARTUP);
    _release();
    return 1;
  }

  // 9.
  quitting_ = false;
  // Until quit sets quitting_, closing only hides the window.
  window_->set_closing_handler([this] { return _on_closing(); });

  // 10.
  if (!smoke) {
    try {
      // A tray that fails to start is dropped, and the handler is then cleared below.
      tray_backend_ = platform_.make_tray_backend ? platform_.make_tray_backend() : nullptr;
      tray_window_ = std::make_unique<TrayWindowAdapter>(window_);
      if (tray_backend_)
        tray_ = create_tray(
            *tray_backend_, *tray_window_, [this] { quit(); }, [this] { show(); });
    } catch (...) {
      tray_.reset();
    }
    // Without a tray, closing the window is the way to end the program.
    if (!tray_) window_->set_closing_handler(nullptr);
    guard_->listen([this] {
      logutil::log("收到唤起信号, 显示主界面");
      show();
    });
    // An exception escaping a thread would end the process, so the backup hook's errors are
    // swallowed.
    backup_ = std::jthread([this] {
      name_thread("auto-backup");
      try {
        hooks_.backup();
      } catch (...) {
      }
    });
  }
  host_->set_termination_handler([this] { quit(); });

  // 11.
  if (smoke) {
    probe_ = std::jthread([this](std::stop_token stop) { _smoke_probe(stop); });
  }

  // 12.
  int code = 0;
  std::exception_ptr crash;
  try {
    host_->run();
  } catch (...) {
    // The failure is kept rather than reported here, so shutdown and release happen first.
    crash = std::current_exception();
    code = 1;
  }

  // 13. A chat turn still streaming ends now rather than holding its thread.
  if (api_) api_->shutdown();
  _release();
  if (crash) {
    try {
      // Rethrowing makes the failure current again, which _fail needs to report it.
      std::rethrow_exception(crash);
    } catch (...) {
      _fail(STAGE_RUNTIME);
    }
  }
  return code;
}

void Startup::show() {
  try {
    if (window_) window_->show();
  } catch (...) {
  }
}

// Setting the flag first lets destroy's closing request pass through _on_closing.
void Startup::quit() {
  quitting_ = true;
  try {
    if (tray_) tray_->stop();
  } catch (...) {
  }
  try {
    if (window_) window_->destroy();
  } catch (...) {
  }
}

// Returning false refuses the close; the window is hidden and the program stays running.
bool Startup::_on_closing() {
  if (quitting_) return true;
  try {
    window_->hide();
  } catch (...) {
  }
  return false;
}

std::string Startup::_answer(const std::string& method, const std::string& args_json) {
  std::string answer = dump_compact(api_->call(method, args_json));
  {
    // The count is raised under the same lock the probe's wait uses, so the probe cannot miss it.
    std::lock_guard lock(answer_mutex_);
    ++answered_;
  }
  answered_cv_.notify_all();
  return answer;
}

void Startup::_smoke_probe(std::stop_token stop) {
  name_thread("smoke-probe");
  // This local pair serves only the stoppable fixed wait. Its predicate is never true, so the wait
  // lasts smoke_wait unless a stop is requested.
  std::mutex mutex;
  std::condition_variable_any cv;
  if (options_.smoke_on_first_answer) {
    window_->wait_loaded(kFirstAnswerLimit);
    std::unique_lock lock(answer_mutex_);
    answered_cv_.wait_for(lock, kFirstAnswerLimit,
                          [&] { return answered_ > 0 || stop.stop_requested(); });
  } else {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, options_.smoke_wait, [] { return false; });
    // A slow machine may need longer than the fixed wait to load the page;
    // probing a half-loaded page would report a healthy page as broken.
    if (!stop.stop_requested()) window_->wait_loaded(kFirstAnswerLimit);
  }
  // A stopped probe exits without printing or quitting.
  if (stop.stop_requested()) return;
  try {
    _say("SMOKE_JS: " + window_->run_script(SMOKE_PROBE_SCRIPT));
  } catch (const std::exception& e) {
    _say(std::string("SMOKE_JS_ERR: ") + e.what());
  }
  // The result is printed, then the quit action ends the smoke run.
  quit();
}

}  // namespace tessalykit
