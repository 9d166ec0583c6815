// The test ManageBac site on its own, for trying the program by hand and for
// the demo school:
//   fake-managebac [--port N] [--email E] [--password P] [--delay-ms N] [--pages DIR]
// It listens on 127.0.0.1 only, prints its address and runs until SIGINT or
// SIGTERM. Its pages' dates are counted from the current day. --pages serves
// the pages of that folder (the demo school's) in place of the compiled-in ones.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fakes/managebac/fake_managebac.h"
#include "tests/fakes/serving.h"

int main(int argc, char** argv) {
  tessalykit::testing::FakeManageBacOptions options;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    try {
      if (arg == "--port" && has_value) {
        port = std::stoi(argv[++i]);
      } else if (arg == "--email" && has_value) {
        options.email = argv[++i];
      } else if (arg == "--password" && has_value) {
        options.password = argv[++i];
      } else if (arg == "--delay-ms" && has_value) {
        options.delay_ms = std::stoi(argv[++i]);
      } else if (arg == "--pages" && has_value) {
        options.pages_dir = argv[++i];
      } else {
        std::fprintf(stderr,
                     "usage: fake-managebac [--port N] [--email E] [--password P] "
                     "[--delay-ms N] [--pages DIR]\n");
        return 2;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "fake-managebac: %s needs a number\n", arg.c_str());
      return 2;
    }
  }
  const sigset_t signals = tessalykit::fakes::block_stop_signals();

  tessalykit::testing::FakeManageBac site(options);
  try {
    const std::string url = site.start(port);
    std::printf("fake-managebac listening on %s (account %s)\n", url.c_str(),
                options.email.c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-managebac: %s\n", e.what());
    return 1;
  }
  tessalykit::fakes::wait_for_stop_signal(signals);
  site.stop();
  return 0;
}
