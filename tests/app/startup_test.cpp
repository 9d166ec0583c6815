/*
 * Drives Startup end to end against fakes: a web view host, a tray backend, a manual clock and a
 * set of pids that count as alive. The fixture's make() wires options, platform and hooks whose
 * lambdas read the fixture's knobs when they are called, record named steps and publish the fakes
 * they build through atomics. Smoke, second-copy and failure tests call run() inline and inspect
 * output afterwards. The other tests run it on a thread through Running, poll with eventually()
 * until the fake host or tray exists, then drive it by closing the window, picking tray items or
 * calling the host's termination handler.
 */
#include "tessalykit/app/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "tessalykit/app/desktop_api_host.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/regex.h"
#include "tests/app/support/fake_webview.h"
#include "tests/support/fake_tray.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::FakeTrayBackend;
using testing::read_file;
using Calls = std::vector<std::string>;

// The pid the marker logic treats as this program's own; it is also in `alive`, so the program's
// own marker counts as belonging to a live process.
constexpr long long kOwnPid = 4242;

// Polls up to 1000 times, 5 ms apart (about 5 s), then checks once more after the last sleep, so a
// condition that turns true at the very end still counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

bool contains(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The knobs below are read by make()'s lambdas only when start-up calls them, so set them before
// make() and run(). `host` and `tray` are atomic because the start-up thread writes them while the
// test thread reads them.
class StartupTest : public testing::IsolatedTest {
 protected:
  // Observers of what the start-up owns.
  std::atomic<FakeHost*> host{nullptr};
  std::atomic<FakeTrayBackend*> tray{nullptr};
  // Copied into each tray backend make() builds; false makes the tray report itself unavailable.
  bool tray_available = true;
  // While false, error_box declines by returning false, which is expected to send failure text to
  // `err` instead.
  bool display = false;
  std::function<void()> fail_api;
  std::function<void()> fail_host;
  std::function<std::string(const std::string&)> page_answer;
  bool fail_loop = false;
  bool fail_window = false;
  // Pids the liveness check reports as running; 777 lets a sibling marker carrying pid 777 count
  // as live.
  std::set<long long> alive{kOwnPid, 777};
  ManualClock clock;
  std::ostringstream out, err;
  std::vector<std::string> boxes;
  // Steps come from hooks running on the Running thread, so every read and write goes through this
  // mutex.
  std::mutex steps_mutex;
  Calls steps;

  void step(std::string name) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(std::move(name));
  }
  Calls steps_taken() {
    std::lock_guard lock(steps_mutex);
    return steps;
  }

  // A 10 ms smoke wait keeps smoke runs short. Tests pass the port of a socket they hold, or leave
  // 0 and read the port that was actually used from instance_port() afterwards.
  std::unique_ptr<Startup> make(bool smoke = false, int port = 0) {
    StartupOptions options;
    options.smoke = smoke;
    options.smoke_wait = 10ms;
    options.instance_port = port;
    options.frontend_dir = env.root() / "ui";
    StartupPlatform platform;
    // "host" is recorded before fail_host may throw, so a failing host still shows up in the
    // steps. The atomic is set only after the fake is configured, so observers never see a
    // half-built host.
    platform.make_host = [this]() -> std::unique_ptr<platform::WebViewHost> {
      step("host");
      if (fail_host) fail_host();
      auto made = std::make_unique<FakeHost>();
      if (page_answer) made->window->answer = page_answer;
      made->fail_run = fail_loop;
      made->fail_create = fail_window;
      host = made.get();
      return made;
    };
    platform.make_tray_backend = [this] {
      auto made = std::make_unique<FakeTrayBackend>();
      made->available = tray_available;
      tray = made.get();
      return made;
    };
    // In order: the manual clock, a liveness check answered from `alive`, the own pid, and the
    // current time on that clock.
    platform.markers = {&clock, [this](long long pid) { return alive.count(pid) > 0; }, kOwnPid,
                        clock.now()};
    // Reports whether a box was shown; each shown box is kept as title, newline, text.
    platform.error_box = [this](const std::string& title, const std::string& text) {
      if (!display) return false;
      boxes.push_back(title + "\n" + text);
      return true;
    };
    platform.open_external = [](const std::string&) { return true; };
    platform.out = &out;
    platform.err = &err;
    platform.clock = &clock;
    StartupHooks hooks;
    hooks.migrate = [this] { step("migrate"); };
    hooks.backup = [this] { step("backup"); };
    // "api" is recorded before fail_api may throw, matching how the host step is recorded.
    hooks.make_api = [this] {
      step("api");
      if (fail_api) fail_api();
      return std::make_shared<Api>(ApiOptions{&clock});
    };
    return std::make_unique<Startup>(std::move(options), std::move(platform), std::move(hooks));
  }

  fs::path marker() const { return env.data_dir() / ".tll-running"; }
  std::string app_log() const { return read_file(env.data_dir() / "logs" / "app.log"); }
  std::string error_log() const { return read_file(env.data_dir() / "logs" / "error.log"); }
  // True when this process can take the single-instance port, meaning the start-up no longer holds
  // it.
  static bool port_free(int port) { return SingleInstance(port).acquire(); }
};

