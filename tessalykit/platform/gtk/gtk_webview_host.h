#pragma once
// The web view host on GTK 3 + WebKitGTK 4.1.
//
// The front-end folder is served under app://ui/ (only files inside it, with a
// Content-Security-Policy that allows no remote script). The bridge shim is
// injected into the top frame of our own pages at document start; its calls
// reach a script message handler, run on a worker thread each, and are
// answered through the main loop. Navigation to any other origin is refused;
// http(s) links the student follows open in the user's browser.

#include <memory>

#include "tessalykit/platform/webview.h"

namespace tessalykit::platform {

class GtkWebViewHost : public WebViewHost {
 public:
  // Opens the display; throws OSError when there is none.
  GtkWebViewHost();
  // Destroys any window left and joins the bridge's worker threads.
  ~GtkWebViewHost() override;
  GtkWebViewHost(const GtkWebViewHost&) = delete;
  GtkWebViewHost& operator=(const GtkWebViewHost&) = delete;

  std::shared_ptr<WebWindow> create_window(const WindowSettings& settings,
                                           BridgeHandler bridge) override;
  void run() override;
  void message_box(const std::string& title, const std::string& text) override;
  void set_termination_handler(std::function<void()> handler) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessalykit::platform
