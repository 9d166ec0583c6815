/*
 * Exercises ManageBacClient against an in-process FakeManageBac site, with a ManualClock fixed at
 * the same reference morning as the site's pages. Each test builds clients through client() or
 * logged_in(), then sets the site's knobs: form variant, token placement, redirects, failing
 * classes, expired sessions and delays. It checks both what the client returns and what the fake
 * recorded, such as login post counts, headers and requests per path. The tests cover login
 * variants and refusals, cookie restore, URL building, list and deadline reading, id checks in
 * paths, redirects of password- or token-bearing posts, error propagation and one client used from
 * several threads.
 */
#include "tessalykit/managebac/managebac_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/net/http_status_error.h"
#include "tests/fakes/managebac/fake_managebac.h"
#include "tests/support/test_env.h"

namespace tessalykit::managebac {
namespace {

using tessalykit::testing::FakeManageBac;
using tessalykit::testing::LoginFormKind;
using tessalykit::testing::TokenPlace;

// The credential pair the fake site accepts; every test that logs in uses exactly this pair.
constexpr const char* kEmail = "student@school.test";
constexpr const char* kPassword = "correct horse battery";

// The test site's pages and the client's clock both stand on Monday 14 December
// 2026, 10:00 local time.
class ManageBacClientTest : public tessalykit::testing::IsolatedTest {
 protected:
  // The site's page anchor and the client's clock share one day, so relative due dates in the
  // fake's pages and the client's date arithmetic agree.
  ManageBacClientTest()
      : site({.email = kEmail, .password = kPassword, .anchor = Date{2026, 12, 14}}),
        clock(from_local(2026, 12, 14, 10, 0)) {}

  // start() must run before any client is built, because base is the URL the fake listens on and
  // every client is constructed against it.
  void SetUp() override { base = site.start(); }

  std::unique_ptr<ManageBacClient> client() {
    // Each call yields a fresh client with its own cookies; the second argument is the one the
    // slow-site test shrinks to 0.3 to force a timeout.
    return std::make_unique<ManageBacClient>(base, 10, "", clock);
  }

  // Makes exactly one login post per call, so tests counting login_posts must include the one made
  // here.
  std::unique_ptr<ManageBacClient> logged_in() {
    auto c = client();
    c->login(kEmail, kPassword);
    return c;
  }

  FakeManageBac site;
  ManualClock clock;
  std::string base;
};

// Runs call and returns the LoginError text, or a sentinel string when nothing is thrown; other
// exception types propagate to the test.
std::string login_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const LoginError& e) {
    return e.what();
  }
  return "(no LoginError)";
}

// Walks the form variants with a fresh client each; the fake's login post counter is cumulative
// across the loop, so posts tracks the expected running total.
TEST_F(ManageBacClientTest, LogsInWithEveryFormVariant) {
  struct Case {
    LoginFormKind form;
    TokenPlace token;
    const char* login_name;
    const char* password_name;
    bool token_sent;
    bool commit;
  };
  // Field names follow the form kind, and only kIds adds a commit button as a fifth field; without
  // a token, authenticity_token is still sent but empty.
  const Case cases[] = {
      {LoginFormKind::kIds, TokenPlace::kInput, "login", "password", true, true},
      {LoginFormKind::kIds, TokenPlace::kMeta, "login", "password", true, true},
      {LoginFormKind::kIds, TokenPlace::kNone, "login", "password", false, true},
      {LoginFormKind::kTypesOnly, TokenPlace::kInput, "user[email]", "user[password]", true, false},
      {LoginFormKind::kTypesOnly, TokenPlace::kMeta, "user[email]", "user[password]", true, false},
  };
  int posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login_name) + (c.token_sent ? " with token" : " without token"));
    site.set_login_form(c.form);
    site.set_token_place(c.token);
    auto mb = client();
    EXPECT_FALSE(mb->is_logged_in());
    // remember is tied to token_sent only to vary it across cases; field 3 must then read "1" or
    // "0" to match.
    mb->login(kEmail, kPassword, /*remember=*/c.token_sent);
    EXPECT_EQ(site.login_posts(), ++posts);
    EXPECT_TRUE(mb->is_logged_in());
    EXPECT_TRUE(mb->session_cookies().contains("_managebac_session"));

    // Order is checked by index: token, login, password, remember_me, then the optional commit.
    const auto fields = site.last_login_fields();
    ASSERT_GE(fields.size(), 4u);
    EXPECT_EQ(fields[0].first, "authenticity_token");
    EXPECT_EQ(fields[0].second.empty(), !c.token_sent);
    EXPECT_EQ(fields[1], std::make_pair(std::string(c.login_name), std::string(kEmail)));
    EXPECT_EQ(fields[2], std::make_pair(std::string(c.password_name), std::string(kPassword)));
    EXPECT_EQ(fields[3],
              std::make_pair(std::string("remember_me"), std::string(c.token_sent ? "1" : "0")));
    EXPECT_EQ(fields.size(), c.commit ? 5u : 4u);
    if (c.commit) {
      EXPECT_EQ(fields[4].second, "Sign in");
    }
  }
}

