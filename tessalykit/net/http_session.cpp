/*
 * Runs HTTP transfers over libcurl for one session whose cookie jar, DNS cache and TLS sessions
 * every request shares through a curl share object. Each request takes an easy handle from a small
 * pool and configures it from the options and the request. A Transfer object receives its headers,
 * body and progress, and the libcurl outcome becomes a response or an exception. Streamed requests
 * hand 2xx bodies to a sink and may be cancelled or stopped after a silence. Same-origin redirects
 * are followed by hand, one hop at a time, and cookies are read and written through a temporary
 * handle on the same share.
 */
#include "tessalykit/net/http_session.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "tessalykit/errors.h"
#include "tessalykit/net/curl_global.h"
#include "tessalykit/net/url.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::net {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

// One transfer's state, reached from libcurl's callbacks.
struct HttpSession::Transfer {
  CURL* handle = nullptr;
  HttpResponse response;
  // Cap on buffered body bytes, taken from HttpOptions::max_body_bytes; streamed 2xx bodies do not
  // count against it.
  std::size_t max_body = 0;
  bool too_large = false;
  // Streamed transfers only.
  const BodySink* sink = nullptr;
  const StreamControl* control = nullptr;
  bool streaming_body = false;  // decided at the first body byte: a 2xx answer
  bool body_started = false;
  // An exception thrown by the sink cannot cross libcurl's C frames, so it is held here and
  // rethrown after curl_easy_perform returns.
  std::exception_ptr sink_error;
  // When a byte last moved either way, for the silence limit.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;
  enum class Abort { None, Cancelled, Silent } abort = Abort::None;

  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

size_t HttpSession::Transfer::on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  if (t->sink != nullptr) {
    // The status is read once, at the first body byte, when the headers are complete: a 200
    // streams to the sink, while a 404 body is buffered like any other so the caller sees its
    // text.
    if (!t->body_started) {
      t->body_started = true;
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      t->streaming_body = status >= 200 && status < 300;
    }
    if (t->streaming_body) {
      try {
        (*t->sink)(std::string_view(data, n));
        return n;
      } catch (...) {
        t->sink_error = std::current_exception();
        return 0;  // aborts the transfer
      }
    }
  }
  // With max_body 1000 and 900 bytes held, a 200-byte piece makes 1100 > 1000, so the transfer
  // stops and nothing of that piece is kept.
  if (t->response.body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// Called about once a second while the transfer waits, and as data moves.
// Non-zero aborts the transfer.
int HttpSession::Transfer::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t,
                                       curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Downloads mark activity in on_body and on_header; uploads show only here, as a change in the
  // uploaded count.
  if (uploaded != t->uploaded) {
    t->uploaded = uploaded;
    t->last_activity = now;
  }
  // control is never null here, because _perform installs this callback only when a StreamControl
  // was given.
  if (t->control->cancel != nullptr && t->control->cancel->cancelled()) {
    t->abort = Abort::Cancelled;
    return 1;
  }
  if (t->control->stall_seconds > 0 &&
      now - t->last_activity > std::chrono::seconds(t->control->stall_seconds)) {
    t->abort = Abort::Silent;
    return 1;
  }
  return 0;
}

size_t HttpSession::Transfer::on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  // Trailing line ends are stripped, so the blank line ending the header block becomes empty and
  // matches neither branch.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(text::strip(line.substr(0, colon)),
                                     text::strip(line.substr(colon + 1)));
  }
  return n;
}

namespace {

std::string host_of(const std::string& url) {
  const auto parsed = parse_url(url);
  return parsed ? parsed->host : std::string("?");
}

[[noreturn]] void fail(CURLcode code, const std::string& url) {
  const std::string host = host_of(url);
  std::string what;
  // A timeout raises TimeoutError; every other code ends in NetworkError below, with a message
  // chosen by code.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TimeoutError("连接 " + host + " 超时");
    case CURLE_COULDNT_RESOLVE_HOST:
      what = "找不到服务器 " + host + " (请检查网络或地址)";
      break;
    case CURLE_COULDNT_CONNECT:
      what = "无法连接服务器 " + host;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
      what = "与 " + host + " 的安全连接失败(证书无法验证)";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      what = "不支持的地址: 只能访问 http 或 https";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      what = host + " 重定向次数过多";
      break;
    default:
      what = "与 " + host + " 通信失败: " + curl_easy_strerror(code);
  }
  throw NetworkError(what);
}

