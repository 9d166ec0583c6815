// A site that answers wrongly: every malformed or hostile answer becomes a clear
// error of the client, never a crash and never a half logged-in session.

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <thread>

#include "edupage/errors.h"
#include "edupage/session.h"
#include "tests/support/test_env.h"

namespace edupage {
namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A loopback site whose every answer a test can replace; by default it lets
// "u" / "p" log in and answers calls with an empty day.
class ScriptedSite {
 public:
  // The defaults form a working login chain: a page with a hidden csrfauth field, a post that
  // redirects to /user/, and a user page embedding userhome JSON with a userid.
  ScriptedSite() {
    login_page = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<input type="hidden" name="csrfauth" value="t0k">)", "text/html");
    };
    login_post = [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/user/");
    };
    user_page = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<script>userhome({"userid": "Student1", "gsechash": "ab"});</script>)",
                      "text/html");
    };
    call = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"r": {"date": "2026-03-09", "plan": []}})", "application/json");
    };
    // Each route calls the public member at request time instead of copying it. A test that
    // assigns a new Handler after construction therefore changes the next answer, and both call
    // paths share the one `call` handler.
    server_.Get("/login/", [this](auto& req, auto& res) { login_page(req, res); });
    server_.Post("/login/edubarLogin.php", [this](auto& req, auto& res) { login_post(req, res); });
    server_.Get("/user/", [this](auto& req, auto& res) { user_page(req, res); });
    server_.Post("/timetable/server/daytt.js", [this](auto& req, auto& res) { call(req, res); });
    server_.Post("/rpr/server/maindbi.js", [this](auto& req, auto& res) { call(req, res); });
    // Binds an OS-chosen free port on loopback only. origin() and port() report it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks on this thread. The wait below returns only once the server runs,
    // so a test's first request cannot race the start.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come first so that listen_after_bind returns and join() can finish.
  ~ScriptedSite() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Public so a test can replace any single answer. The server thread reads them afresh on each
  // request.
  Handler login_page, login_post, user_page, call;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The body and status are copied into the closure, so the handler outlives its arguments.
Handler page(std::string body, int status = 200) {
  return [body, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/html");
  };
}

// Uses httplib's default redirect status.
Handler redirect(std::string to) {
  return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); };
}

class HostileSiteTest : public tessalykit::testing::IsolatedTest {
 protected:
  // The error the login raises, as its kind and message.
  template <typename Error>
  std::string login_fails() {
    Session s({.origin = site.origin()});
    try {
      s.login("u", "p4ssw0rd", "tessaly");
    } catch (const Error& e) {
      EXPECT_FALSE(s.logged_in());
      EXPECT_EQ(std::string(e.what()).find("p4ssw0rd"), std::string::npos);
      return e.what();
    }
    ADD_FAILURE() << "the login did not fail";
    return {};
  }

  ScriptedSite site;
};

// Each case breaks exactly one login step: a missing token, 503 or 500 statuses, no userhome call,
// broken JSON, an array instead of an object, a blank userid, or a numeric userid.
TEST_F(HostileSiteTest, LoginPagesItCannotReadFailTheLogin) {
  const struct {
    Handler ScriptedSite::*which;
    Handler answer;
  } cases[] = {
      {&ScriptedSite::login_page, page("<form>no token</form>")},
      {&ScriptedSite::login_page, page("down", 503)},
      {&ScriptedSite::login_post, page("oops", 500)},
      {&ScriptedSite::user_page, page("<html>no data</html>")},
      {&ScriptedSite::user_page, page("<script>userhome({\"userid\": \"S\", broken);</script>")},
      {&ScriptedSite::user_page, page("<script>userhome([1, 2]);</script>")},
      {&ScriptedSite::user_page, page("<script>userhome({\"userid\": \"  \"});</script>")},
      {&ScriptedSite::user_page, page("<script>userhome({\"userid\": 42});</script>")},
  };
  for (const auto& c : cases) {
    // A new site per case keeps one case's broken handler from reaching the next. The fixture's
    // `site` is not used here.
    ScriptedSite fresh;
    // The pointer to member selects which of the handlers the case replaces.
    fresh.*c.which = c.answer;
    Session s({.origin = fresh.origin()});
    EXPECT_THROW(s.login("u", "p", "tessaly"), ProtocolError);
    EXPECT_FALSE(s.logged_in());
  }
}

TEST_F(HostileSiteTest, RefusalsAndRedirectsElsewhere) {
  // A refusal comes back as a redirect to the login page carrying msg. BadCredentials maps to its
  // own error and other msg values to LoginFailed with the URL-decoded text in the message, and a
  // bare /login/ redirect also fails.
  site.login_post = redirect("/login/?msg=BadCredentials");
  login_fails<BadCredentials>();
  site.login_post = redirect("/login/?msg=Csrf");
  EXPECT_NE(login_fails<LoginFailed>().find("登录页已过期"), std::string::npos);
  site.login_post = redirect("/login/?msg=Account%20locked");
  EXPECT_NE(login_fails<LoginFailed>().find("Account locked"), std::string::npos);
  site.login_post = redirect("/login/");
  login_fails<LoginFailed>();
  // A login that ends on another site is not trusted with the session.
  site.login_post = redirect("http://localhost:" + std::to_string(site.port()) + "/user/");
  EXPECT_NE(login_fails<ProtocolError>().find("其他网站"), std::string::npos);
}

