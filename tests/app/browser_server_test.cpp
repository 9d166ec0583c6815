#include "tessalykit/app/browser_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tessalykit/app/browser_host.h"
#include "tessalykit/errors.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::IsolatedTest;
using testing::TempDir;
using testing::write_file;

// The page loads its own script from ./assets; the served page must have the bridge script put in
// before it.
constexpr const char* PAGE =
    "<!doctype html><html><head><title>t</title><script defer src=\"./assets/app.js\"></script>"
    "</head><body><div id=\"app\"></div></body></html>";

class BrowserServerTest : public IsolatedTest {
 protected:
  TempDir dir;
  // This Api reads the real system clock, not a manual one.
  Api api{ApiOptions{&system_clock()}};
  std::unique_ptr<BrowserServer> server;

  void SetUp() override {
    write_file(dir.path() / "ui" / "index.html", PAGE);
    write_file(dir.path() / "ui" / "assets" / "app.js", "window.boot=function(){};");
    // Lies outside ui, so the path tests can check that its text never comes back.
    write_file(dir.path() / "secret.txt", "outside the front-end");
    // Both parameters default to null, so an empty body answers [null, null].
    api.add("echo", {Param::any("a", json()), Param::any("b", json())}, [](const Args& args) {
      return json::array({args.value("a"), args.value("b")});
    });
    // Pushes an event through the same Api, which the server forwards to every open stream.
    api.add("emit", {Param::text("day")}, [this](const Args& args) {
      api.push_event({{"type", "plan_loading"}, {"day", args.text("day")}});
      return json{{"pushed", true}};
    });
    start({});
  }

  // Stops any running server first; ui_dir and heartbeat are overwritten whatever the caller
  // passed, and the short heartbeat makes keep-alive lines arrive within the tests' waits.
  void start(BrowserServerOptions options) {
    if (server) server->stop();
    options.ui_dir = dir.path() / "ui";
    options.heartbeat = std::chrono::milliseconds(100);
    server = std::make_unique<BrowserServer>(api, options);
    server->start();
  }

  // Reads the port from the current server on each call, so clients follow a restarted server.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  httplib::Headers with_token(httplib::Headers extra = {}) {
    extra.emplace("X-Tessaly-Token", server->token());
    return extra;
  }

  // Bridge errors arrive as ok false inside a 200 reply, so any other status fails here; parse
  // with exceptions off yields a discarded value on bad JSON instead of throwing.
  json post_call(const std::string& method, const std::string& body) {
    auto res =
        client().Post(("/__tqll/call/" + method).c_str(), with_token(), body, "application/json");
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body, nullptr, false);
  }
};

TEST_F(BrowserServerTest, TokensAreRandomAndRequired) {
  const std::string token = server->token();
  // 32 lowercase hex characters.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(make_browser_token(), make_browser_token());
  EXPECT_EQ(server->address(),
            "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + token);

  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string path;
    int status;
  };
  // The cookie name carries the port, so a cookie set by a server on another port (here port 1) is
  // refused.
  const std::string cookie = "tqll_token_" + std::to_string(server->port());
  const Case cases[] = {
      {"no token", {}, "/", 401},
      {"wrong token", {{"X-Tessaly-Token", std::string(32, '0')}}, "/", 401},
      {"wrong query token", {}, "/?token=" + std::string(32, 'a'), 401},
      {"empty token", {{"X-Tessaly-Token", ""}}, "/", 401},
      {"header token", {{"X-Tessaly-Token", token}}, "/", 200},
      {"cookie token", {{"Cookie", "other=1; " + cookie + "=" + token}}, "/", 200},
      {"another server's cookie", {{"Cookie", "tqll_token_1=" + token}}, "/", 401},
      {"token on the bridge script too", {}, "/__tqll/bridge.js", 401},
  };
  for (const auto& c : cases) {
    auto res = client().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status == 401) {
      // A refused reply must not contain the token.
      EXPECT_EQ(res->body.find(token), std::string::npos) << c.what;
    }
  }

  // Opening the printed address keeps the token in a cookie of this port and
  // takes it out of the address bar.
  auto res = client().Get(("/?token=" + token).c_str());
  ASSERT_TRUE(res);
  // The query token leads to a redirect that sets the cookie, not to the page itself.
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  const std::string set_cookie = res->get_header_value("Set-Cookie");
  // rfind at position 0 checks that the header starts with the cookie name, the token and a
  // semicolon.
  EXPECT_EQ(set_cookie.rfind(cookie + "=" + token + ";", 0), 0u) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
}

