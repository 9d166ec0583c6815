/*
 * Runs HttpSession against httplib servers on the loopback interface to check its cookie jar, form
 * and multipart encoding, redirect handling, error messages and certificate checks. Each fixture
 * registers handlers in SetUp and then starts the server, which returns the base URL. The handlers
 * echo what they received (cookies, headers, bodies, methods), so the tests can assert on what the
 * client sent. RedirectTest records every arrival at /seen under a mutex, since the server answers
 * on its own threads. The HTTPS tests make a self-signed certificate in a temporary folder and
 * trust it only through ca_file.
 */
#include "tessalykit/net/http_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tessalykit/errors.h"
#include "tests/net/loopback_web.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"

namespace tessalykit::net {
namespace {

class HttpSessionTest : public testing::IsolatedTest {
 protected:
  // Every handler is registered before web.start, which comes last and gives the base URL.
  void SetUp() override {
    auto& s = web.server;
    // The cookie has no Domain attribute, so the session must keep it as host-only for the address
    // it was fetched from.
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "_session=abc123; Path=/; HttpOnly");
      res.set_content("<form>", "text/html");
    });
    // Cookie and token are joined by "|", so an answer of "|" alone means neither was sent.
    s.Get("/whoami", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie") + "|" + req.get_header_value("X-CSRF-Token"),
                      "text/plain");
    });
    s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    // A POST answered with 302; /landed reports the method of the request that reached it.
    s.Post("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/landed", 302);
    });
    s.Get("/landed", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("landed by " + req.method, "text/plain");
    });
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
      const auto& token = req.get_file_value("authenticity_token");
      const auto& file = req.get_file_value("file");
      res.set_content(
          token.content + "|" + file.filename + "|" + file.content_type + "|" + file.content,
          "text/plain");
    });
    // Sleeps 1.5 s, well past the 0.3 s timeout one case below passes.
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    // The answer is 1 << 20 = 1048576 bytes, far over the max_body_bytes of 1000 set on one
    // session below.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    s.Get("/status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("missing", "text/plain");
    });
    base = web.start("http");
  }

  Loopback<httplib::Server> web;
  std::string base;
};

// The cookie from /login must go out with the next request; the cookie is recorded under the
// request's host with host_only set, and header lookup ignores case.
TEST_F(HttpSessionTest, CookiesFromOneAnswerGoWithTheNext) {
  HttpSession session;
  EXPECT_EQ(session.get(base + "/login").status, 200);
  const HttpResponse r = session.get(base + "/whoami", {{"X-CSRF-Token", "tok"}});
  EXPECT_EQ(r.body, "_session=abc123|tok");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  const auto cookies = session.cookies();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "_session");
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");
  EXPECT_TRUE(cookies[0].host_only);
  EXPECT_TRUE(cookies[0].http_only);
}

// Cookies pass between sessions through cookies() and set_cookies(); the second session sends the
// first one's cookie and reports an equal jar.
TEST_F(HttpSessionTest, RestoredCookiesAreSentAndCleared) {
  HttpSession first;
  first.get(base + "/login");
  HttpSession second;
  second.set_cookies(first.cookies());
  EXPECT_EQ(second.get(base + "/whoami").body, "_session=abc123|");
  EXPECT_EQ(second.cookies(), first.cookies());
  // A cookie whose text would break the jar's format is not stored.
  second.set_cookies({Cookie{"127.0.0.1", true, "/", false, false, 0, "bad", "a\tb"}});
  // The jar still holds one cookie, so the value containing a tab was not added.
  EXPECT_EQ(second.cookies().size(), 1u);
  second.clear_cookies();
  EXPECT_TRUE(second.cookies().empty());
  EXPECT_EQ(second.get(base + "/whoami").body, "|");
}

TEST_F(HttpSessionTest, HostOnlyCookiesStayWithTheirHost) {
  // "localhost" and "127.0.0.1" are different hosts of the same server.
  HttpSession session;
  session.set_cookies({Cookie{"127.0.0.1", true, "/", false, false, 0, "_session", "s1"}});
  EXPECT_EQ(session.get(base + "/whoami").body, "_session=s1|");
  EXPECT_EQ(session.get("http://localhost:" + std::to_string(web.port) + "/whoami").body, "|");
}

TEST_F(HttpSessionTest, FormsRedirectsAndStatuses) {
  HttpSession session;
  // Worked example: "[" becomes %5B, "]" %5D, the space "+", "@" %40, and the non-ASCII character
  // is sent as its percent-encoded UTF-8 bytes.
  EXPECT_EQ(session.post_form(base + "/form", {{"user[email]", "a b@x.cn"}, {"pw", "密"}}).body,
            "user%5Bemail%5D=a+b%40x.cn&pw=%E5%AF%86");
  const HttpResponse r = session.post_form(base + "/redirect", {{"a", "1"}});
  // The 302 after a POST is followed as a GET, and r.url gives the final address rather than the
  // one asked for.
  EXPECT_EQ(r.body, "landed by GET");
  EXPECT_EQ(r.url, base + "/landed");
  const HttpResponse missing = session.get(base + "/status");
  EXPECT_EQ(missing.status, 404);
  // An error status is returned, not thrown; ok() is false for 404.
  EXPECT_FALSE(missing.ok());
}

