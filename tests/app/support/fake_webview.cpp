/*
 * A window double whose mutex guards the call list, the closing handler and the destroyed flag.
 * destroy() wakes wait_destroyed(), which is all FakeHost::run waits on, so destroying the window
 * is what ends the fake event loop. close_by_student copies the handler out under the lock and
 * calls it unlocked, so a handler that calls hide() does not deadlock on record().
 */
#include "tests/app/support/fake_webview.h"

namespace tessalykit::testing {

void FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void FakeWindow::destroy() {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("destroy");
    destroyed_ = true;
  }
  // Notified after the lock is released, so woken waiters can take it at once.
  changed_.notify_all();
}

void FakeWindow::set_closing_handler(std::function<bool()> handler) {
  std::lock_guard lock(mutex_);
  closing_ = std::move(handler);
}

std::string FakeWindow::run_script(const std::string& script) {
  record("script " + script);
  return answer(script);
}

std::optional<std::string> FakeWindow::pick_file(const std::string& title) {
  record("pick_file " + title);
  return "/tmp/chosen.docx";
}

std::optional<std::string> FakeWindow::pick_folder(const std::string& title) {
  record("pick_folder " + title);
  return std::nullopt;
}

bool FakeWindow::close_by_student() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = closing_;
  }
  // A handler returning false keeps the window; with no handler the window is always destroyed.
  if (handler && !handler()) return false;
  destroy();
  return true;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

bool FakeWindow::has_closing_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(closing_);
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWindow::wait_destroyed() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return destroyed_; });
}

std::shared_ptr<platform::WebWindow> FakeHost::create_window(
    const platform::WindowSettings& settings, platform::BridgeHandler bridge) {
  // Throws before storing settings or the bridge, so a failed create leaves the window untouched.
  if (fail_create) throw OSError("无法创建窗口");
  window->settings = settings;
  window->bridge = std::move(bridge);
  return window;
}

void FakeHost::run() {
  window->wait_destroyed();
  // The crash is raised only after the window was destroyed, so callers see the loop end first.
  if (fail_run) throw std::runtime_error("事件循环崩溃");
}

}  // namespace tessalykit::testing
