/*
 * Passes agent events and file or folder dialogs from the bridge to the web window. Events reach
 * the page as a script that calls window.__agentEvent only when the page defines it.
 */
#include "tessalykit/app/desktop_api_host.h"

namespace tessalykit {

std::string agent_event_script(const json& event) {
  return "(function (e) { if (typeof window.__agentEvent === 'function') "
         "window.__agentEvent(e); })(" +
         dump_compact(event) + ");";
}

DesktopApiHost::DesktopApiHost(std::shared_ptr<platform::WebWindow> window)
    : window_(std::move(window)) {}

void DesktopApiHost::push(const json& event) {
  // Any failure to run the script is swallowed, so pushing an event never throws to its caller.
  try {
    window_->run_script_async(agent_event_script(event));
  } catch (...) {
  }
}

std::optional<std::string> DesktopApiHost::pick_file(const std::string& title) {
  return window_->pick_file(title);
}

std::optional<std::string> DesktopApiHost::pick_folder(const std::string& title) {
  return window_->pick_folder(title);
}

}  // namespace tessalykit
