/*
 * Tests the storage layer's JSON documents: a state file with dismissed deadline keys per host, a
 * task cache per host, and a schedule file shared with another program. The fixture builds on
 * IsolatedTest, whose env.data_dir() holds the files, and uses a ManualClock so every updated_at
 * and created stamp can be compared with now_iso. Some tests write files by hand to check how
 * readers handle stray or damaged entries. Others read files back with read_json_file to check
 * what writers keep: envelope keys first, other hosts and unknown keys untouched, and schedule ids
 * that only grow.
 */
#include "tessalykit/storage.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace tessalykit::storage {
namespace {

using testing::IsolatedTest;
using testing::read_json_file;
using testing::write_file;

class StorageTest : public IsolatedTest {
 protected:
  // advance moves this clock in seconds, so each stamp in a test is known in advance.
  ManualClock clock{from_local(2026, 12, 16, 8, 0, 0)};

  // Returns keys in stored order; the envelope checks rely on insertion order being kept, as in
  // "b" before "a".
  static std::vector<std::string> keys(const json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items())
      out.push_back(k);
    return out;
  }
  // Collects each event's id so the tests can compare listing order.
  static std::vector<long long> ids(const json& events) {
    std::vector<long long> out;
    for (const auto& e : events)
      out.push_back(e["id"].get<long long>());
    return out;
  }
};

TEST_F(StorageTest, EnvelopeComesFirst) {
  // new_doc puts version, kind, app and updated_at before the payload keys, and keeps the payload
  // keys in the order given.
  const json doc = new_doc("tqll-state", json{{"b", 1}, {"a", 2}}, clock);
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"version", "kind", "app", "updated_at", "b", "a"}));
  EXPECT_EQ(doc["app"], "Tessaly Launcher Lite");
  EXPECT_EQ(doc["updated_at"], now_iso(clock));
  // host_key drops the scheme, so a full URL and a bare host map to the same key.
  EXPECT_EQ(host_key("https://tessaly.managebac.cn"), "tessaly.managebac.cn");
  EXPECT_EQ(host_key("tessaly.managebac.cn"), "tessaly.managebac.cn");
}

TEST_F(StorageTest, DismissedDeadlinesPerHost) {
  ddl_dismiss("a.cn", "作文|2026-12-20T23:59", clock);
  const std::string first_time = now_iso(clock);
  clock.advance(60);
  // Dismissing a key again adds no row and keeps the first created stamp, as the check on rows[1]
  // shows.
  ddl_dismiss("a.cn", "作文|2026-12-20T23:59", clock);  // again: no second entry
  ddl_dismiss("b.cn", "作文|2026-12-20T23:59", clock);
  clock.advance(60);
  ddl_dismiss("a.cn", "实验报告|2026-12-22T08:00", clock);

  // A host's rows come newest first, and each row holds a key and a created stamp.
  const json rows = ddl_dismissed_rows("a.cn");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["key"], "实验报告|2026-12-22T08:00");  // newest first
  EXPECT_EQ(rows[1], (json{{"key", "作文|2026-12-20T23:59"}, {"created", first_time}}));

  ddl_restore("a.cn", "作文|2026-12-20T23:59", clock);
  // Restoring a key that was never dismissed is accepted and removes nothing.
  ddl_restore("a.cn", "never dismissed", clock);
  EXPECT_EQ(ddl_dismissed_keys("a.cn"), (std::set<std::string>{"实验报告|2026-12-22T08:00"}));
  EXPECT_EQ(ddl_dismissed_keys("b.cn"), (std::set<std::string>{"作文|2026-12-20T23:59"}));
  // A host with no entries yields an empty set rather than an error.
  EXPECT_TRUE(ddl_dismissed_keys("c.cn").empty());
  const json state = read_json_file(state_path());
  EXPECT_EQ(state["kind"], "tqll-state");
  // The file's updated_at follows the last write, here the restore made after the second advance.
  EXPECT_EQ(state["updated_at"], now_iso(clock));
}

