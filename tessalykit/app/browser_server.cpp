#include "tessalykit/app/browser_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <thread>

#include "tessalykit/app/browser_host.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;

// Every path under /__tqll/ belongs to the bridge: the GET dispatcher answers 404 for any other
// path under that prefix, so no front-end file there is ever served.
constexpr std::string_view CALL_PREFIX = "/__tqll/call/";
constexpr std::string_view SHIM_PATH = "/__tqll/bridge.js";
constexpr std::string_view EVENTS_PATH = "/__tqll/events";
// Largest request body accepted: 16 × 1024 × 1024 = 16,777,216 bytes, set as the server's payload
// limit in start.
constexpr std::size_t MAX_BODY = 16 * 1024 * 1024;

// The page's window.api in browser mode: the same promise-of-a-result-map
// contract as the desktop window's, and pushed events handed to
// window.__agentEvent as objects.
constexpr const char* SHIM = R"JS((function () {
  'use strict';
  function answer(response) {
    return response.text().then(function (text) {
      try { return JSON.parse(text); } catch (e) {
        return { ok: false, error: text || ('HTTP ' + response.status) };
      }
    });
  }
  function call(name, args) {
    return fetch('/__tqll/call/' + encodeURIComponent(name), {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args)
    }).then(answer, function (e) {
      return { ok: false, error: '无法连接到 tessaly-cli serve: ' + (e && e.message ? e.message : e) };
    });
  }
  window.api = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      return function () { return call(name, Array.prototype.slice.call(arguments)); };
    }
  });
  var events = new EventSource('/__tqll/events');
  events.onmessage = function (message) {
    var event;
    try { event = JSON.parse(message.data); } catch (e) { return; }
    if (typeof window.__agentEvent === 'function') window.__agentEvent(event);
  };
})();
)JS";

// No remote script, no inline script; styles inline are allowed for the
// sanitised mail and discussion HTML. Images only from the page or inline.
constexpr const char* CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Picks the Content-Type by extension, compared in lower case, so "LOGO.PNG" gets image/png; an
// extension not among the twelve, or none at all, gets application/octet-stream.
std::string content_type(const fs::path& file) {
  static const std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const std::string ext = text::lower(file.extension().string());
  for (const auto& [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// Compares through CRYPTO_memcmp, whose time does not depend on where the bytes differ. Lengths
// must match first, and an empty value never matches, so an absent presented token is refused.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Scans the Cookie header's ';'-separated pairs, skipping leading spaces, and returns the value of
// the first pair whose name is exactly `name`. With name "t_80", "a=1; t_80=xy" gives "xy", while
// "t_801=xy" fails because the character after the name must be '='. No header or no match gives
// an empty string.
std::string cookie_value(const httplib::Request& req, std::string_view name) {
  const std::string header = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

// Only 1 to 64 ASCII letters, digits and underscores pass, so a name holding '/', '.' or '%' is
// turned away with 404 before it reaches the bridge.
bool valid_method_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, "text/plain; charset=utf-8");
}

// The page with the bridge script placed before its own scripts.
std::string inject_shim(std::string html) {
  const std::string tag = "<script src=\"" + std::string(SHIM_PATH) + "\"></script>";
  // Inserts right after the first literal "<head>" (6 characters): "<html><head><title>" becomes
  // "<html><head><script …></script><title>". A head tag written otherwise, with attributes or in
  // capitals, is not found, and the tag goes before the whole document.
  const std::size_t head = html.find("<head>");
  if (head != std::string::npos) return html.insert(head + 6, tag);
  return tag + html;
}

}  // namespace

// Draws 16 bytes from RAND_bytes and writes each as two lowercase hex digits, high nibble first,
// so byte 0xa3 gives "a3". When the generator fails it throws OSError instead of returning a
// token.
std::string make_browser_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw OSError("无法生成访问令牌(系统随机数不可用)");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += HEX[b >> 4];
    token += HEX[b & 15];
  }
  return token;
}

// State of one server: the bridge it serves, its options, the BrowserHost handed to the bridge for
// pushed events, the port bound by start, the canonical front-end root, and the flag that lets
// stop do its work once.
struct BrowserServer::Impl {
  Api& api;
  BrowserServerOptions options;
  std::shared_ptr<BrowserHost> host = std::make_shared<BrowserHost>();
  httplib::Server server;
  std::thread thread;
  int port = 0;
  fs::path ui_root;
  std::mutex stop_mutex;
  bool stopped = false;

  Impl(Api& a, BrowserServerOptions o) : api(a), options(std::move(o)) {
    // An empty token in the options is replaced by a fresh random one, so token() and address()
    // always carry a 32-digit token.
    if (options.token.empty()) options.token = make_browser_token();
  }

  std::string cookie_name() const { return "tqll_token_" + std::to_string(port); }

  bool own_host(const std::string& value) const {
    const std::string suffix = ":" + std::to_string(port);
    return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
  }