// Three failure modes share one site and login_posts is never reset: 1 after the wrong password,
// still 1 when no form is found, 2 when the post is accepted without a session.
TEST_F(ManageBacClientTest, RefusalsAreOneAttemptWithAClearMessage) {
  EXPECT_EQ(login_message([&] { client()->login(kEmail, "wrong"); }),
            "登录被拒绝(密码错误/账号锁定/需要 SSO)。页面提示: Invalid Email or Password.");
  EXPECT_EQ(site.login_posts(), 1);  // never retried

  site.set_login_form(LoginFormKind::kNoForm);
  EXPECT_EQ(login_message([&] { client()->login(kEmail, kPassword); }),
            "登录页结构异常: 未找到 #session_form(学校可能启用了 SSO?)");
  EXPECT_EQ(site.login_posts(), 1);  // nothing was posted

  site.set_login_form(LoginFormKind::kIds);
  // The site takes the post but sets no session, so the client's check after posting fails even
  // though the credentials were right.
  site.set_accept_without_session(true);
  EXPECT_EQ(login_message([&] { client()->login(kEmail, kPassword); }),
            "登录请求已发出,但会话未生效(请检查账号类型是否为学生账号)");
  EXPECT_EQ(site.login_posts(), 2);
}

// A distinctive wrong password lets a plain find prove the password text never ends up in the
// error message.
TEST_F(ManageBacClientTest, RefusalMessageNeverCarriesThePassword) {
  const std::string message = login_message([&] { client()->login(kEmail, "s3cret-pw"); });
  EXPECT_NE(message.find("页面提示"), std::string::npos);
  EXPECT_EQ(message.find("s3cret-pw"), std::string::npos);
}

// Headers are read back from the fake's record of the last request to that path and compared name
// by name with the client's own default set.
TEST_F(ManageBacClientTest, EveryRequestCarriesTheBrowserHeaders) {
  auto mb = logged_in();
  mb->get_class_files("10001");
  const std::string path = "/student/classes/10001/files";
  for (const auto& [name, value] : ManageBacClient::default_headers()) {
    EXPECT_EQ(site.last_header(path, name), value) << name;
  }
  EXPECT_NE(site.last_header(path, "User-Agent").find("Chrome/126"), std::string::npos);
}

TEST_F(ManageBacClientTest, ExpiredSessionIsDetected) {
  auto mb = logged_in();
  EXPECT_TRUE(mb->is_logged_in());
  // Expiry happens only on the server, so is_logged_in turning false shows it asks the site each
  // time instead of keeping a flag.
  site.expire_sessions();
  EXPECT_FALSE(mb->is_logged_in());
  EXPECT_EQ(site.login_posts(), 1);  // the client never logs in on its own
}