TEST_F(StorageTest, DismissedRowsToleratesHandEdits) {
  write_file(state_path(), R"({"ddl_dismissed": {"h": [
      {"key": "", "created": "2026-01-01T00:00:00+08:00"},
      {"key": "no time"},
      "stray",
      {"key": "b", "created": "2026-02-01T00:00:00+08:00"}]}})");
  // Worked example: of the four hand-written entries, the empty key and the bare string are
  // dropped. The entry without created reads as created "" and sorts after the dated one.
  EXPECT_EQ(ddl_dismissed_rows("h"), json::parse(R"([
      {"key": "b", "created": "2026-02-01T00:00:00+08:00"},
      {"key": "no time", "created": ""}])"));
  EXPECT_EQ(ddl_dismissed_keys("h"), (std::set<std::string>{"b", "no time"}));

  // An unparseable state file does not block a dismiss. The rewritten document gets the envelope
  // and holds only the new key.
  write_file(state_path(), "{damaged");
  ddl_dismiss("h", "k", clock);
  const json state = read_json_file(state_path());
  EXPECT_EQ(state["kind"], "tqll-state");
  EXPECT_EQ(state["ddl_dismissed"]["h"].size(), 1u);
}

TEST_F(StorageTest, TaskCacheKeepsOtherHostsAndListsUndatedFirst) {
  // One due time has no offset and the other has +08:00, to show that each is stored in the form
  // it was given.
  const IsoDateTime due = *parse_iso_fields("2026-12-20T23:59:00");
  const IsoDateTime early = *parse_iso_fields("2026-12-18T08:00:00+08:00");
  // Task fields in order are task_id, class_id, class_name, title, due, status, past_due and
  // can_submit, as the expected JSON for task "1" shows.
  save_tasks_cache("b.cn", {{"9", "c9", "化学", "Lab", due, "Pending", false, true}}, clock);
  save_tasks_cache("a.cn",
                   {{"1", "c1", "英语", "Essay", due, std::nullopt, false, false},
                    {"2", "c1", "英语", "Reading", std::nullopt, "Complete", true, false},
                    {"3", "c2", "数学", "Quiz", early, std::nullopt, true, true}},
                   clock);
  // Worked example: loading a.cn gives task 2 (no due) first, then task 3 (earlier due), then task
  // 1. Undated tasks lead, and dated ones follow by due time.
  const json a = load_tasks_cache("a.cn");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["task_id"], "2");
  EXPECT_TRUE(a[0]["due_at"].is_null());
  EXPECT_EQ(a[1]["due_at"], "2026-12-18T08:00:00+08:00");
  // An absent status is stored as null, and a due time without offset keeps its offset-free text.
  EXPECT_EQ(a[2], (json{{"task_id", "1"},
                        {"class_id", "c1"},
                        {"class_name", "英语"},
                        {"title", "Essay"},
                        {"due_at", "2026-12-20T23:59:00"},
                        {"status", nullptr},
                        {"past_due", false},
                        {"can_submit", false}}));
  EXPECT_EQ(load_tasks_cache("b.cn").size(), 1u);

  // A new fetch replaces the host's list whole.
  save_tasks_cache("a.cn", {}, clock);
  EXPECT_TRUE(load_tasks_cache("a.cn").empty());
  EXPECT_EQ(load_tasks_cache("b.cn").size(), 1u);
  // The cache file's kind marks the task cache, separate from the state file's kind.
  EXPECT_EQ(read_json_file(managebac_path("tasks.json"))["kind"], "tqll-managebac-tasks");
}

TEST_F(StorageTest, TaskCacheAge) {
  // A host with no cache entry has no age.
  EXPECT_FALSE(tasks_cache_age("a.cn"));
  save_tasks_cache("a.cn", {}, clock);
  const auto age = tasks_cache_age("a.cn");
  ASSERT_TRUE(age);
  // The age is the save time, and it carries the offset that now_iso writes.
  EXPECT_EQ(age->instant(), clock.now());
  EXPECT_TRUE(age->offset_seconds.has_value());

  // Hand-written cache with one updated stamp lacking an offset, one unparseable stamp, and a
  // numeric title.
  write_file(managebac_path("tasks.json"),
             R"({"hosts": {"a.cn": {"updated": "2026-12-16T07:00:00", "items": [{"title": 5}]},
                           "b.cn": {"updated": "yesterday"}}})");
  // An unparseable updated gives no age rather than an error. A stamp without an offset still
  // parses, with offset_seconds empty.
  EXPECT_FALSE(tasks_cache_age("b.cn"));
  ASSERT_TRUE(tasks_cache_age("a.cn"));
  EXPECT_FALSE(tasks_cache_age("a.cn")->offset_seconds);
  // A numeric title is read back as its text.
  EXPECT_EQ(load_tasks_cache("a.cn")[0]["title"], "5");

  // A document without hosts gets its envelope anew; other keys stay.
  write_file(managebac_path("tasks.json"), R"({"note": "kept"})");
  // The envelope and hosts keys are placed before the existing keys, so "note" ends up last.
  save_tasks_cache("c.cn", {}, clock);
  const json doc = read_json_file(managebac_path("tasks.json"));
  EXPECT_EQ(keys(doc),
            (std::vector<std::string>{"version", "kind", "app", "updated_at", "hosts", "note"}));
}