  bool own_origin(const std::string& value) const {
    return value.rfind("http://", 0) == 0 && own_host(value.substr(7));
  }

  // The order decides which token counts. A header, if present, is used even when the cookie would
  // be right; the cookie comes next. The query parameter is read only on GET, so a POST cannot
  // carry the token in its address.
  std::string presented_token(const httplib::Request& req) const {
    if (req.has_header("X-Tessaly-Token")) return req.get_header_value("X-Tessaly-Token");
    if (std::string c = cookie_value(req, cookie_name()); !c.empty()) return c;
    if (req.method == "GET" && req.has_param("token")) return req.get_param_value("token");
    return {};
  }

  // Runs before routing on every request. Handled ends the request with the response set here;
  // Unhandled lets the GET or POST dispatcher run. Host and Origin are checked before the token,
  // so a request from another site gets 403 before its token is looked at.
  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    if (!own_host(req.get_header_value("Host"))) {
      refuse(res, 403, "拒绝访问: Host 不是本机的浏览器模式地址");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && !own_origin(req.get_header_value("Origin"))) {
      refuse(res, 403, "拒绝访问: 请求来自其他网站");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!same_secret(presented_token(req), options.token)) {
      refuse(res, 401, "缺少或错误的访问令牌: 请打开 tessaly-cli serve 显示的地址");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The address with the token was opened: keep the token in a cookie of
    // this server only, and take it out of the address bar. The page is the
    // one place to go (a request path never reaches a header).
    if (req.method == "GET" && req.has_param("token")) {
      // HttpOnly keeps the cookie out of page scripts, and SameSite=Strict keeps it off requests
      // started from other sites.
      res.set_header("Set-Cookie",
                     cookie_name() + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
      // A 303 makes the browser load "/" with GET, so the token no longer shows in the address bar
      // and the next request passes on the cookie.
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handle_call(const httplib::Request& req, httplib::Response& res) {
    // "/__tqll/call/list_items" gives "list_items". The POST dispatcher calls this only for paths
    // with the prefix, so substr never starts past the end.
    const std::string method = req.path.substr(CALL_PREFIX.size());
    if (!valid_method_name(method)) return refuse(res, 404, "没有这个方法");
    // The raw body, the JSON array of arguments the shim sends, goes to the bridge, whose answer
    // is the result map.
    const json result = api.call(method, req.body);
    // The replace error handler substitutes invalid UTF-8 in strings instead of throwing while
    // serialising.
    res.set_content(result.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
  }

  void handle_events(httplib::Response& res) {
    // A null subscription means max_event_streams are already open. Each open stream holds a pool
    // thread, so this limit also keeps threads free for calls.
    std::shared_ptr<BrowserHost::Subscription> sub = host->subscribe(options.max_event_streams);
    if (!sub) return refuse(res, 503, "打开的页面太多了, 请关闭一些浏览器标签页后刷新");
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, first = true](std::size_t, httplib::DataSink& sink) mutable {
          // The first chunk is an SSE comment line, which EventSource ignores. It is sent at once,
          // so the client sees the stream open before any event.
          if (first) {
            first = false;
            // Tells the page (and tests) that the stream is open.
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          // Each later chunk blocks in take for up to the heartbeat. closed() is checked before
          // and after the wait, so once stop has run a waiting stream returns false and ends
          // instead of writing again.
          if (host->closed()) return false;
          const auto events = sub->take(options.heartbeat);
          if (host->closed()) return false;
          std::string out;
          for (const auto& e : events)
            out += "data: " + e + "\n\n";
          // A wait with no events still writes an SSE comment, so a dropped connection shows up as
          // a failed write at least once per heartbeat (15 s by default).
          if (out.empty()) out = ": keep-alive\n\n";
          return sink.write(out.data(), out.size());
        });
  }

  // Maps the request path onto ui_root; "/" and an empty path serve /index.html.
  void handle_file(const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.path;
    if (rel.empty() || rel == "/") rel = "/index.html";
    // A NUL or a backslash is refused outright, since either could make the path name something
    // other than the components checked below.
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
      return refuse(res, 404, "找不到这个文件");
    // relative_path drops the leading '/', so "/assets/a.js" becomes "assets/a.js" and joins under
    // ui_root instead of replacing it.
    const fs::path wanted = fs::path(rel).relative_path();
    for (const auto& part : wanted)
      if (part == "..") return refuse(res, 404, "找不到这个文件");
    std::error_code ec;
    // weakly_canonical resolves symlinks in the part that exists. Components are compared whole:
    // ui_root "/x/ui" is a prefix of "/x/ui/a.js" but not of "/x/ui2/a.js", so a link leading out
    // of the folder fails the inside test.
    const fs::path file = fs::weakly_canonical(ui_root / wanted, ec);
    const bool inside =
        std::mismatch(ui_root.begin(), ui_root.end(), file.begin(), file.end()).first ==
        ui_root.end();
    if (ec || !inside || !fs::is_regular_file(file, ec)) return refuse(res, 404, "找不到这个文件");
    std::string body;
    try {
      body = read_all(file);
    } catch (const std::exception&) {
      return refuse(res, 500, "无法读取前端文件");
    }
    // Any file named index.html, at the root or below, gets the shim and no-store, so the injected
    // page is fetched afresh on each load.
    if (file.filename() == "index.html") {
      body = inject_shim(std::move(body));
      res.set_header("Cache-Control", "no-store");
    }
    res.set_content(body, content_type(file));
  }

  static std::string read_all(const fs::path& file);

  // Wires the handlers into the server. It is called once from start, before binding; cookie_name
  // and own_host read the port only when requests arrive.
  void routes() {
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return gate(req, res); });
    // These headers are added after routing: the CSP, no MIME sniffing, no referrer, and no
    // framing.
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", CSP);
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("X-Frame-Options", "DENY");
    });
    // Dispatch by exact path here rather than by the server's pattern routes.
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The shim is served from the constant, never from the front-end folder.
      if (req.path == SHIM_PATH) return res.set_content(SHIM, "text/javascript; charset=utf-8");
      if (req.path == EVENTS_PATH) return handle_events(res);
      if (req.path.rfind("/__tqll/", 0) == 0) return refuse(res, 404, "找不到这个地址");
      handle_file(req, res);
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.rfind(CALL_PREFIX, 0) == 0) return handle_call(req, res);
      refuse(res, 404, "找不到这个地址");
    });
    // An exception from any handler becomes a fixed 500 text, so its message never reaches the
    // page.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          refuse(res, 500, "浏览器模式内部错误");
        });
  }
};

