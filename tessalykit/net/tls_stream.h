#pragma once
// A TCP connection wrapped in TLS, with a time-out on every wait for the peer.
// The client side always verifies the certificate chain (the system's CAs plus
// an optional extra CA file) and that the certificate was issued for the host
// name or IP address it connected to; nothing can turn that off. The server
// side exists for the test doubles of mail servers. Failures raise NetworkError
// with a message for the student; no secret ever passes through here in a form
// that could reach one.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tessalykit::net {

struct TlsClientOptions {
  // PEM file of extra trusted CAs (a school proxy, the tests' own certificate);
  // empty: only the system's.
  std::string ca_file;
  // Seconds for the connection, the handshake and every later wait for data.
  double timeout_seconds = 30;
};

// A server certificate and key, loaded once and shared by every accepted
// connection.
class TlsServerContext {
 public:
  TlsServerContext(const std::string& cert_file, const std::string& key_file);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

 private:
  friend class TlsStream;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TlsStream {
 public:
  // Connects to host:port and completes the handshake.
  static TlsStream connect(const std::string& host, int port, const TlsClientOptions& options);
  // Takes over an accepted socket (closing it in any case) and completes the
  // server side of the handshake.
  static TlsStream accept(int fd, const TlsServerContext& context, double timeout_seconds);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  void set_timeout(double seconds);
  // The peer as "host:port", for messages.
  const std::string& peer() const;

  // The next line without its CRLF (a bare LF ends a line too). A line longer
  // than `max_length` bytes is a protocol error.
  std::string read_line(std::size_t max_length);
  // Exactly `n` bytes.
  std::string read_exact(std::size_t n);
  // Whether data is buffered or arrives within `seconds` (false on time-out);
  // lets a server loop look at its stop flag between waits.
  bool wait_readable(double seconds);
  void write(std::string_view data);
  // Sends the TLS close notification and closes the socket; never throws.
  void close() noexcept;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessalykit::net