TEST_F(StorageTest, ScheduleIdsFollowTheHighWaterMark) {
  struct Case {
    const char* file;
    long long next_id;
  };
  // Worked example: the next id is one past the larger of lastId and the largest whole-number
  // event id, and it is written back as lastId. Case by case: max(9,5)+1 = 10; with no lastId, 3+1
  // = 4; a text lastId is ignored, so 4+1 = 5; "12" counts but "x7" does not, so max(3,12)+1 = 13;
  // with no events, 6+1 = 7.
  const Case cases[] = {
      {R"({"events": [{"id": 1}, {"id": 2}, {"id": 5}], "lastId": 9})", 10},
      {R"({"events": [{"id": 1}, {"id": 2}, {"id": 3}]})", 4},
      {R"({"events": [{"id": 4}], "lastId": "abc"})", 5},
      {R"({"events": [{"id": "x7"}, {"id": "12"}, {"id": 2.0}], "lastId": 3})", 13},
      {R"({"events": [], "lastId": 6})", 7},
  };
  for (const auto& c : cases) {
    write_file(schedule_path(), c.file);
    EXPECT_EQ(schedule_add("2026-12-20", "", "t", "", clock), c.next_id) << c.file;
    EXPECT_EQ(read_json_file(schedule_path())["lastId"], c.next_id) << c.file;
  }
}

TEST_F(StorageTest, IdsAreNeverReusedAfterADelete) {
  write_file(schedule_path(), R"({"events": [{"id": 1}, {"id": 2}, {"id": 3}]})");
  // Deleting the highest id records it as lastId (3), so the next add gets 4 and not 3 again.
  schedule_delete(3, clock);
  EXPECT_EQ(read_json_file(schedule_path())["lastId"], 3);
  EXPECT_EQ(schedule_add("2026-12-20", "", "a", "", clock), 4);
  schedule_delete(1, clock);
  schedule_delete(2, clock);
  // With every event gone, lastId still holds 4, so the next add gets 5.
  schedule_delete(4, clock);
  const json doc = read_json_file(schedule_path());
  EXPECT_TRUE(doc["events"].empty());
  EXPECT_EQ(doc["lastId"], 4);
  EXPECT_EQ(schedule_add("2026-12-20", "", "b", "", clock), 5);
}

TEST_F(StorageTest, ScheduleFileKeepsWhatTheSiblingWrote) {
  // The file carries the other program's app name and an extra top-level key. It also has an event
  // with an extra color field, an event with a text id, and an event with no id.
  write_file(schedule_path(), R"({
  "version": 1,
  "kind": "tessaly-schedule",
  "app": "VI Vazirudo",
  "updated_at": "2026-12-01T10:00:00+08:00",
  "events": [
    {"id": 1, "day": "2026-12-20", "time": "9:30", "title": "补课", "note": "", "color": "red"},
    {"id": "abc", "day": "2026-12-20", "title": "hand edit"},
    {"day": "2026-12-21", "title": "no id"}
  ],
  "lastId": 1,
  "tql": {"view": "month"}
})");
  // The update replaces day, time, title and note, but keeps color, the event's place and the
  // file's key order.
  schedule_update(1, "2026-12-22", "10:00", "补课(改)", "带书", clock);
  const json doc = read_json_file(schedule_path());
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"version", "kind", "app", "updated_at", "events",
                                                 "lastId", "tql"}));
  EXPECT_EQ(doc["events"][0],
            json::parse(R"J({"id": 1, "day": "2026-12-22", "time": "10:00", "title": "补课(改)",
                            "note": "带书", "color": "red"})J"));
  EXPECT_EQ(doc["updated_at"], now_iso(clock));
  // Listing leaves out the id that is no whole number; a missing id reads 0.
  EXPECT_EQ(schedule_range("2026-12-01", "2026-12-31"), json::parse(R"J([
      {"id": 0, "day": "2026-12-21", "time": "", "title": "no id", "note": ""},
      {"id": 1, "day": "2026-12-22", "time": "10:00", "title": "补课(改)", "note": "带书"}])J"));
  // An unknown id changes only updated_at.
  json before = read_json_file(schedule_path());
  // Advancing the clock makes updated_at differ, which proves that an unknown id still rewrites
  // the stamp.
  clock.advance(60);
  schedule_update(99, "2026-12-01", "", "x", "", clock);
  schedule_delete(99, clock);
  json after = read_json_file(schedule_path());
  EXPECT_EQ(after["updated_at"], now_iso(clock));
  before.erase("updated_at");
  after.erase("updated_at");
  // Apart from updated_at the documents match, so neither the update nor the delete of id 99 added
  // or removed anything.
  EXPECT_EQ(after, before);
}

