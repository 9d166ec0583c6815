/*
 * Exercises CoursesService against a fake ManageBac site that the CoursesSiteTest fixture runs:
 * reusing a session, logging in again, handling passwords, raising login-required errors, caching
 * tasks and publishing them to the shared School document, holding grades, building deadline rows,
 * switching accounts and naming session files. Each test writes settings, loads a Config from them
 * and builds the service through start(). restart() builds a new service over the same Config and
 * clock, so a test can check what survives in files rather than in memory. Counters on the fake
 * site, such as login posts and requests per path, show whether a call reached the network or was
 * answered from a cache.
 */
#include "tessalykit/app/courses/courses_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"
#include "tests/app/support/courses_site.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::CoursesSiteTest;
using testing::FakeManageBac;
using testing::kMbEmail;
using testing::kMbPassword;
using testing::read_file;
using testing::read_json_file;

class CoursesServiceTest : public CoursesSiteTest {
 protected:
  // A service as a new start of the program builds it (no pauses between
  // classes, so the tests do not wait).
  CoursesService& start(std::optional<std::string> password = kMbPassword) {
    // Settings must exist before Config::load reads them; with std::nullopt no password is stored,
    // which the login-required tests depend on.
    write_settings(password);
    config.emplace(Config::load());
    return restart();
  }
  CoursesService& restart() {
    // CoursesOptions{0, 0} gives the zero pauses named above. Reassigning the unique_ptr destroys
    // the previous service, so anything it held in memory is lost and only files and the keyring
    // carry over.
    service = std::make_unique<CoursesService>(*config, clock, DropStale{}, CoursesOptions{0, 0});
    return *service;
  }
  // Reads the keyring entry keyed by the site's base URL, the same key under which a working
  // password is expected to appear.
  std::optional<std::string> stored_password() const { return secrets::get("managebac:" + base); }
  // Every class list read starts with its first page.
  int class_list_requests() const { return site.requests("/student/classes/my?page=1"); }

  // Kept in an optional because it can only be loaded after write_settings, and held here so that
  // restart() reuses the same object and the account-switching test can inspect what login()
  // changed.
  std::optional<Config> config;
  std::unique_ptr<CoursesService> service;
};

TEST_F(CoursesServiceTest, ValidSessionFileMeansNoLogin) {
  // The fixture's own login for live cookies already counts one post, so an unchanged count
  // afterwards proves the file was reused.
  write_session(live_cookies());
  ASSERT_EQ(site.login_posts(), 1);
  // No password is stored: only the session file can make this work.
  CoursesService& courses = start(std::nullopt);
  // classes() maps each class id to its name, compared as a whole JSON object.
  EXPECT_EQ(courses.classes(), json::parse(R"({"10001": "Mathematics AA HL",
      "10002": "English A: Language and Literature HL", "10003": "Physics HL"})"));
  EXPECT_EQ(site.login_posts(), 1);
}

