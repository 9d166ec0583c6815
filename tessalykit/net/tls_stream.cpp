/*
 * Client and server TLS connections over non-blocking sockets, with OpenSSL driven through a pair
 * of memory BIOs so that this code does every socket read and write itself. connect() resolves and
 * connects a TCP socket within the time-out, takes a verifying client context from a per-process
 * cache keyed by CA file, and completes the handshake; accept() does the server half on a socket
 * it is given. Every TLS call goes through Impl::run, which sends what OpenSSL produced, feeds
 * socket bytes in when OpenSSL wants more, and bounds the whole operation by one deadline of
 * `timeout` seconds. Decrypted bytes collect in `in`, from which read_line and read_exact take;
 * close() sends close_notify once and closes the socket.
 */
#include "tessalykit/net/tls_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "tessalykit/errors.h"

namespace tessalykit::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

std::string seconds_text(double seconds) {
  if (seconds == std::floor(seconds)) return std::to_string(static_cast<long long>(seconds));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// The newest OpenSSL error as text, emptying the queue.
std::string openssl_error_text() {
  // ERR_get_error pops the oldest code first, so `last` is overwritten until the queue is empty
  // and ends up holding the most recent code.
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0)
    last = code;
  if (last == 0) return "未知 TLS 错误";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(const std::string& host) {
  // The buffer is large enough for either address family; inet_pton returns 1 only for a complete
  // literal, so "example.com" or "1.2.3" counts as a host name.
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Milliseconds left until `deadline`, at least 0, for poll().
int millis_left(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  // A deadline already passed gives 0, which makes poll return at once; a negative value would
  // make it wait without limit.
  return left < 0 ? 0 : static_cast<int>(left);
}

SteadyClock::time_point deadline_after(double seconds) {
  // Converting through duration<double> keeps fractions of a second, so 0.5 becomes 500 ms from
  // now.
  return SteadyClock::now() +
         std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_fd(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // After EINTR the loop recomputes the time left from the same deadline, so signals never
    // lengthen the wait.
    const int rc = ::poll(&p, 1, millis_left(deadline));
    // Any event counts as ready, an error or hang-up included; the send or recv that follows
    // reports it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // let the following call report the error
  }
}

// Commands and answers are small and each waits for the other: without this,
// Nagle's algorithm and delayed acknowledgements add some 40 ms to many turns.
void set_no_delay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Tries each resolved address in turn on a non-blocking socket. One deadline covers all of them,
// so a time-out on one address ends the whole attempt instead of moving on to the next. Returns a
// connected descriptor that the caller then owns.
int connect_tcp(const std::string& host, int port, double timeout_seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    throw NetworkError("找不到服务器 " + host + ": " + ::gai_strerror(gai));
  }
  // Frees the address list on every return and throw below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  const auto deadline = deadline_after(timeout_seconds);
  std::string last_error = "没有可用的地址";
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // An immediate success skips the wait; any other error falls through to the close below.
    if (rc != 0 && errno == EINPROGRESS) {
      if (!wait_fd(fd, POLLOUT, deadline)) {
        ::close(fd);
        throw NetworkError("连接 " + host + ":" + service + " 超时(" +
                           seconds_text(timeout_seconds) + " 秒)");
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      // Writability only says that the attempt has finished; SO_ERROR says whether it succeeded,
      // and it is copied into errno so that strerror below names that reason.
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc == 0) {
      set_no_delay(fd);
      return fd;
    }
    // When every address fails, only the error of the last one is reported.
    last_error = std::strerror(errno);
    ::close(fd);
  }
  throw NetworkError("无法连接 " + host + ":" + service + ": " + last_error);
}

// A verifying client context trusting the system's CAs and `ca_file`.
// Reading the system's CA bundle takes some 50 ms, so contexts are kept for
// the life of the process, one per CA file as it is now (path, size and time of
// change), and shared by every connection (OpenSSL allows that once a context
// is set up).
std::shared_ptr<SSL_CTX> client_context(const std::string& ca_file) {
  // The key adds size and modification time to the path, as in
  // "/x/ca.pem|1234|<seconds>.<nanoseconds>", so a file rewritten in place gets a new context. An
  // empty path is the key of the context with the system's CAs only.
  std::string key = ca_file;
  if (!ca_file.empty()) {
    struct stat st {};
    if (::stat(ca_file.c_str(), &st) != 0) throw NetworkError("无法读取 CA 证书文件 " + ca_file);
    key += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SSL_CTX>> contexts;
  // One lock covers both lookup and creation, so two threads asking for the same new key build
  // only one context.
  std::lock_guard lock(mutex);
  if (auto found = contexts.find(key); found != contexts.end()) return found->second;

  // The cache keeps a reference to every context it creates, so each context stays alive until the
  // process ends.
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) throw NetworkError("无法建立 TLS 环境: " + openssl_error_text());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) {
    // Clears OpenSSL's error queue so that this failure does not turn up in a later
    // openssl_error_text.
    ERR_clear_error();
    throw NetworkError("无法读取 CA 证书文件 " + ca_file);
  }
  // With SSL_VERIFY_PEER a bad chain or name fails the handshake; run() then reports the verify
  // result as the reason.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  contexts.emplace(key, ctx);
  return ctx;
}

}  // namespace