// With smoke on, start-up stops after creating the host: no backup step, no marker, no tray, no
// app log. The window sees only the probe script and its destruction.
TEST_F(StartupTest, SmokeProbesThePageWithoutGuardMarkerOrTray) {
  // The instance port is taken: smoke mode does not care.
  SingleInstance other(0);
  ASSERT_TRUE(other.acquire());
  auto startup = make(true, other.port());
  EXPECT_EQ(startup->run(), 0);
  EXPECT_EQ(out.str(), "SMOKE_JS: dom-ok|js-ok\n");
  EXPECT_EQ(steps_taken(), (Calls{"migrate", "api", "host"}));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(tray.load(), nullptr);
  EXPECT_TRUE(startup->quitting());
  const Calls calls = host.load()->window->calls();
  EXPECT_EQ(calls, (Calls{"script " + std::string(SMOKE_PROBE_SCRIPT), "destroy"}));
  EXPECT_FALSE(fs::exists(env.data_dir() / "logs" / "app.log"));
}

// A throwing page answer becomes an SMOKE_JS_ERR line, and smoke still exits with 0.
TEST_F(StartupTest, SmokeReportsAScriptThatFails) {
  page_answer = [](const std::string&) -> std::string {
    throw platform::ScriptError("ReferenceError: Can't find variable: boot");
  };
  EXPECT_EQ(make(true)->run(), 0);
  EXPECT_EQ(out.str(), "SMOKE_JS_ERR: ReferenceError: Can't find variable: boot\n");
}

// Runs the start-up on a thread of its own, as the event loop holds it.
class Running {
 public:
  // code_ is declared before thread_, so the promise exists when the thread starts. result_ is
  // taken after the thread may already have set the value, which the promise keeps until
  // get_future() is called.
  explicit Running(Startup& startup)
      : thread_([&startup, this] { code_.set_value(startup.run()); }),
        result_(code_.get_future()) {}
  // Joins when code() was never called, so the thread never outlives the Startup it refers to.
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }
  // Call at most once: a second join throws, and the future can be read only once.
  int code() {
    thread_.join();
    return result_.get();
  }

 private:
  std::promise<int> code_;
  std::thread thread_;
  std::future<int> result_;
};

