// The dashboard's rules (current and next lesson, the deadline window and
// urgency) on a set clock, and its assembly with sources that fail, block or
// count: each part keeps its own failure, and the three parts really run at
// the same time.

#include "tessalykit/app/home/home_dashboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tessalykit/errors.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using testing::IsolatedTest;

json card(const char* start, const char* end, const char* subject, bool cancelled = false) {
  return json{{"start", start}, {"end", end},  {"subject", subject},     {"teacher", "T"},
              {"room", "R"},    {"group", ""}, {"cancelled", cancelled}, {"curriculum", ""}};
}

// Lessons by date; days not listed have none.
using Week = std::map<std::string, json>;

std::function<json(const Date&)> lessons_from(const Week& week) {
  return [week](const Date& day) {
    const auto it = week.find(day.iso());
    return it == week.end() ? json::array() : it->second;
  };
}

// 2026-12-18 is a Friday.
const Date kFriday{2026, 12, 18};

TEST(HomeRules, CurrentAndNextLessonOfToday) {
  const json today =
      json::array({card("09:00", "10:00", "Maths"), card("10:10", "10:55", "Physics"),
                   card("11:00", "11:45", "History")});
  struct Case {
    const char* now;
    const char* current;  // subject, or "" for none
    const char* next;
  };
  const Case cases[] = {
      {"10:15", "Physics", "History"}, {"10:05", "", "Physics"},  // between two lessons
      {"09:00", "Maths", "Physics"},  // a lesson starts: it is under way, not next
      {"10:55", "", "History"},       // the end is not part of the lesson
      {"08:00", "", "Maths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    const json current = home::current_lesson(today, c.now);
    EXPECT_EQ(current.is_null() ? "" : current["subject"].get<std::string>(), c.current);
    const json next = home::next_lesson(today, c.now, kFriday, lessons_from({}));
    ASSERT_FALSE(next.is_null());
    EXPECT_EQ(next["subject"], c.next);
    EXPECT_EQ(next["day"], "2026-12-18");
    EXPECT_EQ(next["day_label"], "周五");
  }
}

TEST(HomeRules, NextLessonFromALaterDay) {
  const json friday = json::array({card("09:00", "10:00", "Maths")});
  const Week later = {
      {"2026-12-19", json::array()},
      {"2026-12-21", json::array({card("10:00", "10:45", "Art"), card("08:00", "08:45", "Music")})},
  };
  const json next = home::next_lesson(friday, "18:00", kFriday, lessons_from(later));
  ASSERT_FALSE(next.is_null());
  EXPECT_EQ(next["subject"], "Music");  // the first by start, not by list order
  EXPECT_EQ(next["day"], "2026-12-21");
  EXPECT_EQ(next["day_label"], "周一");
  EXPECT_EQ(next["room"], "R");  // a copy of the whole card
}

TEST(HomeRules, CancelledLessonsAreNeverNext) {
  const json friday = json::array({card("09:00", "10:00", "Maths"),
                                   card("11:00", "11:45", "History", /*cancelled=*/true),
                                   card("", "", "Without time")});
  // A cancelled lesson can still be the one under way.
  EXPECT_EQ(home::current_lesson(friday, "11:10")["subject"], "History");
  const Week later = {{"2026-12-22", json::array({card("08:00", "08:45", "Cancelled too", true),
                                                  card("09:00", "09:45", "Chemistry")})}};
  const json next = home::next_lesson(friday, "10:30", kFriday, lessons_from(later));
  EXPECT_EQ(next["subject"], "Chemistry");
  EXPECT_EQ(next["day"], "2026-12-22");
}

TEST(HomeRules, NextLessonSkipsUnreadableDaysAndStopsAfterAWeek) {
  std::vector<std::string> asked;
  const auto lessons = [&](const Date& day) -> json {
    asked.push_back(day.iso());
    if (day == Date{2026, 12, 21}) throw TessalyError("课表拉取失败");
    if (day == Date{2026, 12, 22}) return json::array({card("08:00", "08:45", "Biology")});
    return json::array();
  };
  EXPECT_EQ(home::next_lesson(json::array(), "12:00", kFriday, lessons)["subject"], "Biology");

  // Only the seven following days are asked, never the eighth.
  asked.clear();
  const auto nothing = [&](const Date& day) {
    asked.push_back(day.iso());
    return json::array();
  };
  EXPECT_TRUE(home::next_lesson(json::array(), "12:00", kFriday, nothing).is_null());
  ASSERT_EQ(asked.size(), 7u);
  EXPECT_EQ(asked.front(), "2026-12-19");
  EXPECT_EQ(asked.back(), "2026-12-25");
}

TEST(HomeRules, DeadlineWindowUrgencyDismissalAndOrder) {
  const SystemTime now = from_local(2026, 12, 18, 10, 0);
  const auto due = [&](double hours) {
    return format_iso_naive_local(now + std::chrono::seconds(static_cast<long>(hours * 3600)))
        .substr(0, 16);
  };
  struct Case {
    const char* title;
    std::string due_at;
    bool listed;
    bool urgent;
  };
  const std::vector<Case> cases = {
      {"Due 30 hours ago", due(-30), true, true},
      {"Due in 47 hours", due(47), true, true},
      {"Due in 49 hours", due(49), true, false},
      {"Due six days ago", due(-6 * 24), false, false},
      {"Due in 15 days", due(15 * 24), false, false},
      {"Due in exactly 14 days", due(14 * 24), true, false},
      // Five days ago counts by date: the very start of that day is in.
      {"Early five days ago", "2026-12-13T00:01", true, false},
      {"No due time", "", false, false},
      {"Not a time", "soon", false, false},
      {"Dismissed", due(5), false, false},
  };
  json deadlines = json::array();
  for (const Case& c : cases) {
    deadlines.push_back(json{{"title", c.title},
                             {"course", "Maths"},
                             {"due_at", c.due_at},
                             {"status", ""},
                             {"category", "upcoming"}});
  }
  const std::set<std::string> dismissed = {"Dismissed|" + due(5), "Other|2026-12-18T08:00"};
  const json shown = home::deadline_entries(deadlines, dismissed, now);

  std::map<std::string, json> by_title;
  for (const json& entry : shown)
    by_title[entry["title"]] = entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(by_title.count(c.title), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    const json& entry = by_title[c.title];
    EXPECT_EQ(entry["urgent"], c.urgent);
    EXPECT_EQ(entry["key"], std::string(c.title) + "|" + c.due_at);
    EXPECT_EQ(entry["course"], "Maths");
  }
  for (std::size_t i = 1; i < shown.size(); ++i)
    EXPECT_LE(shown[i - 1]["due_at"].get<std::string>(), shown[i]["due_at"].get<std::string>());
}

TEST(HomeRules, HandedInTasksAreMarkedAndDoneTasksLeave) {
  const SystemTime now = from_local(2026, 12, 18, 10, 0);
  const auto row = [](const char* title, const char* due_at, const char* status) {
    return json{{"title", title},
                {"course", "Maths"},
                {"due_at", due_at},
                {"status", status},
                {"category", "overdue"}};
  };
  const json deadlines = json::array(
      {row("Essay", "2026-12-17T23:59", "Submitted"), row("Lab", "2026-12-17T20:00", "Missing"),
       row("Quiz", "2026-12-16T08:00", ""), row("Poster", "2026-12-19T09:00", "Pending")});
  // Marked done on the courses view, where due times carry seconds.
  const std::set<std::string> done = {"Poster|2026-12-19T09:00"};
  const json shown = home::deadline_entries(deadlines, {}, now, done);
  std::map<std::string, bool> handed_in;
  for (const json& entry : shown)
    handed_in[entry["title"]] = entry["handed_in"].get<bool>();
  EXPECT_EQ(handed_in,
            (std::map<std::string, bool>{{"Essay", true}, {"Lab", false}, {"Quiz", false}}));
}

TEST(HomeRules, DeadlineWithOffsetIsReadAtItsOwnOffset) {
  const SystemTime now = from_local(2026, 12, 18, 10, 0);
  // Due times written in UTC: their distance from now holds in any local zone.
  const auto utc = [&](int hours) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::hours(hours));
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buf);
  };
  const json shown =
      home::deadline_entries(json::array({json{{"title", "A"}, {"due_at", utc(47)}},
                                          json{{"title", "B"}, {"due_at", utc(49)}}}),
                             {}, now);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["urgent"], true);
  EXPECT_EQ(shown[1]["urgent"], false);
}