TEST_F(CoursesServiceTest, ExpiredSessionLogsInExactlyOnceAndSavesTheSession) {
  // The site does not accept this cookie value, so the first call has to log in.
  write_session(json{{"_managebac_session", "stale"}});
  CoursesService& courses = start();
  courses.classes();
  EXPECT_EQ(site.login_posts(), 1);
  // Different pages on the same service reuse the new session, so the count stays at one.
  courses.grades();
  courses.class_files("10001");
  EXPECT_EQ(site.login_posts(), 1);

  const fs::path session = managebac_session_path(host());
  const json saved = read_json_file(session);
  ASSERT_TRUE(saved["cookies"].contains("_managebac_session"));
  EXPECT_NE(saved["cookies"]["_managebac_session"], "stale");
  // The file holds session cookies, so the test requires permission bits of exactly 0600 (owner
  // read and write only).
  struct stat st {};
  ASSERT_EQ(::stat(session.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A restart restores the saved cookies: no new login.
  restart().classes();
  EXPECT_EQ(site.login_posts(), 1);

  // The site ends the session: the next call logs in once more, and only once.
  site.expire_sessions();
  service->task_detail("10001", "50001");
  service->class_units("10001");
  EXPECT_EQ(site.login_posts(), 2);
}

TEST_F(CoursesServiceTest, RefusedPasswordIsTriedOncePerCallAndNothingIsStored) {
  // A refused password makes each call raise LoginError and write no session file, while the
  // password stays in the keyring.
  CoursesService& courses = start("wrong password");
  EXPECT_THROW(courses.classes(), LoginError);
  EXPECT_EQ(site.login_posts(), 1);
  EXPECT_FALSE(fs::exists(managebac_session_path(host())));
  EXPECT_EQ(stored_password(), "wrong password");
  // The refused password stays: the next call tries it once more.
  EXPECT_THROW(courses.deadlines(), LoginError);
  EXPECT_EQ(site.login_posts(), 2);

  // A password given by the student is tried instead, and stored once it works.
  courses.ensure_login(kMbPassword);
  EXPECT_EQ(site.login_posts(), 3);
  EXPECT_EQ(stored_password(), kMbPassword);
  // While the session lives, a given password is neither tried nor stored.
  courses.ensure_login("something else");
  EXPECT_EQ(site.login_posts(), 3);
  EXPECT_EQ(stored_password(), kMbPassword);
}

TEST_F(CoursesServiceTest, WithoutPasswordEveryPageNeedsLoginButTasksComeFromSchool) {
  copy_shared_school();
  CoursesService& courses = start(std::nullopt);
  // Without a password or session file, each of these must raise LoginRequiredError with the
  // message "managebac", without posting a login or a discussion reply.
  const std::function<void()> operations[] = {
      [&] { courses.ensure_login(); },
      [&] { courses.classes(); },
      [&] { courses.deadlines(14); },
      [&] { courses.grades(); },
      [&] { courses.class_files("10001"); },
      [&] { courses.class_discussions("10001"); },
      [&] { courses.discussion_detail("10001", "30001"); },
      [&] { courses.post_discussion_reply("10001", "30001", "<p>hi</p>"); },
      [&] { courses.class_events("10001"); },
      [&] { courses.class_units("10001"); },
      [&] { courses.task_detail("10001", "50001"); },
      [&] { courses.cas_overview(); },
      [&] { courses.ee_overview(); },
      [&] { courses.submit_task("10001", "50001", "/nonexistent"); },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    try {
      operations[i]();
      // Reached only when the operation returned instead of throwing.
      ADD_FAILURE() << "operation " << i << " did not raise";
    } catch (const LoginRequiredError& e) {
      EXPECT_STREQ(e.what(), "managebac") << "operation " << i;
    }
  }
  EXPECT_EQ(site.login_posts(), 0);
  EXPECT_TRUE(site.replies().empty());

  // all_tasks still answers without a login by reading the copied School document, where the
  // undated task comes first.
  const json tasks = courses.all_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["title"], "Reading log");  // undated first
  EXPECT_EQ(tasks[0]["task_id"], "789");
  EXPECT_EQ(tasks[1]["task_id"], "456");
  // These flags come from the shared document's data, not from the site.
  EXPECT_EQ(tasks[1]["past_due"], true);
  EXPECT_EQ(tasks[1]["can_submit"], false);
}

TEST_F(CoursesServiceTest, FetchedTasksAreCachedAndPublishedToSchool) {
  copy_shared_school();
  // With a password, tasks are fetched from all three classes; past tasks stay in the list.
  CoursesService& courses = start();
  const json tasks = courses.all_tasks();
  std::vector<std::string> ids;
  for (const json& t : tasks)
    ids.push_back(t["task_id"]);
  // Undated cards first, then by due time; past tasks are part of the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"50004", "50005", "50003", "60002", "60001", "50007",
                                           "50001", "50002"}));
  // EXPECT_EQ compares whole objects, so these eight keys are the complete shape of a task.
  EXPECT_EQ(tasks[6], json::parse(R"({"task_id": "50001", "class_id": "10001",
      "class_name": "Mathematics AA HL", "title": "Internal Assessment: first draft",
      "due_at": "2026-12-18T23:59:00", "status": "Pending", "past_due": false,
      "can_submit": true})"));
  // The fetched list is also stored in the local cache and reads back identical.
  EXPECT_EQ(storage::load_tasks_cache(host()), tasks);

  // Publishing merges into the School document: keys and sections written by others stay
  // untouched.
  const json school = read_json_file(paths::root() / "School");
  EXPECT_EQ(school["app"], "Tessaly Launcher Lite");
  EXPECT_EQ(school["edupage"]["class_name"], "DP1-A");  // the sibling's section stays
  const json& section = school["managebac"];
  // The sibling's courses stay; ours follow in the order of the tasks.
  ASSERT_EQ(section["courses"].size(), 4u);
  EXPECT_EQ(section["courses"][2], json::parse(R"({"id": "10001", "name": "Mathematics AA HL",
      "grade": ""})"));
  EXPECT_EQ(section["courses"][3]["id"], "10002");
  // Our tasks are appended after the sibling's two, so index 2 holds the first task in sorted
  // order.
  EXPECT_EQ(section["tasks"].size(), 2u + tasks.size());
  EXPECT_EQ(section["tasks"][2]["id"], "50004");

  // The cache is fresh now: no second fetch.
  const int lists = class_list_requests();
  EXPECT_EQ(courses.all_tasks(), tasks);
  EXPECT_EQ(class_list_requests(), lists);
}

