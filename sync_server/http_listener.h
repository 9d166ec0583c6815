#pragma once
// A small HTTP/1.1 server for the reference sync server: requests with a
// Content-Length body for every method (GET included: the sync protocol's
// sealed GET calls carry their envelope as the body, which the HTTP library
// of this platform drops), keep-alive, "Expect: 100-continue", a body limit
// (413) and a header limit (431), an idle time-out per connection, and one
// thread per connection up to a cap (503 beyond it).

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessalykit::syncserver {

struct HttpCall {
  std::string method;
  std::string target;                          // as sent: path and query, still percent-encoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string remote;  // the caller's address

  std::string header(const std::string& lower_name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct HttpListenerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  std::size_t max_body_bytes = 8u << 20;
  int idle_timeout_seconds = 30;
  int max_connections = 128;
};

class HttpListener {
 public:
  using Handler = std::function<HttpAnswer(const HttpCall&)>;
  // Binds and starts accepting; throws std::runtime_error when it cannot.
  HttpListener(HttpListenerOptions options, Handler handler);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  int port() const { return port_; }
  // Stops accepting, ends every connection and waits for their threads.
  void stop();

 private:
  void _accept_loop();
  void _serve(int fd, std::string remote);

  HttpListenerOptions options_;
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::map<int, std::thread> connections_;  // by socket
  std::list<std::thread> finished_;         // joined by the acceptor
};

}  // namespace tessalykit::syncserver
