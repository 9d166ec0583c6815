#pragma once
// A cpp-httplib server on an ephemeral loopback port for one test.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace tessalykit::net {

template <typename Server>
class Loopback {
 public:
  template <typename... A>
  explicit Loopback(A&&... args) : server(std::forward<A>(args)...) {}
  ~Loopback() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string start(const char* scheme) {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }
  Server server;
  int port = 0;
  std::thread thread;
};

}  // namespace tessalykit::net