// Cookies saved as JSON from one client log a second client in without any new login post.
TEST_F(ManageBacClientTest, RestoredCookiesStayWithTheManageBacHost) {
  const json saved = logged_in()->session_cookies();
  auto restored = client();
  restored->restore_session_cookies(saved);
  EXPECT_TRUE(restored->is_logged_in());
  EXPECT_EQ(site.login_posts(), 1);
  // The same server under another host name is another origin: no cookie.
  net::HttpRequest other;
  // Same port as base but the host name localhost; the restored cookie is not sent there, so the
  // site redirects to its login page.
  other.url = "http://localhost:" + std::to_string(site.port()) + "/student";
  EXPECT_NE(restored->send(other).url.find("/login"), std::string::npos);
  // Whatever is not a name -> text map is ignored.
  restored->restore_session_cookies(json::array({1, 2}));
  restored->restore_session_cookies(json{{"n", 5}});
  EXPECT_TRUE(restored->is_logged_in());
}

TEST_F(ManageBacClientTest, UrlsAreBuiltUnderTheBaseUrl) {
  // Trailing slashes are stripped from the base; a base with a path, as in sub, keeps that path as
  // the prefix of every built URL.
  const ManageBacClient slashes("https://mb.school.test//", 30);
  EXPECT_EQ(slashes.base_url(), "https://mb.school.test");
  const ManageBacClient sub("https://school.test/mb/", 30);
  struct Case {
    const ManageBacClient* client;
    const char* path;
    const char* url;
  };
  // Leading slashes on a path collapse into one, so even a protocol-relative path stays under the
  // base host; only a path with a scheme is kept as given.
  const Case cases[] = {
      {&slashes, "/student", "https://mb.school.test/student"},
      {&slashes, "student", "https://mb.school.test/student"},
      {&slashes, "///student?x=1", "https://mb.school.test/student?x=1"},
      {&slashes, "//evil.test/x", "https://mb.school.test/evil.test/x"},
      {&slashes, "https://files.test/a.pdf", "https://files.test/a.pdf"},
      {&sub, "/student", "https://school.test/mb/student"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.client->url(c.path), c.url) << c.path;
  // A base without a scheme, or with ftp, throws ValueError already in the constructor.
  EXPECT_THROW(ManageBacClient("mb.school.test", 30), ValueError);
  EXPECT_THROW(ManageBacClient("ftp://mb.school.test", 30), ValueError);
}

// The fake's listing has classes on page 1 and an empty page 2, which stops the walk, so page 3 is
// never requested.
TEST_F(ManageBacClientTest, ClassListStopsAtTheEmptyPage) {
  auto mb = logged_in();
  EXPECT_EQ(mb->get_classes(), json::parse(R"({"10001": "Mathematics AA HL",
      "10002": "English A: Language and Literature HL", "10003": "Physics HL"})"));
  EXPECT_EQ(site.requests("/student/classes/my?page=1"), 1);
  EXPECT_EQ(site.requests("/student/classes/my?page=2"), 1);
  EXPECT_EQ(site.requests("/student/classes/my?page=3"), 0);
  // A site that never runs out of pages is read 20 pages deep, no further.
  site.set_class_list_pages(100);
  EXPECT_EQ(mb->get_classes().size(), 3u);
  EXPECT_EQ(site.requests("/student/classes/my?page=20"), 1);
  EXPECT_EQ(site.requests("/student/classes/my?page=21"), 0);
}

TEST_F(ManageBacClientTest, DeadlinesMergedFilteredAndSorted) {
  auto mb = logged_in();
  const auto titles = [](const std::vector<Deadline>& rows) {
    std::vector<std::string> out;
    for (const Deadline& d : rows)
      out.push_back(d.title + "/" + d.category);
    return out;
  };
  // The default call reads both views; overdue rows come before upcoming ones, and the upcoming
  // row that differs only in letter case is kept once.
  const auto all = mb->get_deadlines();
  // "ESSAY DRAFT" of the overdue view repeats the upcoming "Essay draft".
  EXPECT_EQ(titles(all),
            (std::vector<std::string>{"Lab notebook/overdue", "Source analysis/overdue",
                                      "Essay draft/upcoming", "Vocabulary list/upcoming",
                                      "Field trip form/upcoming", "Project proposal/upcoming",
                                      "Lab report/upcoming"}));
  // source_url is the full URL of the view the row was read from, built on base.
  EXPECT_EQ(all[0].source_url, base + "/student/tasks_and_deadlines?view=overdue");
  // Due in 15 days and later is dropped; overdue by a month stays.
  EXPECT_EQ(titles(mb->get_deadlines({"upcoming", "overdue"}, 14)),
            (std::vector<std::string>{"Lab notebook/overdue", "Source analysis/overdue",
                                      "Essay draft/upcoming", "Vocabulary list/upcoming",
                                      "Field trip form/upcoming"}));
  // Asking only for a "past" view yields no rows from this site.
  EXPECT_EQ(titles(mb->get_deadlines({"past"})), std::vector<std::string>{});
}

TEST_F(ManageBacClientTest, TasksGradesAndAFailingClass) {
  auto mb = logged_in();
  // Classes whose units page has no overall grade map to null instead of being left out.
  EXPECT_EQ(mb->get_overall_grades(), json::parse(R"({"Mathematics AA HL": "6",
                "English A: Language and Literature HL": null, "Physics HL": null})"));
  // From here class 10002 answers with a server error: the single-class call throws, while
  // get_all_tasks skips that class and keeps the rest.
  site.fail_class("10002");
  EXPECT_THROW(mb->get_class_tasks("10002"), net::HttpStatusError);
  const auto tasks = mb->get_all_tasks(0);
  std::vector<std::string> order;
  for (const Task& t : tasks)
    order.push_back(t.task_id + "@" + t.class_name);
  // Undated cards first, then by due time; class 10002 is skipped.
  EXPECT_EQ(order,
            (std::vector<std::string>{"50004@Mathematics AA HL", "50005@Mathematics AA HL",
                                      "50003@Mathematics AA HL", "50007@Mathematics AA HL",
                                      "50001@Mathematics AA HL", "50002@Mathematics AA HL"}));
}

TEST_F(ManageBacClientTest, DetailPagesCarryTheirIds) {
  auto mb = logged_in();
  EXPECT_EQ(mb->get_class_files("10001").size(), 4u);
  // An empty units page comes back as empty text flagged empty, not as an error.
  EXPECT_EQ(mb->get_class_units("10002"), json::parse(R"({"text": "", "empty": true})"));
  // The client writes the class and task ids it was called with into the detail result.
  const json detail = mb->get_task_detail("10001", "50001");
  EXPECT_EQ(detail["title"], "Internal Assessment: first draft");
  EXPECT_EQ(detail["task_id"], "50001");
  EXPECT_EQ(detail["class_id"], "10001");
  EXPECT_EQ(mb->get_class_discussions("10003").size(), 4u);
  const json thread = mb->get_discussion_detail("10003", "30001");
  EXPECT_EQ(thread["discussion_id"], "30001");
  EXPECT_EQ(thread["comments"].size(), 3u);
  // The CAS and EE overviews report the site path they were read from.
  const json cas = mb->get_cas_overview();
  EXPECT_EQ(cas["url"], "/student/ib/activity/cas");
  EXPECT_EQ(cas["sections"].size(), 5u);
  EXPECT_EQ(mb->get_ee_overview()["url"], "/student/ib/pbl/778");
}

TEST_F(ManageBacClientTest, FileLinksAreWholeAndStayOnTheSchoolSite) {
  auto mb = logged_in();
  // The demo's page gives links relative to the site, which the browser could
  // not open as they stand.
  const json files = mb->get_class_files("10001");
  // Site-relative links are prefixed with base, and their query strings are kept whole.
  EXPECT_EQ(files[0]["url"], base + "/files/download/ia-guide.pdf?signature=abc&expires=2160");
  EXPECT_EQ(files[1]["url"], base + "/files/download/formulae.docx?signature=def");
  EXPECT_EQ(files[2]["url"], "");  // no JSON, no link

  struct Case {
    const char* link;
    std::string url;
  };
  // Relative links resolve against the files page path and outer spaces are trimmed; a link to
  // another host or with a non-http scheme gives an empty url.
  const Case cases[] = {
      {"download/a.pdf", base + "/student/classes/10001/download/a.pdf"},
      {"../files/b.pdf", base + "/student/classes/files/b.pdf"},
      {"  /c.pdf  ", base + "/c.pdf"},
      {"https://elsewhere.test/d.pdf", ""},
      {"//elsewhere.test/e.pdf", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
  };
  for (const Case& c : cases) {
    // Each case replaces the files page with one card whose data-ec3-info JSON holds only the link
    // under test.
    site.set_page(
        "/student/classes/10001/files",
        std::string(R"(<div class="row file" data-ec3-info='{"name":"x","download_url":")") +
            c.link + R"("}'>x</div>)");
    EXPECT_EQ(mb->get_class_files("10001")[0]["url"], c.url) << c.link;
  }
}

TEST_F(ManageBacClientTest, EventFeedsInTheirVariants) {
  auto mb = logged_in();
  struct Case {
    const char* class_id;
    std::size_t events;
  };
  // A list as it is; a map's "events", else its "items"; else nothing.
  const Case cases[] = {{"10001", 2}, {"10002", 2}, {"10003", 1}, {"10009", 0}};
  for (const Case& c : cases) {
    const json events = mb->get_class_events(c.class_id);
    EXPECT_TRUE(events.is_array()) << c.class_id;
    EXPECT_EQ(events.size(), c.events) << c.class_id;
  }
  EXPECT_EQ(mb->get_class_events("10003")[0]["title"], "Lab day");
}

TEST_F(ManageBacClientTest, ReplyIsPostedWithTheScriptHeaders) {
  auto mb = logged_in();
  // The final true posts the reply as private; the site's record of it shows notify as false.
  mb->post_discussion_reply("10003", "30001", "<p>Yes &amp; thanks</p>", true);
  const std::string replies_path = "/student/classes/10003/discussions/30001/replies";
  // The reply goes out as a script request; the site only serves this path when these headers are
  // present.
  EXPECT_EQ(site.last_header(replies_path, "Accept"),
            "text/javascript, application/javascript, */*; q=0.01");
  EXPECT_EQ(site.last_header(replies_path, "X-Requested-With"), "XMLHttpRequest");
  const auto replies = site.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "<p>Yes &amp; thanks</p>");
  EXPECT_TRUE(replies[0].is_private);
  EXPECT_FALSE(replies[0].notify);
  const json thread = mb->get_discussion_detail("10003", "30001");
  ASSERT_EQ(thread["comments"].size(), 4u);
  // Re-reading the thread shows the new comment last, with its HTML entities decoded in body_text.
  EXPECT_EQ(thread["comments"][3]["body_text"], "Yes & thanks");
  EXPECT_EQ(thread["comments"][3]["private"], true);

  // The same post without the headers does not exist for the site.
  net::HttpRequest bare;
  bare.method = "POST";
  bare.url = "/student/classes/10003/discussions/30001/replies";
  bare.form = net::Fields{{"reply[body]", "x"}};
  EXPECT_EQ(mb->send(bare).status, 404);

  // With the session expired, the post throws a NamedError and the site records no second reply.
  site.expire_sessions();
  try {
    mb->post_discussion_reply("10003", "30001", "late");
    FAIL() << "no error";
  } catch (const NamedError& e) {
    EXPECT_STREQ(e.what(), "ManageBac 会话过期, 请重新登录");
  }
  EXPECT_EQ(site.replies().size(), 1u);
}

// Posts that carry the password or a token: a redirect to another site, or one
// that asks for the post once more, is not followed.
TEST_F(ManageBacClientTest, SignInAndReplyPostsAreNeverSentElsewhere) {
  // A second fake on another port stands for another site; every request count on it must stay at
  // zero.
  FakeManageBac elsewhere({.email = kEmail, .password = kPassword});
  const std::string other = elsewhere.start();
  struct Case {
    int status;
    std::string location;
  };
  // 307 and 308 ask for the post to be repeated and 302 sends it elsewhere as a GET; even a 307
  // back to base stops the login, since repeating would send the password again.
  const Case cases[] = {{307, other + "/sessions"},
                        {308, other + "/sessions"},
                        {302, other + "/student"},
                        {307, base + "/sessions"}};
  int posts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    site.set_post_redirect(c.status, c.location);
    auto mb = client();
    const std::string message = login_message([&] { mb->login(kEmail, kPassword); });
    EXPECT_NE(message.find("为保护密码已停止登录"), std::string::npos) << message;
    // The site's /sessions counter is cumulative, so each case must add exactly one post.
    EXPECT_EQ(site.requests("/sessions"), ++posts);  // posted once, never again
  }
  EXPECT_EQ(elsewhere.requests("/sessions"), 0);
  EXPECT_EQ(elsewhere.requests("/student"), 0);

  // Status 0 clears the redirect, so logged_in can sign in normally.
  site.set_post_redirect(0, "");
  auto mb = logged_in();
  const std::string replies = "/student/classes/10003/discussions/30001/replies";
  // A 307 for the reply would repeat the post on the other site; the client throws instead, and
  // base saw only the one post.
  site.set_post_redirect(307, other + replies);
  EXPECT_THROW(mb->post_discussion_reply("10003", "30001", "<p>again?</p>"), TessalyError);
  EXPECT_EQ(site.requests(replies), 1);
  // After a reply was taken, a page shown elsewhere is not fetched with the token.
  site.set_post_redirect(303, other + "/student");
  EXPECT_NO_THROW(mb->post_discussion_reply("10003", "30001", "<p>taken</p>"));
  EXPECT_EQ(elsewhere.requests(replies), 0);
  EXPECT_EQ(elsewhere.requests("/student"), 0);
}

