// tessaly-launcher-lite: the desktop program. Reads only --smoke.
// Exit codes: 0 for a normal end, for a copy that found another one running and
// for the sibling-program conflict; 1 for a start-up failure or a crash of the
// event loop.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tessalykit/app/startup.h"
#include "tessalykit/paths.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/platform/gtk/appindicator_tray.h"
#include "tessalykit/platform/gtk/gtk_dialogs.h"
#include "tessalykit/platform/gtk/gtk_webview_host.h"
#include "tessalykit/platform/gtk/libsecret_store.h"
#include "tessalykit/platform/process.h"
#include "tessalykit/secrets.h"

int main(int argc, char** argv) {
  using namespace tessalykit;
  std::setlocale(LC_ALL, "");
  // Relative look-ups (ui/) resolve beside the program's own files.
  if (auto dir = paths::exe_dir()) {
    std::error_code ec;
    fs::current_path(*dir, ec);
  }
  const std::vector<std::string> args(argv + 1, argv + argc);

  StartupOptions options;
  options.smoke = smoke_requested(args);
  // For the start-up benchmark only: probe once the page has answered its first
  // bridge call, so the fixed wait is not part of the figure.
  if (const char* early = std::getenv("TQLL_SMOKE_ON_FIRST_ANSWER"); early && *early == '1')
    options.smoke_on_first_answer = true;
  options.frontend_dir = find_frontend_dir(frontend_candidates());

  StartupPlatform platform;
  platform.make_host = [] { return std::make_unique<platform::GtkWebViewHost>(); };
  platform.make_tray_backend = [] { return std::make_unique<platform::AppIndicatorTrayBackend>(); };
  platform.markers = platform::marker_system();
  platform.error_box = platform::show_error_box;
  platform.open_external = platform::open_with_system;

  // _exit below skips every destructor: after step 13 the process ends at once,
  // without waiting for bridge calls still running or touching statics that
  // other threads may still use.
  StartupHooks hooks;
  // Older credentials, including those of the system's credential store, move
  // into settings.yaml before anything reads them.
  hooks.migrate = [] { secrets::migrate_once(platform::LibsecretCredentialStore()); };

  Startup startup(std::move(options), std::move(platform), std::move(hooks));
  const int code = startup.run();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}
