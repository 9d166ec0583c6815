// EdupageService against the test EduPage site on loopback: the session held
// for the process and renewed when the site expires it, week plans through the
// three gcall windows with their caches in memory and on disk, the master
// plan's fallback, rooms, the class id, the personal timetable's sources and
// the wizard's subject options.

#include "tessalykit/app/timetable/edupage_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "edupage/errors.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/sharedschool.h"
#include "tests/fakes/edupage/fake_edupage.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using fakes::FakeEdupage;
using fakes::FakeEdupageOptions;
using fakes::WindowFault;
using testing::IsolatedTest;
using testing::read_file;
using testing::read_json_file;
using testing::write_file;

constexpr const char* kUser = "chen.lin";
constexpr const char* kPassword = "Tessaly-2025";

const json kSelection = json::parse(R"([
  {"subject": "History HL/SL2", "teacher": "Markus Hoffmann", "group": "B"},
  {"subject": "Physics HL", "teacher": "Piotr Kowalski", "group": "A"},
  {"subject": "Math AA SL", "teacher": "王芳", "group": "F"},
  {"subject": "English B HL", "teacher": "James Wilson", "group": "B1"},
  {"subject": "English A Lang & Lit HL/SL", "teacher": "Emily Brown", "group": "A1"},
  {"subject": "国家理科", "teacher": "理科组", "group": ""}])");

// The Monday of the test school for 11B with kSelection.
const json kMondayCards = json::parse(R"([
  {"subject": "班会", "teacher": "李明", "room": "102", "start": "08:00", "end": "08:45",
   "group": "", "cancelled": false, "curriculum": ""},
  {"subject": "English A Lang & Lit HL/SL", "teacher": "Emily Brown", "room": "201",
   "start": "08:55", "end": "09:40", "group": "A1", "cancelled": false, "curriculum": "IBDP"},
  {"subject": "History HL/SL2", "teacher": "Markus Hoffmann", "room": "204", "start": "10:10",
   "end": "10:55", "group": "B", "cancelled": false, "curriculum": "IBDP"},
  {"subject": "Physics HL", "teacher": "Piotr Kowalski", "room": "Lab P1", "start": "11:05",
   "end": "11:50", "group": "A", "cancelled": false, "curriculum": "IBDP"},
  {"subject": "Math AA SL", "teacher": "王芳", "room": "302", "start": "13:00", "end": "13:45",
   "group": "F", "cancelled": false, "curriculum": "IBDP"},
  {"subject": "国家理科", "teacher": "孙强 等3位", "room": "Lab P2 · Lab C2 · Lab B2",
   "start": "13:55", "end": "14:40", "group": "", "cancelled": false, "curriculum": ""},
  {"subject": "English B HL", "teacher": "James Wilson", "room": "203", "start": "14:50",
   "end": "15:35", "group": "B1", "cancelled": false, "curriculum": "IBDP"},
  {"subject": "TOK", "teacher": "Yuki Tanaka", "room": "102", "start": "15:45", "end": "16:30",
   "group": "", "cancelled": false, "curriculum": "IBDP"}])");

std::vector<std::string> keys(const EdupageService::DayMap& days) {
  std::vector<std::string> out;
  for (const auto& [date, lessons] : days)
    out.push_back(date);
  return out;
}

std::vector<std::string> date_keys(const json& doc) {
  std::vector<std::string> out;
  for (const auto& [date, day] : doc["dates"].items())
    out.push_back(date);
  return out;
}

class EdupageServiceTest : public IsolatedTest {
 protected:
  ManualClock clock;
  const Date monday = Date::today(clock).monday();
  std::unique_ptr<FakeEdupage> site = std::make_unique<FakeEdupage>();
  std::unique_ptr<Config> cfg;
  std::unique_ptr<EdupageService> svc;

  void SetUp() override { configure(); }

  // Writes settings.yaml for the test site and builds a new service on it
  // (the state of a new process). A null value leaves the key out.
  void configure(const json& password = kPassword, const json& lessons = kSelection,
                 const json& username = kUser, int timeout = 10) {
    json edupage = {{"subdomain", "tessaly"}};
    if (!username.is_null()) edupage["username"] = username;
    if (!password.is_null()) edupage["password"] = password;
    filestore::save_yaml(
        paths::settings_path(),
        json{{"accounts", {{"edupage", edupage}}},
             {"lessons", lessons},
             {"advanced",
              {{"edupage_origin", site->origin()}, {"timeouts", {{"edupage", timeout}}}}}});
    renew_service();
  }