// A non-empty cache younger than six hours is used. Traced: 21540 s (5h59m) reads the cache, 21600
// s (exactly 6h) fetches again, and an empty cache saved only 60 s ago also fetches.
TEST_F(CoursesServiceTest, TaskCacheIsFreshForSixHoursWhenItHoldsTasks) {
  CoursesService& courses = start();
  const storage::CachedTask cached{"1", "10001", "Mathematics AA HL", "Cached task"};
  struct Case {
    const char* label;
    double age_seconds;
    bool empty;
    bool fetches;
  };
  const Case cases[] = {
      {"5h59m", 6 * 3600 - 60, false, false},
      {"6h", 6 * 3600, false, true},
      {"empty, 1 minute", 60, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cache records its save time from the clock it is given, so a ManualClock set back by the
    // age backdates the entry.
    ManualClock then(clock.now() - std::chrono::seconds(static_cast<long>(c.age_seconds)));
    storage::save_tasks_cache(
        host(),
        c.empty ? std::vector<storage::CachedTask>{} : std::vector<storage::CachedTask>{cached},
        then);
    const int lists = class_list_requests();
    const json tasks = courses.all_tasks();
    // A fetch reads the class list exactly once; a cache hit reads it zero times and returns the
    // cached title first.
    EXPECT_EQ(class_list_requests() - lists, c.fetches ? 1 : 0);
    EXPECT_EQ(tasks[0]["title"] == "Cached task", !c.fetches);
  }
  // Forced, a fresh cache is fetched anew.
  const int lists = class_list_requests();
  // Refresh::Force ignores freshness.
  courses.all_tasks(Refresh::Force);
  EXPECT_EQ(class_list_requests() - lists, 1);
}

// The cache here is 7 hours old and the site is stopped, so the only fallback allowed is the
// shared School document.
TEST_F(CoursesServiceTest, SiteDownGivesTheSharedTasksNeverTheStaleCache) {
  CoursesService& courses = start();
  ManualClock earlier(clock.now() - std::chrono::hours(7));
  storage::save_tasks_cache(host(), {{"1", "10001", "Math", "Stale task"}}, earlier);
  site.stop();

  // Nothing shared yet: an empty list, no error.
  EXPECT_EQ(courses.all_tasks(), json::array());
  EXPECT_NE(app_log().find("[WARN] ManageBac 作业抓取失败, 改用共用文件里的数据: "),
            std::string::npos)
      << app_log();

  copy_shared_school();
  const json shared = courses.all_tasks();
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[1]["title"], "Essay draft");

  // A forced refresh does not answer from a fresh local cache either.
  storage::save_tasks_cache(host(), {{"2", "10001", "Math", "Fresh task"}}, clock);
  // Even a cache saved at the current time is skipped under Force; the failed fetch falls back to
  // the shared tasks.
  EXPECT_EQ(courses.all_tasks(Refresh::Force), shared);
}

TEST_F(CoursesServiceTest, EmptyFetchFallsThroughToTheSharedDocument) {
  copy_shared_school();
  CoursesService& courses = start();
  // With every class failing, the fetch yields no tasks, and that counts as a reason to use the
  // shared document.
  for (const char* id : {"10001", "10002", "10003"})
    site.fail_class(id);
  const json tasks = courses.all_tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["title"], "Reading log");
  // The empty fetch still reaches the local cache, which reads back as an empty array.
  EXPECT_EQ(storage::load_tasks_cache(host()), json::array());
}

// Grades are held for 3600 s measured on the monotonic clock; the units page of class 10001 counts
// the fetches.
TEST_F(CoursesServiceTest, GradesAreHeldForAnHourOnTheMonotonicClock) {
  CoursesService& courses = start();
  const json expected = json::parse(R"({"Mathematics AA HL": "6",
      "English A: Language and Literature HL": null, "Physics HL": null})");
  EXPECT_EQ(courses.grades(), expected);
  const int units = site.requests("/student/classes/10001/units");
  EXPECT_EQ(units, 1);

  // shift_wall moves only the wall clock and advance only the monotonic one. 3599 s stays inside
  // the hour; 2 more (3601 in total) pass it and cause a second units read.
  clock.shift_wall(7200);  // a change of the wall clock expires nothing
  clock.advance(3599);
  EXPECT_EQ(courses.grades(), expected);
  EXPECT_EQ(site.requests("/student/classes/10001/units"), 1);
  clock.advance(2);
  courses.grades();
  EXPECT_EQ(site.requests("/student/classes/10001/units"), 2);
  // Force fetches even though the grades were just refreshed.
  courses.grades(Refresh::Force);
  EXPECT_EQ(site.requests("/student/classes/10001/units"), 3);

  // A failed fetch raises and leaves the held grades in place.
  site.stop();
  // With the site stopped, a forced fetch throws, yet the next unforced call returns the held
  // grades without touching the network.
  EXPECT_ANY_THROW(courses.grades(Refresh::Force));
  EXPECT_EQ(courses.grades(), expected);
}