// The form carries the password: it goes to the site once, and no redirect
// takes it (or the page after it) to another origin.
TEST_F(HostileSiteTest, TheLoginFormIsNeverSentAgainNorElsewhere) {
  // `here` is the Host header sent to the site's own origin. `other` names the same server under
  // another host, so a request following a redirect would still arrive and be recorded.
  const std::string here = "127.0.0.1:" + std::to_string(site.port());
  const std::string other = "http://localhost:" + std::to_string(site.port());
  std::vector<std::string> arrivals;  // "path host" of every post and account page
  const auto arrived = [&](const httplib::Request& req) {
    arrivals.push_back(req.path + " " + req.get_header_value("Host"));
  };
  // Recording account-page arrivals shows whether the 302 case reached /user/ through `other`.
  site.user_page = [&](const httplib::Request& req, httplib::Response&) { arrived(req); };
  const struct {
    int status;
    std::string to;
    const char* message_part;
  } cases[] = {
      {307, other + "/login/edubarLogin.php", "其他网站"},
      {308, other + "/login/edubarLogin.php", "其他网站"},
      {307, "/login/edubarLogin.php", "再次发送登录表单"},
      {302, other + "/user/", "其他网站"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    arrivals.clear();
    // Status 307 and 308 keep the method and body, so following either would post the form again,
    // even to the same origin. The 302 case would carry the following GET to another origin.
    site.login_post = [&](const httplib::Request& req, httplib::Response& res) {
      arrived(req);
      res.set_redirect(c.to, c.status);
    };
    EXPECT_NE(login_fails<ProtocolError>().find(c.message_part), std::string::npos);
    // Exactly one arrival, the original post to the site's own host, proves no redirect was
    // followed.
    EXPECT_EQ(arrivals, std::vector<std::string>{"/login/edubarLogin.php " + here});
  }
}

// Each case logs in against a fresh default site first, then replaces `call`, so only the
// timetable call sees the bad answer. The cases cover a 500, non-JSON, a non-object, invalid
// UTF-8, both error-object forms, a missing plan, an `r` that is not an object, and a plan that is
// not a list.
TEST_F(HostileSiteTest, MalformedCallAnswersRaiseProtocolErrors) {
  const tessalykit::Date day{2026, 3, 9};
  const struct {
    const char* body;
    int status;
    const char* message_part;
  } cases[] = {
      {"<html>Server error</html>", 500, "HTTP 500"},
      {"not json", 200, "无法解析"},
      {"[1, 2]", 200, "无法解析"},
      {"{\"r\": \"\xff\xfe\"}", 200, "无法解析"},
      {R"({"e": {"code": "X", "message": "Databáza nedostupná"}})", 200, "Databáza nedostupná"},
      {R"({"e": "plain"})", 200, "plain"},
      {R"({"r": {"date": "2026-03-09"}})", 200, "格式无法识别"},
      {R"({"r": [1]})", 200, "格式无法识别"},
      {R"({"r": {"plan": {"not": "a list"}}})", 200, "格式无法识别"},
  };
  for (const auto& c : cases) {
    ScriptedSite fresh;
    Session s({.origin = fresh.origin()});
    s.login("u", "p", "tessaly");
    // The handler captures these by reference. They live until the iteration ends, past the
    // timetable call that reads them.
    const std::string body = c.body;
    const int status = c.status;
    fresh.call = [&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
    try {
      s.timetable(day);
      // Reached only when timetable returns normally; any other exception type escapes and fails
      // the test.
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(HostileSiteTest, LookUpListsOfTheWrongShapeAreRefusedAndFetchedAgain) {
  Session s({.origin = site.origin()});
  s.login("u", "p", "tessaly");
  int calls = 0;
  // Only the maindbi.js answer has the wrong shape: `tables` is an object where the second answer
  // has a list.
  site.call = [&](const httplib::Request& req, httplib::Response& res) {
    ++calls;
    res.set_content(
        req.path == "/rpr/server/maindbi.js" ? R"({"r": {"tables": {}}})" : R"({"r": null})",
        "application/json");
  };
  EXPECT_THROW(s.classrooms(), ProtocolError);
  // Nothing wrong was kept: the next call asks again.
  site.call = [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.set_content(
        R"({"r": {"tables": [{"id": "classrooms", "data_rows": [{"id": "-1", "name": "101"}]}]}})",
        "application/json");
  };
  ASSERT_EQ(s.classrooms().size(), 1u);
  EXPECT_EQ(s.classrooms()[0].name, "101");
  // Two requests in all means the failed fetch left nothing cached, and the second successful
  // classrooms() reused the first successful fetch.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace edupage
