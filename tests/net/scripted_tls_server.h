#pragma once
// A one-connection TLS server for tests of what a client does with odd or
// hostile answers: it sends a greeting, then answers every line the client
// sends with whatever the responder returns for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessalykit/net/tls_stream.h"
#include "tests/support/test_tls.h"

namespace tessalykit::testing {

class ScriptedTlsServer {
 public:
  // Returns the answer to one received line ("" for none). An answer that ends
  // with kHangUp is sent without that mark, and then the connection is closed.
  using Responder = std::function<std::string(const std::string& line)>;
  static constexpr std::string_view kHangUp = "\x04<hang-up>";

  ScriptedTlsServer(const TestCertificate& cert, std::string greeting, Responder responder)
      : context_(cert.cert.string(), cert.key.string()),
        greeting_(std::move(greeting)),
        responder_(std::move(responder)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { _run(); });
  }

  // Answers a fixed list of lines in turn, whatever the client sends.
  static Responder in_turn(std::vector<std::string> answers) {
    auto next = std::make_shared<std::size_t>(0);
    return [answers = std::move(answers), next](const std::string&) {
      return *next < answers.size() ? answers[(*next)++] : std::string();
    };
  }

  ~ScriptedTlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }

  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void _run() {
    pollfd p{fd_, POLLIN, 0};
    for (int waited = 0; !stop_ && ::poll(&p, 1, 50) == 0; waited += 50) {
      if (waited > 10000) return;
    }
    if (stop_) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    try {
      net::TlsStream stream = net::TlsStream::accept(client, context_, 5);
      if (!greeting_.empty()) stream.write(greeting_);
      for (;;) {
        while (!stream.wait_readable(0.05)) {
          if (stop_) return;
        }
        const std::string line = stream.read_line(1 << 20);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(line);
        }
        std::string answer = responder_(line);
        const bool hang_up = answer.ends_with(kHangUp);
        if (hang_up) answer.resize(answer.size() - kHangUp.size());
        if (!answer.empty()) stream.write(answer);
        if (hang_up) return;
      }
    } catch (const std::exception&) {
      // The client hung up or refused the handshake.
    }
  }

  net::TlsServerContext context_;
  std::string greeting_;
  Responder responder_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace tessalykit::testing