TEST_F(StartupTest, FullStartWithTrayHidesOnCloseAndQuitsFromTheTray) {
  auto startup = make();
  Running running(*startup);
  // The tray being shown marks the end of the visible start-up; backup is checked separately
  // because it may come later.
  ASSERT_TRUE(eventually([&] { return tray.load() && tray.load()->shown.has_value(); }));
  auto window = host.load()->window;
  EXPECT_TRUE(eventually([&] { return contains(steps_taken(), "backup"); }));
  EXPECT_EQ(steps_taken(), (Calls{"migrate", "api", "host", "backup"}));
  EXPECT_NE(app_log().find("[INFO] 启动: 数据目录 " + env.data_dir().string() + " (便携=False)"),
            std::string::npos);
  ASSERT_TRUE(fs::exists(marker()));
  EXPECT_EQ(shareddata::read_marker(env.data_dir(), "tll")->pid, kOwnPid);
  EXPECT_EQ(window->settings.title, "Tessaly Launcher Lite");
  EXPECT_EQ(window->settings.width, 1340);
  EXPECT_EQ(window->settings.min_height, 720);
  EXPECT_EQ(window->settings.background, "#fbfaf6");
  EXPECT_EQ(window->settings.frontend_dir, env.root() / "ui");

  // Closing only hides while the tray exists.
  EXPECT_FALSE(window->close_by_student());
  EXPECT_TRUE(contains(window->calls(), "hide"));

  // A second copy's "show" brings it back.
  ASSERT_TRUE(SingleInstance(startup->instance_port()).notify_existing());
  EXPECT_TRUE(eventually([&] { return contains(window->calls(), "show"); }));
  EXPECT_NE(app_log().find("收到唤起信号"), std::string::npos);

  // The tray's quick view reveals the window, then switches the page's view.
  const std::size_t before = window->calls().size();
  ASSERT_TRUE(tray.load()->pick("📅 我的课表"));
  const Calls calls = window->calls();
  EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()),
            (Calls{"show", "async show('timetable')"}));

  // Taken before quitting so the port can be checked as free afterwards.
  const int port = startup->instance_port();
  ASSERT_TRUE(tray.load()->pick("退出"));
  EXPECT_EQ(running.code(), 0);
  EXPECT_TRUE(startup->quitting());
  EXPECT_EQ(*tray.load()->stops, 1);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(port_free(port));
  EXPECT_EQ(out.str(), "");
}

// Without a tray no closing handler is installed, so a close destroys the window, which ends
// FakeHost::run and lets run() return 0.
TEST_F(StartupTest, WithoutATrayClosingTheWindowEndsTheProgram) {
  tray_available = false;
  auto startup = make();
  Running running(*startup);
  ASSERT_TRUE(
      eventually([&] { return tray.load() != nullptr && contains(steps_taken(), "backup"); }));
  auto window = host.load()->window;
  EXPECT_FALSE(window->has_closing_handler());
  EXPECT_TRUE(window->close_by_student());
  EXPECT_EQ(running.code(), 0);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(StartupTest, SessionEndQuitsAndReleases) {
  auto startup = make();
  Running running(*startup);
  // terminate is set once start-up installs its termination handler; calling it ends the loop like
  // a session end.
  ASSERT_TRUE(eventually([&] { return host.load() && host.load()->terminate; }));
  host.load()->terminate();
  EXPECT_EQ(running.code(), 0);
  EXPECT_FALSE(fs::exists(marker()));
}

// Both cases hold the instance port elsewhere: with a real listener, the first copy must receive
// exactly one show; with a socket bound but not listening, nobody answers. Either way the run ends
// with 0 after only migrating, with no host, marker or logs directory.
TEST_F(StartupTest, SecondCopyWakesTheFirstAndEnds) {
  struct Case {
    bool first_listens;
    std::string_view line;
  };
  for (const Case c : {Case{true, LINE_WOKEN}, Case{false, LINE_NOT_WOKEN}}) {
    // The fixture is shared across loop iterations, so output, steps and the host pointer are
    // reset for each case.
    out.str("");
    steps.clear();
    host = nullptr;
    std::atomic<int> shows{0};
    SingleInstance first(0);
    int port = 0;
    int plain = -1;
    if (c.first_listens) {
      ASSERT_TRUE(first.acquire());
      first.listen([&] { ++shows; });
      port = first.port();
    } else {
      // Bound but not listening: the port is taken and nobody answers.
      plain = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      socklen_t len = sizeof addr;
      ::getsockname(plain, reinterpret_cast<sockaddr*>(&addr), &len);
      port = ntohs(addr.sin_port);
    }
    EXPECT_EQ(make(false, port)->run(), 0);
    EXPECT_EQ(out.str(), std::string(c.line) + "\n");
    EXPECT_EQ(steps_taken(), (Calls{"migrate"}));
    EXPECT_EQ(host.load(), nullptr);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(env.data_dir() / "logs"));
    if (c.first_listens) {
      EXPECT_TRUE(eventually([&] { return shows == 1; }));
    }
    if (plain >= 0) ::close(plain);
  }
}

