#pragma once
// An in-process double of the web view host: the "event loop" runs until the
// window is destroyed, scripts get answers the test chooses, and the student's
// close button is a method.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tessalykit/platform/webview.h"

namespace tessalykit::testing {

class FakeWindow : public platform::WebWindow {
 public:
  // The page's answer to a script; may throw ScriptError.
  std::function<std::string(const std::string&)> answer = [](const std::string&) {
    return std::string("dom-ok|js-ok");
  };
  platform::WindowSettings settings;
  platform::BridgeHandler bridge;

  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void destroy() override;
  void set_closing_handler(std::function<bool()> handler) override;
  std::string run_script(const std::string& script) override;
  void run_script_async(const std::string& script) override { record("async " + script); }
  bool wait_loaded(std::chrono::milliseconds) override { return true; }
  std::optional<std::string> pick_file(const std::string& title) override;
  std::optional<std::string> pick_folder(const std::string& title) override;

  // The student presses the close button; true when the window went away.
  bool close_by_student();
  bool destroyed() const;
  bool has_closing_handler() const;
  std::vector<std::string> calls() const;
  // Blocks until the window is destroyed.
  void wait_destroyed();

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::function<bool()> closing_;
  bool destroyed_ = false;
};

class FakeHost : public platform::WebViewHost {
 public:
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  bool fail_create = false;
  bool fail_run = false;
  std::vector<std::string> boxes;
  std::function<void()> terminate;

  std::shared_ptr<platform::WebWindow> create_window(const platform::WindowSettings& settings,
                                                     platform::BridgeHandler bridge) override;
  void run() override;
  void message_box(const std::string& title, const std::string& text) override {
    boxes.push_back(title + "\n" + text);
  }
  void set_termination_handler(std::function<void()> handler) override {
    terminate = std::move(handler);
  }
};

}  // namespace tessalykit::testing
