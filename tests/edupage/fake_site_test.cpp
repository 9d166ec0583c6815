// The test site's week windows and its school, read the way the timetable
// service reads them: the eb.php page gives gpid and gsh, each gcall window is
// cut after the user id's marker and before the last ",[", and the days' plans
// are parsed by the client.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "edupage/errors.h"
#include "edupage/session.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/support/test_env.h"

namespace edupage {
namespace {

using tessalykit::Date;
using tessalykit::fakes::FakeEdupage;
using tessalykit::fakes::FakeEdupageOptions;
using tessalykit::fakes::GradeFixture;
using tessalykit::fakes::WindowFault;

std::string between(const std::string& text, const std::string& after, const std::string& until) {
  const auto start = text.find(after);
  if (start == std::string::npos) return {};
  const auto from = start + after.size();
  return text.substr(from, text.find(until, from) - from);
}

// The windows of one eb.php page.
class Windows {
 public:
  explicit Windows(const Session& s) : s_(s) {
    const std::string page = s.get(s.url("/dashboard/eb.php?mode=ttday")).body;
    gpid_ = between(page, "gpid=", "&");
    gsh_ = between(page, "gsh=", "\"");
  }

  net::Fields form(const Date& anchor) const {
    return {{"gpid", std::to_string(std::stol(gpid_) + 1)},
            {"gsh", gsh_},
            {"action", "loadData"},
            {"user", s_.user_id()},
            {"changes", "{}"},
            {"date", anchor.iso()},
            {"dateto", anchor.plus_days(2).iso()},
            {"_LJSL", "4096"}};
  }