TEST_F(StartupTest, SiblingProgramRunningEndsWithoutAWindow) {
  // Pid 777 is in `alive` and updated_at is the clock's current time, so the sibling marker is
  // both live and fresh; start-up logs its data directory, then stops before any window.
  testing::write_file(
      env.data_dir() / ".tql-running",
      R"({"kind":"tql","pid":777,"started_at":"","updated_at":")" + now_iso(clock) + "\"}");
  auto startup = make();
  EXPECT_EQ(startup->run(), 0);
  EXPECT_EQ(out.str(), "检测到 VI Vazirudo 正在运行, 已退出\n");
  EXPECT_EQ(host.load(), nullptr);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(app_log().find("启动: 数据目录"), std::string::npos);
  EXPECT_TRUE(port_free(startup->instance_port()));
}

// Three failure points, each run without and with a display, make six runs; each appends one
// header to error.log, which the count at the end checks.
TEST_F(StartupTest, FailuresBeforeTheLoopAreReportedAndReleaseEverything) {
  struct Case {
    const char* what;
    std::function<void()> api, host;
    bool window;
    const char* message;
    const char* kind;
  };
  const Case cases[] = {
      {"bridge", [] { throw ValueError("设置文件无法读取"); }, nullptr, false, "设置文件无法读取",
       "ValueError"},
      {"display", nullptr, [] { throw OSError("无法打开图形界面: 没有可用的显示 (DISPLAY)"); },
       false, "无法打开图形界面: 没有可用的显示 (DISPLAY)", "OSError"},
      {"window", nullptr, nullptr, true, "无法创建窗口", "OSError"},
  };
  const fs::path log = env.data_dir() / "logs" / "error.log";
  for (const auto& c : cases) {
    for (bool with_display : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_display ? " with display" : " without display"));
      out.str("");
      err.str("");
      boxes.clear();
      display = with_display;
      fail_api = c.api;
      fail_host = c.host;
      fail_window = c.window;
      auto startup = make();
      EXPECT_EQ(startup->run(), 1);
      // The expected message is built by the same helper the start-up is expected to use.
      const std::string text = failure_text("启动失败", c.message, log);
      if (with_display) {
        EXPECT_EQ(boxes, (Calls{"Tessaly Launcher Lite 启动失败\n" + text}));
        EXPECT_EQ(err.str(), "");
      } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(err.str(), "Tessaly Launcher Lite 启动失败\n" + text + "\n");
      }
      EXPECT_NE(error_log().find(std::string("] 启动失败\n  ") + c.kind + ": " + c.message + "\n"),
                std::string::npos);
      EXPECT_FALSE(fs::exists(marker()));
      EXPECT_TRUE(port_free(startup->instance_port()));
      EXPECT_EQ(out.str(), "");
    }
  }
  // Matches one header line per failure, with a microsecond timestamp; multiline makes ^ and $
  // apply to each line.
  const text::Regex entry(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\] 启动失败$)",
                          text::Regex::kMultiline);
  EXPECT_EQ(entry.find_all(error_log()).size(), 6u) << error_log();
}

TEST_F(StartupTest, UnwritableDataDirectoryIsAStartFailure) {
  // A regular file stands where the data directory's parent should be, so the directory cannot be
  // created and writing the marker fails before any host is built.
  testing::write_file(env.root() / "file", "x");
  ::setenv("TQLL_DATA_DIR", (env.root() / "file" / "data").c_str(), 1);
  auto startup = make();
  EXPECT_EQ(startup->run(), 1);
  EXPECT_NE(err.str().find("无法写入运行标记"), std::string::npos) << err.str();
  EXPECT_EQ(host.load(), nullptr);
  EXPECT_TRUE(port_free(startup->instance_port()));
}

