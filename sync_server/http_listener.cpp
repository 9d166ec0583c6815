/*
 * A small HTTP/1.1 server over IPv4 sockets. One acceptor thread polls the listening socket and
 * gives each accepted connection its own thread, up to max_connections, answering 503 beyond that.
 * Each connection thread reads a head and a Content-Length body, calls the handler and writes the
 * answer, repeating on the same connection until the client asks to close, an error occurs or the
 * connection idles out. connections_ and finished_ are shared under mutex_: an ending thread moves
 * its own std::thread from the map to finished_, where the acceptor or stop joins it. stopping_ is
 * checked at least every 250 ms so that stop can end every loop.
 */
#include "sync_server/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

#include "tessalykit/text/unicode.h"

namespace tessalykit::syncserver {
namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// Status codes not listed here get the generic reason phrase "Status".
const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a peer that has closed fail with an error instead of raising
    // SIGPIPE. Partial sends are continued by the loop.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_answer(int fd, const HttpAnswer& a, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  head += "Content-Type: " + a.content_type + "\r\n";
  // Every answer carries Content-Length so that a keep-alive client knows where the body ends.
  head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return send_all(fd, head) && send_all(fd, a.body);
}

HttpAnswer error_answer(int status, const std::string& code, const std::string& message) {
  return HttpAnswer{
      .status = status,
      .body = R"({"ok":false,"error":{"code":")" + code + R"(","message":")" + message + R"("}})"};
}

// Reads more bytes into `buffer`; false on end, error or the idle time-out.
bool read_more(int fd, std::string& buffer, int timeout_ms, const std::atomic<bool>& stopping) {
  char chunk[16384];
  while (!stopping.load()) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Polling in slices of at most 250 ms lets stop be noticed quickly. The idle budget shrinks by
    // 250 for each empty slice; for example, 30000 ms allows 120 slices.
    const int ready = ::poll(&p, 1, std::min(timeout_ms, 250));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      timeout_ms -= 250;
      if (timeout_ms <= 0) return false;
      continue;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero read means the peer closed the connection. The function returns after the first read
    // that yields bytes.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// Parses the request line and headers; false for a malformed head.
bool parse_head(std::string_view head, HttpCall& call) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // The line is split at its first and last space. For example, "GET /a b HTTP/1.1" gives the
  // target "/a b".
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  call.method = std::string(line.substr(0, sp1));
  call.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // Only HTTP/1.x is accepted, and only an origin-form target, one starting with '/'.
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.") || call.target.empty() || call.target[0] != '/')
    return false;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(pos, end - pos);
    pos = end + 2;
    if (field.empty()) continue;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    // Names are lowercased and values stripped. A repeated header keeps its last value.
    call.headers[text::lower(field.substr(0, colon))] = text::strip(field.substr(colon + 1));
  }
  return true;
}

}  // namespace

// The name must already be lowercase. A missing header returns "", the same as an empty one.
std::string HttpCall::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpListener::HttpListener(HttpListenerOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("cannot make a socket");
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a port; the actual port is read back below.
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + options_.host + ":" +
                             std::to_string(options_.port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, once every field it uses has been set.
  acceptor_ = std::thread([this] { _accept_loop(); });
}

HttpListener::~HttpListener() {
  stop();
}

void HttpListener::stop() {
  // exchange makes only the first caller shut down. Later calls just wait for the acceptor.
  if (stopping_.exchange(true)) {
    if (acceptor_.joinable()) acceptor_.join();
    return;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::map<int, std::thread> running;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [fd, thread] : connections_)
      ::shutdown(fd, SHUT_RDWR);
    // Threads are joined outside the lock because each connection thread takes mutex_ as it ends;
    // joining while holding it would deadlock. After the swap, that thread finds nothing in the
    // map and only closes its socket.
    running.swap(connections_);
  }
  for (auto& [fd, thread] : running)
    if (thread.joinable()) thread.join();
  // By this point the acceptor and every connection thread have been joined, so nothing else
  // touches finished_.
  for (auto& thread : finished_)
    if (thread.joinable()) thread.join();
  finished_.clear();
}