// Sources that answer from fixed data, can be made to fail, and count calls.
class HomeDashboardTest : public IsolatedTest {
 protected:
  HomeDashboardTest() : clock(from_local(2026, 12, 18, 10, 15, 7)) {}

  HomeSources sources() {
    HomeSources s;
    s.events = [this](const std::string& first, const std::string& last) {
      ++calls;
      if (fail_events) throw OSError("Schedule 无法读取");
      return json::array({json{{"id", 1}, {"day", first}, {"time", "12:00"}, {"title", last}}});
    };
    s.lessons = [this](const Date& day) {
      ++calls;
      if (timetable_error) std::rethrow_exception(timetable_error);
      return day == kFriday ? json::array({card("10:10", "10:55", "Physics"),
                                           card("11:00", "11:45", "History")})
                            : json::array();
    };
    s.deadlines = [this](int days) {
      ++calls;
      EXPECT_EQ(days, 14);
      if (deadline_error) std::rethrow_exception(deadline_error);
      return json::array({json{{"title", "Essay"}, {"due_at", "2026-12-19T08:00"}}});
    };
    s.dismissed = [] { return std::set<std::string>{}; };
    s.unread_count = [this]() -> long long {
      ++calls;
      if (mail_error) std::rethrow_exception(mail_error);
      return 3;
    };
    return s;
  }

