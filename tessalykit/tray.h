#pragma once
// The single-instance guard and the tray icon.
//
// SingleInstance keeps one copy of the program per user session: the first copy
// holds a loopback TCP port; a second copy sends it "show" and exits.
//
// The tray icon is described here and shown by a TrayBackend of the platform
// layer (Ayatana AppIndicator on Linux), so this component does not depend on a
// toolkit and tests can use a fake backend.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessalykit {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Single instance
// ---------------------------------------------------------------------------

inline constexpr int SINGLE_INSTANCE_PORT = 51237;

class SingleInstance {
 public:
  // Port 0 picks a free port at acquire() (for tests); port() tells which.
  explicit SingleInstance(int port = SINGLE_INSTANCE_PORT);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Binds 127.0.0.1:port and listens; false when the port is taken.
  bool acquire();
  // Connects to the running copy within `timeout` seconds and sends "show";
  // false on any network error.
  bool notify_existing(double timeout = 2.0) const;
  // When holding the port: accepts connections one after another on a thread
  // named "single-instance" and calls `on_show` (on that thread) for each one
  // whose first bytes, white space stripped, are exactly "show".
  void listen(std::function<void()> on_show);
  // Closes the port and ends the listener. Safe to call more than once.
  void release();

  bool held() const { return fd_.load() >= 0; }
  int port() const { return port_; }

 private:
  void _accept_loop(int fd, const std::function<void()>& on_show);

  int port_;
  std::atomic<int> fd_{-1};
  std::mutex mutex_;
  std::thread listener_;
};

// ---------------------------------------------------------------------------
// Tray
// ---------------------------------------------------------------------------

struct QuickView {
  std::string_view label;
  std::string_view view;  // passed to the page's show(view)
};

inline constexpr std::array<QuickView, 8> QUICK_VIEWS{{
    {"🏠 首页", "home"},
    {"📅 我的课表", "timetable"},
    {"🗓️ 我的日程", "schedule"},
    {"📚 我的课程", "courses"},
    {"✉️ 泰萨邮箱", "mail"},
    {"🌿 澜栖", "lumvi"},
    {"🤖 Agent 助手", "agent"},
    {"⚙️ 设置", "settings"},
}};

inline constexpr std::string_view TRAY_ID = "tessaly-launcher-lite";
inline constexpr std::string_view TRAY_TOOLTIP = "Tessaly Launcher Lite";
inline constexpr int TRAY_FALLBACK_SIZE = 64;
inline constexpr std::array<std::uint8_t, 4> TRAY_FALLBACK_RGBA{31, 90, 70, 255};

// An image as rows of RGBA bytes, 4 per pixel.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TrayMenuItem {
  std::string label;  // empty for a separator
  std::function<void()> action;
  bool is_default = false;  // also run when the icon itself is activated
  bool separator() const { return label.empty(); }
};

struct TrayIconContent {
  std::string id;
  std::string tooltip;
  RgbaImage image;
  std::vector<TrayMenuItem> menu;
};

// A shown tray icon; stop() removes it (safe from any thread, more than once).
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void stop() = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // The image of a file as RGBA, or nothing when it is missing or does not
  // decode.
  virtual std::optional<RgbaImage> load_image(const fs::path& file) = 0;
  // Shows the icon and returns at once; nothing when no tray is possible here
  // (no status-notifier host) or the icon could not be made.
  virtual std::unique_ptr<TrayIcon> show(TrayIconContent content) = 0;
};

// What the tray asks of the main window; both calls are safe from any thread
// and never throw.
class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  virtual void show() = 0;
  // Runs a script in the page without waiting for its result.
  virtual void run_script(const std::string& script) = 0;
};

// Where the icon's image is looked for, in order: ui/logo.png beside the
// executable, then in the working directory.
std::vector<fs::path> tray_icon_candidates();
// The first candidate that loads, else a plain 64x64 square of the program's
// green.
RgbaImage tray_image(TrayBackend& backend, const std::vector<fs::path>& candidates);

// The menu: "打开主界面" (default), separator, the quick views, separator, "退出".
// Revealing calls `on_show` when given, else shows the window; a quick view
// reveals and then runs show('<view>') in the page; "退出" calls `on_quit`.
std::vector<TrayMenuItem> tray_menu(TrayWindow& window, std::function<void()> on_quit,
                                    std::function<void()> on_show);

// The tray icon, or nothing when none is possible. Returns at once.
std::unique_ptr<TrayIcon> create_tray(
    TrayBackend& backend, TrayWindow& window, std::function<void()> on_quit,
    std::function<void()> on_show,
    const std::vector<fs::path>& icon_candidates = tray_icon_candidates());

}  // namespace tessalykit
