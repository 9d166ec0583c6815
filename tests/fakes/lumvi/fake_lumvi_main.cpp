// fake-lumvi: the test mood-journal service on its own, for trying the
// program by hand and for measuring:
//   fake-lumvi [--port N] [--user NAME] [--password P] [--delay-ms N] [--entries N]
// It listens on 127.0.0.1 only, prints its address and runs until SIGINT or
// SIGTERM. --entries fills the account's journal with N entries, one or two a
// day back from today.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tessalykit/lumvi/mood_entry.h"
#include "tessalykit/timeutil.h"
#include "tests/fakes/lumvi/fake_lumvi.h"
#include "tests/fakes/serving.h"

namespace {

std::vector<tessalykit::json> made_entries(int count) {
  using tessalykit::json;
  std::vector<json> out;
  const tessalykit::Date today = tessalykit::Date::today();
  for (int i = 0; i < count; ++i) {
    const auto& mood = tessalykit::lumvi::MOODS[static_cast<std::size_t>(i * 7 % 10)];
    const std::string day = today.plus_days(-(i / 2)).iso();
    out.push_back({{"uuid", tessalykit::lumvi::new_uuid()},
                   {"date", day},
                   {"at", i % 2 ? "20:15" : "08:30"},
                   {"mood", mood.key},
                   {"note", ""},
                   {"intensity_level", 1 + i % 4},
                   {"intensity_percent", (i * 13) % 101},
                   {"deleted", false},
                   {"updated_at", day + "T21:00:00+08:00"}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tessalykit::fakes::FakeLumviOptions options;
  int port = 0;
  int entries = 0;
  std::string user = "student";
  std::string password = "lumvi-demo";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    try {
      if (arg == "--port" && has_value) {
        port = std::stoi(argv[++i]);
      } else if (arg == "--user" && has_value) {
        user = argv[++i];
      } else if (arg == "--password" && has_value) {
        password = argv[++i];
      } else if (arg == "--delay-ms" && has_value) {
        options.delay_ms = std::stoi(argv[++i]);
      } else if (arg == "--entries" && has_value) {
        entries = std::stoi(argv[++i]);
      } else {
        std::fprintf(stderr,
                     "usage: fake-lumvi [--port N] [--user NAME] [--password P] [--delay-ms N] "
                     "[--entries N]\n");
        return 2;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "fake-lumvi: %s needs a number\n", arg.c_str());
      return 2;
    }
  }
  const sigset_t signals = tessalykit::fakes::block_stop_signals();

  tessalykit::fakes::FakeLumvi service(options);
  service.add_user(user, password);
  service.seed(user, made_entries(entries));
  try {
    const std::string url = service.start(port);
    std::printf("fake-lumvi listening on %s (account %s)\n", url.c_str(), user.c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-lumvi: %s\n", e.what());
    return 1;
  }
  tessalykit::fakes::wait_for_stop_signal(signals);
  service.stop();
  return 0;
}
