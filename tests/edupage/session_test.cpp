// The client against the test site: login and its refusals, the account's data,
// a day's timetable, the classrooms and look-up lists, the request function,
// expired sessions and TLS.

#include "edupage/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "edupage/errors.h"
#include "tessalykit/errors.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"

namespace edupage {
namespace {

using tessalykit::Date;
using tessalykit::fakes::FakeEdupage;
using tessalykit::fakes::FakeEdupageOptions;
using tessalykit::fakes::GradeFixture;

// The account the fake site accepts.
constexpr const char* kUser = "chen.lin";
constexpr const char* kPassword = "Tessaly-2025";

// `options` is taken by value so a caller can set HTTP settings while `origin` is always
// overwritten. A failed login throws, so any returned session is logged in.
std::unique_ptr<Session> login_to(const std::string& origin, SessionOptions options = {}) {
  options.origin = origin;
  auto s = std::make_unique<Session>(std::move(options));
  s->login(kUser, kPassword, "tessaly");
  return s;
}

class SessionTest : public tessalykit::testing::IsolatedTest {
 protected:
  FakeEdupage site;
  // Derived from today, so the timetable tests follow the fake site's current week.
  const Date monday = Date::today().monday();
};

std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.name);
  return out;
}

// The login must make exactly three requests, and the account data and id come from the account
// page.
TEST_F(SessionTest, LoginGivesTheAccountsDataAndId) {
  const auto s = login_to(site.origin());
  EXPECT_TRUE(s->logged_in());
  EXPECT_EQ(s->user_id(), "Student4711");
  EXPECT_EQ(s->subdomain(), "tessaly");
  EXPECT_EQ(s->origin(), site.origin());
  EXPECT_EQ(s->url("/dashboard/eb.php?mode=ttday"), site.origin() + "/dashboard/eb.php?mode=ttday");
  const json& data = s->user_data();
  EXPECT_EQ(data["userrow"]["TriedaID"], "-32");
  EXPECT_EQ(data["userGroups"][0], "Trieda-32");
  // Form, post with its redirect to the account's page: nothing else.
  EXPECT_EQ(site.requests("/login/"), 1);
  EXPECT_EQ(site.requests("/login/edubarLogin.php"), 1);
  EXPECT_EQ(site.requests("/user/"), 1);
  EXPECT_EQ(site.total_requests(), 3);
}

// The cases are a wrong password, an unknown user and both empty. The message check skips the
// empty password, since find("") returns 0 and could never equal npos.
TEST_F(SessionTest, RefusedLoginsRaiseBadCredentialsWithoutThePassword) {
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{kUser, "wrong-password"}, {"someone.else", kPassword}, {"", ""}};
  for (const auto& c : cases) {
    Session s({.origin = site.origin()});
    try {
      s.login(c.user, c.password, "tessaly");
      ADD_FAILURE() << "accepted " << c.user << " / " << c.password;
    } catch (const BadCredentials& e) {
      EXPECT_NE(tessalykit::kind_name(e).find("BadCredentials"), std::string::npos);
      if (*c.password) {
        EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
      }
    }
    EXPECT_FALSE(s.logged_in());
    // A refused login leaves no account data, and library calls raise SessionExpired as for a
    // session that never logged in.
    EXPECT_TRUE(s.user_data().empty());
    EXPECT_THROW(s.timetable(monday), SessionExpired);
  }
}

TEST_F(SessionTest, TimetableOfADayResolvesEveryCard) {
  const auto s = login_to(site.origin());
  const auto lessons = s->timetable(monday);
  ASSERT_TRUE(lessons.has_value());
  ASSERT_EQ(lessons->size(), 28u);
  // Monday, period 3: the History group B of the four classes, in room 204.
  const auto history = std::find_if(lessons->begin(), lessons->end(), [](const Lesson& l) {
    return l.subject && l.subject->name == "History HL/SL2";
  });
  ASSERT_NE(history, lessons->end());
  EXPECT_EQ(history->start->hhmm(), "10:10");
  EXPECT_EQ(history->end->hhmm(), "10:55");
  EXPECT_EQ(history->groups, std::vector<std::string>{"B"});
  ASSERT_EQ(history->teachers.size(), 1u);
  EXPECT_EQ(history->teachers[0].name, "Markus Hoffmann");
  ASSERT_EQ(history->classrooms.size(), 1u);
  EXPECT_EQ(history->classrooms[0].name, "204");
  ASSERT_EQ(history->classes.size(), 4u);
  // The second of the four classes must resolve to both its id and its name.
  EXPECT_EQ(history->classes[1], (SchoolClass{-32, "11B"}));
  EXPECT_EQ(history->curriculum, "IBDP");
  EXPECT_FALSE(history->cancelled);
  // A whole-class lesson has no groups.
  EXPECT_TRUE(lessons->front().groups.empty());
  EXPECT_EQ(lessons->front().subject->name, "班会");

  // Wednesday: 11B's PE is cancelled, the other classes' PE is not.
  const auto wednesday = s->timetable(monday.plus_days(2));
  ASSERT_TRUE(wednesday.has_value());
  int cancelled_pe = 0;
  for (const Lesson& l : *wednesday) {
    if (l.subject && l.subject->name == "PE" && l.cancelled) {
      ++cancelled_pe;
      // at(0) throws on an empty class list, so the test fails instead of reading out of range.
      EXPECT_EQ(l.classes.at(0).id, GradeFixture::kStudentClass);
    }
  }
  EXPECT_EQ(cancelled_pe, 1);

  // A Saturday has an empty plan; a day outside the school year has none.
  EXPECT_EQ(s->timetable(monday.plus_days(5)), std::vector<Lesson>{});
  EXPECT_EQ(s->timetable(monday.plus_days(800)), std::nullopt);
}