  ManualClock clock;
  std::atomic<int> calls{0};
  bool fail_events = false;
  std::exception_ptr timetable_error, deadline_error, mail_error;
};

TEST_F(HomeDashboardTest, WholeAnswer) {
  const json d = HomeDashboard(sources(), clock).build();
  EXPECT_EQ(d["now"], "2026-12-18");
  EXPECT_EQ(d["weekday"], "周五");
  EXPECT_EQ(d["clock"], "10:15:07");
  EXPECT_EQ(d["today_events"][0]["day"], "2026-12-18");
  EXPECT_EQ(d["today_events"][0]["title"], "2026-12-18");  // today to today
  EXPECT_EQ(d["today_lessons"].size(), 2u);
  EXPECT_EQ(d["current_lesson"]["subject"], "Physics");
  EXPECT_EQ(d["next_lesson"]["subject"], "History");
  EXPECT_EQ(d["ddl"][0]["key"], "Essay|2026-12-19T08:00");
  EXPECT_EQ(d["ddl"][0]["urgent"], true);
  EXPECT_EQ(d["unread_mail"], 3);
  for (const char* key : {"timetable_error", "ddl_error", "mail_error"})
    EXPECT_FALSE(d.contains(key)) << key;
}

TEST_F(HomeDashboardTest, EachPartKeepsItsOwnFailure) {
  struct Case {
    const char* name;
    std::exception_ptr* slot;
    std::exception_ptr error;
    const char* error_key;
    const char* text;
  };
  const Case cases[] = {
      {"timetable login", &timetable_error, std::make_exception_ptr(LoginRequiredError("edupage")),
       "timetable_error", "edupage"},
      {"deadlines login", &deadline_error, std::make_exception_ptr(LoginRequiredError("managebac")),
       "ddl_error", "managebac"},
      {"deadlines network", &deadline_error, std::make_exception_ptr(NetworkError("连接被拒绝")),
       "ddl_error", "NetworkError: 连接被拒绝"},
      {"mail", &mail_error, std::make_exception_ptr(TessalyError("IMAP 连接/登录失败: refused")),
       "mail_error", "IMAP 连接/登录失败: refused"},
      {"mail unknown", &mail_error, std::make_exception_ptr(std::runtime_error("")), "mail_error",
       "RuntimeError: 未知错误(RuntimeError)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timetable_error = deadline_error = mail_error = nullptr;
    *c.slot = c.error;
    const json d = HomeDashboard(sources(), clock).build();
    EXPECT_EQ(d[c.error_key], c.text);
    const std::string key = c.error_key;
    if (key == "timetable_error") {
      EXPECT_EQ(d["today_lessons"], json::array());
      EXPECT_TRUE(d["current_lesson"].is_null());
      EXPECT_TRUE(d["next_lesson"].is_null());
    } else {
      EXPECT_EQ(d["today_lessons"].size(), 2u);
      EXPECT_EQ(d["next_lesson"]["subject"], "History");
    }
    if (key == "ddl_error") {
      EXPECT_EQ(d["ddl"], json::array());
    } else {
      EXPECT_EQ(d["ddl"].size(), 1u);
    }
    if (key == "mail_error") {
      EXPECT_TRUE(d["unread_mail"].is_null());
    } else {
      EXPECT_EQ(d["unread_mail"], 3);
    }
    int errors = 0;
    for (const char* k : {"timetable_error", "ddl_error", "mail_error"})
      errors += d.contains(k) ? 1 : 0;
    EXPECT_EQ(errors, 1);
  }
}

TEST_F(HomeDashboardTest, ScheduleFailureFailsTheAnswerBeforeAnyPartRuns) {
  fail_events = true;
  EXPECT_THROW(HomeDashboard(sources(), clock).build(), OSError);
  EXPECT_EQ(calls, 1);
}

// Each part waits until all three have started: parts run one after another
// would never all arrive, and the wait would end by its time-out instead.
TEST_F(HomeDashboardTest, PartsRunAtTheSameTime) {
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  bool all_met = false;
  const auto meet = [&] {
    std::unique_lock lock(mutex);
    ++waiting;
    arrived.notify_all();
    if (arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 3; }))
      all_met = true;
  };
  HomeSources s = sources();
  s.lessons = [&, inner = s.lessons](const Date& day) {
    if (day == kFriday) meet();
    return inner(day);
  };
  s.deadlines = [&, inner = s.deadlines](int days) {
    meet();
    return inner(days);
  };
  s.unread_count = [&, inner = s.unread_count] {
    meet();
    return inner();
  };
  const json d = HomeDashboard(s, clock).build();
  EXPECT_TRUE(all_met);
  EXPECT_EQ(d["unread_mail"], 3);
}

}  // namespace
}  // namespace tessalykit