TEST_F(CoursesServiceTest, DeadlinesAsMapsWithinTheDaysAhead) {
  CoursesService& courses = start();
  // deadlines(14) returns rows with title, course, due_at, status and category; the first row is
  // an overdue one.
  const json rows = courses.deadlines(14);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], json::parse(R"({"title": "Lab notebook", "course": "Chemistry SL",
      "due_at": "2026-11-14T23:59", "status": "Missing", "category": "overdue"})"))
      << rows.dump(1);
  bool found = false;
  for (const json& row : rows) {
    // ISO timestamps compare correctly as strings, so this checks that no row lies beyond the
    // 14-day window.
    EXPECT_LE(row["due_at"].get<std::string>(), "2026-12-28T10:00");
    if (row["title"] == "Vocabulary list") {
      found = true;
      // A task without a class name gets an empty course.
      EXPECT_EQ(row, json::parse(R"({"title": "Vocabulary list", "course": "",
          "due_at": "2026-12-19T21:00", "status": "Submitted", "category": "upcoming"})"));
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(CoursesServiceTest, LoginWithNewAccountDataReplacesTheHeldClient) {
  // A second fake site with its own account, so the switch can be seen in which site receives
  // requests.
  FakeManageBac other(
      {.email = "new@school.test", .password = "new secret", .anchor = Date{2026, 12, 14}});
  const std::string other_base = other.start();
  CoursesService& courses = start();
  courses.classes();
  ASSERT_EQ(site.login_posts(), 1);

  // A refused login on the new site leaves the base URL and the stored password unchanged.
  EXPECT_THROW(courses.login(other_base, "new@school.test", "wrong"), LoginError);
  EXPECT_EQ(config->snapshot().managebac_base_url, base);
  EXPECT_EQ(stored_password(), kMbPassword);

  // Spaces around the URL are trimmed before it is stored and compared.
  courses.login(" " + other_base + " ", "new@school.test", "new secret");
  const ConfigValues values = config->snapshot();
  EXPECT_EQ(values.managebac_base_url, other_base);
  EXPECT_EQ(values.managebac_email, "new@school.test");
  EXPECT_EQ(stored_password(), "new secret");
  // The session file is named after the new host's key.
  EXPECT_TRUE(fs::exists(managebac_session_path(storage::host_key(other_base))));
  // The settings object is saved by the caller, not here.
  EXPECT_EQ(yamlio::parse(read_file(paths::settings_path()))["accounts"]["managebac"]["base_url"],
            base);

  const int before = other.requests("/student/classes/my?page=1");
  courses.classes();
  EXPECT_EQ(other.requests("/student/classes/my?page=1"), before + 1);
  // The new site saw two posts, the refused one and the accepted one, while the original site saw
  // no further login.
  EXPECT_EQ(other.login_posts(), 2);  // the refused attempt and the accepted one
  EXPECT_EQ(site.login_posts(), 1);
}

// Session files must stay directly inside the managebac folder. A plain hostname maps to
// session_<host>.json, the empty host to session_.json, and a host with a port, separators, ".."
// or a trailing dot gets a hashed name.
TEST(CoursesSessionPath, HostKeysNeverLeaveTheFolder) {
  testing::TestEnv env;
  const fs::path folder = paths::tqll("managebac");
  struct Case {
    const char* host;
    const char* name;  // exact name, or empty when it carries a hash
  };
  const Case cases[] = {
      {"tessaly.managebac.cn", "session_tessaly.managebac.cn.json"},
      {"127.0.0.1:8080", ""},
      {"school.example/../../etc", ""},
      {"..", ""},
      {"a\\b", ""},
      {"example.", ""},
      {"", "session_.json"},
  };
  for (const Case& c : cases) {
    const fs::path p = managebac_session_path(c.host);
    const std::string name = p.filename().string();
    EXPECT_EQ(p.parent_path(), folder) << c.host;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    // An empty expected name means only the safety checks above apply.
    if (*c.name) {
      EXPECT_EQ(name, c.name);
    }
  }
  // Hosts that read alike once made safe still get files of their own.
  EXPECT_NE(managebac_session_path("a:b"), managebac_session_path("a_b"));
  EXPECT_NE(managebac_session_path("a/b"), managebac_session_path("a:b"));
}

}  // namespace
}  // namespace tessalykit