void HttpListener::_accept_loop() {
  while (!stopping_.load()) {
    pollfd p{.fd = listen_fd_, .events = POLLIN, .revents = 0};
    // The 250 ms timeout ensures stopping_ is checked even when no connection arrives.
    if (::poll(&p, 1, 250) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char address[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    std::lock_guard lock(mutex_);
    // Threads that have ended are joined here, under the lock they used to move themselves into
    // finished_.
    for (auto& thread : finished_)
      thread.join();
    finished_.clear();
    if (stopping_.load() || static_cast<int>(connections_.size()) >= options_.max_connections) {
      send_answer(fd, error_answer(503, "busy", "服务器忙，请稍后再试"), false);
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.emplace(
        fd, std::thread([this, fd, remote = std::string(address)] { _serve(fd, remote); }));
  }
}

void HttpListener::_serve(int fd, std::string remote) {
  std::string buffer;
  const int idle_ms = options_.idle_timeout_seconds * 1000;
  bool keep = true;
  while (keep && !stopping_.load()) {
    std::size_t head_end;
    // The buffer may already hold bytes of a pipelined next request, so it is searched before any
    // new read.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // The limit is checked before each read. Since a read adds up to 16 KiB, a head can grow to
      // about 32 KiB before it is refused.
      if (buffer.size() > kMaxHeaderBytes) {
        send_answer(fd, error_answer(431, "bad_request", "请求头过大"), false);
        keep = false;
        break;
      }
      if (!read_more(fd, buffer, idle_ms, stopping_)) {
        keep = false;
        break;
      }
    }
    if (!keep) break;
    HttpCall call;
    call.remote = remote;
    if (!parse_head(std::string_view(buffer).substr(0, head_end), call)) {
      send_answer(fd, error_answer(400, "bad_request", "请求格式不对"), false);
      break;
    }
    // Removes the head together with its blank-line terminator, four bytes of CRLFCRLF.
    buffer.erase(0, head_end + 4);
    // Chunked or other transfer encodings are not read. Such requests are refused and the
    // connection is closed.
    if (!call.header("transfer-encoding").empty()) {
      send_answer(fd, error_answer(411, "bad_request", "请求体必须带 Content-Length"), false);
      break;
    }
    std::size_t length = 0;
    const std::string declared = call.header("content-length");
    if (!declared.empty()) {
      // The whole value must be digits: a sign or inner text fails, while surrounding spaces were
      // already stripped.
      const auto [end, ec] =
          std::from_chars(declared.data(), declared.data() + declared.size(), length);
      if (ec != std::errc() || end != declared.data() + declared.size()) {
        send_answer(fd, error_answer(400, "bad_request", "Content-Length 不对"), false);
        break;
      }
    }
    // The declared size is checked before any of the body is read.
    if (length > options_.max_body_bytes) {
      send_answer(fd, error_answer(413, "too_large", "请求体超过服务器的上限"), false);
      break;
    }
    // 100 Continue is sent only when the body has not yet fully arrived.
    if (text::lower(call.header("expect")) == "100-continue" && buffer.size() < length)
      send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (buffer.size() < length) {
      if (!read_more(fd, buffer, idle_ms, stopping_)) {
        keep = false;
        break;
      }
    }
    if (!keep) break;
    call.body = buffer.substr(0, length);
    buffer.erase(0, length);
    // The connection stays open unless the client sends "Connection: close", as HTTP/1.1
    // keep-alive defaults do.
    keep = text::lower(call.header("connection")) != "close";
    HttpAnswer answer;
    try {
      answer = handler_(call);
    } catch (const std::exception&) {
      // A handler exception becomes a 500 answer. The connection's keep-alive decision still
      // applies.
      answer = error_answer(500, "server_error", "服务器内部错误");
    }
    if (!send_answer(fd, answer, keep)) break;
  }
  {
    // Out of the map before the socket number can be handed out again.
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(fd);
    if (it != connections_.end()) {
      // The thread is moved to finished_ rather than joined because a thread cannot join itself.
      finished_.push_back(std::move(it->second));
      connections_.erase(it);
    }
  }
  ::close(fd);
}

}  // namespace tessalykit::syncserver
