// fake-imap: runs the scripted IMAP server on its own until SIGINT or SIGTERM.
//
//   fake-imap [--port N] [--user ADDRESS] [--password CODE] [--web-password PW]
//             [--mailbox DIR] [--delay-ms N] [--tls-dir DIR] [--imap-disabled]
//             [--allow-search-charset] [--envelope-addresses]
//
// It prints one line, "fake-imap listening on 127.0.0.1:PORT ca_file=PATH",
// once it accepts connections; clients trust PATH as their extra CA file.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/fakes/serving.h"

namespace {

int usage(const char* why) {
  std::cerr << "fake-imap: " << why << "\n"
            << "usage: fake-imap [--port N] [--user ADDRESS] [--password CODE]"
               " [--web-password PW] [--mailbox DIR] [--delay-ms N] [--tls-dir DIR]"
               " [--imap-disabled] [--allow-search-charset] [--envelope-addresses]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tessalykit::fakes::FakeImapOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--imap-disabled") {
      options.imap_disabled = true;
    } else if (arg == "--allow-search-charset") {
      options.refuse_search_charset = false;
    } else if (arg == "--envelope-addresses") {
      options.envelope_address_fields = true;
    } else if (arg == "--port" || arg == "--user" || arg == "--password" ||
               arg == "--web-password" || arg == "--mailbox" || arg == "--delay-ms" ||
               arg == "--tls-dir") {
      const char* v = value();
      if (v == nullptr) return usage(("missing value for " + arg).c_str());
      if (arg == "--port") options.port = std::atoi(v);
      if (arg == "--user") options.user = v;
      if (arg == "--password") options.password = v;
      if (arg == "--web-password") options.web_password = v;
      if (arg == "--mailbox") options.mailbox = v;
      if (arg == "--delay-ms") options.delay = std::chrono::milliseconds(std::atol(v));
      if (arg == "--tls-dir") options.tls_dir = v;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  const sigset_t stop_signals = tessalykit::fakes::block_stop_signals();

  try {
    tessalykit::fakes::FakeImapServer server(options);
    std::cout << "fake-imap listening on " << server.host() << ":" << server.port()
              << " ca_file=" << server.ca_file().string() << std::endl;
    tessalykit::fakes::wait_for_stop_signal(stop_signals);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake-imap: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