// All look-up lists come from one maindbi.js request per session. That fetch also serves card
// resolution for every later timetable call.
TEST_F(SessionTest, ClassroomsAndLookUpListsAreFetchedOncePerSession) {
  const auto s = login_to(site.origin());
  const auto& rooms = s->classrooms();
  EXPECT_EQ(rooms.size(), 31u);
  const auto room_names = names(rooms);
  EXPECT_NE(std::find(room_names.begin(), room_names.end(), "Library"), room_names.end());
  EXPECT_EQ(s->teachers().size(), 35u);
  EXPECT_EQ(s->classes().size(), 8u);
  EXPECT_EQ(s->subjects().size(), 30u);
  // A whole week of cards and every list again: still the one fetch.
  for (int d = 0; d < 7; ++d)
    s->timetable(monday.plus_days(d));
  s->classrooms();
  s->teachers();
  EXPECT_EQ(site.requests("/rpr/server/maindbi.js"), 1);
  // A new session fetches its own lists.
  const auto other = login_to(site.origin());
  other->classrooms();
  EXPECT_EQ(site.requests("/rpr/server/maindbi.js"), 2);
}

// Six threads ask for Monday to Friday, Monday twice via t % 5, before anything is cached. `wrong`
// counts a missing or empty timetable or a first card whose subject did not resolve. A single
// maindbi.js request shows the threads shared one fetch.
TEST_F(SessionTest, ConcurrentFirstLookUpsShareOneFetch) {
  const auto s = login_to(site.origin());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const auto lessons = s->timetable(monday.plus_days(t % 5));
      if (!lessons || lessons->empty() || !lessons->front().subject) ++wrong;
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(site.requests("/rpr/server/maindbi.js"), 1);
}

// The wrapper keeps the session's own request function as `next` and passes a copy with the
// timeout floored: the session's 5 seconds become 40.
TEST_F(SessionTest, EveryRequestGoesThroughTheWrappedRequestFunction) {
  Session s({.origin = site.origin(), .timeout_seconds = 5});
  std::vector<std::string> seen;
  std::vector<double> timeouts;
  // A time-out floor, as the timetable service puts on every session.
  s.set_request([&, next = s.request()](const net::HttpRequest& r) {
    net::HttpRequest floored = r;
    floored.timeout_seconds = std::max(floored.timeout_seconds, 40.0);
    seen.push_back(r.method + " " + r.url);
    timeouts.push_back(floored.timeout_seconds);
    return next(floored);
  });
  s.login(kUser, kPassword, "tessaly");
  s.timetable(monday);
  s.classrooms();
  const auto page = s.get(s.url("/dashboard/eb.php?mode=ttday"));
  EXPECT_TRUE(page.ok());
  // Redirects are followed inside one request, so the site counts one more.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(site.total_requests(), 6);
  EXPECT_EQ(seen.front(), "GET " + site.origin() + "/login/");
  EXPECT_TRUE(std::all_of(timeouts.begin(), timeouts.end(), [](double t) { return t == 40.0; }));
  // A null request function is refused with std::invalid_argument.
  EXPECT_THROW(s.set_request(nullptr), std::invalid_argument);
}

TEST_F(SessionTest, AnExpiredSessionIsRecognised) {
  const auto s = login_to(site.origin());
  const std::string eb = s->url("/dashboard/eb.php?mode=ttday");
  EXPECT_FALSE(session_expired(s->get(eb)));
  site.expire_sessions();
  // The library's own calls raise SessionExpired ...
  EXPECT_THROW(s->timetable(monday), SessionExpired);
  // ... and a caller's own request sees the login page.
  EXPECT_TRUE(session_expired(s->get(eb)));
  EXPECT_TRUE(session_expired(s->post_form(s->url("/gcall"), {{"gpid", "1"}})));
  // A redirect that was not followed counts too.
  net::HttpRequest r;
  r.url = eb;
  r.redirects = net::Redirects::None;
  const auto redirect = s->send(r);
  EXPECT_EQ(redirect.status, 302);
  EXPECT_TRUE(session_expired(redirect));
  // A new login works again.
  const auto again = login_to(site.origin());
  EXPECT_TRUE(again->timetable(monday).has_value());
}

class UserGroupsTest : public tessalykit::testing::IsolatedTest {
 protected:
  // This variant leaves the class id out of userrow and sends userGroups as an object keyed by
  // group name.
  FakeEdupage site{FakeEdupageOptions{.class_in_userrow = false, .groups_as_map = true}};
};

TEST_F(UserGroupsTest, TheClassCanStandOnlyInTheGroupMap) {
  const auto s = login_to(site.origin());
  EXPECT_EQ(s->user_data()["userrow"]["TriedaID"], "");
  ASSERT_TRUE(s->user_data()["userGroups"].is_object());
  EXPECT_TRUE(s->user_data()["userGroups"].contains("Trieda-32"));
}

// The certificate is self-made. Without it as CA file, verification fails and surfaces as
// NetworkError; with it, login and a timetable work.
TEST(TlsSession, CertificatesAreVerified) {
  tessalykit::testing::TempDir dir;
  const auto cert = tessalykit::testing::make_test_certificate(dir.path());
  FakeEdupage site({.cert = cert.cert, .key = cert.key});
  ASSERT_EQ(site.origin().rfind("https://", 0), 0u);
  Session untrusting({.origin = site.origin()});
  EXPECT_THROW(untrusting.login(kUser, kPassword, "tessaly"), tessalykit::NetworkError);
  const auto trusting = login_to(site.origin(), {.http = {.ca_file = cert.cert.string()}});
  EXPECT_EQ(trusting->timetable(Date::today().monday())->size(), 28u);
}

}  // namespace
}  // namespace edupage