TEST_F(BrowserServerTest, RefusesForeignHostsAndOrigins) {
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"rebound DNS name", {{"Host", "evil.example:" + port}}, 403},
      {"another port", {{"Host", "127.0.0.1:1"}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"https origin of the same host", {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"own origin", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"localhost", {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    // Every case carries the valid token, so only the Host and Origin headers decide the status.
    auto res = client().Post("/__tqll/call/echo", with_token(c.headers), "[1]", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }
}

TEST_F(BrowserServerTest, ServesThePageWithTheBridgeFirst) {
  auto res = client().Get("/", with_token());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The bridge script must come earlier in the page than the page's own script, so window.api
  // exists when the page script runs.
  const std::size_t shim = res->body.find("<script src=\"/__tqll/bridge.js\"></script>");
  const std::size_t own = res->body.find("./assets/app.js");
  ASSERT_NE(shim, std::string::npos) << res->body;
  EXPECT_LT(shim, own);
  const std::string csp = res->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  // The policy allows scripts from the server itself only, without any 'unsafe' source.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data:;"), std::string::npos);

  auto script = client().Get("/__tqll/bridge.js", with_token());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  // The bridge script builds window.api as a Proxy and mentions __agentEvent.
  EXPECT_NE(script->body.find("window.api = new Proxy"), std::string::npos);
  EXPECT_NE(script->body.find("__agentEvent"), std::string::npos);

  auto asset = client().Get("/assets/app.js", with_token());
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->body, "window.boot=function(){};");
  EXPECT_EQ(asset->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // Nothing outside the front-end folder, however the path is written.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/../../secret.txt",
                           "/assets/%2E%2E%2F%2E%2E%2Fsecret.txt", "/missing.js", "/assets"}) {
    auto r = client().Get(path, with_token());
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("outside the front-end"), std::string::npos) << path;
  }
}

TEST_F(BrowserServerTest, OnePostPerCall) {
  EXPECT_EQ(post_call("echo", R"([1, "二"])"), (json{{"ok", true}, {"data", {1, "二"}}}));
  // An empty body counts as no arguments, so both defaults apply.
  EXPECT_EQ(post_call("echo", ""), (json{{"ok", true}, {"data", {nullptr, nullptr}}}));

  const json unknown = post_call("home_data", "[]");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "KeyError: 没有这个方法: home_data");

  const json bad = post_call("echo", "[1,");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("JSONDecodeError"), std::string::npos);

  const json wrong = post_call("emit", "[5]");
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_NE(wrong["error"].get<std::string>().find("TypeError"), std::string::npos);

  // A method name with a dot, an empty name and other paths under the prefix all answer 404.
  for (const char* path : {"/__tqll/call/a.b", "/__tqll/call/", "/__tqll/other"}) {
    auto r = client().Post(path, with_token(), "[]", "application/json");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  // Calls are POSTs only.
  auto get = client().Get("/__tqll/call/echo", with_token());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
}

TEST_F(BrowserServerTest, DialogsAnswerCancelled) {
  // The running server registers a host on the Api whose dialogs answer cancelled; stop
  // unregisters it.
  auto host = api.host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->pick_file("选择文件"), std::nullopt);
  EXPECT_EQ(host->pick_folder("选择文件夹"), std::nullopt);
  server->stop();
  EXPECT_EQ(api.host(), nullptr);
}