  net::HttpResponse send(const net::Fields& form) const {
    return s_.post_form(s_.url("/gcall"), form,
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // The window's "dates", or nothing when the answer cannot be cut.
  std::optional<json> dates(const Date& anchor) const {
    const std::string text = send(form(anchor)).body;
    const std::string marker = s_.user_id() + "\",";
    const auto start = text.find(marker);
    const auto end = text.rfind(",[");
    if (start == std::string::npos || end == std::string::npos || end < start) return std::nullopt;
    const json payload = json::parse(
        text.substr(start + marker.size(), end - start - marker.size()), nullptr, false);
    if (!payload.is_object() || !payload.contains("dates")) return std::nullopt;
    return payload["dates"];
  }

  const std::string& gpid() const { return gpid_; }

 private:
  const Session& s_;
  std::string gpid_, gsh_;
};

std::set<std::string> keys(const json& map) {
  std::set<std::string> out;
  for (const auto& [k, v] : map.items())
    out.insert(k);
  return out;
}

class FakeSiteTest : public tessalykit::testing::IsolatedTest {
 protected:
  void SetUp() override { session.login("chen.lin", "Tessaly-2025", "tessaly"); }

  // The merged days of the three windows of a week.
  std::map<std::string, json> week(const Windows& w) const {
    std::map<std::string, json> merged;
    for (int offset : {0, 3, 6}) {
      if (const auto dates = w.dates(monday.plus_days(offset))) {
        for (const auto& [day, value] : dates->items())
          merged[day] = value;
      }
    }
    return merged;
  }

  FakeEdupage site;
  Session session{{.origin = site.origin()}};
  const Date monday = Date::today().monday();
};

TEST_F(FakeSiteTest, WindowsHoldTheThreeDaysAroundTheirAnchor) {
  const Windows w(session);
  ASSERT_FALSE(w.gpid().empty());
  for (int offset : {0, 3, 6}) {
    const Date anchor = monday.plus_days(offset);
    const auto dates = w.dates(anchor);
    ASSERT_TRUE(dates.has_value()) << anchor.iso();
    EXPECT_EQ(keys(*dates), (std::set<std::string>{anchor.plus_days(-1).iso(), anchor.iso(),
                                                   anchor.plus_days(1).iso()}));
  }
  // The three anchors reach from the Sunday before the week to the Monday after it.
  const auto days = week(w);
  EXPECT_EQ(days.size(), 9u);
  EXPECT_EQ(days.begin()->first, monday.plus_days(-1).iso());
  EXPECT_EQ(days.rbegin()->first, monday.plus_days(7).iso());
}

TEST_F(FakeSiteTest, AWeekOfTheGradeParsesIntoItsLessons) {
  const auto days = week(Windows(session));
  std::size_t cards = 0;
  std::map<int, std::vector<Lesson>> by_weekday;
  for (int d = 0; d < 7; ++d) {
    const Date date = monday.plus_days(d);
    auto lessons = session.parse_plan(days.at(date.iso())["plan"]);
    cards += lessons.size();
    by_weekday[d] = std::move(lessons);
  }
  EXPECT_EQ(cards, static_cast<std::size_t>(GradeFixture::kCardsPerWeek));
  EXPECT_TRUE(by_weekday[5].empty());
  EXPECT_TRUE(by_weekday[6].empty());
  for (int d = 0; d < 5; ++d)
    EXPECT_GE(by_weekday[d].size(), 28u) << d;

  auto find_all = [&](int weekday, const std::string& subject) {
    std::vector<Lesson> out;
    for (const Lesson& l : by_weekday[weekday]) {
      if (l.subject && l.subject->name == subject) out.push_back(l);
    }
    return out;
  };
  // Friday's assembly is an event, not a lesson: every card has a subject.
  for (const Lesson& l : by_weekday[4])
    EXPECT_TRUE(l.subject.has_value());
  // Thursday's History is the HL lesson of the same group and teacher.
  ASSERT_EQ(find_all(3, "History HL2").size(), 1u);
  EXPECT_EQ(find_all(3, "History HL2")[0].teachers[0].name, "Markus Hoffmann");
  EXPECT_TRUE(find_all(3, "History HL/SL2").empty());
  // National science: three cards side by side; Tuesday's chemistry and all of
  // Thursday's are cancelled.
  const auto chemistry = find_all(1, "Native Chemistry");
  ASSERT_EQ(chemistry.size(), 1u);
  EXPECT_TRUE(chemistry[0].cancelled);
  EXPECT_FALSE(find_all(1, "Native Physics").at(0).cancelled);
  for (const char* s : {"Native Physics", "Native Chemistry", "Native Biology"}) {
    EXPECT_TRUE(find_all(3, s).at(0).cancelled) << s;
    EXPECT_EQ(find_all(3, s).at(0).start->hhmm(), "15:45");
    EXPECT_EQ(find_all(3, s).at(0).curriculum, "国家课程");
  }
  // Two groups F of Math AA SL with different teachers; 王芳's is off on Friday.
  const auto math = find_all(4, "Math AA SL");
  ASSERT_EQ(math.size(), 2u);
  EXPECT_EQ(math[0].groups, math[1].groups);
  EXPECT_EQ(math[0].teachers[0].name, "王芳");
  EXPECT_TRUE(math[0].cancelled);
  EXPECT_EQ(math[1].teachers[0].name, "Claire Dubois");
  EXPECT_FALSE(math[1].cancelled);
  // Co-taught, two rooms, two groups.
  const auto cs = find_all(0, "Computer Science SL").at(0);
  EXPECT_EQ(cs.teachers.size(), 2u);
  EXPECT_EQ(cs.teachers[0].name, "Anna Novak");
  EXPECT_EQ(find_all(0, "Biology HL/SL").at(0).classrooms.size(), 2u);
  EXPECT_EQ(find_all(1, "Global Politics HL/SL").at(0).groups,
            (std::vector<std::string>{"GP1", "GP2"}));
}

TEST_F(FakeSiteTest, WindowFaultsAffectTheirWindowOnly) {
  const Windows w(session);
  site.set_window_fault(WindowFault::Empty, monday.plus_days(3));
  site.set_window_fault(WindowFault::MissingMarker, monday.plus_days(6));
  EXPECT_EQ(w.dates(monday.plus_days(3)), json::object());
  EXPECT_EQ(w.dates(monday.plus_days(6)), std::nullopt);
  const auto days = week(w);
  EXPECT_EQ(days.size(), 3u);  // the first window alone
  EXPECT_EQ(days.rbegin()->first, monday.plus_days(1).iso());

  site.set_window_fault(WindowFault::Empty);
  EXPECT_TRUE(week(w).empty());
  site.set_window_fault(WindowFault::None);
  EXPECT_EQ(week(w).size(), 9u);
}

TEST_F(FakeSiteTest, GcallRefusesAFormItDoesNotExpect) {
  const Windows w(session);
  const auto good = w.form(monday);
  auto with = [&](std::size_t index, std::string value) {
    auto f = good;
    f[index].second = std::move(value);
    return f;
  };
  auto swapped = good;
  std::swap(swapped[5], swapped[6]);
  const net::Fields bad[] = {
      with(0, w.gpid()),  // the page's own gpid, not the next one
      with(1, "0000"),    // another session hash
      with(2, "saveData"),
      with(3, "Student1"),
      with(5, "2025-13-01"),
      with(7, "10"),
      swapped,
      {good.begin(), good.end() - 1},
  };
  for (const auto& form : bad) {
    EXPECT_EQ(w.send(form).status, 400) << form_encode(form);
  }
  EXPECT_EQ(w.send(good).status, 200);
  // Once expired, the site answers with its login page.
  site.expire_sessions();
  EXPECT_TRUE(session_expired(w.send(good)));
}

TEST(FakeSiteOptions, EveryAnswerWaitsForTheDelay) {
  tessalykit::testing::TestEnv env;
  FakeEdupage site({.delay_ms = 150});
  Session s({.origin = site.origin()});
  const auto start = std::chrono::steady_clock::now();
  s.get(site.origin() + "/login/");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(GradeFixtureTest, EveryWeekOfTheSchoolYearIsFull) {
  const GradeFixture fixture(Date{2026, 3, 11});
  EXPECT_EQ(fixture.monday(), (Date{2026, 3, 9}));
  for (int week : {-3, 0, 1, 20}) {
    int cards = 0;
    for (int d = 0; d < 7; ++d) {
      const auto day = fixture.day(fixture.monday().plus_days(7 * week + d));
      ASSERT_TRUE(day.has_value());
      for (const json& entry : (*day)["plan"])
        cards += entry["type"] == "card";
    }
    EXPECT_EQ(cards, GradeFixture::kCardsPerWeek) << week;
  }
  EXPECT_FALSE(fixture.day(Date{2027, 6, 1}).has_value());
  // Ids are unique within each table.
  const json tables = fixture.tables();
  for (const json& table : tables["tables"]) {
    std::set<std::string> ids;
    for (const json& row : table["data_rows"])
      EXPECT_TRUE(ids.insert(row["id"].get<std::string>()).second) << row.dump();
  }
}

}  // namespace
}  // namespace edupage