std::string netscape_line(const Cookie& c) {
  // Netscape jar format has seven tab-separated fields: domain, include-subdomains flag, path,
  // secure, expiry, name and value. A host-only cookie sid=1 for example.com, path /, not secure,
  // expiry 0 gives "example.com\tFALSE\t/\tFALSE\t0\tsid\t1"; a domain cookie gets a leading dot
  // and TRUE.
  std::string line = c.http_only ? "#HttpOnly_" : "";
  line += (c.host_only ? "" : ".") + c.domain;
  line += "\t";
  line += c.host_only ? "FALSE" : "TRUE";
  line += "\t" + c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) +
          "\t" + c.name + "\t" + c.value;
  return line;
}

std::optional<Cookie> parse_netscape(std::string_view line) {
  Cookie c;
  // The HttpOnly marker is a prefix on the domain field; its 10 characters are removed before
  // splitting.
  if (line.rfind("#HttpOnly_", 0) == 0) {
    c.http_only = true;
    line.remove_prefix(10);
  }
  std::array<std::string, 7> f;
  std::size_t i = 0;
  std::size_t start = 0;
  // Six tabs must be found, and whatever follows the sixth is the value, tabs included. A line
  // with fewer fields gives nothing.
  for (; i < 6; ++i) {
    const auto tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    f[i] = std::string(line.substr(start, tab - start));
    start = tab + 1;
  }
  f[6] = std::string(line.substr(start));
  c.domain = f[0];
  // The leading dot of a domain cookie is dropped; netscape_line adds it back when host_only is
  // false.
  if (!c.domain.empty() && c.domain.front() == '.') c.domain.erase(0, 1);
  c.host_only = f[1] != "TRUE";
  c.path = f[2];
  c.secure = f[3] == "TRUE";
  c.expires = std::atoll(f[4].c_str());
  c.name = f[5];
  c.value = f[6];
  return c;
}

// Neither name, domain nor value may break the jar's line format.
bool storable(const Cookie& c) {
  for (const std::string* s : {&c.domain, &c.path, &c.name, &c.value}) {
    if (s->find_first_of("\t\r\n") != std::string::npos) return false;
  }
  return !c.domain.empty() && !c.name.empty();
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = text::lower(name);
  // Headers hold only the last response's fields, since on_header clears them at each status line.
  for (const auto& [k, v] : headers) {
    if (text::lower(k) == wanted) return v;
  }
  return std::nullopt;
}

// The jar and connection cache shared by every transfer of the session.
struct HttpSession::Shared {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so cookie work does not block
  // DNS lookups.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    idle.clear();  // handles detach from the share before it goes
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  // Idle transfer handles: reusing one keeps its open connections, so the next
  // request to the same site skips the TCP and TLS handshakes.
  std::mutex idle_mutex;
  std::vector<Easy> idle;

  Easy take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        // curl_easy_reset clears every option, the previous request's callbacks and share
        // included, while keeping live connections; _perform sets everything again.
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    return Easy(curl_easy_init(), &curl_easy_cleanup);
  }

  void give_back(Easy easy) {
    std::lock_guard lock(idle_mutex);
    // At most eight handles are kept; a handle returned beyond that is cleaned up when its Easy
    // goes out of scope.
    if (idle.size() < 8) idle.push_back(std::move(easy));
  }

  // The scheme of the session's first request: once a session started on
  // https, none of its requests is redirected to http.
  enum FirstScheme { kNone, kHttps, kOther };
  std::atomic<int> first_scheme{kNone};

  // An easy handle attached to the jar, for cookie work outside a transfer.
  Easy handle() const {
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    return easy;
  }
};

HttpSession::HttpSession(HttpOptions options) : options_(std::move(options)) {
  ensure_curl_initialised();
  shared_ = std::make_unique<Shared>();
}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request) {
  if (request.redirects == Redirects::SameOriginOnly) return _send_same_origin(request);
  Transfer t;
  return _perform(request, t);
}

