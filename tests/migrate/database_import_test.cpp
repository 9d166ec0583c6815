/*
 * Tests for importing the old SQLite database into the JSON documents. Each test starts from the
 * fixture database that make_old_database builds in the data directory, runs import_database with
 * a fixed clock, and then reads the written files back directly or through storage. Together the
 * tests cover row-level repairs, documents that must not be overwritten, merging with newer data,
 * damaged input, resuming after an interruption, and tables or columns that are absent.
 */
#include "tessalykit/migrate/database_import.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/migrate/mood_mirror.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tests/migrate/legacy_home.h"
#include "tests/support/test_env.h"

namespace tessalykit::migrate {
namespace {

using testing::IsolatedTest;
using testing::read_json_file;
using testing::write_file;

using testing::kLegacyHost;

// Each test gets a data directory that already holds the fixture database, so any table
// import_database reads has known edge-case rows.
class DatabaseImportTest : public IsolatedTest {
 protected:
  void SetUp() override {
    fs::create_directories(env.data_dir());
    testing::make_old_database(db);
  }
  fs::path db = env.data_dir() / "tessalykit.db";
  // The clock is fixed so that every timestamp the import fills in equals now_iso(clock) and can
  // be compared exactly.
  ManualClock clock{from_local(2026, 12, 16, 9, 30)};
};

TEST_F(DatabaseImportTest, EveryTableLandsInItsDocument) {
  import_database(db, clock);

  const json schedule = read_json_file(paths::root() / "Schedule");
  EXPECT_EQ(schedule["kind"], "tessaly-schedule");
  // The schedule keeps no stored counter, so the next id has to come from the ids in events.
  EXPECT_FALSE(schedule.contains("lastId"));
  // 5 and 1 are kept; the missing id, the second 1 and "abc" get fresh ids
  // above the largest.
  std::vector<long long> ids;
  for (const json& e : schedule["events"])
    ids.push_back(e["id"].get<long long>());
  EXPECT_EQ(ids, (std::vector<long long>{5, 6, 1, 7, 8}));
  // The fixture's events table has no note column, so note reads as an empty string rather than
  // being left out.
  EXPECT_EQ(schedule["events"][0], json({{"id", 5},
                                         {"day", "2026-12-01"},
                                         {"time", "08:00"},
                                         {"title", "数学小测"},
                                         {"note", ""},
                                         {"created", "2026-11-20T10:00:00+08:00"}}));
  // The third row's created was NULL in the database, so the import stamps it with the clock's
  // current time.
  EXPECT_EQ(schedule["events"][2]["created"], now_iso(clock));
  // The largest imported id is 8, so the next added event gets 9, which shows that new ids are
  // computed from the events themselves.
  EXPECT_EQ(storage::schedule_add("2026-12-20", "", "next", ""), 9);

  // Each key at most once, the first dismissal's time kept; empty keys left out.
  EXPECT_EQ(storage::ddl_dismissed_rows(kLegacyHost),
            json::array({{{"key", "Essay draft|2026-11-30T23:59"},
                          {"created", "2026-11-25T08:00:00+08:00"}},
                         {{"key", "Lab 3|2026-12-02T08:00"}, {"created", ""}}}));

  const json tasks = read_json_file(paths::tqll("managebac", "tasks.json"));
  EXPECT_EQ(tasks["hosts"][kLegacyHost]["updated"], "2026-11-28T18:00:00+08:00");
  // class_id was an INTEGER column (102) and comes out as the string "102", past_due 1 becomes
  // true, NULL due_at and status stay null, and can_submit, which has no column, defaults to
  // false.
  EXPECT_EQ(tasks["hosts"][kLegacyHost]["items"][1], json({{"task_id", "t2"},
                                                     {"class_id", "102"},
                                                     {"class_name", "English A"},
                                                     {"title", "Essay draft"},
                                                     {"due_at", nullptr},
                                                     {"status", nullptr},
                                                     {"past_due", true},
                                                     {"can_submit", false}}));
  EXPECT_EQ(storage::load_tasks_cache(kLegacyHost).size(), 2u);

  const json classes = read_json_file(paths::tqll("managebac", "classes.json"));
  // Class rows turn into one object per host that maps class_id to name.
  EXPECT_EQ(classes["hosts"][kLegacyHost]["items"], json({{"101", "Physics HL"}, {"102", "English A"}}));
  const json deadlines = read_json_file(paths::tqll("managebac", "deadlines.json"));
  // The deadlines table has no category column, so category is written as null.
  EXPECT_EQ(deadlines["hosts"][kLegacyHost]["items"][0]["category"], nullptr);

  const json mood = read_json_file(paths::tqll("lumvi", "entries.json"));
  EXPECT_EQ(mood["kind"], "tqll-lumvi-entries");
  // The row's NULL at stays null, its NULL note becomes "", intensity_level 0 is stored as level 2
  // with percent 50, and the 1/0 integers deleted and dirty become booleans.
  EXPECT_EQ(mood["entries"][1], json({{"uuid", "0b7e3c1e-1111-4c2a-9d7e-000000000002"},
                                      {"date", "2026-11-30"},
                                      {"at", nullptr},
                                      {"mood", "tired"},
                                      {"note", ""},
                                      {"intensity_level", 2},
                                      {"intensity_percent", 50},
                                      {"deleted", true},
                                      {"created_at", "2026-11-30T07:00:00+08:00"},
                                      {"updated_at", "2026-11-30T08:00:00+08:00"},
                                      {"dirty", false}}));
  // The key/value rows of lumvi_state turn into a single object.
  EXPECT_EQ(read_json_file(paths::tqll("lumvi", "state.json"))["state"],
            json({{"server_time", "2026-11-30T08:00:00+08:00"}}));
}

TEST_F(DatabaseImportTest, AnExistingScheduleIsLeftAsItIs) {
  storage::schedule_add("2026-12-24", "", "mine", "");
  const std::string before = testing::read_file(paths::root() / "Schedule");
  import_database(db, clock);
  // The schedule is compared byte for byte, so not even formatting may change when one already
  // exists.
  EXPECT_EQ(testing::read_file(paths::root() / "Schedule"), before);
}

// Merging is by uuid and decided by updated_at: the first local entry is newer than the database
// row and is kept, the second is older and is replaced.
TEST_F(DatabaseImportTest, MoodEntriesAreUpsertedByUuidWithoutLosingANewerChange) {
  upsert_mood_entries({json{{"uuid", "0b7e3c1e-1111-4c2a-9d7e-000000000001"},
                            {"mood", "happy"},
                            {"updated_at", "2026-12-10T08:00:00+08:00"}},
                       json{{"uuid", "0b7e3c1e-1111-4c2a-9d7e-000000000002"},
                            {"mood", "sad"},
                            {"updated_at", "2026-11-01T08:00:00+08:00"}}});
  import_database(db, clock);
  const json entries = read_json_file(paths::tqll("lumvi", "entries.json"))["entries"];
  // Exactly two entries shows that matching uuids are merged instead of appended.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["mood"], "happy");  // changed since: kept
  EXPECT_EQ(entries[1]["mood"], "tired");  // older: the database's wins
}

TEST_F(DatabaseImportTest, ADamagedDatabaseWritesNothing) {
  // Both byte strings are built before the loop runs, so "cut short" takes the first 2048 bytes of
  // the intact fixture before any case overwrites db.
  const std::pair<const char*, std::string> cases[] = {
      {"not a database", std::string(4096, 'x')},
      {"cut short", testing::read_file(db).substr(0, 2048)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    write_file(db, bytes);
    EXPECT_THROW(import_database(db, clock), ValueError);
    // A failed import must leave neither the schedule nor the tqll folder behind, so nothing can
    // be half written.
    EXPECT_FALSE(fs::exists(paths::root() / "Schedule"));
    EXPECT_FALSE(fs::exists(paths::tqll()));
  }
}

TEST_F(DatabaseImportTest, AnImportThatStoppedGoesOnWithoutTakingATableTwice) {
  // The start ends after two tables are in.
  int tables = 0;
  struct Stop {};
  // The third argument is called once after each table is imported, so throwing on the second call
  // stops the import with exactly two tables done.
  EXPECT_THROW(import_database(db, clock,
                               [&] {
                                 if (++tables == 2) throw Stop{};
                               }),
               Stop);
  ASSERT_EQ(storage::ddl_dismissed_keys(kLegacyHost).size(), 2u);
  // The dismissals table was one of the first two tables and the tasks table was not, which fixes
  // the order of the tables.
  EXPECT_FALSE(fs::exists(paths::tqll("managebac", "tasks.json")));
  // Meanwhile the student brings a deadline back.
  storage::ddl_restore(kLegacyHost, "Lab 3|2026-12-02T08:00");

  // Because the same database was already partly taken, the second run imports only the remaining
  // tables and does not dismiss Lab 3 again.
  import_database(db, clock);

  EXPECT_EQ(storage::ddl_dismissed_keys(kLegacyHost),
            std::set<std::string>{"Essay draft|2026-11-30T23:59"});
  EXPECT_EQ(storage::load_tasks_cache(kLegacyHost).size(), 2u);
  EXPECT_EQ(read_json_file(paths::tqll("lumvi", "entries.json"))["entries"].size(), 2u);

  // Another copy of the database is a new one: its tables are taken.
  testing::sqlite_exec(db, "INSERT INTO classes VALUES ('other.host', '9', 'Art', '');");
  import_database(db, clock);
  EXPECT_EQ(
      read_json_file(paths::tqll("managebac", "classes.json"))["hosts"]["other.host"]["items"],
      json({{"9", "Art"}}));
  // Taking the same rows again adds no duplicates.
  EXPECT_EQ(storage::ddl_dismissed_keys(kLegacyHost).size(), 2u);
  EXPECT_EQ(storage::load_tasks_cache(kLegacyHost).size(), 2u);
  EXPECT_EQ(
      read_json_file(paths::tqll("managebac", "deadlines.json"))["hosts"][kLegacyHost]["items"].size(),
      1u);
}

TEST_F(DatabaseImportTest, MissingTablesAndColumnsReadAsEmpty) {
  fs::remove(db);
  // A database with a single one-column table checks that every absent table and column reads as
  // empty instead of raising an error.
  testing::sqlite_exec(db,
                       "CREATE TABLE events (day TEXT); INSERT INTO events VALUES ('2026-12-01');"
                       "CREATE TABLE unrelated (x);");
  import_database(db, clock);
  const json events = read_json_file(paths::root() / "Schedule")["events"];
  // With no id column the first event gets id 1, and time, title and note default to "".
  EXPECT_EQ(events, json::array({{{"id", 1},
                                  {"day", "2026-12-01"},
                                  {"time", ""},
                                  {"title", ""},
                                  {"note", ""},
                                  {"created", now_iso(clock)}}}));
  // When there are no task, class or deadline rows, no managebac folder is created at all.
  EXPECT_FALSE(fs::exists(paths::tqll("managebac")));
}

}  // namespace
}  // namespace tessalykit::migrate
