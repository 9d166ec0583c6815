/*
 * Implements the fake tray backend and window. show stores the content it gets and returns an icon
 * that counts stop calls through a shared counter. pick and activate run menu actions from that
 * stored content. The window records each call under a mutex, so calls made on other threads can
 * be read back in order.
 */
#include "tests/support/fake_tray.h"

namespace tessalykit::testing {
namespace {

class FakeIcon : public TrayIcon {
 public:
  // The counter is shared with the backend's stops field, so it outlives the icon and the test
  // reads it from the backend.
  explicit FakeIcon(std::shared_ptr<int> stops) : stops_(std::move(stops)) {}
  void stop() override { ++*stops_; }

 private:
  std::shared_ptr<int> stops_;
};

}  // namespace

std::optional<RgbaImage> FakeTrayBackend::load_image(const fs::path& file) {
  auto it = images.find(file);
  // Only files entered in images load; any other path returns nothing.
  if (it == images.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<TrayIcon> FakeTrayBackend::show(TrayIconContent content) {
  // With available false the content is not stored and no icon comes back.
  if (!available) return nullptr;
  shown = std::move(content);
  return std::make_unique<FakeIcon>(stops);
}

bool FakeTrayBackend::pick(const std::string& label) {
  if (!shown) return false;
  for (const auto& item : shown->menu) {
    // Only the first item with this label and a set action runs; an item with the label but no
    // action is skipped.
    if (item.label == label && item.action) {
      item.action();
      return true;
    }
  }
  return false;
}

bool FakeTrayBackend::activate() {
  if (!shown) return false;
  for (const auto& item : shown->menu) {
    // The first default item with an action runs; with none, activation reports false.
    if (item.is_default && item.action) {
      item.action();
      return true;
    }
  }
  return false;
}

void FakeTrayWindow::show() {
  std::lock_guard lock(mutex_);
  calls_.push_back("show");
}

void FakeTrayWindow::run_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  calls_.push_back("script " + script);
}

std::vector<std::string> FakeTrayWindow::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // recording.
  return calls_;
}

}  // namespace tessalykit::testing
