// The timetable views through the bridge, against the test EduPage site: the
// week view with its snapshot, the classrooms at a moment, the grade plan with
// its loading event, and the errors a student sees.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/timetable/free_rooms_service.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::FakeEdupage;
using testing::IsolatedTest;

using EventLog = testing::RecordingHost;

// The fixture points an EduPage account at the fake site, builds the bridge with assemble_bridge,
// and records host events, so each test sees both the replies and what the page was told.
class TimetableMethodsTest : public IsolatedTest {
 protected:
  // Tuesday of this week, 10:30.
  ManualClock clock{from_local_date(Date::today().monday().plus_days(1), 10, 30)};
  // The clock is declared above this line, so it is set before monday is computed from it; because
  // the clock derives from the real current week, the expected dates move with it.
  const Date monday = Date::today(clock).monday();
  FakeEdupage site;
  // Shared, so that the Api can keep the host after set_host while the test reads its recorded
  // events.
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  std::shared_ptr<Api> api;

  // Static, so the clock's initialiser can call it before the fixture is built.
  static SystemTime from_local_date(const Date& d, int hour, int minute) {
    return from_local(d.year, d.month, d.day, hour, minute);
  }

  // Tests that need other credentials call assemble again, which rewrites the settings and
  // replaces api.
  void SetUp() override { assemble("Tessaly-2025"); }

  // The settings must be on disk before assemble_bridge runs; the two lessons entries pair a
  // subject and teacher with a group, and edupage_origin sends every request to the fake site.
  void assemble(const char* password) {
    filestore::save_yaml(
        paths::settings_path(),
        json{{"accounts",
              {{"edupage",
                {{"username", "chen.lin"}, {"subdomain", "tessaly"}, {"password", password}}}}},
             {"lessons", json::parse(R"([
                {"subject": "Physics HL", "teacher": "Piotr Kowalski", "group": "A"},
                {"subject": "Math AA SL", "teacher": "王芳", "group": "F"}])")},
             {"advanced", {{"edupage_origin", site.origin()}, {"timeouts", {{"edupage", 10}}}}}});
    api = assemble_bridge({&clock});
    api->set_host(events);
  }

  json data(const char* method, const std::string& args) {
    const json r = api->call(method, args);
    EXPECT_EQ(r["ok"], true) << method << " " << args << ": " << r.dump();
    return r.value("data", json());
  }
};