struct TlsServerContext::Impl {
  CtxPtr ctx;
};

TlsServerContext::TlsServerContext(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()) {
  // Unlike the client contexts, this one is not cached: each TlsServerContext owns its own.
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl_->ctx) throw NetworkError("无法建立 TLS 环境: " + openssl_error_text());
  SSL_CTX_set_min_proto_version(impl_->ctx.get(), TLS1_2_VERSION);
  // The three steps run in order and stop at the first failure; SSL_CTX_check_private_key confirms
  // that the key matches the certificate.
  if (SSL_CTX_use_certificate_chain_file(impl_->ctx.get(), cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(impl_->ctx.get()) != 1) {
    throw NetworkError("无法读取服务器证书 " + cert_file + ": " + openssl_error_text());
  }
}

TlsServerContext::~TlsServerContext() = default;

// The TLS engine works on memory buffers; this class moves the bytes between
// them and the socket itself, so every wait has a deadline and a peer that has
// gone away can never raise SIGPIPE (send with MSG_NOSIGNAL).
struct TlsStream::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  // SSL_set_bio hands both BIOs to `ssl`, so SSL_free in the destructor frees them and nothing
  // else does.
  BIO* rbio = nullptr;  // owned by ssl
  BIO* wbio = nullptr;  // owned by ssl
  std::string peer;
  // Seconds allowed for each single TLS operation in run(), not for the whole connection.
  double timeout = 30;
  std::string in;           // decrypted bytes not yet consumed
  // Consumed bytes are dropped only now and then, by take() and read_more(), so the front of `in`
  // is not erased on every read.
  std::size_t in_pos = 0;   // start of the unconsumed part of `in`
  bool socket_eof = false;  // the peer closed its side of the socket
  // Set once the handshake is done. It decides whether run() reports a verify result and whether
  // close() sends close_notify.
  bool established = false;

  // Frees whichever of the SSL object and the socket was set up, so a stream that fails halfway
  // through connect or accept cleans up here.
  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }

  [[noreturn]] void fail_timeout() const {
    throw NetworkError("等待 " + peer + " 的回答超时(" + seconds_text(timeout) + " 秒)");
  }
  [[noreturn]] void fail_closed() const { throw NetworkError(peer + " 关闭了连接"); }

  // Sends every byte the TLS engine has produced.
  void flush(SteadyClock::time_point deadline) {
    // Drains the write BIO in pieces of up to 16 KiB until BIO_read finds nothing left. When the
    // socket buffer is full, it waits for POLLOUT until the caller's deadline and throws on
    // time-out.
    char buf[16384];
    for (;;) {
      const int n = BIO_read(wbio, buf, sizeof buf);
      if (n <= 0) return;
      int sent = 0;
      while (sent < n) {
        const ssize_t w = ::send(fd, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w > 0) {
          sent += static_cast<int>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!wait_fd(fd, POLLOUT, deadline)) fail_timeout();
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else {
          throw NetworkError("发送到 " + peer + " 失败: " + std::strerror(errno));
        }
      }
    }
  }

  // Moves what the socket has into the TLS engine, waiting until the deadline.
  void fill(SteadyClock::time_point deadline) {
    // A socket already closed by the peer throws at once, so recv is not called again only to
    // return 0.
    if (socket_eof) fail_closed();
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        // One successful recv is enough, because run() retries the TLS call and that call asks for
        // more if it needs it.
        BIO_write(rbio, buf, static_cast<int>(n));
        return;
      }
      if (n == 0) {
        socket_eof = true;
        // An EOF return of 0 makes a read from the empty memory BIO report end of stream instead
        // of asking to retry, so OpenSSL sees the close.
        BIO_set_mem_eof_return(rbio, 0);
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        throw NetworkError("从 " + peer + " 读取失败: " + std::strerror(errno));
      }
      if (!wait_fd(fd, POLLIN, deadline)) fail_timeout();
    }
  }

  // Runs one TLS operation to completion; returns its positive result.
  template <typename Op>
  int run(Op op, const char* what) {
    // One deadline covers the whole operation however many round trips it takes: a handshake
    // needing several reads and writes must still finish within `timeout`.
    const auto deadline = deadline_after(timeout);
    for (;;) {
      // Clearing the queue first means SSL_get_error and openssl_error_text see only this call's
      // errors.
      ERR_clear_error();
      const int r = op();
      const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
      // Flushing comes before the result is checked, so handshake messages and alerts are sent
      // even when the call failed or wants to read.
      flush(deadline);
      if (r > 0) return r;
      if (err == SSL_ERROR_WANT_READ) {
        if (socket_eof) fail_closed();
        fill(deadline);
        continue;
      }
      // The write BIO is in memory and was just drained by flush, so the call is simply tried
      // again.
      if (err == SSL_ERROR_WANT_WRITE) continue;
      // A clean close_notify and a closed socket both end as "connection closed".
      if (err == SSL_ERROR_ZERO_RETURN || socket_eof) fail_closed();
      // During the handshake a failed certificate check is reported with the verify error's text
      // instead of OpenSSL's general handshake error.
      if (!established) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
          throw NetworkError(peer + " 的证书验证失败: " + X509_verify_cert_error_string(verify));
        }
      }
      throw NetworkError(std::string(what) + "失败(" + peer + "): " + openssl_error_text());
    }
  }

  void handshake() {
    run([this] { return SSL_do_handshake(ssl); }, "TLS 握手");
    established = true;
  }

  // Decrypts at least one more byte into `in`.
  void read_more() {
    char buf[16384];
    // run() throws on every result except a positive one, so `n` is at least 1 here.
    const int n = run([&] { return SSL_read(ssl, buf, sizeof buf); }, "读取");
    // When everything in `in` has been consumed, the buffer is reset instead of grown.
    if (in_pos > 0 && in_pos == in.size()) {
      in.clear();
      in_pos = 0;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }

  std::size_t buffered() const { return in.size() - in_pos; }

  std::string take(std::size_t n) {
    std::string out = in.substr(in_pos, n);
    in_pos += n;
    // Compacts only after more than 64 KiB has been consumed and the consumed part is over half of
    // `in`. For example, in_pos 70000 of 120000 bytes erases the front, but 70000 of 200000 does
    // not.
    if (in_pos > 65536 && in_pos * 2 > in.size()) {
      in.erase(0, in_pos);
      in_pos = 0;
    }
    return out;
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;

TlsStream::~TlsStream() {
  // close() returns at once on a moved-from stream, whose impl_ is null.
  close();
}

TlsStream TlsStream::connect(const std::string& host, int port, const TlsClientOptions& options) {
  // The context is taken first, so a missing CA file fails before any connection is made; SSL_new
  // then holds its own reference to the context.
  const std::shared_ptr<SSL_CTX> ctx = client_context(options.ca_file);
  auto impl = std::make_unique<Impl>();
  impl->timeout = options.timeout_seconds;
  impl->peer = host + ":" + std::to_string(port);
  impl->ssl = SSL_new(ctx.get());
  if (impl->ssl == nullptr) throw NetworkError("无法建立 TLS 连接: " + openssl_error_text());
  // IP literals are checked against the certificate's IP addresses and get no SNI, which is
  // defined for host names only; host names set both the expected name and SNI.
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl), host.c_str());
  } else {
    SSL_set1_host(impl->ssl, host.c_str());
    SSL_set_tlsext_host_name(impl->ssl, host.c_str());
  }
  impl->rbio = BIO_new(BIO_s_mem());
  impl->wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(impl->ssl, impl->rbio, impl->wbio);
  SSL_set_connect_state(impl->ssl);
  // The TCP connect uses the time-out on its own deadline, and the handshake then gets a fresh
  // deadline in run(); if either throws, the Impl destructor frees what exists.
  impl->fd = connect_tcp(host, port, options.timeout_seconds);
  impl->handshake();
  return TlsStream(std::move(impl));
}

