/*
 * Drives the schedule bridge methods through Api::call on an Assembly that runs on a manual clock,
 * then checks each JSON reply, the error text for bad input, and the Schedule file left on disk.
 * Each test starts from an IsolatedTest environment, so no Schedule file exists until a call
 * writes one or a test writes it by hand. Ids come from a lastId counter kept in that file, which
 * is why deleted ids are never handed out again. The tests also confirm that the assembled bridge
 * registers these methods, and that concurrent adds never share an id.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedTest;
using testing::read_json_file;
using testing::write_file;

class ScheduleMethodsTest : public IsolatedTest {
 protected:
  // Fixed at 2026-12-16 08:00 local time and never advanced, so every created stamp equals
  // now_iso(clock).
  ManualClock clock{from_local(2026, 12, 16, 8, 0, 0)};
  // Members initialise in declaration order, so assembly must stay above api, which binds to it.
  Assembly assembly{{&clock}};
  Api& api = assembly.api();

  // A reply without ok true records a non-fatal failure that prints the method, the args and the
  // reply, and the test goes on; a missing data field comes back as a null json.
  json data(const char* method, const std::string& args) {
    const json r = api.call(method, args);
    EXPECT_EQ(r["ok"], true) << method << " " << args << ": " << r.dump();
    return r.value("data", json());
  }
};

TEST_F(ScheduleMethodsTest, AddListUpdateDelete) {
  // Arguments are day, time, title and note; the title is trimmed of its outer spaces, and an
  // empty time is accepted.
  EXPECT_EQ(data("schedule_add", R"(["2026-12-20","09:00","  数学补课 ",""])"), (json{{"id", 1}}));
  EXPECT_EQ(data("schedule_add", R"(["2026-12-05","","班会","带材料"])"), (json{{"id", 2}}));
  // With the note left out, this event later reads back with note "".
  EXPECT_EQ(data("schedule_add", R"(["2027-01-02","8:05","新年"])"), (json{{"id", 3}}));
  // A month listing is a bare array sorted by day, so id 2 (the 5th) comes before id 1 (the 20th),
  // and the 2027 event is left out.
  EXPECT_EQ(data("schedule_month", R"(["2026-12"])"), json::parse(R"([
      {"id": 2, "day": "2026-12-05", "time": "", "title": "班会", "note": "带材料"},
      {"id": 1, "day": "2026-12-20", "time": "09:00", "title": "数学补课", "note": ""}])"));

  // A null note comes back as "". schedule_range, unlike schedule_month, wraps its list in an
  // "events" object, and it includes both end days.
  EXPECT_EQ(data("schedule_update", R"([1,"2026-12-21","10:30"," 数学 ",null])"),
            (json{{"updated", 1}}));
  // A one-digit hour is stored with its leading zero.
  EXPECT_EQ(data("schedule_range", R"(["2026-12-21","2027-01-31"])"), json::parse(R"({"events": [
      {"id": 1, "day": "2026-12-21", "time": "10:30", "title": "数学", "note": ""},
      {"id": 3, "day": "2027-01-02", "time": "08:05", "title": "新年", "note": ""}]})"));

  EXPECT_EQ(data("schedule_delete", "[3]"), (json{{"deleted", 3}}));
  EXPECT_EQ(data("schedule_delete", "[3]"), (json{{"deleted", 3}}));  // gone already: still ok
  // Updating an id that does not exist also answers ok and echoes that id.
  EXPECT_EQ(data("schedule_update", R"([42,"2026-12-21","","x",""])"), (json{{"updated", 42}}));
  // Id 3 was deleted, yet the next id is 4, because lastId only grows.
  EXPECT_EQ(data("schedule_add", R"(["2026-12-24","","平安夜",""])"), (json{{"id", 4}}));

  // Events 1, 2 and 4 remain on disk, under the "tessaly-schedule" kind tag.
  const json doc = read_json_file(paths::root() / "Schedule");
  EXPECT_EQ(doc["kind"], "tessaly-schedule");
  EXPECT_EQ(doc["lastId"], 4);
  EXPECT_EQ(doc["events"][0]["created"], now_iso(clock));
  EXPECT_EQ(doc["events"].size(), 3u);
}

// Each case must fail with exactly {ok: false, error}; argument type problems and missing
// arguments carry a TypeError prefix, and day or time problems do not.
TEST_F(ScheduleMethodsTest, WrongInputGetsAClearError) {
  struct Case {
    const char* method;
    const char* args;
    const char* error;
  };
  // Full-width digits and a trailing newline are rejected, so the format check admits only ASCII
  // digits across the whole string.
  const Case cases[] = {
      {"schedule_add", R"(["2026/12/20","09:00","t",""])", "日期格式应为 YYYY-MM-DD"},
      {"schedule_add", R"(["２０２６-12-20","09:00","t",""])", "日期格式应为 YYYY-MM-DD"},
      {"schedule_add", R"(["2026-12-20\n","09:00","t",""])", "日期格式应为 YYYY-MM-DD"},
      {"schedule_add", R"(["2026-12-20","9.30","t",""])", "时间格式应为 HH:MM"},
      {"schedule_add", R"(["2026-12-20","123:00","t",""])", "时间格式应为 HH:MM"},
      {"schedule_add", R"(["2026-12-20","09:00"])", "TypeError: 缺少参数 title"},
      {"schedule_month", R"(["2026-2"])", "月份格式应为 YYYY-MM"},
      {"schedule_month", "[202612]", "TypeError: 参数 month 应为文本"},
      {"schedule_update", R"(["1","2026-12-20","","t",""])", "TypeError: 参数 id 应为整数"},
      {"schedule_update", R"([1,"20261220","","t",""])", "日期格式应为 YYYY-MM-DD"},
      {"schedule_delete", "[1.5]", "TypeError: 参数 id 应为整数"},
      // Of the right form, but no calendar or clock has them.
      {"schedule_add", R"(["2026-13-40","09:00","t",""])",
       "没有 2026-13-40 这一天，请检查月份和日子。"},
      {"schedule_add", R"(["2026-02-29","","t",""])", "没有 2026-02-29 这一天，请检查月份和日子。"},
      {"schedule_add", R"(["2026-04-31","","t",""])", "没有 2026-04-31 这一天，请检查月份和日子。"},
      {"schedule_add", R"(["2026-00-10","","t",""])", "没有 2026-00-10 这一天，请检查月份和日子。"},
      {"schedule_add", R"(["2026-12-20","25:99","t",""])",
       "没有 25:99 这个时间，小时应在 0 到 23 之间，分钟应在 0 到 59 之间。"},
      {"schedule_add", R"(["2026-12-20","24:00","t",""])",
       "没有 24:00 这个时间，小时应在 0 到 23 之间，分钟应在 0 到 59 之间。"},
      {"schedule_add", R"(["2026-12-20","12:60","t",""])",
       "没有 12:60 这个时间，小时应在 0 到 23 之间，分钟应在 0 到 59 之间。"},
      // An update is checked like an add.
      {"schedule_update", R"([1,"2026-12-20","9.30","t",""])", "时间格式应为 HH:MM"},
      {"schedule_update", R"([1,"2026-12-20","下午","t",""])", "时间格式应为 HH:MM"},
      {"schedule_update", R"([1,"2026-02-30","","t",""])",
       "没有 2026-02-30 这一天，请检查月份和日子。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api.call(c.method, c.args), (json{{"ok", false}, {"error", c.error}}))
        << c.method << " " << c.args;
  }
  // None of the rejected calls created the Schedule file.
  EXPECT_FALSE(fs::exists(paths::root() / "Schedule"));
  // Real days and times at the edges are taken; one-digit hours get their zero.
  data("schedule_add", R"(["2028-02-29","0:00","leap",""])");
  data("schedule_add", R"(["2026-12-20","23:59","late",""])");
  // Id 2 is the only December event, so it is element [0] of the December listing below.
  data("schedule_update", R"([2,"2026-12-20","9:30","morning",""])");
  EXPECT_EQ(data("schedule_month", R"(["2028-02"])")[0]["time"], "00:00");
  EXPECT_EQ(data("schedule_month", R"(["2026-12"])")[0]["time"], "09:30");
}

// The hand-written file has no time or note fields and holds one entry whose id is a string.
TEST_F(ScheduleMethodsTest, FebruaryAndOddIdsInTheFile) {
  write_file(paths::root() / "Schedule", R"({"events": [
      {"id": 1, "day": "2026-01-31", "title": "before"},
      {"id": 2, "day": "2026-02-01", "title": "first"},
      {"id": "two", "day": "2026-02-10", "title": "hand edit"},
      {"id": 3, "day": "2026-02-28", "title": "last"},
      {"id": 4, "day": "2026-03-01", "title": "after"}], "lastId": 4})");
  // The 1st and 28th of February are both included and the neighbouring months are not; the "hand
  // edit" entry on the 10th, with its string id, is missing from the listing.
  const json feb = data("schedule_month", R"(["2026-02"])");
  ASSERT_EQ(feb.size(), 2u);
  EXPECT_EQ(feb[0]["title"], "first");
  EXPECT_EQ(feb[1]["title"], "last");
  data("schedule_update", R"([3,"2026-02-27","","last!",""])");
  data("schedule_delete", "[2]");
  // The new id continues from the file's lastId of 4.
  EXPECT_EQ(data("schedule_add", R"(["2026-02-14","","情人节",""])"), (json{{"id", 5}}));
  const json doc = read_json_file(paths::root() / "Schedule");
  // After id 2 is deleted, the string-id entry moves up to index 1 with its id unchanged.
  EXPECT_EQ(doc["events"][1]["id"], "two");  // kept as it was
}

TEST_F(ScheduleMethodsTest, AssembledBridgeSharesOneSettingsObject) {
  // The settings file already exists before any call, because building the Assembly writes it.
  EXPECT_TRUE(fs::exists(paths::settings_path()));
  const auto names = api.methods();
  for (const char* m :
       {"schedule_month", "schedule_range", "schedule_add", "schedule_update", "schedule_delete"})
    EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
  // A change saved through the assembly's cfg is seen by a fresh Config::load, so both read the
  // same settings file.
  assembly.cfg().update([](ConfigValues& v) { v.wizard_done = true; });
  assembly.cfg().save();
  EXPECT_TRUE(Config::load().snapshot().wizard_done);

  // A bare Api built only from ApiOptions has no methods; Assembly is what registers them.
  Api frame{ApiOptions{&clock}};
  EXPECT_TRUE(frame.methods().empty());
}

TEST_F(ScheduleMethodsTest, ConcurrentCallsGetDistinctIds) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  // The vector is sized before the threads start, so each thread writes only its own slot and
  // nothing is reallocated.
  std::vector<long long> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &ids] {
      ids[t] = api.call("schedule_add", R"(["2026-12-20","","t",""])")["data"]["id"];
    });
  }
  for (auto& th : threads)
    th.join();
  std::sort(ids.begin(), ids.end());
  // Sorted ids of exactly 1 to 6 show that the concurrent adds got no duplicate and no gap.
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tessalykit