// Reads one event stream on a thread of its own until `until` holds.
class StreamReader {
 public:
  StreamReader(int port, std::string token) {
    // Each chunk is appended under the lock and waiters are woken; returning !stop_ ends the
    // stream, which is seen only when the next chunk arrives.
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10);
      auto res = c.Get("/__tqll/events", {{"X-Tessaly-Token", token}},
                       [this](const char* data, std::size_t len) {
                         std::lock_guard lock(mutex_);
                         text_.append(data, len);
                         changed_.notify_all();
                         return !stop_;
                       });
      std::lock_guard lock(mutex_);
      // -1 when no reply came at all.
      status_ = res ? res->status : -1;
      done_ = true;
      changed_.notify_all();
    });
  }
  // stop_ is set under the lock before the join, so the receiver sees it on the next chunk; the
  // heartbeat keeps chunks coming.
  ~StreamReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }
  // Waits up to 10 s for the piece or for the stream to end, then checks the piece again, because
  // the wait also ends when the stream closes without it.
  bool wait_for(const std::string& piece) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return text_.find(piece) != std::string::npos || done_;
    }) && text_.find(piece) != std::string::npos;
  }
  // True when the stream ended within 10 s.
  bool wait_done() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  // stop_ is read by the receiver on the reader thread; done_ is set once Get has returned.
  bool stop_ = false, done_ = false;
  int status_ = 0;
  std::thread thread_;
};

TEST_F(BrowserServerTest, PushedEventsReachEveryOpenPage) {
  StreamReader first(server->port(), server->token());
  StreamReader second(server->port(), server->token());
  // Both streams must be connected before emit, or the event could be pushed before a stream
  // opens.
  ASSERT_TRUE(first.wait_for(": connected"));
  ASSERT_TRUE(second.wait_for(": connected"));

  EXPECT_EQ(post_call("emit", R"(["2026-12-18"])")["ok"], true);
  // One data line with compact JSON, ended by a blank line.
  const std::string expected = R"(data: {"type":"plan_loading","day":"2026-12-18"})"
                               "\n\n";
  EXPECT_TRUE(first.wait_for(expected)) << first.text();
  EXPECT_TRUE(second.wait_for(expected)) << second.text();
  // An idle stream is kept alive.
  EXPECT_TRUE(first.wait_for(": keep-alive"));

  // Stopping the server ends open streams instead of hanging on them.
  const auto started = std::chrono::steady_clock::now();
  server->stop();
  // stop must return within 8 s even with two streams still open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_TRUE(first.wait_done());
}

TEST_F(BrowserServerTest, LimitsOpenEventStreams) {
  BrowserServerOptions options;
  // One stream allowed: the second is answered 503 and ends.
  options.max_event_streams = 1;
  start(options);
  StreamReader first(server->port(), server->token());
  ASSERT_TRUE(first.wait_for(": connected"));
  StreamReader second(server->port(), server->token());
  ASSERT_TRUE(second.wait_done());
  EXPECT_EQ(second.status(), 503);
  // Calls still get through beside the open stream.
  EXPECT_EQ(post_call("echo", "[3]")["data"][0], 3);
}

TEST_F(BrowserServerTest, RefusesAMissingFrontEndAndATakenPort) {
  BrowserServerOptions missing;
  missing.ui_dir = dir.path() / "nowhere";
  // A ui folder that does not exist makes start throw OSError.
  BrowserServer no_ui(api, missing);
  EXPECT_THROW(no_ui.start(), OSError);

  BrowserServerOptions taken;
  taken.ui_dir = dir.path() / "ui";
  // The port of the running server is taken, so this start throws OSError.
  taken.port = server->port();
  BrowserServer second(api, taken);
  EXPECT_THROW(second.start(), OSError);
}

}  // namespace
}  // namespace tessalykit