TlsStream TlsStream::accept(int fd, const TlsServerContext& context, double timeout_seconds) {
  // The Impl takes `fd` at once, so its destructor closes the socket if any later step throws.
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  set_no_delay(fd);
  impl->timeout = timeout_seconds;
  // A fixed label is used, since the client's address is never looked up.
  impl->peer = "客户端";
  impl->ssl = SSL_new(context.impl_->ctx.get());
  if (impl->ssl == nullptr) throw NetworkError("无法建立 TLS 连接: " + openssl_error_text());
  impl->rbio = BIO_new(BIO_s_mem());
  impl->wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(impl->ssl, impl->rbio, impl->wbio);
  SSL_set_accept_state(impl->ssl);
  impl->handshake();
  return TlsStream(std::move(impl));
}

void TlsStream::set_timeout(double seconds) {
  impl_->timeout = seconds;
}

const std::string& TlsStream::peer() const {
  return impl_->peer;
}

std::string TlsStream::read_line(std::size_t max_length) {
  std::size_t scanned = 0;
  for (;;) {
    // `scanned` skips the bytes searched in earlier rounds, so a long line arriving in many
    // records is not searched again from its start.
    const std::size_t pos = impl_->in.find('\n', impl_->in_pos + scanned);
    if (pos != std::string::npos) {
      std::size_t len = pos - impl_->in_pos;
      // `len` counts everything before the LF, a CR included, so a line of exactly max_length such
      // bytes is still accepted.
      if (len > max_length) break;
      std::string line = impl_->take(len + 1);
      line.pop_back();
      // Only one CR is removed, so "a\r\r\n" gives "a\r".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = impl_->buffered();
    // With no LF buffered, more than max_length bytes already prove the line too long, so reading
    // stops before more data arrives.
    if (scanned > max_length) break;
    impl_->read_more();
  }
  throw NetworkError(impl_->peer + " 发来的一行过长");
}

std::string TlsStream::read_exact(std::size_t n) {
  // Each read_more has a deadline of its own, so the total wait can exceed `timeout`; n of 0
  // returns an empty string at once.
  while (impl_->buffered() < n)
    impl_->read_more();
  return impl_->take(n);
}

bool TlsStream::wait_readable(double seconds) {
  // Data can sit inside OpenSSL, as a decrypted record (SSL_pending) or as raw bytes in the read
  // BIO, where poll on the socket cannot see it, so those count as readable. A closed socket
  // counts too, because the next read reports the close.
  if (impl_->buffered() > 0 || SSL_pending(impl_->ssl) > 0 || BIO_ctrl_pending(impl_->rbio) > 0 ||
      impl_->socket_eof) {
    return true;
  }
  return wait_fd(impl_->fd, POLLIN, deadline_after(seconds));
}

void TlsStream::write(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Pieces of at most 1 MiB keep each length within SSL_write's int, so a 3 MiB write takes
    // three calls; `done` advances by what each call reports.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
    done += static_cast<std::size_t>(
        impl_->run([&] { return SSL_write(impl_->ssl, data.data() + done, chunk); }, "发送"));
  }
}

void TlsStream::close() noexcept {
  // A moved-from or already closed stream is left alone, so close() may be called more than once.
  if (!impl_ || impl_->fd < 0) return;
  // close_notify is sent only after a completed handshake and while the peer's side is still open;
  // its flush gets one second of its own rather than `timeout`.
  if (impl_->established && !impl_->socket_eof) {
    try {
      SSL_shutdown(impl_->ssl);
      impl_->flush(deadline_after(1));
    } catch (...) {
      // The peer is gone already; closing the socket is all that is left.
    }
  }
  ::close(impl_->fd);
  // Marking the socket closed keeps a later close() or the destructor from closing it again.
  impl_->fd = -1;
}

}  // namespace tessalykit::net