HttpResponse HttpSession::stream(const HttpRequest& request, const BodySink& sink,
                                 const StreamControl& control) {
  Transfer t;
  t.sink = &sink;
  t.control = &control;
  return _perform(request, t);
}

HttpResponse HttpSession::_perform(const HttpRequest& request, Transfer& t) {
  const auto target = parse_url(request.url);
  const bool https = target && target->scheme == "https";
  int unset = Shared::kNone;
  // Only the session's first request records its scheme; compare_exchange leaves it alone
  // afterwards, even across threads.
  shared_->first_scheme.compare_exchange_strong(unset, https ? Shared::kHttps : Shared::kOther);
  const bool https_only = https || shared_->first_scheme.load() == Shared::kHttps;

  Easy easy = shared_->take();
  if (!easy) throw NetworkError("无法建立网络连接");
  CURL* h = easy.get();
  t.handle = h;
  t.max_body = options_.max_body_bytes;

  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // turn the cookie engine on
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.redirects == Redirects::Follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters when several threads run
  // transfers.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) {
    // With OpenSSL both the extra bundle and the system's folder are trusted.
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout_seconds * 1000));
  // Seconds become milliseconds, truncated: 2.5 gives 2500, and 0 leaves libcurl without an
  // overall limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (t.control != nullptr) {
    // Cancelling and the silence limit are checked here rather than with
    // libcurl's low-speed limit, which averages over several seconds and so
    // ends a stream only well after the limit.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // Pieces of a stream are small; no waiting to fill a packet.
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  }
  // The silence clock restarts here, after set-up, so the time spent preparing the handle does not
  // count as silence.
  t.last_activity = std::chrono::steady_clock::now();

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // A CR or LF in a name or value would start a new header line, so such a header is refused
    // before anything is sent.
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      throw ValueError("请求头不能包含换行");
    }
    // release and reset move ownership of the grown list back into headers, which frees it when
    // _perform leaves.
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  std::string body;
  // A raw body takes precedence over a form, and either one takes precedence over multipart
  // fields, which are used only when neither is set.
  if (request.body) {
    body = *request.body;
  } else if (request.form) {
    body = form_encode(*request.form);
  }
  if (request.body || request.form) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // body is a local that outlives curl_easy_perform, and its size is given explicitly so bytes
    // after a NUL are still sent.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  } else if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& field : request.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, field.name.c_str());
      curl_mime_data(part, field.value.data(), field.value.size());
      if (field.filename) {
        curl_mime_filename(part, field.filename->c_str());
        curl_mime_type(part, field.content_type.empty() ? "application/octet-stream"
                                                        : field.content_type.c_str());
      }
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  }
  // A GET that carries a body (a sealed call) stays a GET: libcurl would
  // otherwise send a body as a POST.
  if (request.method != "POST" && (request.method != "GET" || request.body || request.form)) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" && !request.body && !request.form &&
             request.multipart.empty()) {
    // A POST with nothing to send gets an empty body, so libcurl still issues a POST.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(h);
  // Sink errors and the size cap both end the transfer with a write error, so they are checked
  // before the curl code, which would only say the write failed.
  if (t.sink_error) std::rethrow_exception(t.sink_error);
  if (t.too_large) throw NetworkError(host_of(request.url) + " 的响应过大, 已放弃");
  // The address itself is http(s), so a refused scheme came from a redirect.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && target) {
    throw NetworkError(target->host + " 把请求转向了不加密或不支持的地址, 已停止");
  }
  // The status is read before the abort checks so that a silence can be told apart: a non-zero
  // status means a response had begun.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (t.abort == Transfer::Abort::Cancelled) throw TransferCancelled();
  if (t.abort == Transfer::Abort::Silent) {
    const std::string host = host_of(request.url);
    const std::string quiet = std::to_string(t.control->stall_seconds);
    if (t.response.status != 0) {
      throw NetworkError("接收 " + host + " 的数据中断: 已超过 " + quiet + " 秒没有新数据");
    }
    throw NetworkError(host + " 超过 " + quiet + " 秒没有回应");
  }
  if (rc != CURLE_OK) fail(rc, request.url);
  char* final_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url);
  t.response.url = final_url ? final_url : request.url;
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  // curl_easy_reset forgets the cookie-file list without freeing it; clearing
  // it here frees it and leaves the shared jar alone.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, nullptr);
  // Only a successful transfer returns its handle to the pool; on any throw above, the Easy is
  // cleaned up instead.
  shared_->give_back(std::move(easy));
  return std::move(t.response);
}