TEST_F(HttpSessionTest, MultipartCarriesFieldsAndFiles) {
  HttpSession session;
  // A field with no filename is sent as a plain value; the file's bytes hold a NUL (the length 9
  // is given explicitly) and must arrive whole.
  const HttpResponse r = session.post_multipart(
      base + "/upload", {{"authenticity_token", "t0k", std::nullopt, ""},
                         {"file", std::string("PDF\0bytes", 9), "作业.pdf", "application/pdf"}});
  EXPECT_EQ(r.body, "t0k|作业.pdf|application/pdf|" + std::string("PDF\0bytes", 9));
}

// Each failure must surface as a NamedError whose text names the cause: a timeout, a too-large
// answer, a scheme other than http, a refused connection naming its host, and a header value with
// a line break.
TEST_F(HttpSessionTest, FailuresBecomeNetworkErrorsNamingTheHost) {
  HttpSession small({.max_body_bytes = 1000});
  struct Case {
    std::function<void()> call;
    const char* message_part;
  };
  HttpSession session;
  const Case cases[] = {
      {[&] { session.get(base + "/slow", {}, 0.3); }, "超时"},
      {[&] { small.get(base + "/big"); }, "响应过大"},
      {[&] { session.get("file:///etc/passwd"); }, "http"},
      {[&] { session.get("http://127.0.0.1:1/"); }, "无法连接服务器 127.0.0.1"},
      {[&] {
         session.get(base + "/x", {{"X-Evil", "a\r\nInjected: 1"}});
       },
       "换行"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.message_part;
    } catch (const NamedError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// Six threads of twenty requests each, 120 in all, share one session; each answer must show the
// cookie, so no request goes out without it.
TEST_F(HttpSessionTest, ConcurrentRequestsShareOneJar) {
  HttpSession session;
  session.get(base + "/login");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (session.get(base + "/whoami").body != "_session=abc123|") ++wrong;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong, 0);
}

// Without ca_file the self-signed certificate is refused with a message about the certificate;
// with it, the same server answers.
TEST(HttpsSession, CertificatesAreVerified) {
  testing::TempDir dir;
  const auto cert = testing::make_test_certificate(dir.path());
  Loopback<httplib::SSLServer> web(cert.cert.c_str(), cert.key.c_str());
  web.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  const std::string base = web.start("https");

  HttpSession untrusting;
  try {
    untrusting.get(base + "/");
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("证书"), std::string::npos) << e.what();
  }
  HttpSession trusting({.ca_file = cert.cert.string()});
  EXPECT_EQ(trusting.get(base + "/").body, "secure");
  // The name must match too: "localhost" is in the certificate, another name is not.
  HttpSession by_name({.ca_file = cert.cert.string()});
  EXPECT_EQ(by_name.get("https://localhost:" + std::to_string(web.port) + "/").body, "secure");
}

// Requests that carry a password or a token: what reaches where after a
// redirect. "localhost" and "127.0.0.1" are two origins of the one server.
class RedirectTest : public testing::IsolatedTest {
 protected:
  // Both origins are set after start, because the port is known only then; handlers read base and
  // other through this, at request time.
  void SetUp() override {
    auto& s = web.server;
    // /to?status=N&where=same|other[&via=1]: a redirect to /seen on this origin or
    // the other one; with via, first to /via, which sends on to the other.
    s.Post("/to",
           [this](const httplib::Request& req, httplib::Response& res) { bounce(req, res); });
    s.Get("/to", [this](const httplib::Request& req, httplib::Response& res) { bounce(req, res); });
    s.Get("/via", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other + "/seen", 302);
    });
    // Each arrival is stored as one line of method, Host, body, token and content type, so a
    // comparison shows what was dropped on the way.
    const auto seen = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      arrivals.push_back(req.method + " " + req.get_header_value("Host") + " body=" + req.body +
                         " token=" + req.get_header_value("X-CSRF-Token") +
                         " type=" + req.get_header_value("Content-Type"));
      res.set_content("seen", "text/plain");
    };
    s.Get("/seen", seen);
    s.Post("/seen", seen);
    base = web.start("http");
    other = "http://localhost:" + std::to_string(web.port);
  }

  // status and where come from the query; with via the first hop always goes to /via on this
  // origin, whatever where says.
  void bounce(const httplib::Request& req, httplib::Response& res) {
    const int status = std::stoi(req.get_param_value("status"));
    const std::string where = req.get_param_value("where") == "same" ? base : other;
    res.set_redirect(req.has_param("via") ? base + "/via" : where + "/seen", status);
  }

  // Returns a copy taken under the lock, since the server's threads may still append.
  std::vector<std::string> arrived() {
    std::lock_guard lock(mutex);
    return arrivals;
  }

  Loopback<httplib::Server> web;
  std::string base, other;
  std::mutex mutex;
  std::vector<std::string> arrivals;
};

