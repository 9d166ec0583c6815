// The courses view's bridge methods on the assembled bridge, with settings.yaml
// pointing at the test ManageBac site.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/config.h"
#include "tessalykit/paths.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"
#include "tests/app/support/courses_site.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::CoursesSiteTest;
using testing::kMbPassword;
using testing::read_file;
using testing::write_file;

// The window dialogs of the bridge: answers what the test set, counts the calls.
class DialogHost : public ApiHost {
 public:
  void push(const json&) override {}
  // Counts calls and records the title; answer left empty means the dialog was cancelled.
  std::optional<std::string> pick_file(const std::string& title) override {
    ++picks;
    last_title = title;
    return answer;
  }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }

  std::optional<std::string> answer;
  int picks = 0;
  std::string last_title;
};

class CoursesMethodsTest : public CoursesSiteTest {
 protected:
  // Writes settings.yaml with the given password and saved orders, then assembles a fresh bridge
  // on the test clock.
  void open(std::optional<std::string> password = kMbPassword,
            const json& class_order = json::array(), const json& task_order = json::array()) {
    write_settings(password, class_order, task_order);
    api = assemble_bridge({&clock});
  }

  // Expects ok true and returns data, or null when missing; a failure prints the method, the
  // arguments and the whole reply.
  json data(const char* method, const std::string& args = "") {
    const json r = api->call(method, args);
    EXPECT_EQ(r["ok"], true) << method << " " << args << ": " << r.dump();
    return r.value("data", json());
  }

  static std::vector<std::string> titles(const json& tasks) {
    std::vector<std::string> out;
    for (const json& t : tasks)
      out.push_back(t["title"]);
    return out;
  }

  std::shared_ptr<Api> api;
};

// A cached task in class 10001; an empty due leaves due_at unset, and past sets past_due.
storage::CachedTask cached(const char* id, const char* title, const char* due, bool past = false) {
  storage::CachedTask t{id, "10001", "Mathematics AA HL", title};
  if (*due) t.due_at = parse_iso_fields(due);
  t.past_due = past;
  return t;
}

TEST_F(CoursesMethodsTest, CoursesDataWindowDismissalsAndOrder) {
  // The class order puts 10003 first; the task order uses title|due keys to the second, and "Gone"
  // is not in the cache at all.
  open(kMbPassword, {"10003"}, {"Late favourite|2026-12-27T08:00:00", "Gone|2026-12-20T08:00:00"});
  // Now is 2026-12-14 10:00: the window runs from the start of 2026-12-09 to
  // 2026-12-28T10:00:00, both included (the same window as the dashboard's).
  storage::save_tasks_cache(
      host(),
      {cached("1", "Undated", ""), cached("2", "Six days ago", "2026-12-08T23:59:00", true),
       cached("3", "Five days ago", "2026-12-09T00:00:00", true),
       cached("4", "At the limit", "2026-12-28T10:00:00"),
       cached("5", "Just before", "2026-12-28T09:59:00"),
       cached("6", "Dismissed", "2026-12-16T23:59:00"),
       cached("7", "Dismissed by minute", "2026-12-17T23:59:00"),
       cached("8", "Late favourite", "2026-12-27T08:00:00"),
       cached("9", "Tomorrow", "2026-12-15T15:30:00"),
       cached("10", "Yesterday", "2026-12-13T23:59:00", true)},
      clock);
  // Hides the task of this host whose key matches to the second.
  storage::ddl_dismiss(host(), "Dismissed|2026-12-16T23:59:00");
  // The dashboard's key (due time to the minute) does not hide a task here.
  storage::ddl_dismiss(host(), "Dismissed by minute|2026-12-17T23:59");
  // A dismissal stored for another host does not hide "Tomorrow" here.
  storage::ddl_dismiss("other.host", "Tomorrow|2026-12-15T15:30:00");

  const json view = data("courses_data");
  // Entries of the task order come first, then the undated task, then the rest by due time; "Six
  // days ago" (23:59 on the 8th) is before the window and "At the limit" sits on its included end.
  EXPECT_EQ(titles(view["tasks_upcoming"]),
            (std::vector<std::string>{"Late favourite", "Undated", "Tomorrow",
                                      "Dismissed by minute", "Just before", "At the limit"}));
  // Newest first: the 13th before the 9th.
  EXPECT_EQ(titles(view["tasks_past"]), (std::vector<std::string>{"Yesterday", "Five days ago"}));
  EXPECT_EQ(view["tasks_upcoming"][1]["due_at"], nullptr);
  // 10003 leads as the saved order asks; a class without a grade has null.
  EXPECT_EQ(view["classes"], json::parse(R"([
      {"id": "10003", "name": "Physics HL", "grade": null},
      {"id": "10002", "name": "English A: Language and Literature HL", "grade": null},
      {"id": "10001", "name": "Mathematics AA HL", "grade": "6"}])"));
  EXPECT_EQ(view["grades"]["Mathematics AA HL"], "6");
  // The fresh cache answered: no task page was fetched.
  EXPECT_EQ(site.requests("/student/classes/10001/core_tasks"), 0);
}

