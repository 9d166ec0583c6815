#pragma once
// What the test doubles share to come up and go down: a loopback HTTP server
// started on a thread of its own, and, run as a program, serving until SIGINT
// or SIGTERM.

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessalykit::fakes {

// Binds `server` (an httplib::Server) to host:port (port 0: an ephemeral
// one), serves it on `thread` and returns its port once it accepts
// connections. Throws std::runtime_error naming `what` when it cannot listen
// there.
template <typename Server>
int serve_in_thread(Server& server, std::thread& thread, const std::string& host, int port,
                    const std::string& what) {
  int bound = -1;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (server.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) throw std::runtime_error(what + ": cannot listen on that port");
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards, so that only wait_for_stop_signal takes them. Call it
// before the first server thread starts.
inline sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

inline void wait_for_stop_signal(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace tessalykit::fakes