TEST_F(TimetableMethodsTest, WeekViewListsTheStudentsSevenDays) {
  // Offset 0 is the clock's current week.
  const json week = data("timetable_week", "[0]")["week"];
  ASSERT_EQ(week.size(), 7u);
  const char* labels[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  for (int i = 0; i < 7; ++i) {
    const Date day = monday.plus_days(i);
    EXPECT_EQ(week[i]["day"], day.iso());
    // The label is the weekday name followed by MM-DD, since substr(5) drops the "YYYY-" part of
    // the ISO day.
    EXPECT_EQ(week[i]["label"], std::string(labels[i]) + " " + day.iso().substr(5));
    EXPECT_EQ(week[i]["error"], "");
  }
  // Monday: 班会, Physics A, Math AA SL F of 王芳, national science, TOK.
  std::vector<std::string> monday_subjects;
  // Both configured subjects appear here alongside lessons with no entry in the settings, such as
  // 班会 and TOK.
  for (const json& c : week[0]["lessons"])
    monday_subjects.push_back(c["subject"]);
  EXPECT_EQ(monday_subjects,
            (std::vector<std::string>{"班会", "Physics HL", "Math AA SL", "国家理科", "TOK"}));
  // Friday: 王芳's lesson is cancelled and still shown.
  bool cancelled_math = false;
  // A cancelled lesson stays in the list, flagged with cancelled true.
  for (const json& c : week[4]["lessons"])
    cancelled_math = cancelled_math || (c["subject"] == "Math AA SL" && c["cancelled"] == true);
  EXPECT_TRUE(cancelled_math);
  EXPECT_TRUE(week[5]["lessons"].empty());
  EXPECT_TRUE(week[6]["lessons"].empty());
  // One week page and three windows for the whole week.
  EXPECT_EQ(site.requests("/gcall"), 3);

  // Within two minutes the snapshot answers.
  site.reset_counters();
  // The clock moves 119 seconds ahead, and both calls below must come from the stored snapshot,
  // with zero requests to the site; "[]" answers like offset 0.
  clock.advance(119);
  EXPECT_EQ(data("timetable_week", "[0]")["week"], week);
  EXPECT_EQ(data("timetable_week", "[]")["week"], week);
  EXPECT_EQ(site.total_requests(), 0);

  // Last week, labelled by its own dates.
  const json last = data("timetable_week", "[-1]")["week"];
  // Week -1 runs from seven days before this Monday to the Sunday just before it.
  EXPECT_EQ(last[0]["day"], monday.plus_days(-7).iso());
  EXPECT_EQ(last[0]["label"], "周一 " + monday.plus_days(-7).iso().substr(5));
  EXPECT_EQ(last[6]["day"], monday.plus_days(-1).iso());
  // The past week was stored under the key "tt|" followed by its offset.
  EXPECT_TRUE(api->snap_get("tt|-1", 120));
}

TEST_F(TimetableMethodsTest, WeekViewReportsEachDaysError) {
  // Without a password the call itself still succeeds, but every day carries error "edupage" and
  // an empty lessons array.
  filestore::update_settings([](json& doc) { doc["accounts"]["edupage"].erase("password"); });
  const json week = data("timetable_week", "[2]")["week"];
  ASSERT_EQ(week.size(), 7u);
  for (const json& day : week) {
    EXPECT_EQ(day["error"], "edupage");
    EXPECT_EQ(day["lessons"], json::array());
  }
  // A string offset and an offset of 100000 are both refused.
  EXPECT_EQ(api->call("timetable_week", "[\"1\"]")["ok"], false);
  EXPECT_EQ(api->call("timetable_week", "[100000]")["ok"], false);
}

TEST_F(TimetableMethodsTest, ErrorsReachThePageAsTheStudentShouldReadThem) {
  // With a wrong password, both methods answer with the same BadCredentials text.
  assemble("wrong-password");
  EXPECT_EQ(api->call("classrooms_state", "[]"),
            (json{{"ok", false}, {"error", "BadCredentials: 账号或密码错误(BadCredentials)"}}));
  EXPECT_EQ(api->call("rodadod_data", "[]"),
            (json{{"ok", false}, {"error", "BadCredentials: 账号或密码错误(BadCredentials)"}}));

  // A missing password is reported differently from a wrong one: the reply adds login_required
  // naming the account.
  filestore::update_settings([](json& doc) { doc["accounts"]["edupage"].erase("password"); });
  EXPECT_EQ(
      api->call("rodadod_data", "[]"),
      (json{{"ok", false}, {"login_required", "edupage"}, {"error", "需要重新登录 edupage"}}));

  // An impossible hour such as 24:00 gets the same format message as malformed text, unlike the
  // schedule methods, which give these their own message.
  const std::pair<const char*, const char*> malformed[] = {
      {R"(["8.05"])", "ValueError: 时间格式应为 HH:MM"},
      {R"(["24:00"])", "ValueError: 时间格式应为 HH:MM"},
      {R"(["08:05:00"])", "ValueError: 时间格式应为 HH:MM"},
      {R"(["soon"])", "ValueError: 时间格式应为 HH:MM"},
  };
  for (const auto& [args, error] : malformed)
    EXPECT_EQ(api->call("classrooms_state", args), (json{{"ok", false}, {"error", error}})) << args;
  // An impossible day such as the 30th of February gets the same format error as a wrong layout.
  for (const char* args : {R"(["2026/12/14"])", R"(["2026-02-30"])", R"(["14.12.2026"])"}) {
    EXPECT_EQ(api->call("rodadod_data", args),
              (json{{"ok", false}, {"error", "ValueError: 日期格式应为 YYYY-MM-DD"}}))
        << args;
  }
}

TEST_F(TimetableMethodsTest, ClassroomsAtAMomentOfToday) {
  // Tuesday 10:30: period 3, with Native Chemistry cancelled (Lab C2 free).
  const json now = data("classrooms_state", "[]");
  EXPECT_EQ(now["at"], "10:30");
  // The occupied and free lists add up to the total, so every room of the 31 appears in exactly
  // one of them.
  EXPECT_EQ(now["total"], 31);
  std::map<std::string, std::string> taken;
  for (const json& o : now["occupied"])
    taken[o["room"]] = o["info"];
  // Info reads "start-end subject (teacher)".
  EXPECT_EQ(taken["Lab P2"], "10:10-10:55 Native Physics (孙强)");
  // The cancelled chemistry lesson leaves its room free.
  EXPECT_EQ(taken.count("Lab C2"), 0u);
  const auto free = now["free"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(free.begin(), free.end(), "Lab C2"), free.end());
  EXPECT_EQ(taken.size() + free.size(), 31u);

  // 08:05: period 1, Math AA SL of 王芳 in 302.
  const json early = data("classrooms_state", R"(["8:05"])");
  EXPECT_EQ(early["at"], "08:05");
  bool found = false;
  for (const json& o : early["occupied"])
    found = found || (o["room"] == "302" && o["info"] == "08:00-08:45 Math AA SL (王芳)");
  EXPECT_TRUE(found);
  // Nothing is held over the break.
  EXPECT_EQ(data("classrooms_state", R"(["12:30"])")["occupied"], json::array());
}

TEST_F(TimetableMethodsTest, GradePlanIsLoadedOnceAndAnnounced) {
  // With no argument, the day is the clock's current day.
  const json plan = data("rodadod_data", "[]");  // today: Tuesday
  EXPECT_EQ(plan["day"], monday.plus_days(1).iso());
  EXPECT_EQ(plan["count"], 30);
  // The 30 lessons fall into 8 slots ordered by start time, from 08:00 to 15:45.
  ASSERT_EQ(plan["slots"].size(), 8u);
  EXPECT_EQ(plan["slots"][0]["time"], "08:00");
  EXPECT_EQ(plan["slots"][7]["time"], "15:45");
  const json& science = plan["slots"][2];  // 10:10
  ASSERT_EQ(science["lessons"].size(), 3u);
  // A cancelled lesson is still part of the plan.
  EXPECT_EQ(science["lessons"][1],
            json::parse(R"({"subject": "Native Chemistry", "teacher": "周丽", "room": "Lab C2",
                            "groups": "", "classes": ["11A", "11B", "11C", "11D"],
                            "cancelled": true})"));
  EXPECT_EQ(plan["slots"][0]["lessons"][1]["groups"], "F");

  // Monday is requested twice; the second call is answered from the snapshot stored under "gt|"
  // and the day.
  const json monday_plan = data("rodadod_data", "[\"" + monday.iso() + "\"]");
  EXPECT_EQ(monday_plan["count"], 28);
  data("rodadod_data", "[\"" + monday.iso() + "\"]");
  EXPECT_TRUE(api->snap_get("gt|" + monday.iso(), 300));
  // Only two plan_loading events arrive, one for each loaded day, so the repeated Monday call
  // announced nothing.
  ASSERT_EQ(events->events.size(), 2u);
  EXPECT_EQ(events->events[0],
            (json{{"type", "plan_loading"}, {"day", monday.plus_days(1).iso()}}));
  EXPECT_EQ(events->events[1], (json{{"type", "plan_loading"}, {"day", monday.iso()}}));
}

using edupage::Lesson;

// Builds a Lesson for the direct tests; an empty subject or teacher leaves that field unset, and
// each room name gets its own classroom entry.
Lesson timed(const char* subject, const char* start, const char* end,
             std::vector<std::string> rooms, const char* teacher = "T1", bool cancelled = false) {
  Lesson l;
  if (*subject) l.subject = edupage::Subject{"-1", subject};
  l.start = edupage::TimeOfDay::parse(start);
  l.end = edupage::TimeOfDay::parse(end);
  for (auto& r : rooms)
    l.classrooms.push_back({"-2", r});
  if (*teacher) l.teachers.push_back({"-3", teacher});
  l.cancelled = cancelled;
  return l;
}

TEST(RoomOccupancy, StartIncludedEndExcluded) {
  // "101" is listed twice: the total counts all four entries, yet 101 appears only once in the
  // results.
  const std::vector<std::string> rooms = {"101", "102", "103", "101"};
  const std::vector<Lesson> lessons = {
      timed("Physics HL", "10:10", "10:55", {"101"}),
      timed("", "10:10", "10:55", {"101", "102"}, ""),  // second in 101: the first one wins
      timed("Chemistry", "10:10", "10:55", {"103"}, "T3", true),
      timed("No end", "10:10", "", {"103"}),
      timed("Lab", "10:00", "11:00", {"Lab X"}),  // not in the school's list
  };
  // Converts to seconds since midnight, for example 10:54:59 becomes 36000 + 3240 + 59 = 39299.
  const auto at = [&](int h, int m, int s = 0) {
    return room_occupancy(rooms, lessons, h * 3600 + m * 60 + s);
  };
  EXPECT_EQ(at(10, 10), json::parse(R"j({"total": 4,
      "occupied": [{"room": "101", "info": "10:10-10:55 Physics HL (T1)"
},
                   {"room": "102", "info": "10:10-10:55 ? (-)"},
                   {"room": "Lab X", "info": "10:00-11:00 Lab (T1)"}],
      "free": ["103"]
})j"));
  // One second before 10:55, room 101 is still taken; at 10:55 it is free, because the end is
  // exclusive, and at 10:09:59 nothing has started yet.
  EXPECT_EQ(at(10, 54, 59)["free"], json::array({"103"}));
  EXPECT_EQ(at(10, 55)["free"], json::array({"101", "102", "103"}));
  EXPECT_EQ(at(10, 9, 59)["free"], json::array({"101", "102", "103"}));
  EXPECT_EQ(at(11, 0)["occupied"], json::array());
}

TEST(GradePlan, SlotsByStartWithUntimedCardsLast) {
  Lesson untimed = timed("Study", "", "", {});
  // The class with an empty name is left out, and only "11B" is reported.
  untimed.classes = {{-32, "11B"}, {-99, ""}};
  // With two rooms only the first, "204", is shown, and the groups are joined with a comma as
  // "A,B".
  Lesson grouped = timed("History HL/SL2", "10:10", "10:55", {"204", "205"});
  grouped.groups = {"A", "B"};
  // The TOK lesson has no teacher, which the plan shows as "-".
  const json plan = grade_plan(*Date::parse("2026-12-14"),
                               {untimed, grouped, timed("TOK", "08:00", "08:45", {}, "")});
  EXPECT_EQ(plan, json::parse(R"({"day": "2026-12-14", "count": 3, "slots": [
      {"time": "08:00", "lessons": [{"subject": "TOK", "teacher": "-", "room": "", "groups": "",
                                     "classes": [], "cancelled": false}]},
      {"time": "10:10", "lessons": [{"subject": "History HL/SL2", "teacher": "T1", "room": "204",
                                     "groups": "A,B", "classes": [], "cancelled": false}]},
      {"time": "??", "lessons": [{"subject": "Study", "teacher": "T1", "room": "", "groups": "",
                                  "classes": ["11B"], "cancelled": false}]}]})"));
}

}  // namespace
}  // namespace tessalykit