TEST_F(CoursesMethodsTest, DoneTasksLeaveEveryListAndHandedInOnesAreSaid) {
  open();
  // Copies the task with its status set.
  auto with_status = [](storage::CachedTask t, const char* status) {
    t.status = status;
    return t;
  };
  storage::save_tasks_cache(
      host(),
      {with_status(cached("1", "Handed in late", "2026-12-12T23:59:00", true), "Submitted"),
       with_status(cached("2", "Still missing", "2026-12-11T23:59:00", true), "Missing"),
       with_status(cached("3", "Poster", "2026-12-16T09:00:00"), "Pending"),
       with_status(cached("4", "Essay", "2026-12-18T23:59:00"), "Pending")},
      clock);
  json view = data("courses_data");
  std::map<std::string, bool> handed_in;
  for (const char* list : {"tasks_upcoming", "tasks_past"}) {
    for (const json& t : view[list]) {
      // Every task is marked done false here, with handed_in true only for the one whose status is
      // "Submitted".
      handed_in[t["title"]] = t["handed_in"].get<bool>();
      EXPECT_EQ(t["done"], false);
    }
  }
  EXPECT_EQ(handed_in, (std::map<std::string, bool>{{"Handed in late", true},
                                                    {"Still missing", false},
                                                    {"Poster", false},
                                                    {"Essay", false}}));

  // Marked done from the courses view (due to the second): the task leaves the
  // courses view at once (its snapshot dropped) and stays in its class's list
  // marked done.
  const std::string key =
      data("task_mark_done", R"(["Poster","2026-12-16T09:00:00"])")["done"].get<std::string>();
  // The key cuts the due time to the minute: "2026-12-16T09:00:00" becomes "2026-12-16T09:00".
  EXPECT_EQ(key, "Poster|2026-12-16T09:00");
  view = data("courses_data");
  EXPECT_EQ(titles(view["tasks_upcoming"]), (std::vector<std::string>{"Essay"}));
  const json class_tasks = data("course_tasks", R"(["10001"])");
  for (const json& t : class_tasks["tasks"]) {
    // The class list keeps Poster and marks only Poster as done.
    EXPECT_EQ(t["done"], t["title"] == "Poster") << t["title"];
  }
  EXPECT_EQ(data("task_done_list")["items"][0]["title"], "Poster");
  EXPECT_EQ(data("task_done_list")["items"][0]["due_at"], "2026-12-16T09:00");

  // Undone: back in the list.
  data("task_unmark_done", R"(["Poster|2026-12-16T09:00"])");
  // Poster is back and comes before Essay by due time.
  EXPECT_EQ(titles(data("courses_data")["tasks_upcoming"]),
            (std::vector<std::string>{"Poster", "Essay"}));
  // A blank title is refused.
  EXPECT_EQ(api->call("task_mark_done", R"(["  ",""])")["ok"], false);
}