// The fake loop throws only after the window is destroyed by terminate; run() returns 1 after
// removing the marker, logs the crash and, with no display, reports it on err.
TEST_F(StartupTest, CrashOfTheLoopReleasesThenReports) {
  fail_loop = true;
  auto startup = make();
  Running running(*startup);
  ASSERT_TRUE(eventually([&] { return host.load() && host.load()->terminate; }));
  ASSERT_TRUE(fs::exists(marker()));
  host.load()->terminate();
  EXPECT_EQ(running.code(), 1);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_NE(error_log().find("] 运行时崩溃\n"), std::string::npos);
  EXPECT_NE(err.str().find("运行时崩溃\n\n事件循环崩溃"), std::string::npos);
}

// The bridge handler given to create_window answers bad calls with ok false; pushed events become
// async page scripts, and the pickers come from the fake window's fixed answers.
TEST_F(StartupTest, PageCallsReachTheBridgeAndEventsReachThePage) {
  auto startup = make();
  Running running(*startup);
  ASSERT_TRUE(eventually([&] { return host.load() && host.load()->terminate; }));
  auto window = host.load()->window;
  const json answer = json::parse(window->bridge("no_such_method", "[1, \"x\"]"));
  EXPECT_EQ(answer, (json{{"ok", false}, {"error", "KeyError: 没有这个方法: no_such_method"}}));
  EXPECT_EQ(json::parse(window->bridge("x", "not json"))["error"],
            "JSONDecodeError: 调用参数不是有效的 JSON");

  startup->api()->push_event({{"type", "delta"}, {"text", "你好"}});
  EXPECT_TRUE(contains(window->calls(),
                       "async " + agent_event_script({{"type", "delta"}, {"text", "你好"}})));
  EXPECT_EQ(startup->api()->host()->pick_file("选择要提交的文件"), "/tmp/chosen.docx");
  EXPECT_EQ(startup->api()->host()->pick_folder("选择工作区"), std::nullopt);
  host.load()->terminate();
  EXPECT_EQ(running.code(), 0);
}

// Only the exact argument "--smoke" counts, at any position.
TEST(StartupArgs, SmokeAnywhereAmongTheArguments) {
  EXPECT_TRUE(smoke_requested({"--smoke"}));
  EXPECT_TRUE(smoke_requested({"x", "--smoke", "y"}));
  EXPECT_FALSE(smoke_requested({}));
  EXPECT_FALSE(smoke_requested({"--smoke=1", "-smoke", "smoke"}));
}

// The first candidate that exists wins; when none exists, the last candidate is returned.
TEST(StartupFrontend, FirstExistingFolderElseTheWorkingDirectorysUi) {
  testing::TempDir tmp;
  const fs::path beside = tmp.path() / "exe" / "ui";
  const fs::path cwd = tmp.path() / "cwd" / "ui";
  EXPECT_EQ(find_frontend_dir({beside, cwd}), cwd);
  fs::create_directories(cwd);
  EXPECT_EQ(find_frontend_dir({beside, cwd}), cwd);
  fs::create_directories(beside);
  EXPECT_EQ(find_frontend_dir({beside, cwd}), beside);
}

// Quotes and the newline are escaped as JSON, while "</script>" is left unescaped.
TEST(AgentEvents, ScriptHandsTheEventOverOnlyWhenThePageListens) {
  const std::string script =
      agent_event_script({{"type", "tool_result"}, {"preview", "课表 \"第1节\"\n</script>"}});
  EXPECT_EQ(script,
            "(function (e) { if (typeof window.__agentEvent === 'function') "
            "window.__agentEvent(e); })({\"type\":\"tool_result\",\"preview\":"
            "\"课表 \\\"第1节\\\"\\n</script>\"});");
}

}  // namespace
}  // namespace tessalykit
