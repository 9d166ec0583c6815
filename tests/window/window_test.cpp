// The real program under Xvfb: each case starts tessaly-launcher-lite as a
// process of its own, in the test's temporary HOME and data directory.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tessalykit/paths.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/tray.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// Both paths come from the build definitions.
const fs::path kLauncher = TQLL_LAUNCHER;
const fs::path kCli = TQLL_CLI;

// One run of the program, its output in files.
class Program {
 public:
  // Each run takes the next number from the shared counter for both file names, so several runs in
  // one case never overwrite each other's output. out_ is initialised before err_ and does the
  // increment, so err_ sees the same number.
  Program(const fs::path& exe, std::vector<std::string> args, const fs::path& out_dir,
          std::vector<std::string> unset = {})
      : out_(out_dir / ("out-" + std::to_string(++counter_))),
        err_(out_dir / ("err-" + std::to_string(counter_))) {
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // In the child: named variables are removed from its environment, output is redirected to the
    // files, then the binary replaces the process. Status 127 means exec failed.
    if (pid_ == 0) {
      for (const auto& name : unset)
        ::unsetenv(name.c_str());
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  // A run not yet reaped by wait is killed and reaped here, so no case leaves a process behind.
  ~Program() {
    if (!done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end in time (then it is killed).
  int wait(std::chrono::seconds limit = 60s) {
    // Polls every 20 ms. On timeout it returns -1 and leaves done_ false, so the destructor kills
    // and reaps the process.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
    done_ = true;
    // A death by signal is reported as 128 plus the signal number, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() { return !done_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  // Shared by all Program objects in the test process.
  static inline int counter_ = 0;
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
};

// Polls the condition every 50 ms and returns false once the limit passes without it holding.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The program copied beside a front-end folder of the test's own.
fs::path program_with_page(const fs::path& dir, const std::string& html,
                           const std::string& script) {
  // The binary is copied into dir beside a ui folder holding the given page and script.
  fs::create_directories(dir / "ui");
  fs::copy_file(kLauncher, dir / "tessaly-launcher-lite");
  write_file(dir / "ui" / "index.html", html);
  write_file(dir / "ui" / "page.js", script);
  return dir / "tessaly-launcher-lite";
}

// A loopback listener that counts connections; the page must never reach it.
class Tripwire {
 public:
  // Binding port 0 on loopback and then asking for the address gives a free port. A thread counts
  // each connection and closes it at once.
  Tripwire() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // Accept fails once the destructor shuts the socket down, which ends the thread so join
        // returns.
        if (c < 0) return;
        ++hits_;
        ::close(c);
      }
    });
  }
  ~Tripwire() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  int fd_;
  int port_ = 0;
  // Atomic because the accept thread writes it while the test reads it.
  std::atomic<int> hits_{0};
  std::thread thread_;
};

class Window : public testing::IsolatedTest {
 protected:
  // The marker file exists only while a copy of the program holds the data directory.
  fs::path marker() const { return env.data_dir() / ".tll-running"; }
  std::string app_log() const { return read_file(env.data_dir() / "logs" / "app.log"); }
};

TEST_F(Window, Smoke) {
  Program smoke(kLauncher, {"--smoke"}, env.root());
  EXPECT_EQ(smoke.wait(), 0) << smoke.err();
  EXPECT_EQ(smoke.out(), "SMOKE_JS: dom-ok|js-ok\n") << smoke.err();
  // A smoke run must leave no marker behind.
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Window, BrokenPage) {
  const fs::path exe = program_with_page(env.root() / "broken",
                                         "<!doctype html><title>x</title><p>没有 app</p>", "");
  Program smoke(exe, {"--smoke"}, env.root());
  EXPECT_EQ(smoke.wait(), 0) << smoke.err();
  // The page has no #app element and the script is empty, so both probes report failure while the
  // exit status stays 0.
  EXPECT_EQ(smoke.out(), "SMOKE_JS: dom-missing|js-broken\n");
}

TEST_F(Window, BridgeInThePage) {
  // The page builds #app only when every check passes, so the probe's
  // "dom-ok" says the bridge behaved.
  Tripwire remote;
  // The page refers to the tripwire for a script and an iframe, and also has an inline script.
  // Only the local page.js may run and the tripwire must see no connection.
  const std::string far = "http://127.0.0.1:" + std::to_string(remote.port());
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<script src=\"" +
      far +
      "/remote.js\"></script>"
      "<script>window.inlineRan = true;</script>"
      "<script src=\"page.js\"></script></head><body>"
      "<iframe src=\"" +
      far + "/frame\"></iframe></body></html>";
  // The checks cover several cases: an unknown method comes back as a failed answer with its error
  // text; a BigInt argument is answered rather than thrown; two parallel calls are both answered;
  // api has no then member; and neither the inline nor the remote script ran. The title holds the
  // individual results for diagnosis.
  const std::string script = R"JS(
    function boot() {}
    function loadRodadod() {}
    window.__agentEvent = function () {};
    (async () => {
      const unknown = await api.no_such_method(1, '二');
      let bigint;
      try { bigint = await api.anything(10n); } catch (e) { bigint = {thrown: true}; }
      const both = await Promise.all([api.a(), api.b()]);
      const checks = [
        unknown.ok === false && unknown.error === 'KeyError: 没有这个方法: no_such_method',
        bigint.ok === false && !bigint.thrown,
        both.every((r) => r.ok === false),
        typeof api.then === 'undefined',
        window.inlineRan !== true,
        typeof remoteRan === 'undefined',
      ];
      document.title = checks.join(',');
      if (checks.every(Boolean)) {
        const app = document.createElement('div');
        app.id = 'app';
        document.body.append(app);
      }
    })();
  )JS";
  const fs::path exe = program_with_page(env.root() / "bridge", html, script);
  Program smoke(exe, {"--smoke"}, env.root());
  EXPECT_EQ(smoke.wait(), 0) << smoke.err();
  EXPECT_EQ(smoke.out(), "SMOKE_JS: dom-ok|js-ok\n") << smoke.err();
  EXPECT_EQ(remote.hits(), 0);
}

