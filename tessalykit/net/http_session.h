#pragma once
// An HTTP session over libcurl for the whole program: one cookie jar shared
// safely by every thread that uses the session, redirects followed (the final
// address is reported), a time-out per request, GET, form and multipart posts
// and custom headers. TLS certificates are always verified; an extra CA bundle
// may be added (tests, school proxies), never a switch that turns checking off.
// Only http and https are spoken, also across redirects, and a session that
// started on https is never redirected to http. Bodies, cookies and form fields
// never reach the log or an error text.
//
// A streamed transfer (`stream`) hands the body to a callback piece by piece as
// it arrives, can be cancelled from another thread, and ends with an error when
// the server goes quiet for longer than a limit.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalykit/errors.h"

namespace tessalykit::net {

// The server did not answer within the time-out (a NetworkError like any other
// transport failure, for callers that tell the two apart).
class TimeoutError : public NetworkError {
 public:
  using NetworkError::NetworkError;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

struct MultipartField {
  std::string name;
  std::string value;                    // the text, or the file's bytes
  std::optional<std::string> filename;  // present for a file
  std::string content_type;             // for a file; empty: application/octet-stream
};

// What a request does with a redirect answer.
enum class Redirects {
  // Followed, at most HttpOptions::max_redirects times.
  Follow,
  // For requests that carry a password or a token: followed by hand, and only
  // to the same origin: a GET after 301, 302 or 303 (the body is never sent
  // again), with the request's own headers. A redirect elsewhere, or a 307 or
  // 308 that asks for the body once more, is not followed: it is the answer.
  SameOriginOnly,
  // Never followed: the redirect is the answer.
  None,
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, ...
  std::string url;
  Fields headers;
  // The body: at most one of these is used, in this order.
  std::optional<std::string> body;  // raw (give Content-Type in headers)
  std::optional<Fields> form;       // application/x-www-form-urlencoded, in order
  std::vector<MultipartField> multipart;
  double timeout_seconds = 30;
  Redirects redirects = Redirects::Follow;
};

struct HttpResponse {
  long status = 0;
  std::string url;  // the final address after redirects
  Fields headers;   // of the final response, in order
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

// One cookie as the jar holds it.
struct Cookie {
  std::string domain;     // without a leading dot
  bool host_only = true;  // sent to exactly `domain`, not its subdomains
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  long long expires = 0;  // seconds since 1970; 0 for a session cookie
  std::string name;
  std::string value;
  bool operator==(const Cookie&) const = default;
};

struct HttpOptions {
  std::string ca_file;  // an extra CA bundle added to the system's; empty: system only
  std::string user_agent = "Mozilla/5.0 (X11; Linux x86_64) TessalyLauncherLite/1.0";
  double connect_timeout_seconds = 15;
  long max_redirects = 10;
  std::size_t max_body_bytes = 64u << 20;  // a larger answer is refused
};

// Ends a running transfer from another thread (quitting the program). Once
// cancelled it stays cancelled; every transfer that watches it ends soon after
// (within about a second) with TransferCancelled.
class CancelToken {
 public:
  void cancel() noexcept { cancelled_.store(true); }
  bool cancelled() const noexcept { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// A transfer ended because its CancelToken was cancelled.
class TransferCancelled : public NamedError {
 public:
  TransferCancelled() : NamedError("Cancelled", "请求已取消") {}
};

// Receives the body of a streamed answer as it arrives. Throwing ends the
// transfer; `stream` then raises that error.
using BodySink = std::function<void(std::string_view piece)>;

struct StreamControl {
  // Seconds without a single byte from the server (before or during the body)
  // after which the transfer ends with a NetworkError; 0: wait for ever.
  int stall_seconds = 0;
  const CancelToken* cancel = nullptr;  // optional
};

class HttpSession {
 public:
  explicit HttpSession(HttpOptions options = {});
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends a request. Any HTTP status is an answer; a failure to get one
  // (connection, TLS, time-out, an oversized answer) raises NetworkError with a
  // message for the student naming the host. Safe from several threads at once.
  HttpResponse send(const HttpRequest& request);

  // Sends a request whose answer is read as a stream. A 2xx body goes to
  // `sink` piece by piece and the returned response has an empty body; the
  // body of any other status is collected into the response (bounded like
  // `send`), so the caller can read the server's error. `request.timeout_seconds`
  // of 0 sets no limit on the whole transfer. Besides the errors of `send`:
  // TransferCancelled, and a NetworkError naming the host when the server stays
  // silent past `control.stall_seconds`. A stream is never sent twice, so
  // `Redirects::SameOriginOnly` is taken as `Redirects::None` here.
  HttpResponse stream(const HttpRequest& request, const BodySink& sink,
                      const StreamControl& control = {});

  HttpResponse get(const std::string& url, const Fields& headers = {}, double timeout = 30);
  HttpResponse post_form(const std::string& url, const Fields& form, const Fields& headers = {},
                         double timeout = 30);
  HttpResponse post_multipart(const std::string& url, std::vector<MultipartField> fields,
                              const Fields& headers = {}, double timeout = 60);

  // Every cookie in the jar, and restoring a saved set (added to the jar).
  std::vector<Cookie> cookies() const;
  void set_cookies(const std::vector<Cookie>& cookies);
  void clear_cookies();

  const HttpOptions& options() const { return options_; }

 private:
  struct Shared;
  struct Transfer;
  HttpResponse _perform(const HttpRequest& request, Transfer& transfer);
  HttpResponse _send_same_origin(const HttpRequest& request);

  HttpOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tessalykit::net
