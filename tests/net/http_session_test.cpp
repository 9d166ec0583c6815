#include "tessalykit/net/http_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "tessalykit/errors.h"
#include "tests/net/loopback_web.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"

namespace tessalykit::net {
namespace {

class HttpSessionTest : public testing::IsolatedTest {
 protected:
  void SetUp() override {
    auto& s = web.server;
    s.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "_session=abc123; Path=/; HttpOnly");
      res.set_content("<form>", "text/html");
    });
    s.Get("/whoami", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie") + "|" + req.get_header_value("X-CSRF-Token"),
                      "text/plain");
    });
    s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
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
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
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

TEST_F(HttpSessionTest, RestoredCookiesAreSentAndCleared) {
  HttpSession first;
  first.get(base + "/login");
  HttpSession second;
  second.set_cookies(first.cookies());
  EXPECT_EQ(second.get(base + "/whoami").body, "_session=abc123|");
  EXPECT_EQ(second.cookies(), first.cookies());
  // A cookie whose text would break the jar's format is not stored.
  second.set_cookies({Cookie{"127.0.0.1", true, "/", false, false, 0, "bad", "a\tb"}});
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
  EXPECT_EQ(session.post_form(base + "/form", {{"user[email]", "a b@x.cn"}, {"pw", "密"}}).body,
            "user%5Bemail%5D=a+b%40x.cn&pw=%E5%AF%86");
  const HttpResponse r = session.post_form(base + "/redirect", {{"a", "1"}});
  EXPECT_EQ(r.body, "landed by GET");
  EXPECT_EQ(r.url, base + "/landed");
  const HttpResponse missing = session.get(base + "/status");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.ok());
}

TEST_F(HttpSessionTest, MultipartCarriesFieldsAndFiles) {
  HttpSession session;
  const HttpResponse r = session.post_multipart(
      base + "/upload", {{"authenticity_token", "t0k", std::nullopt, ""},
                         {"file", std::string("PDF\0bytes", 9), "作业.pdf", "application/pdf"}});
  EXPECT_EQ(r.body, "t0k|作业.pdf|application/pdf|" + std::string("PDF\0bytes", 9));
}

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

}  // namespace
}  // namespace tessalykit::net
