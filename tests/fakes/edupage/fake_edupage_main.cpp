// fake-edupage: the test EduPage site on its own, for the demo school and for
// trying the client by hand. Prints its origin on the first line, then serves
// until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/fakes/fake_program.h"
#include "tests/fakes/serving.h"

namespace {

using tessalykit::Date;
using tessalykit::fakes::FakeEdupage;
using tessalykit::fakes::FakeEdupageOptions;
using tessalykit::fakes::FakeProgram;
using tessalykit::fakes::WindowFault;

// Printed as-is by --help and presumably by FakeProgram for usage errors.
constexpr const char* kUsage = R"(usage: fake-edupage [options]
  --port N                 port to listen on (default: an ephemeral one)
  --host ADDRESS           address to listen on (default 127.0.0.1)
  --user NAME              the account's user name (default chen.lin)
  --password TEXT          the account's password (default Tessaly-2025)
  --delay-ms N             wait N milliseconds before every answer
  --empty-window DATE|all  the gcall window around DATE (or every one) is empty
  --missing-marker DATE|all  ... answers without the user id marker
  --class-in-groups-only   the account's class only in "userGroups" ("TriedaID" empty)
  --groups-as-map          "userGroups" as a map instead of a list
  --cert FILE --key FILE   speak https with this certificate
)";

const FakeProgram kProgram("fake-edupage", kUsage);

}  // namespace

int main(int argc, char** argv) {
  FakeEdupageOptions options;
  // Window faults are only collected here, because set_window_fault needs the running site and a
  // date is parsed only after the site exists.
  std::vector<std::pair<WindowFault, std::string>> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the following argument by advancing i; an option given last is reported as needing
    // a value.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) kProgram.usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--port")
      options.port = kProgram.number(value());
    else if (arg == "--host")
      options.host = value();
    else if (arg == "--user")
      options.user = value();
    else if (arg == "--password")
      options.password = value();
    else if (arg == "--delay-ms")
      options.delay_ms = kProgram.number(value());
    else if (arg == "--empty-window")
      faults.emplace_back(WindowFault::Empty, value());
    else if (arg == "--missing-marker")
      faults.emplace_back(WindowFault::MissingMarker, value());
    else if (arg == "--class-in-groups-only")
      options.class_in_userrow = false;
    else if (arg == "--groups-as-map")
      options.groups_as_map = true;
    else if (arg == "--cert")
      options.cert = value();
    else if (arg == "--key")
      options.key = value();
    else if (arg == "--help" || arg == "-h") {
      // Help goes to stdout and ends the program before any site is started.
      std::cout << kUsage;
      return 0;
    } else {
      kProgram.usage_error("unknown option " + std::string(arg));
    }
  }

  // The stop signals are blocked before the site and its server thread are created, so the thread
  // inherits the blocked mask and the signals wait for wait_for_stop_signal.
  const sigset_t signals = tessalykit::fakes::block_stop_signals();

  try {
    FakeEdupage site(options);
    // Faults are applied in command-line order. A fault for a date still wins over an "all" fault,
    // whichever came first.
    for (const auto& [fault, when] : faults) {
      if (when == "all") {
        site.set_window_fault(fault);
      } else if (const auto date = Date::parse(when)) {
        site.set_window_fault(fault, *date);
      } else {
        kProgram.usage_error("not a date: " + when);
      }
    }
    // The origin is written alone to stdout and flushed by endl, so a parent reading the first
    // line gets it at once; everything else goes to stderr.
    std::cout << site.origin() << std::endl;
    std::cerr << "fake-edupage: serving the account " << options.user << " (week of "
              << site.fixture().monday().iso() << ")" << std::endl;
    tessalykit::fakes::wait_for_stop_signal(signals);
  } catch (const std::exception& e) {
    std::cerr << "fake-edupage: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
