#pragma once
// The bridge's host in the desktop window: pushed events become a call of the
// page's window.__agentEvent (when the page defines it), and dialogs are the
// window's system dialogs.

#include <memory>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/platform/webview.h"

namespace tessalykit {

// The script that hands `event` to window.__agentEvent as an object, and does
// nothing when the page has no such function.
std::string agent_event_script(const json& event);

class DesktopApiHost : public ApiHost {
 public:
  explicit DesktopApiHost(std::shared_ptr<platform::WebWindow> window);
  void push(const json& event) override;
  std::optional<std::string> pick_file(const std::string& title) override;
  std::optional<std::string> pick_folder(const std::string& title) override;

 private:
  std::shared_ptr<platform::WebWindow> window_;
};

}  // namespace tessalykit