// Ids with slashes, full-width digits, query or fragment characters, letters, or no characters at
// all throw ValueError.
TEST_F(ManageBacClientTest, IdsInPathsMustBeDigits) {
  auto mb = logged_in();
  const int before = site.requests("/student/classes/10001/files");
  const std::function<void()> calls[] = {
      [&] { mb->get_class_files("10001/../../admin"); },
      [&] { mb->get_class_units("１２"); },
      [&] { mb->get_task_detail("10001", "5?x=1"); },
      [&] { mb->get_discussion_detail("10003", ""); },
      [&] { mb->post_discussion_reply("abc", "30001", "hi"); },
      [&] { mb->get_class_tasks("10001#"); },
  };
  for (const auto& call : calls)
    EXPECT_THROW(call(), ValueError);
  // The unchanged request count shows the ids are checked before anything is sent.
  EXPECT_EQ(site.requests("/student/classes/10001/files"), before);
  EXPECT_TRUE(site.replies().empty());
}

TEST_F(ManageBacClientTest, HttpAndNetworkFailuresPropagate) {
  auto mb = logged_in();
  // fail_class makes the class pages answer 500; the thrown error carries that status and the full
  // URL.
  site.fail_class("10001");
  try {
    mb->get_class_files("10001");
    FAIL() << "no error";
  } catch (const net::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.url(), base + "/student/classes/10001/files");
  }
  // Once the site is stopped, connection failures surface as NetworkError rather than as a false
  // result.
  site.stop();
  EXPECT_THROW(mb->is_logged_in(), NetworkError);

  // The site waits 1500 ms per answer while this client allows 0.3, so even the login probe times
  // out.
  FakeManageBac slow({.delay_ms = 1500});
  ManageBacClient impatient(slow.start(), 0.3);
  EXPECT_THROW(impatient.probe_login(), NetworkError);
}

TEST_F(ManageBacClientTest, ProbeAndConcurrentPages) {
  site.set_token_place(TokenPlace::kMeta);
  const LoginProbe probe = client()->probe_login();
  EXPECT_EQ(probe.url, base + "/login");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.form_action, "/sessions");
  EXPECT_TRUE(probe.has_login_field);
  EXPECT_TRUE(probe.has_password_field);
  EXPECT_FALSE(probe.has_csrf);  // the token sits in a meta tag, not a field

  // Four threads share one logged-in client and make five file calls each; every call returns the
  // page's four file rows, so the total is 80 only if no call is lost or garbled.
  auto mb = logged_in();
  std::vector<std::thread> threads;
  std::atomic<int> files{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        files += static_cast<int>(mb->get_class_files("10001").size());
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(files.load(), 4 * 5 * 4);
}

}  // namespace
}  // namespace tessalykit::managebac