TEST_F(CoursesMethodsTest, TwoWeekWindowCountsCalendarDaysAcrossSummerTime) {
  // Summer time ends in Prague on 2026-10-25: fourteen days after 2026-10-20
  // 10:00 is 2026-11-03 10:00, though only 335 hours later.
  struct PragueTime {
    // TZ is set for this test only and unset in the destructor; the comma runs both calls.
    PragueTime() { ::setenv("TZ", "Europe/Prague", 1), ::tzset(); }
    ~PragueTime() { ::unsetenv("TZ"), ::tzset(); }
  } prague;
  // 10:00 local Prague time, before summer time ends.
  clock.set(*parse_iso("2026-10-20T10:00:00"));
  open();
  storage::save_tasks_cache(host(),
                            {cached("1", "In the last hour", "2026-11-03T09:30:00"),
                             cached("2", "After the limit", "2026-11-03T10:01:00")},
                            clock);
  // A fixed 14 × 24 = 336-hour window would end at 11:00 local on 2026-11-03 and would also hold
  // the 10:01 task.
  EXPECT_EQ(titles(data("courses_data")["tasks_upcoming"]),
            (std::vector<std::string>{"In the last hour"}));
}

TEST_F(CoursesMethodsTest, CoursesDataIsHeldThreeMinutesAndOrderChangesDropIt) {
  open();
  const json first = data("courses_data");
  ASSERT_EQ(first["classes"].size(), 3u);
  EXPECT_FALSE(first["tasks_upcoming"].empty());
  // Counts class-list requests so a refetch can be seen.
  const int lists = site.requests("/student/classes/my");

  // 179 s is under the 180 s hold, so the snapshot answers and no request is made.
  clock.advance(179);
  EXPECT_EQ(data("courses_data"), first);
  EXPECT_EQ(site.requests("/student/classes/my"), lists);

  // The order is JSON text: the blank entry is dropped and the number 10001 is kept as "10001", so
  // two ids are saved.
  EXPECT_EQ(data("course_save_order", R"(["[\"\", \"10002\", 10001]"])"), (json{{"saved", 2}}));
  const json settings = yamlio::parse(read_file(paths::settings_path()));
  EXPECT_EQ(settings["ui"]["course_order"], json::parse(R"(["10002", "10001"])"));
  const json reordered = data("courses_data");
  // Saving the order dropped the snapshot, so the list was fetched again.
  EXPECT_GT(site.requests("/student/classes/my"), lists);
  EXPECT_EQ(reordered["classes"][0]["id"], "10002");
  EXPECT_EQ(reordered["classes"][1]["id"], "10001");

  // The key of the last upcoming task moves it to the front.
  const std::string last_title = reordered["tasks_upcoming"].back()["title"];
  const std::string key =
      last_title + "|" + reordered["tasks_upcoming"].back()["due_at"].get<std::string>();
  // The argument is an array whose one element is the dumped array of keys.
  EXPECT_EQ(data("task_save_order", json::array({json::array({key}).dump()}).dump()),
            (json{{"saved", 1}}));
  EXPECT_EQ(data("courses_data")["tasks_upcoming"][0]["title"], last_title);
  // The order reached the settings on disk.
  EXPECT_EQ(Config::load().snapshot().task_order, std::vector<std::string>{key});

  // An empty argument clears the order.
  EXPECT_EQ(data("task_save_order", R"([""])"), (json{{"saved", 0}}));
  // A missing argument clears the order too.
  EXPECT_EQ(data("task_save_order"), (json{{"saved", 0}}));
  EXPECT_TRUE(Config::load().snapshot().task_order.empty());

  const int before = site.requests("/student/classes/my");
  // 181 s after the last fetch is past the 180 s hold, so the list is fetched again.
  clock.advance(181);
  data("courses_data");
  EXPECT_GT(site.requests("/student/classes/my"), before);
}

TEST_F(CoursesMethodsTest, OrderArgumentsThatAreNoListGetClearErrors) {
  open();
  struct Case {
    const char* args;
    const char* error;
  };
  // Broken text is a JSON error naming order_json; an object or a bare number parses but is not a
  // list.
  const Case cases[] = {
      {R"(["[1, 2"])", "JSONDecodeError: 参数 order_json 不是有效的 JSON 文本"},
      {R"(["{\"a\": 1}"])", "ValueError: 排序数据应为列表(JSON 数组)"},
      {R"(["7"])", "ValueError: 排序数据应为列表(JSON 数组)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api->call("course_save_order", c.args), (json{{"ok", false}, {"error", c.error}}))
        << c.args;
  }
  // No failed call saved any order.
  EXPECT_TRUE(Config::load().snapshot().course_class_order.empty());
}

TEST_F(CoursesMethodsTest, DetailPagesAreHeldForTheirTimes) {
  open();
  struct Case {
    const char* method;
    const char* args;
    const char* path;  // the page behind the method
    double ttl;
    const char* key;  // a key of the answer
  };
  // Each row gives a method, its arguments, the page it fetches and how many seconds its answer is
  // held; course_events takes a numeric class id too.
  const Case cases[] = {
      {"course_files", R"(["10001"])", "/student/classes/10001/files", 300, "files"},
      {"course_events", "[10002]", "/student/classes/10002/events.json", 300, "events"},
      {"course_units", R"(["10001"])", "/student/classes/10001/units", 600, "empty"},
      {"course_discussions", R"(["10001"])", "/student/classes/10001/discussions", 180,
       "discussions"},
      {"task_detail", R"(["10001", "50001"])", "/student/classes/10001/core_tasks/50001", 300,
       "due_badge"},
      {"cas_overview", "", "/student/ib/activity/cas", 600, "sections"},
      {"ee_overview", "", "/student/ib/pbl/778", 600, "sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const int before = site.requests(c.path);
    const json first = data(c.method, c.args);
    EXPECT_TRUE(first.contains(c.key)) << first.dump();
    // One second before the end of the hold the answer is the same and no request was added.
    clock.advance(c.ttl - 1);
    EXPECT_EQ(data(c.method, c.args), first);
    EXPECT_EQ(site.requests(c.path), before + 1);
    // Now one second past the hold, so the page is fetched again.
    clock.advance(2);
    data(c.method, c.args);
    EXPECT_EQ(site.requests(c.path), before + 2);
  }
  EXPECT_EQ(data("course_events", R"(["10002"])")["events"].size(), 2u);
  EXPECT_EQ(data("task_detail", R"(["10001", "50001"])")["task_id"], "50001");

  // A thread is never held.
  const char* thread = "/student/classes/10001/discussions/30001";
  // Both calls fetch the thread page, giving 2 requests.
  const json detail = data("discussion_detail", R"(["10001", "30001"])");
  EXPECT_EQ(detail["discussion"]["discussion_id"], "30001");
  data("discussion_detail", R"(["10001", "30001"])");
  EXPECT_EQ(site.requests(thread), 2);

  // Failures are not held either.
  EXPECT_EQ(api->call("course_files", R"(["10x"])")["ok"], false);
  EXPECT_EQ(api->call("course_files", R"(["10x"])")["error"],
            "ValueError: ManageBac 课程编号无效(应为数字): 10x");
}

TEST_F(CoursesMethodsTest, DiscussionReplyTrimsRefusesBlanksAndDropsEveryList) {
  open();
  data("course_discussions", R"(["10001"])");
  data("course_discussions", R"(["10002"])");
  const int student = site.requests("/student");

  // Spaces, a newline and U+3000 all count as blank; the reply is refused without any request.
  EXPECT_EQ(api->call("discussion_reply", R"(["10001", "30001", " \n\u3000 "])"),
            (json{{"ok", false}, {"error", "回复内容不能为空"}}));
  EXPECT_EQ(site.requests("/student"), student);  // nothing sent, not even the session check
  EXPECT_TRUE(site.replies().empty());

  // Surrounding whitespace is trimmed; with the fourth argument true the reply is private and
  // notify stays false.
  EXPECT_EQ(data("discussion_reply", R"(["10001", "30001", "  <p>我同意</p>\n", true])"),
            (json{{"posted", true}}));
  ASSERT_EQ(site.replies().size(), 1u);
  EXPECT_EQ(site.replies()[0].body, "<p>我同意</p>");
  EXPECT_TRUE(site.replies()[0].is_private);
  EXPECT_FALSE(site.replies()[0].notify);

  // After the reply both classes' lists are fetched again, 2 requests each, so the snapshots of
  // every class were dropped, not only 10001's.
  data("course_discussions", R"(["10001"])");
  data("course_discussions", R"(["10002"])");
  EXPECT_EQ(site.requests("/student/classes/10001/discussions"), 2);
  EXPECT_EQ(site.requests("/student/classes/10002/discussions"), 2);
}

TEST_F(CoursesMethodsTest, CourseTasksAndRefresh) {
  open();
  // A numeric class id gives 10002's two tasks.
  const json tasks = data("course_tasks", "[10002]")["tasks"];
  EXPECT_EQ(titles(tasks),
            (std::vector<std::string>{"Individual oral outline", "Paper 1 practice"}));
  // An unknown class gives an empty list, not an error.
  EXPECT_EQ(data("course_tasks", R"(["10009"])"), (json{{"tasks", json::array()}}));

  // Planted so the test can see refresh_tasks drop it.
  api->snap_put("home", json{{"stale", true}});
  data("courses_data");
  const int lists = site.requests("/student/classes/my?page=1");
  // Forced: fetched from the site although the cache is fresh, giving 8 tasks.
  const json refreshed = data("refresh_tasks");
  EXPECT_EQ(refreshed["tasks"].size(), 8u);
  // Fetched despite the fresh cache.
  EXPECT_EQ(site.requests("/student/classes/my?page=1"), lists + 1);
  EXPECT_FALSE(api->snap_get("home", 60));
  EXPECT_FALSE(api->snap_get("courses", 180));

  // The site down: the tasks published into the shared document, never the
  // local cache, at most 80 of them.
  site.stop();
  // 90 local tasks and 90 shared ones, more than the cap of 80.
  std::vector<storage::CachedTask> local;
  json shared = json::array();
  for (int i = 0; i < 90; ++i) {
    local.push_back(cached(std::to_string(i).c_str(), "Local", ""));
    shared.push_back(json{{"task_id", std::to_string(1000 + i)},
                          {"class_id", "10001"},
                          {"title", "Shared " + std::to_string(i)}});
  }
  storage::save_tasks_cache(host(), local, clock);
  // With the site down, the titles match the earlier refresh, not the 90 local tasks just cached.
  EXPECT_EQ(titles(data("refresh_tasks")["tasks"]), titles(refreshed["tasks"]));
  // Replaces the shared ManageBac section with the 90 shared tasks.
  sharedschool::update(json{{"managebac", sharedschool::managebac_section(json::array(), shared)}});
  const json capped = data("refresh_tasks")["tasks"];
  // The 90 shared tasks are cut to 80.
  ASSERT_EQ(capped.size(), 80u);
  EXPECT_EQ(capped[0]["title"], "Reflection journal");
  EXPECT_EQ(capped[2]["title"], "Shared 0");
  // Unforced, the fresh local cache still answers.
  EXPECT_EQ(data("course_tasks", R"(["10001"])")["tasks"].size(), 90u);
}

TEST_F(CoursesMethodsTest, ExpiredSessionReachesThePageAsLoginRequired) {
  // Copies in the shared school document that refresh_tasks falls back on once login fails.
  copy_shared_school();
  open(std::nullopt);
  EXPECT_EQ(
      api->call("courses_data", ""),
      (json{{"ok", false}, {"login_required", "managebac"}, {"error", "需要重新登录 managebac"}}));
  // The failure is not kept as a snapshot.
  EXPECT_FALSE(api->snap_get("courses", 180));
  const json tasks = data("refresh_tasks")["tasks"];
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1]["title"], "Essay draft");
}

TEST_F(CoursesMethodsTest, TaskPickAndSubmit) {
  open();
  const testing::TempDir files;
  const fs::path file = files.path() / "IA 初稿.docx";
  // Built with the explicit length 10; the upload is compared against these same bytes.
  write_file(file, std::string("PK\x03\x04 draft", 10));

  // Without a window there is no dialog: cancelled.
  EXPECT_EQ(api->call("task_pick_and_submit", R"(["10001", "50001"])"),
            (json{{"cancelled", true}}));

  // From here dialogs go to this host; its empty answer means cancelled.
  auto host = std::make_shared<DialogHost>();
  api->set_host(host);
  // Fills four snapshots so the test can see which ones a submission drops.
  const auto fill_snapshots = [&] {
    for (const char* key : {"courses", "home", "tdetail|10001|50001", "tdetail|10001|50002"})
      api->snap_put(key, json{{"held", key}});
  };
  fill_snapshots();
  EXPECT_EQ(api->call("task_pick_and_submit", R"(["10001", "50001"])"),
            (json{{"cancelled", true}}));
  EXPECT_EQ(host->picks, 1);
  // A cancelled dialog drops no snapshot and uploads nothing.
  for (const char* key : {"courses", "home", "tdetail|10001|50001"})
    EXPECT_TRUE(api->snap_get(key, 60)) << key;
  EXPECT_TRUE(site.uploads().empty());

  // Ids that name no task are refused before the dialog opens.
  const json bad = api->call("task_pick_and_submit", R"(["10001", "50001/../1"])");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"], "ValueError: ManageBac 任务编号无效(应为数字): 50001/../1");
  // The bad id was refused before the dialog, so picks is still 1.
  EXPECT_EQ(host->picks, 1);

  host->answer = file.string();
  // Numeric ids are accepted; the chosen file is uploaded under its own name.
  EXPECT_EQ(api->call("task_pick_and_submit", "[10001, 50001]"),
            (json{{"ok", true},
                  {"data",
                   {{"submitted", true},
                    {"message", "已提交(请到 ManageBac 网页确认)"},
                    {"path", file.string()}}}}));
  EXPECT_FALSE(host->last_title.empty());
  ASSERT_EQ(site.uploads().size(), 1u);
  EXPECT_EQ(site.uploads()[0].file_name, "IA 初稿.docx");
  EXPECT_EQ(site.uploads()[0].file_content, std::string("PK\x03\x04 draft", 10));
  // Success drops courses, home and this task's detail; the other task's detail stays.
  for (const char* key : {"courses", "home", "tdetail|10001|50001"})
    EXPECT_FALSE(api->snap_get(key, 60)) << key;
  EXPECT_TRUE(api->snap_get("tdetail|10001|50002", 60));

  // A failed submission answers its message and keeps the snapshots.
  fill_snapshots();
  // Task 50002 has no submission entry on the site: the error is answered and the snapshots stay.
  EXPECT_EQ(api->call("task_pick_and_submit", R"(["10001", "50002"])"),
            (json{{"ok", false},
                  {"error",
                   "这个任务的页面上没有找到可用的提交入口(可能已截止、类型不支持网上提交, "
                   "或需要老师开放), 请到 ManageBac 网页手动提交"}}));
  EXPECT_TRUE(api->snap_get("courses", 60));
  host->answer = (files.path() / "missing.pdf").string();
  // A file that does not exist gives an OSError and no upload.
  const json unreadable = api->call("task_pick_and_submit", R"(["10001", "50001"])");
  EXPECT_EQ(unreadable["error"].get<std::string>().rfind("OSError: ", 0), 0u) << unreadable;
  EXPECT_EQ(site.uploads().size(), 1u);
}

// The built tessaly-cli against the test site, its pages dated from today as
// the program's own clock is the real one.
class CoursesCliTest : public CoursesSiteTest {
 protected:
  // The base is built with std::nullopt instead of its default argument.
  CoursesCliTest() : CoursesSiteTest(std::nullopt) {}
};

TEST_F(CoursesCliTest, CoursesDataAnswersClassesGradesAndTasks) {
  write_settings(kMbPassword);
  // Same process run as run_cli, inline; pclose's raw status 0 means a normal exit with code 0.
  const std::string command = std::string("'") + TQLL_CLI_PATH + "' call courses_data 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const json answer = json::parse(out);
  ASSERT_EQ(answer["ok"], true) << out;
  EXPECT_EQ(answer["data"]["classes"].size(), 3u);
  EXPECT_EQ(answer["data"]["grades"]["Mathematics AA HL"], "6");
  std::vector<std::string> upcoming;
  for (const json& t : answer["data"]["tasks_upcoming"])
    upcoming.push_back(t["title"]);
  // The upcoming titles in the expected order, with one task in the past list.
  EXPECT_EQ(upcoming, (std::vector<std::string>{"Reflection journal", "Misdated worksheet",
                                                "Paper 1 practice", "Group presentation",
                                                "Internal Assessment: first draft"}));
  ASSERT_EQ(answer["data"]["tasks_past"].size(), 1u);
  EXPECT_EQ(answer["data"]["tasks_past"][0]["title"], "Individual oral outline");
  // One login post, and the session file was saved for this host.
  EXPECT_EQ(site.login_posts(), 1);
  EXPECT_TRUE(fs::exists(managebac_session_path(host())));
}

}  // namespace
}  // namespace tessalykit
