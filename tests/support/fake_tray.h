#pragma once
// In-process doubles of the tray backend and of the main window as the tray
// sees it: the backend keeps the icon it was asked to show, so a test can pick
// menu items as a student would.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/tray.h"

namespace tessalykit::testing {

class FakeTrayBackend : public TrayBackend {
 public:
  // Files whose image "loads"; every other file fails like a missing one.
  std::map<fs::path, RgbaImage> images;
  bool available = true;  // false: no status-notifier host

  std::optional<TrayIconContent> shown;
  std::shared_ptr<int> stops = std::make_shared<int>(0);

  std::optional<RgbaImage> load_image(const fs::path& file) override;
  std::unique_ptr<TrayIcon> show(TrayIconContent content) override;

  // Runs the menu item with this label; false when there is none.
  bool pick(const std::string& label);
  // Activates the icon itself (runs the default item).
  bool activate();
};

// Records what the tray did to the window, in order.
class FakeTrayWindow : public TrayWindow {
 public:
  void show() override;
  void run_script(const std::string& script) override;
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tessalykit::testing
