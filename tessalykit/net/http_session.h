#pragma once
// An HTTP session over libcurl for the whole program: one cookie jar shared
// safely by every thread that uses the session, redirects followed (the final
// address is reported), a time-out per request, GET, form and multipart posts
// and custom headers. TLS certificates are always verified; an extra CA bundle
// may be added (tests, school proxies), never a switch that turns checking off.
// Only http and https are spoken, also across redirects, and a session that
// started on https is never redirected to http. Bodies, cookies and form fields
// never reach the log or an error text.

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
  HttpResponse _send_same_origin(const HttpRequest& request);

  HttpOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tessalykit::net
