#pragma once
// The web view host: one window showing the local front-end page, with the
// bridge reachable from the page's scripts. This is our own interface; the
// Linux implementation is GTK 3 + WebKitGTK (gtk_webview_host.h), tests use a
// fake, and a Windows host can be added beside them.
//
// Every WebWindow operation is safe from any thread: the implementation
// marshals it to the event loop's thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessalykit/errors.h"
#include "tessalykit/platform/desktop.h"

namespace tessalykit::platform {

namespace fs = std::filesystem;

struct WindowSettings {
  std::string title = "Tessaly Launcher Lite";
  int width = 1340;
  int height = 860;
  int min_width = 1080;
  int min_height = 720;
  std::string background = "#fbfaf6";  // shown before the page paints
  fs::path frontend_dir;               // served to the page as app://ui/
  std::string page = "index.html";
  // Where http(s) links the student follows are sent (the user's browser).
  std::function<bool(const std::string&)> open_external = open_with_system;
};

// Answers one bridge call from the page: the method name and the JSON array of
// its arguments in, the result map's JSON text out. Called on a worker thread
// of its own for every call, so calls overlap and a slow one never blocks the
// window.
using BridgeHandler =
    std::function<std::string(const std::string& method, const std::string& args_json)>;

// A script in the page failed, or the window is gone.
class ScriptError : public NamedError {
 public:
  explicit ScriptError(const std::string& message) : NamedError("ScriptError", message) {}
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Destroys the window; the event loop ends when no window is left. Later
  // operations do nothing (run_script throws ScriptError).
  virtual void destroy() = 0;
  // Called on the event loop's thread when the student closes the window;
  // returning false cancels the close. Without a handler the close goes ahead.
  virtual void set_closing_handler(std::function<bool()> handler) = 0;
  // Runs a script in the page and returns its result as text (a string as
  // is, undefined and null as "", anything else converted to text). Throws
  // ScriptError when the script throws or the window is gone.
  virtual std::string run_script(const std::string& script) = 0;
  // Runs a script without waiting for it; errors are dropped.
  virtual void run_script_async(const std::string& script) = 0;
  // Waits until the page has finished loading (or failed to); false on time-out.
  virtual bool wait_loaded(std::chrono::milliseconds timeout) = 0;
  // System dialogs, modal to the window; nothing when cancelled.
  virtual std::optional<std::string> pick_file(const std::string& title) = 0;
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Creates the window on the page and shows it. Call on the thread that runs
  // the event loop, before run(). Throws OSError when it cannot be made.
  virtual std::shared_ptr<WebWindow> create_window(const WindowSettings& settings,
                                                   BridgeHandler bridge) = 0;
  // Runs the event loop on the calling thread until every window is destroyed.
  virtual void run() = 0;
  // An error message box with an OK button; returns when it is closed.
  virtual void message_box(const std::string& title, const std::string& text) = 0;
  // Called on the event loop's thread when the session asks the program to
  // end (SIGTERM, SIGINT, SIGHUP on Linux).
  virtual void set_termination_handler(std::function<void()> handler) = 0;
};

}  // namespace tessalykit::platform