HttpResponse HttpSession::_send_same_origin(const HttpRequest& request) {
  // Each hop is sent without libcurl's redirect following, and the next hop is chosen here, so a
  // Location to another origin is returned to the caller as the 3xx answer instead of being
  // followed.
  HttpRequest hop = request;
  hop.redirects = Redirects::None;
  for (long followed = 0;; ++followed) {
    HttpResponse answer = send(hop);
    if (answer.status < 300 || answer.status >= 400) return answer;
    const auto location = answer.header("Location");
    const auto target = location ? resolve_url(hop.url, *location) : std::nullopt;
    // A missing or unresolvable Location, or one to another origin, ends the loop with the
    // redirect response itself.
    if (!target || !same_origin(*target, hop.url)) return answer;
    // 301, 302 and 303 continue as a GET without the body; 307 and 308 repeat
    // the request as it was, which only a GET or HEAD may do.
    const bool as_get = answer.status == 301 || answer.status == 302 || answer.status == 303;
    const bool repeat = (answer.status == 307 || answer.status == 308) &&
                        (hop.method == "GET" || hop.method == "HEAD");
    // A POST answered 307 is returned as it stands, while a POST answered 303 goes on as a GET.
    if (!as_get && !repeat) return answer;
    // followed counts hops already taken: with max_redirects 5, the sixth redirect throws.
    if (followed >= options_.max_redirects)
      throw NetworkError(host_of(hop.url) + " 重定向次数过多");
    hop.url = *target;
    if (as_get && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.reset();
      hop.form.reset();
      hop.multipart.clear();
      // Without a body the Content-Type header no longer describes anything, so it is dropped;
      // other headers go along.
      std::erase_if(hop.headers,
                    [](const auto& h) { return text::lower(h.first) == "content-type"; });
    }
  }
}

HttpResponse HttpSession::get(const std::string& url, const Fields& headers, double timeout) {
  HttpRequest r;
  r.url = url;
  r.headers = headers;
  r.timeout_seconds = timeout;
  return send(r);
}

HttpResponse HttpSession::post_form(const std::string& url, const Fields& form,
                                    const Fields& headers, double timeout) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.form = form;
  r.headers = headers;
  r.timeout_seconds = timeout;
  return send(r);
}

HttpResponse HttpSession::post_multipart(const std::string& url, std::vector<MultipartField> fields,
                                         const Fields& headers, double timeout) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.multipart = std::move(fields);
  r.headers = headers;
  r.timeout_seconds = timeout;
  return send(r);
}

// Read through a fresh handle attached to the share, which sees the jar every transfer writes;
// lines that do not parse as Netscape format are skipped.
std::vector<Cookie> HttpSession::cookies() const {
  Easy easy = shared_->handle();
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list);
  std::vector<Cookie> out;
  for (curl_slist* item = list; item != nullptr; item = item->next) {
    if (auto c = parse_netscape(item->data)) out.push_back(std::move(*c));
  }
  curl_slist_free_all(list);
  return out;
}

void HttpSession::set_cookies(const std::vector<Cookie>& cookies) {
  Easy easy = shared_->handle();
  for (const Cookie& c : cookies) {
    if (!storable(c)) continue;
    // Each line is fed through CURLOPT_COOKIELIST in Netscape form, the same format cookies()
    // reads back, so a round trip keeps every field.
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, netscape_line(c).c_str());
  }
}

void HttpSession::clear_cookies() {
  Easy easy = shared_->handle();
  // "ALL" erases every cookie in the shared jar, for all transfers of this session.
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

}  // namespace tessalykit::net