TEST_F(StorageTest, RangeSortsByDayTimeAndId) {
  // These adds receive ids 1 to 7 in the order listed.
  for (auto [day, time] : std::vector<std::pair<const char*, const char*>>{{"2026-12-20", "10:00"},
                                                                           {"2026-12-20", "9:30"},
                                                                           {"2026-12-20", ""},
                                                                           {"2026-12-19", "23:00"},
                                                                           {"2026-12-20", "10:00"},
                                                                           {"2026-11-30", ""},
                                                                           {"2027-01-01", ""}})
    schedule_add(day, time, "e", "", clock);
  // All-day events first on their day; a time written with a one-digit hour
  // (as the sibling program may write it) takes its place in the day: 9:30
  // before 10:00.
  EXPECT_EQ(ids(schedule_range("2026-12-01", "2026-12-31")),
            (std::vector<long long>{4, 3, 2, 1, 5}));
  // Worked example: the December range leaves out ids 6 and 7, which fall outside it. Id 4, on the
  // earlier day, comes first. On the 20th the all-day 3 comes before 9:30 (id 2) and the two 10:00
  // events (1 then 5), so ties go by id. Both ends of the range are inclusive, as the single-day
  // range shows.
  EXPECT_EQ(ids(schedule_range("2026-12-20", "2026-12-20")), (std::vector<long long>{3, 2, 1, 5}));
}

TEST_F(StorageTest, ADamagedScheduleIsKeptAsideBeforeItIsReplaced) {
  // The file ends in invalid JSON. Reading treats it as having no events. The first write then
  // keeps the old text aside before starting fresh, so the new event gets id 1.
  write_file(schedule_path(), R"({"events": [{"id": 1, "title": "期末考试"}], oops)");
  EXPECT_TRUE(schedule_range("0000", "9999").empty());
  EXPECT_EQ(schedule_add("2026-12-20", "", "new", "", clock), 1);
  int aside = 0;
  // Exactly one aside file, named with the "Schedule.damaged-" prefix in the data directory, must
  // still hold the original event text.
  for (const auto& entry : fs::directory_iterator(env.data_dir())) {
    if (entry.path().filename().string().rfind("Schedule.damaged-", 0) == 0) {
      ++aside;
      EXPECT_NE(testing::read_file(entry.path()).find("期末考试"), std::string::npos);
    }
  }
  EXPECT_EQ(aside, 1);
  // A missing file is simply started.
  fs::remove(schedule_path());
  // Updating an unknown id when the file is missing still creates the file, with its envelope and
  // an empty event list.
  schedule_update(5, "2026-12-20", "", "x", "", clock);
  const json doc = read_json_file(schedule_path());
  EXPECT_EQ(doc["kind"], "tessaly-schedule");
  EXPECT_TRUE(doc["events"].empty());
}

TEST_F(StorageTest, ConcurrentAddsGetDistinctIds) {
  // Worked example: 8 threads making 5 adds each give 40 adds. Forty distinct ids and 40 stored
  // events show that no add was lost or reused. The mutex guards only the test's own set.
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<long long> seen;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const long long id = schedule_add("2026-12-20", "", "t", "", clock);
        std::lock_guard lock(mutex);
        seen.insert(id);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(read_json_file(schedule_path())["events"].size(),
            static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tessalykit::storage