// Reads the whole file in binary, so its bytes reach the response unchanged. A file that cannot be
// opened throws OSError, which handle_file turns into 500.
std::string BrowserServer::Impl::read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw OSError("无法读取 " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BrowserServer::BrowserServer(Api& api, BrowserServerOptions options)
    : impl_(std::make_unique<Impl>(api, std::move(options))) {}

BrowserServer::~BrowserServer() {
  stop();
}

void BrowserServer::start() {
  Impl& s = *impl_;
  std::error_code ec;
  // ui_root is made canonical here so handle_file compares canonical paths against it; a missing
  // folder throws before anything is bound.
  s.ui_root = fs::weakly_canonical(s.options.ui_dir, ec);
  if (ec || !fs::is_directory(s.ui_root))
    throw OSError("找不到前端文件夹: " + s.options.ui_dir.string());
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share a port that is already taken; only SO_REUSEADDR is wanted.
  s.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers are small and a page waits on each one: send them at once rather
  // than letting Nagle's algorithm meet the browser's delayed ACK (40 ms).
  s.server.set_tcp_nodelay(true);
  // Idle keep-alive connections close after 2 seconds, freeing their pool thread.
  s.server.set_keep_alive_timeout(2);
  s.server.set_payload_max_length(MAX_BODY);
  // Event streams hold a thread each; leave room for calls beside them.
  s.server.new_task_queue = [n = s.options.max_event_streams + 8] {
    return new httplib::ThreadPool(n);
  };
  s.routes();
  if (s.options.port == 0) {
    // Port 0 lets the system choose. bind_to_any_port returns the chosen port, or a non-positive
    // value on failure.
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw OSError("无法在 127.0.0.1 上监听");
  } else {
    if (!s.server.bind_to_port("127.0.0.1", s.options.port))
      throw OSError("端口 " + std::to_string(s.options.port) + " 已被占用或无法监听");
    s.port = s.options.port;
  }
  // The bridge gets the host before the listener thread starts, so it is set before any request
  // can arrive.
  s.api.set_host(s.host);
  // listen_after_bind blocks until stop, so it runs on its own thread and start can return.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() only reaches a server that is already listening; wait for that, so
  // a start followed at once by a stop never leaves the thread serving.
  for (int i = 0; i < 500 && !s.server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  logutil::log("浏览器模式: 在 127.0.0.1:" + std::to_string(s.port) + " 上服务");
}

// The mutex and flag let stop run from both an explicit call and the destructor; only the first
// call does the work.
void BrowserServer::stop() {
  Impl& s = *impl_;
  std::lock_guard lock(s.stop_mutex);
  if (s.stopped) return;
  s.stopped = true;
  // Closing the host first makes event streams return false at their next check, so the pool
  // threads they hold can finish and the join below returns.
  s.host->close();
  // The bridge's host is cleared only if it is still this server's, leaving one set by another
  // owner in place.
  if (s.api.host() == s.host) s.api.set_host(nullptr);
  s.server.stop();
  // The thread is joinable only after start; a server that was never started skips the join.
  if (s.thread.joinable()) s.thread.join();
}

int BrowserServer::port() const {
  return impl_->port;
}

const std::string& BrowserServer::token() const {
  return impl_->options.token;
}

// The token goes in the query so the first GET passes gate and is redirected with the cookie set.
std::string BrowserServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

}  // namespace tessalykit