  void renew_service() {
    svc.reset();
    cfg = std::make_unique<Config>(Config::load());
    svc = std::make_unique<EdupageService>(*cfg, clock);
  }

  fs::path cache(const std::string& name) const { return paths::tqll("edupage", name); }
  fs::path week_file(const Date& m, const std::string& cls = "all") const {
    return cache("week_" + m.iso() + "_" + cls + ".json");
  }

  // Sets a file's modification time `seconds` before the test clock's now.
  void age(const fs::path& path, double seconds) {
    const auto at = clock.now() - std::chrono::duration_cast<SystemTime::duration>(
                                      std::chrono::duration<double>(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
  }

  int windows() const { return site->requests("/gcall"); }
  int day_calls() const { return site->requests("/timetable/server/daytt.js"); }
  int logins() const { return site->requests("/login/edubarLogin.php"); }
};

TEST_F(EdupageServiceTest, WeekPlansHoldTheAskedDaysOfTheWeek) {
  svc->rooms();  // logged in: the weeks are kept under the account's class
  site->reset_counters();
  const auto week = svc->week_plans(monday.plus_days(2), 6);
  // Weekend days have an empty plan and so no entry.
  EXPECT_EQ(keys(*week), (std::vector<std::string>{
                             monday.iso(), monday.plus_days(1).iso(), monday.plus_days(2).iso(),
                             monday.plus_days(3).iso(), monday.plus_days(4).iso()}));
  EXPECT_EQ(week->at(monday.iso()).size(), 28u);
  EXPECT_EQ(week->at(monday.plus_days(2).iso()).size(), 29u);
  EXPECT_EQ(site->requests("/dashboard/eb.php"), 1);
  EXPECT_EQ(windows(), 3);
  // The file holds what EduPage sent for Monday to Saturday.
  const json file = read_json_file(week_file(monday, "-32"));
  EXPECT_EQ(date_keys(file).size(), 6u);
  EXPECT_EQ(date_keys(file).front(), monday.iso());
  EXPECT_EQ(date_keys(file).back(), monday.plus_days(5).iso());
  EXPECT_EQ(file["dates"][monday.iso()]["plan"].size(), 28u);

  // The first fetch decides the days, also for a later call asking for seven.
  site->reset_counters();
  EXPECT_EQ(svc->week_plans(monday.plus_days(6), 7), week);
  EXPECT_EQ(site->total_requests(), 0);

  // Seven days of another week.
  const Date next = monday.plus_days(7);
  svc->week_plans(next, 7);
  EXPECT_EQ(date_keys(read_json_file(week_file(next, "-32"))).size(), 7u);
  EXPECT_EQ(date_keys(read_json_file(week_file(next, "-32"))).back(), next.plus_days(6).iso());
}

TEST_F(EdupageServiceTest, WeekCacheFileServesForSixHours) {
  svc->week_plans(monday, 6);
  const struct {
    double age;
    int windows;
  } cases[] = {{0, 0}, {5 * 3600, 0}, {6 * 3600, 3}, {30 * 3600, 3}};
  for (const auto& c : cases) {
    renew_service();  // nothing in memory, no session
    age(week_file(monday), c.age);
    site->reset_counters();
    const auto week = svc->week_plans(monday, 6);
    EXPECT_EQ(windows(), c.windows) << c.age;
    EXPECT_EQ(week->size(), 5u) << c.age;
  }

  // A damaged or foreign file is fetched again and replaced.
  for (const char* text : {"{\"dates\": {", "[1, 2]", "{\"plan\": []}"}) {
    renew_service();
    write_file(week_file(monday), text);
    site->reset_counters();
    EXPECT_EQ(svc->week_plans(monday, 6)->size(), 5u) << text;
    EXPECT_EQ(windows(), 3) << text;
    EXPECT_TRUE(read_json_file(week_file(monday))["dates"].is_object());
  }
}

TEST_F(EdupageServiceTest, FailedWindowsAreSkippedAndTheDayAskedForAlone) {
  svc->rooms();
  // The window around Monday covers Sunday to Tuesday.
  site->set_window_fault(WindowFault::MissingMarker, monday);
  const auto week = svc->week_plans(monday, 7);
  EXPECT_EQ(keys(*week),
            (std::vector<std::string>{monday.plus_days(2).iso(), monday.plus_days(3).iso(),
                                      monday.plus_days(4).iso()}));
  EXPECT_EQ(svc->master_plan(monday).size(), 28u);
  EXPECT_EQ(day_calls(), 1);
  EXPECT_EQ(svc->master_plan(monday).size(), 28u);  // from the day cache
  EXPECT_EQ(svc->master_plan(monday.plus_days(2)).size(), 29u);
  EXPECT_EQ(day_calls(), 1);

  // No window answers: the week fails, the day still comes.
  const Date next = monday.plus_days(7);
  site->set_window_fault(WindowFault::Empty);
  try {
    svc->week_plans(next, 6);
    ADD_FAILURE() << "an empty week was accepted";
  } catch (const TessalyError& e) {
    EXPECT_STREQ(e.what(), "课表拉取失败: gcall 三个窗口均无返回");
  }
  EXPECT_FALSE(fs::exists(week_file(next, "-32")));
  EXPECT_EQ(svc->master_plan(next.plus_days(2)).size(), 29u);
  EXPECT_EQ(day_calls(), 2);
}

TEST_F(EdupageServiceTest, SundayOfASixDayWeekComesFromTheDayCall) {
  svc->week_plans(monday, 6);
  EXPECT_EQ(svc->master_plan(monday).size(), 28u);
  EXPECT_EQ(day_calls(), 0);
  EXPECT_TRUE(svc->master_plan(monday.plus_days(6)).empty());
  EXPECT_EQ(day_calls(), 1);
  svc->master_plan(monday.plus_days(6));
  EXPECT_EQ(day_calls(), 1);
}

TEST_F(EdupageServiceTest, ClassIdIsKnownOnceLoggedIn) {
  for (const bool as_map : {false, true}) {
    site = std::make_unique<FakeEdupage>(
        FakeEdupageOptions{.class_in_userrow = false, .groups_as_map = as_map});
    configure();
    EXPECT_EQ(svc->my_class_id(), std::nullopt);
    svc->rooms();
    EXPECT_EQ(svc->my_class_id(), -32) << as_map;
  }
}

TEST_F(EdupageServiceTest, TypedLoginStoresThePasswordAndStartsCachesAfresh) {
  configure(nullptr);
  svc->login(kUser, kPassword, "tessaly");
  EXPECT_EQ(svc->my_class_id(), -32);
  const json settings = filestore::load_yaml(paths::settings_path());
  EXPECT_EQ(settings["accounts"]["edupage"]["password"], kPassword);
  EXPECT_NE(read_file(paths::log_dir() / "app.log").find("Edupage login: chen.lin @ tessaly"),
            std::string::npos);
  EXPECT_EQ(read_file(paths::log_dir() / "app.log").find(kPassword), std::string::npos);

  svc->week_plans(monday, 6);
  fs::remove(week_file(monday, "-32"));
  site->reset_counters();
  svc->week_plans(monday, 6);
  EXPECT_EQ(windows(), 0);  // memory
  svc->login(kUser, kPassword, "tessaly");
  svc->week_plans(monday, 6);
  EXPECT_EQ(windows(), 3);

  // A refused login changes nothing: the session stays, nothing is stored.
  EXPECT_THROW(svc->login(kUser, "wrong", "tessaly"), edupage::BadCredentials);
  EXPECT_EQ(filestore::load_yaml(paths::settings_path())["accounts"]["edupage"]["password"],
            kPassword);
  site->reset_counters();
  svc->week_plans(monday, 6);
  EXPECT_EQ(site->total_requests(), 0);
  EXPECT_EQ(svc->my_class_id(), -32);
}

TEST_F(EdupageServiceTest, AnExpiredSessionLogsInAgainWithTheStoredPassword) {
  svc->week_plans(monday, 6);
  EXPECT_EQ(logins(), 1);
  site->expire_sessions();
  EXPECT_EQ(svc->week_plans(monday.plus_days(7), 6)->size(), 5u);
  EXPECT_EQ(logins(), 2);

  // The day call of the fallback, after the week page also found it expired.
  site->set_window_fault(WindowFault::Empty);
  site->expire_sessions();
  EXPECT_EQ(svc->master_plan(monday.plus_days(16)).size(), 29u);
  EXPECT_EQ(logins(), 3);
  site->expire_sessions();
  EXPECT_EQ(svc->master_plan(monday.plus_days(23)).size(), 29u);
  EXPECT_EQ(logins(), 4);

  // Without a stored password the student is asked to log in.
  configure(nullptr);
  svc->login(kUser, kPassword, "tessaly");
  filestore::update_settings([](json& doc) { doc["accounts"]["edupage"].erase("password"); });
  site->expire_sessions();
  try {
    svc->master_plan(monday.plus_days(29));
    ADD_FAILURE() << "no error without a stored password";
  } catch (const LoginRequiredError& e) {
    EXPECT_STREQ(e.what(), "edupage");
  }
}

TEST_F(EdupageServiceTest, MissingOrRefusedCredentials) {
  struct Case {
    const char* what;
    json password, username;
    const char* kind;
  };
  const Case cases[] = {
      {"no password", nullptr, kUser, "LoginRequiredError"},
      {"no user name", kPassword, nullptr, "LoginRequiredError"},
      {"empty user name", kPassword, "", "LoginRequiredError"},
      {"wrong password", "Tessaly-2024", kUser, "BadCredentials"},
  };
  for (const Case& c : cases) {
    configure(c.password, kSelection, c.username);
    try {
      svc->week_plans(monday, 6);
      ADD_FAILURE() << c.what;
    } catch (const std::exception& e) {
      EXPECT_EQ(kind_name(e), c.kind) << c.what;
      if (std::string(c.kind) == "LoginRequiredError") {
        EXPECT_STREQ(e.what(), "edupage");
      }
    }
    // The personal timetable of a day the shared documents do not hold fails alike.
    EXPECT_THROW(svc->personal(monday), std::exception) << c.what;
  }
  EXPECT_EQ(site->requests("/dashboard/eb.php"), 0);
}

TEST_F(EdupageServiceTest, ConcurrentCallsShareOneLogin) {
  // The week view and the dashboard ask at the same time on a new process.
  std::vector<json> days(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      try {
        days[i] = svc->personal(monday.plus_days(i % 3 == 0 ? 0 : 1 + i % 2));
      } catch (const std::exception& e) {
        days[i] = e.what();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(logins(), 1);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(days[i].is_array()) << days[i].dump();
    EXPECT_FALSE(days[i].empty());
  }
  // A thread may have been answered from the shared documents another one just
  // wrote; they do not keep the curriculum.
  json monday_cards = kMondayCards;
  for (json& c : monday_cards)
    c["curriculum"] = "";
  for (const int i : {0, 3}) {
    json seen = days[i];
    for (json& c : seen)
      c["curriculum"] = "";
    EXPECT_EQ(seen, monday_cards) << i;
  }
}

TEST(TimeoutFloor, ShorterTimeOutsAreRaised) {
  const std::pair<double, double> cases[] = {{0, 40},  {-1, 40}, {10, 40},          {39.9, 40},
                                             {40, 40}, {90, 90}, {std::nan(""), 40}};
  for (const auto& [given, expected] : cases) {
    double seen = -100;
    const auto request = with_timeout_floor(
        [&](const net::HttpRequest& r) {
          seen = r.timeout_seconds;
          return net::HttpResponse{200, r.url, {}, "ok"};
        },
        40);
    net::HttpRequest r;
    r.url = "http://127.0.0.1:1/x";
    r.timeout_seconds = given;
    EXPECT_EQ(request(r).body, "ok");
    EXPECT_EQ(seen, expected) << given;
  }
}

TEST_F(EdupageServiceTest, TheTimeOutIsASetting) {
  site = std::make_unique<FakeEdupage>(FakeEdupageOptions{.delay_ms = 1500});
  configure(kPassword, kSelection, kUser, 1);
  try {
    svc->rooms();
    ADD_FAILURE() << "a slow site answered within one second";
  } catch (const std::exception& e) {
    EXPECT_EQ(kind_name(e), "NetworkError");
  }
}

TEST_F(EdupageServiceTest, RoomsAreAskedForOnce) {
  const auto rooms = svc->rooms();
  EXPECT_EQ(rooms.size(), 31u);
  EXPECT_NE(std::find(rooms.begin(), rooms.end(), "Lab P1"), rooms.end());
  site->reset_counters();
  EXPECT_EQ(svc->rooms(), rooms);
  EXPECT_EQ(site->total_requests(), 0);
}

TEST_F(EdupageServiceTest, PersonalDaySourcesInOrder) {
  const std::string day = monday.iso();
  const std::string digest = timetable::selection_digest(kSelection.get<std::vector<json>>());
  const fs::path file = cache("personal_" + day + "_all_" + digest + ".json");
  write_file(cache("personal_" + day + "_all_deadbeef.json"), "[]");  // an older selection

  // 1. Derived from EduPage, then kept and shared.
  EXPECT_EQ(svc->personal(monday), kMondayCards);
  EXPECT_EQ(read_json_file(file), kMondayCards);
  EXPECT_FALSE(fs::exists(cache("personal_" + day + "_all_deadbeef.json")));
  EXPECT_EQ(shareddata::read_timetable_days()[day], kMondayCards);
  const json school = sharedschool::read()["edupage"];
  EXPECT_EQ(school["week_start"], day);
  EXPECT_EQ(school["lessons"].size(), kMondayCards.size());
  EXPECT_EQ(school["selected_groups"][0], "History HL/SL2 · B · Markus Hoffmann");
  EXPECT_EQ(school["selected_groups"][5], "国家理科 · 理科组");

  // 2. The cache file comes first while it is younger than two hours.
  renew_service();
  site->reset_counters();
  const json mine = json::array({{{"subject", "from the cache file"}}});
  write_file(file, mine.dump());
  age(file, 2 * 3600 - 60);
  EXPECT_EQ(svc->personal(monday), mine);

  // 3. Then the shared documents, filtered by the selection of the moment.
  age(file, 2 * 3600);
  json shared = kMondayCards;
  for (json& c : shared)
    c["curriculum"] = "";  // School does not keep it
  EXPECT_EQ(svc->personal(monday), shared);
  cfg->update([](ConfigValues& v) { v.selected_lessons.erase(v.selected_lessons.begin()); });
  json without_history = shared;
  without_history.erase(2);
  EXPECT_EQ(svc->personal(monday), without_history);
  EXPECT_EQ(site->total_requests(), 0);

  // A damaged cache file falls through as well.
  cfg->update([](ConfigValues& v) { v.selected_lessons = kSelection.get<std::vector<json>>(); });
  for (const char* text : {"[{\"subject\": ", "{\"subject\": \"x\"}", "[1, 2]"}) {
    write_file(file, text);
    EXPECT_EQ(svc->personal(monday), shared) << text;
  }

  // 4. A day neither holds comes from the week already in memory.
  svc->rooms();
  svc->week_plans(monday, 7);
  const int windows_before = windows();
  const json tuesday = svc->personal(monday.plus_days(1));
  EXPECT_EQ(windows(), windows_before);
  EXPECT_EQ(tuesday.size(), 7u);
  EXPECT_EQ(shareddata::read_timetable_days().size(), 2u);
}

TEST_F(EdupageServiceTest, WithoutSelectionOnlyWholeClassLessonsAndScience) {
  configure(kPassword, json::array());
  std::vector<std::string> subjects;
  for (const json& c : svc->personal(monday.plus_days(2)))
    subjects.push_back(c["subject"].get<std::string>() + (c["cancelled"] ? " (cancelled)" : ""));
  // Wednesday: 11B's PE is cancelled and stays listed.
  EXPECT_EQ(subjects, (std::vector<std::string>{"PE (cancelled)", "国家理科", "思想政治"}));
}

TEST_F(EdupageServiceTest, SubjectOptionsOfThisWeek) {
  std::vector<json> steps;
  const json options = svc->subject_options([&](const json& s) { steps.push_back(s); });
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], (json{{"day", monday.iso() + " ~ " + monday.plus_days(5).iso()},
                            {"attempt", 1},
                            {"total", 2}}));
  std::map<std::string, json> by_family;
  for (const json& s : options)
    by_family[s["subject"]] = s["groups"];
  EXPECT_EQ(by_family.size(), 26u);
  EXPECT_EQ(by_family["Math AA"].size(), 3u);  // HL E, SL F twice with two teachers
  EXPECT_EQ(by_family["国家理科"][0]["default"], true);
  // Monday, Tuesday and Wednesday; all of Thursday's are cancelled.
  EXPECT_EQ(by_family["国家理科"][0]["times"].size(), 3u);
  // History HL/SL2 and (Thursday) History HL2 are one group B.
  ASSERT_EQ(by_family["History"].size(), 1u);
  EXPECT_EQ(by_family["History"][0]["id"], "History|Markus Hoffmann|B");
  EXPECT_EQ(by_family["History"][0]["times"].size(), 5u);
  EXPECT_EQ(by_family["Global Politics"][0]["group"], "GP1,GP2");
  // Only 11B's own whole-class lessons.
  EXPECT_EQ(by_family["TOK"].size(), 1u);
  EXPECT_EQ(by_family["TOK"][0]["teacher"], "Yuki Tanaka");
}

TEST_F(EdupageServiceTest, SubjectOptionsFromNextWeekWhenThisOneIsEmpty) {
  // The school year of the site starts next week.
  site = std::make_unique<FakeEdupage>(FakeEdupageOptions{.today = monday.plus_days(7 + 280)});
  configure();
  std::vector<json> steps;
  const json options = svc->subject_options([&](const json& s) { steps.push_back(s); });
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1],
            (json{{"day", monday.plus_days(7).iso() + " 起"}, {"attempt", 2}, {"total", 2}}));
  EXPECT_EQ(options.size(), 26u);
}

}  // namespace
}  // namespace tessalykit
