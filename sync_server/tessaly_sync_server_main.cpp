// tessaly-sync-server: the reference sync server, for a student or a school
// to run, and for the tests and the demo school.
//
//   tessaly-sync-server [options]              serve until SIGINT or SIGTERM
//   tessaly-sync-server backup --db FILE --to FILE   copy the data while it runs
//
// Prints "tessaly-sync-server: listening on http://HOST:PORT" when ready.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "sync_server/server_store.h"
#include "sync_server/sync_server.h"

namespace {

namespace fs = std::filesystem;
using tessalykit::syncserver::SyncServer;
using tessalykit::syncserver::SyncServerOptions;

// Printed after every usage error and on --help; the defaults it states are the ones main and
// SyncServerOptions actually set, so change them together.
constexpr const char* kUsage = R"(usage: tessaly-sync-server [options]
       tessaly-sync-server backup --db FILE --to FILE
  --db FILE              the data file (default: ~/.local/share/tessaly-sync-server/sync.db)
  --host ADDRESS         address to listen on (default 127.0.0.1)
  --port N               port to listen on (default 8765; 0: any free port)
  --no-encryption        do not offer the encrypted request channel
  --max-body-bytes N     largest request body (default 8388608)
  --rate-per-minute N    requests per minute per account (default 600; 0: no limit)
  --access-ttl N         seconds an access token lives (default 900)
  --refresh-ttl N        seconds a refresh token lives (default 2592000)
  --refresh-grace N      seconds a used refresh token may be presented again (default 30)
  --delay-ms N           wait N milliseconds before every answer
  --test-controls        enable the test controls under /api/v1/_test/ (never in real use)
)";

// Exit status 2 marks a mistake in the command line, apart from status 1, which main returns when
// the server or the backup fails.
[[noreturn]] void usage_error(const std::string& why) {
  std::cerr << "tessaly-sync-server: " << why << "\n" << kUsage;
  std::exit(2);
}

// Only a whole, non-negative decimal passes: "12x" leaves used at 2 of 3, "-5" fails n >= 0, and
// stol's invalid or out-of-range exceptions land in the same usage error.
long number(const std::string& text) {
  try {
    std::size_t used = 0;
    const long n = std::stol(text, &used);
    if (used == text.size() && n >= 0) return n;
  } catch (const std::exception&) {
  }
  usage_error("not a number: " + text);
}

// A non-empty XDG_DATA_HOME comes first, then HOME/.local/share, then the working directory; with
// HOME set to /h and no XDG_DATA_HOME the result is /h/.local/share/tessaly-sync-server/sync.db.
fs::path default_database() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const fs::path base = data_home && *data_home ? fs::path(data_home)
                        : home && *home         ? fs::path(home) / ".local" / "share"
                                                : fs::current_path();
  return base / "tessaly-sync-server" / "sync.db";
}

// Scanning starts at index 2, past the program name and "backup"; each argument needs a value, so
// a trailing one is refused before it is even compared.
int backup(int argc, char** argv) {
  fs::path db, to;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
    if (arg == "--db")
      db = argv[++i];
    else if (arg == "--to")
      to = argv[++i];
    else
      usage_error("unknown argument " + std::string(arg));
  }
  if (db.empty() || to.empty()) usage_error("backup needs --db and --to");
  if (!fs::exists(db)) usage_error("no such data file: " + db.string());
  // The store is opened on the file without starting a server; its exceptions reach main's catch
  // and give status 1.
  tessalykit::syncserver::ServerStore(db).backup_to(to);
  std::cout << "tessaly-sync-server: backed up " << db.string() << " to " << to.string()
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "backup" is recognised only as the first argument; anywhere else it is an unknown argument.
  if (argc > 1 && std::string_view(argv[1]) == "backup") {
    try {
      return backup(argc, argv);
    } catch (const std::exception& e) {
      std::cerr << "tessaly-sync-server: " << e.what() << "\n";
      return 1;
    }
  }
  // Port 8765 replaces SyncServerOptions' 0 (an ephemeral port); the arguments parsed below
  // override both defaults.
  SyncServerOptions options{.database = default_database(), .port = 8765};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // value() advances i past the option's argument, so the loop never reads that argument again
    // as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--db")
      options.database = value();
    else if (arg == "--host")
      options.host = value();
    else if (arg == "--port")
      options.port = static_cast<int>(number(value()));
    else if (arg == "--no-encryption")
      options.encryption = false;
    else if (arg == "--max-body-bytes")
      options.max_body_bytes = static_cast<std::size_t>(number(value()));
    else if (arg == "--rate-per-minute")
      options.rate_per_minute = static_cast<int>(number(value()));
    else if (arg == "--access-ttl")
      options.access_ttl_seconds = static_cast<int>(number(value()));
    else if (arg == "--refresh-ttl")
      options.refresh_ttl_seconds = static_cast<int>(number(value()));
    else if (arg == "--refresh-grace")
      options.refresh_grace_seconds = static_cast<int>(number(value()));
    else if (arg == "--delay-ms")
      options.delay_ms = static_cast<int>(number(value()));
    else if (arg == "--test-controls")
      options.test_controls = true;
    else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else
      usage_error("unknown argument " + std::string(arg));
  }

  // Stop signals are taken by sigwait below; every server thread blocks them.
  sigset_t signals;
  // The mask must be set before the server is built, because threads started later inherit it;
  // then SIGINT and SIGTERM stay pending for sigwait here instead of ending the process.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    SyncServer server(options);
    std::cout << "tessaly-sync-server: listening on " << server.base_url() << " (data "
              << options.database.string() << ")" << std::endl;
    int received = 0;
    // The received signal is not examined: SIGINT and SIGTERM both lead to the same stop.
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "tessaly-sync-server: " << e.what() << "\n";
    return 1;
  }
  // Reached only when construction and stop did not throw.
  std::cout << "tessaly-sync-server: stopped" << std::endl;
  return 0;
}