TEST_F(Window, TwoCopies) {
  Program first(kLauncher, {}, env.root());
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); })) << first.err();
  // The first copy must have its marker and the start line in its log, plus one more second,
  // before the second copy starts.
  ASSERT_TRUE(eventually([&] { return app_log().find("启动: 数据目录") != std::string::npos; }));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(first.running()) << first.err();

  // The second copy must exit at once with status 0 and its message; the first logs the wake-up,
  // keeps running and stays the marker's owner.
  Program second(kLauncher, {}, env.root());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "Tessaly Launcher Lite 已在运行, 已唤起主界面\n") << second.err();
  EXPECT_TRUE(eventually([&] { return app_log().find("收到唤起信号") != std::string::npos; }))
      << app_log();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(shareddata::read_marker(env.data_dir(), "tll")->pid, first.pid());

  // The session ends the first copy: it gives back the port and the marker.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_FALSE(fs::exists(marker()));
  // Acquiring the single-instance lock succeeds only because the first copy gave it back.
  EXPECT_TRUE(SingleInstance().acquire());
}

TEST_F(Window, NoDisplay) {
  // With both display variables removed the program must fail with status 1, report on stderr and
  // in the error log, and leave neither marker nor lock behind.
  Program start(kLauncher, {}, env.root(), {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(start.wait(), 1);
  EXPECT_NE(start.err().find("Tessaly Launcher Lite 启动失败\n启动失败\n\n"), std::string::npos)
      << start.err();
  EXPECT_NE(read_file(env.data_dir() / "logs" / "error.log").find("] 启动失败\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(SingleInstance().acquire());
}

TEST_F(Window, Screenshot) {
  // The main views, not the setup wizard of a new data directory.
  write_file(env.data_dir() / "settings.yaml", "wizard_done: true\n");
  Program first(kLauncher, {}, env.root());
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); })) << first.err();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = nullptr;
  // Reads the pixel at (x, y) from the buffer using its row stride and channel count.
  const auto paper_at = [](GdkPixbuf* p, int x, int y) {
    const guint8* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
                       x * gdk_pixbuf_get_n_channels(p);
    return px[0] == 0xfb && px[1] == 0xfa && px[2] == 0xf6;
  };
  // Scans column 40 from row 60 to 299 for the navigation highlight colour.
  const auto selected_nav = [](GdkPixbuf* p) {
    for (int y = 60; y < 300; ++y) {
      const guint8* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
                         40 * gdk_pixbuf_get_n_channels(p);
      if (px[0] == 31 && px[1] == 90 && px[2] == 70) return true;
    }
    return false;
  };
  // The web view shows the paper colour at once; the page's own drawing (the
  // selected view in the navigation) comes when it has booted, which a busy
  // machine may take a while for.
  ASSERT_TRUE(eventually(
      [&] {
        // Each retry drops the previous capture so only the latest one is kept.
        if (shot) g_object_unref(shot);
        shot = gdk_pixbuf_get_from_window(root, 0, 0, 1340, 860);
        return shot && paper_at(shot, 1300, 840) && selected_nav(shot);
      },
      90s));
  // After one more second a fresh capture is taken, so the saved image and the checks below use a
  // settled window.
  std::this_thread::sleep_for(1s);
  g_object_unref(shot);
  shot = gdk_pixbuf_get_from_window(root, 0, 0, 1340, 860);
  ASSERT_NE(shot, nullptr);
  ASSERT_TRUE(first.running()) << first.err();
  const fs::path dir = TQLL_SCREENSHOT_DIR;
  fs::create_directories(dir);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (dir / "main-window.png").c_str(), "png", nullptr, nullptr));
  // The paper background in the content area, the green of the selected view
  // in the navigation.
  const auto pixel = [&](int x, int y) {
    const guint8* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(1300, 840), (std::array<int, 3>{0xfb, 0xfa, 0xf6}));
  bool green = false;
  for (int y = 60; y < 300 && !green; ++y)
    green = pixel(40, y) == std::array<int, 3>{31, 90, 70};
  EXPECT_TRUE(green) << "no selected navigation item";
  g_object_unref(shot);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(Window, CliRefusesWhileTheDataDirectoryIsInUse) {
  // A live, fresh marker of either program blocks; a stale one does not.
  for (const char* kind : {"tll", "tql"}) {
    const fs::path file = env.data_dir() / (std::string(".") + kind + "-running");
    // A marker naming the test's own live process and no timestamp blocks the command line tool
    // with status 1, an error on stderr and nothing on stdout.
    write_file(file, R"({"kind":")" + std::string(kind) + R"(","pid":)" +
                         std::to_string(::getpid()) + "}");
    Program cli(kCli, {"call", "anything"}, env.root());
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_NE(cli.err().find("正在使用数据目录"), std::string::npos) << kind;
    EXPECT_EQ(cli.out(), "");
    // With an old timestamp the marker is stale. The tool then goes ahead and fails only on the
    // unknown method, still with status 1 but with its error on stdout.
    write_file(file, R"({"kind":")" + std::string(kind) + R"(","pid":)" +
                         std::to_string(::getpid()) + R"(,"updated_at":"2020-01-01T00:00:00"})");
    Program stale(kCli, {"call", "anything"}, env.root());
    EXPECT_EQ(stale.wait(), 1);
    EXPECT_NE(stale.out().find("KeyError: 没有这个方法: anything"), std::string::npos);
    // Removed so the next kind starts from a directory without markers.
    fs::remove(file);
  }
}

}  // namespace
}  // namespace tessalykit