// With SameOriginOnly, 301, 302 and 303 to the same origin are followed as a GET with no body and
// no content type but with the token header; 307, 308 and any cross-origin redirect return the
// redirect itself and nothing reaches /seen.
TEST_F(RedirectTest, SecretPostsFollowOnlySameOriginRedirectsAsAGet) {
  const std::string here = "127.0.0.1:" + std::to_string(web.port);
  struct Case {
    std::string query;
    long status;          // of the answer the caller gets
    std::string path;     // of that answer's address
    std::string arrival;  // what /seen received; empty: nothing
  };
  const Case cases[] = {
      {"status=302&where=same", 200, "/seen", "GET " + here + " body= token=tok type="},
      {"status=303&where=same", 200, "/seen", "GET " + here + " body= token=tok type="},
      {"status=301&where=same", 200, "/seen", "GET " + here + " body= token=tok type="},
      // The body would be sent once more: not even to the same origin.
      {"status=307&where=same", 307, "/to", ""},
      {"status=308&where=same", 308, "/to", ""},
      {"status=302&where=other", 302, "/to", ""},
      {"status=307&where=other", 307, "/to", ""},
      {"status=308&where=other", 308, "/to", ""},
      // The GET that follows stops as well where it would leave the origin.
      {"status=303&where=same&via=1", 302, "/via", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    {
      std::lock_guard lock(mutex);
      arrivals.clear();
    }
    HttpSession session;
    HttpRequest post;
    post.method = "POST";
    post.url = base + "/to?" + c.query;
    post.form = Fields{{"password", "pw"}};
    post.headers = {{"X-CSRF-Token", "tok"}};
    post.redirects = Redirects::SameOriginOnly;
    const HttpResponse r = session.send(post);
    EXPECT_EQ(r.status, c.status);
    // The query is cut off before comparing, so only the path of the final address counts.
    EXPECT_EQ(r.url.substr(0, r.url.find('?')), base + c.path);
    const auto got = arrived();
    if (c.arrival.empty()) {
      EXPECT_TRUE(got.empty()) << got.front();
    } else {
      EXPECT_EQ(got, std::vector<std::string>{c.arrival});
    }
  }
}

// A plain get follows a redirect to the other origin; with Redirects::None the 302 is returned,
// and /seen got one arrival, from the first request only.
TEST_F(RedirectTest, OrdinaryRequestsFollowRedirectsAndNoneStaysPut) {
  HttpSession session;
  EXPECT_EQ(session.get(base + "/to?status=302&where=other").url, other + "/seen");
  HttpRequest held;
  held.url = base + "/to?status=302&where=same";
  held.redirects = Redirects::None;
  EXPECT_EQ(session.send(held).status, 302);
  EXPECT_EQ(arrived().size(), 1u);
}

// A session that has used https must refuse any redirect to plain http with a message about no
// encryption, even when the request itself began on plain http; plain_hits shows nothing arrived.
TEST(HttpsSession, NeverRedirectedToPlainHttp) {
  testing::TempDir dir;
  const auto cert = testing::make_test_certificate(dir.path());
  Loopback<httplib::Server> plain;
  std::atomic<int> plain_hits{0};
  std::string http_base;
  plain.server.Get("/seen", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("plain", "text/plain");
  });
  plain.server.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http_base + "/seen", 302);
  });
  http_base = plain.start("http");
  Loopback<httplib::SSLServer> secure(cert.cert.c_str(), cert.key.c_str());
  secure.server.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http_base + "/seen", 302);
  });
  secure.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  const std::string https_base = secure.start("https");

  // Gives the error text, or "(followed)" when no error came, so a missing refusal fails the find
  // check with a readable value.
  const auto refused = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const NetworkError& e) {
      return std::string(e.what());
    }
    return std::string("(followed)");
  };
  HttpSession session({.ca_file = cert.cert.string()});
  EXPECT_NE(refused([&] { session.get(https_base + "/down"); }).find("不加密"), std::string::npos);
  // Once the session started on https, a plain address of it is not redirected
  // to plain http either.
  EXPECT_EQ(session.get(https_base + "/").body, "secure");
  EXPECT_NE(refused([&] { session.get(http_base + "/down"); }).find("不加密"), std::string::npos);
  EXPECT_EQ(plain_hits, 0);
  // A session that started on plain http follows plain redirects.
  HttpSession plain_session;
  EXPECT_EQ(plain_session.get(http_base + "/down").body, "plain");
  EXPECT_EQ(plain_hits, 1);
}

}  // namespace
}  // namespace tessalykit::net
