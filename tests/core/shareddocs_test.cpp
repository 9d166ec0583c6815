// The Timetable and School documents shared with the sibling program.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tessalykit/filestore.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/sharedschool.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedTest;
using testing::read_file;
using testing::read_json_file;
using testing::write_file;

// Fixture copies of the sibling's Timetable and School files, which install() copies into the data
// directory.
const fs::path kFixtures = fs::path(TQLL_FIXTURES_DIR) / "shared";

// Keys of a JSON map in iteration order, used to check the key order kept in written files.
std::vector<std::string> keys(const json& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map.items())
    out.push_back(k);
  return out;
}

class SharedDocsTest : public IsolatedTest {
 protected:
  // Wednesday 16 December 2026, 10:00 local time.
  ManualClock clock{from_local(2026, 12, 16, 10, 0, 0)};
  fs::path dir() const { return env.data_dir(); }
  void install(const char* name) {
    fs::create_directories(dir());
    fs::copy_file(kFixtures / name, dir() / name);
  }
  // Lesson card in this program's day format; only subject, start and group vary between tests.
  static json card(const std::string& subject, const std::string& start,
                   const std::string& group = "G1") {
    return {{"subject", subject}, {"teacher", "李老师"}, {"room", "C301"},     {"start", start},
            {"end", "12:00"},     {"group", group},      {"cancelled", false}, {"curriculum", ""}};
  }
  // True when a file of that name is still present, used to check that temporary files are gone
  // after a write.
  bool temp_left(const char* name) const { return fs::exists(dir() / name); }
};

// ---- Timetable ----

TEST_F(SharedDocsTest, SiblingTimetableWithoutKindIsReadCleaned) {
  install("Timetable");
  // The fixture has no kind field yet is read as the sibling's, and each returned lesson holds
  // only the eight card fields.
  const json days = shareddata::read_timetable_days(dir());
  EXPECT_EQ(days, json::parse(R"({"2026-12-14": [
    {"subject": "English B", "teacher": "Ms. Reed", "room": "B110", "start": "07:10",
     "end": "07:55", "group": "EN-SL2", "cancelled": true, "curriculum": "IBDP"},
    {"subject": "数学 AA HL", "teacher": "王老师", "room": "A203", "start": "08:00",
     "end": "08:45", "group": "M-HL1", "cancelled": false, "curriculum": "IBDP"}]})"));
}

TEST_F(SharedDocsTest, SiblingTimetableIsExtendedWithItsKeysInPlace) {
  install("Timetable");
  const json sibling_monday = read_json_file(dir() / "Timetable")["days"]["2026-12-14"];
  // Adds Wednesday and passes null for Tuesday. The expected days show that the null date was not
  // written.
  const fs::path written = shareddata::write_timetable_days(
      json{{"2026-12-16", json::array({card("化学", "10:00")})}, {"2026-12-15", nullptr}}, dir(),
      clock);
  EXPECT_EQ(written, dir() / "Timetable");
  const json doc = read_json_file(written);
  // Existing top-level keys keep their places, and the missing keys tql_source and kind are
  // appended at the end.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"version", "app", "updated_at", "days",
                                                 "tql_source", "kind"}));
  EXPECT_EQ(doc["kind"], "tessaly-timetable");
  EXPECT_EQ(doc["app"], "Tessaly Launcher Lite");
  EXPECT_EQ(doc["updated_at"], now_iso(clock));
  EXPECT_EQ(doc["tql_source"], "edupage");
  EXPECT_EQ(keys(doc["days"]), (std::vector<std::string>{"2026-12-14", "2026-12-16"}));
  EXPECT_EQ(doc["days"]["2026-12-14"], sibling_monday);  // untouched, unknown keys too
  EXPECT_FALSE(temp_left("Timetable.tmp"));

  // Dates stay sorted as they are added.
  shareddata::write_timetable_days(json{{"2026-12-01", json::array()}}, dir(), clock);
  EXPECT_EQ(keys(read_json_file(written)["days"]),
            (std::vector<std::string>{"2026-12-01", "2026-12-14", "2026-12-16"}));
}

TEST_F(SharedDocsTest, ATimetableThatIsNotOursReadsEmptyAndIsReplaced) {
  const char* not_ours[] = {R"({"kind": "other-app", "days": {"2026-12-14": [{"subject": "x"}]},
                               "keep": 1})",
                            "[1, 2]", "{broken"};
  // A foreign kind, a non-map and broken JSON all read as no days. The write then replaces the
  // whole file, dropping foreign keys such as keep.
  for (const char* text : not_ours) {
    write_file(dir() / "Timetable", text);
    EXPECT_EQ(shareddata::read_timetable_days(dir()), json::object()) << text;
    shareddata::write_timetable_days(json{{"2026-12-16", json::array({card("化学", "10:00")})}},
                                     dir(), clock);
    const json doc = read_json_file(dir() / "Timetable");
    // A fresh file puts kind right after version, unlike the sibling's file, where kind had to be
    // appended.
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"version", "kind", "app", "updated_at", "days"}))
        << text;
    EXPECT_EQ(keys(doc["days"]), (std::vector<std::string>{"2026-12-16"})) << text;
  }
  // days present but not a map also reads as empty.
  write_file(dir() / "Timetable", R"({"days": [1]})");
  EXPECT_EQ(shareddata::read_timetable_days(dir()), json::object());
}

TEST_F(SharedDocsTest, TimetableWritersFromManyThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int d = 1; d <= 8; ++d) {
    // Each thread adds a different date, and all eight must survive, so no write may start from a
    // copy that misses another thread's date.
    threads.emplace_back([this, d] {
      const std::string date = "2026-12-0" + std::to_string(d);
      shareddata::write_timetable_days(json{{date, json::array({card("数学", "08:00")})}}, dir(),
                                       clock);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(shareddata::read_timetable_days(dir()).size(), 8u);
}

// ---- School ----

TEST_F(SharedDocsTest, SameWeekLessonsMergeAndKeepTheSiblingsWeekStart) {
  install("School");
  // This program derives Wednesday; the sibling dated its week by the Tuesday.
  const json section =
      sharedschool::edupage_section(json{{"2026-12-16", json::array({card("化学", "10:00")})}},
                                    json::array({"  G1  group ", ""}), clock);
  // 2026-12-16 is a Wednesday, and the section dates its week by that week's Monday, the 14th.
  EXPECT_EQ(section["week_start"], "2026-12-14");
  EXPECT_EQ(section["selected_groups"], json::array({"G1 group"}));
  const json doc = sharedschool::update(json{{"edupage", section}}, dir(), clock);
  const json& edupage = doc["edupage"];
  // The merge keeps the sibling's week_start and appends the new lesson after the fixture's two
  // rows.
  EXPECT_EQ(edupage["week_start"], "2026-12-15");
  ASSERT_EQ(edupage["lessons"].size(), 3u);
  EXPECT_EQ(edupage["lessons"][0]["subject"], "数学 AA HL");
  EXPECT_EQ(edupage["lessons"][2],
            json::parse(R"({"date": "2026-12-16", "start": "10:00", "end": "12:00",
                            "subject": "化学", "teacher": "李老师", "room": "C301",
                            "group": "G1", "cancelled": false})"));
  EXPECT_EQ(edupage["selected_groups"], json::array({"G1 group"}));
  EXPECT_EQ(edupage["class_name"], "");
  EXPECT_EQ(read_json_file(dir() / "School"), doc);
  EXPECT_FALSE(temp_left("School.tmp"));

  // The same lesson fetched again replaces its row; no groups keeps the old ones.
  json again = sharedschool::edupage_section(
      json{{"2026-12-14", json::array({card("数学 AA HL", "08:00", "M-HL1")})}}, json::array(),
      clock);
  const json merged = sharedschool::merge_edupage(edupage, again);
  EXPECT_EQ(merged["lessons"].size(), 3u);
  // Row 0 now carries room C301 from card(), showing that the replacement landed in place.
  EXPECT_EQ(merged["lessons"][0]["room"], "C301");
  EXPECT_EQ(merged["selected_groups"], json::array({"G1 group"}));
}

TEST_F(SharedDocsTest, AnotherWeekReplacesTheSection) {
  install("School");
  const json next = sharedschool::edupage_section(
      json{{"2026-12-22", json::array({card("物理", "08:00")})}}, json::array(), clock);
  // Another week replaces the whole edupage section; 2026-12-21 is the Monday before the 22nd.
  const json doc = sharedschool::update(json{{"edupage", next}}, dir(), clock);
  EXPECT_EQ(doc["edupage"], next);
  EXPECT_EQ(doc["edupage"]["week_start"], "2026-12-21");
}

TEST_F(SharedDocsTest, EdupageMergeRules) {
  const json with_rows = {{"week_start", "2026-12-14"},
                          {"lessons", json::array({{{"date", "2026-12-14"}, {"subject", "a"}}})}};
  const json without_rows = {{"week_start", "2026-12-21"}, {"lessons", json::array({"x"})}};
  struct Case {
    json existing, incoming, expected;
  };
  // A null existing takes a section with rows but stays null for an empty map. A null incoming
  // keeps the existing section. An incoming whose lessons are not row maps does not displace
  // existing rows, though it does replace an empty map.
  const Case cases[] = {
      {nullptr, json::object(), nullptr},
      {nullptr, with_rows, with_rows},
      {with_rows, nullptr, with_rows},
      {with_rows, without_rows, with_rows},
      {json::object(), without_rows, without_rows},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sharedschool::merge_edupage(c.existing, c.incoming), c.expected)
        << c.existing << " + " << c.incoming;
}

TEST_F(SharedDocsTest, ManagebacRowsMergeByBareTaskId) {
  install("School");
  // Incoming rows use this program's names (task_id, class_id, class_name), and the section maps
  // them to id, course_id and course.
  const json tasks = json::array({{{"task_id", "456"},
                                   {"class_id", "123"},
                                   {"class_name", "Mathematics AA HL"},
                                   {"title", "Essay final"},
                                   {"due_at", "2026-01-06T23:59:00+08:00"},
                                   {"status", "Submitted"},
                                   {"past_due", false},
                                   {"can_submit", true}},
                                  {{"task_id", "999"}, {"class_id", "125"}, {"title", "Lab"}}});
  const json courses = json::array({{{"class_id", "125"}, {"class_name", "Chemistry"}}});
  const json doc = sharedschool::update(
      json{{"managebac", sharedschool::managebac_section(courses, tasks, clock)}}, dir(), clock);
  const json& mb = doc["managebac"];
  // The section's keys come in a fixed order: fetched_at, courses, tasks.
  EXPECT_EQ(keys(mb), (std::vector<std::string>{"fetched_at", "courses", "tasks"}));
  EXPECT_EQ(mb["fetched_at"], now_iso(clock));
  EXPECT_EQ(mb["courses"].size(), 3u);
  // The fixture's courses stay first, and Chemistry is appended third with an empty grade.
  EXPECT_EQ(mb["courses"][2], (json{{"id", "125"}, {"name", "Chemistry"}, {"grade", ""}}));
  ASSERT_EQ(mb["tasks"].size(), 3u);
  // The sibling's composite id and our bare id are one row, in the sibling's place.
  EXPECT_EQ(mb["tasks"][0], json::parse(R"({"id": "456", "course_id": "123",
      "course": "Mathematics AA HL", "title": "Essay final",
      "due_at": "2026-01-06T23:59:00+08:00", "due_text": "", "status": "Submitted",
      "score": ""})"));
  // The fixture's other row keeps its composite tql_id untouched.
  EXPECT_EQ(mb["tasks"][1]["tql_id"], "managebac:124:789");
  EXPECT_EQ(mb["tasks"][2]["id"], "999");

  // A composite id is trimmed and gives its last part only when the middle part is numeric.
  // Otherwise the text stays whole, and a number becomes its text.
  EXPECT_EQ(sharedschool::bare_task_id(" managebac:12:34 "), "34");
  EXPECT_EQ(sharedschool::bare_task_id("managebac:x:34"), "managebac:x:34");
  EXPECT_EQ(sharedschool::bare_task_id(json(77)), "77");
}

TEST_F(SharedDocsTest, FullTaskListKeepsItsRowsAndDropsNewOnes) {
  json existing = {{"fetched_at", "old"}, {"courses", json::array()}, {"tasks", json::array()}};
  // With 600 existing rows, the merge renames task 5 through its composite id but does not add the
  // new 601.
  for (int i = 1; i <= 600; ++i)
    existing["tasks"].push_back({{"id", std::to_string(i)}, {"title", "t"}});
  const json incoming = {{"fetched_at", ""},
                         {"tasks", json::array({{{"id", "managebac:1:5"}, {"title", "renamed"}},
                                                {{"id", "601"}, {"title", "new"}}})}};
  const json merged = sharedschool::merge_managebac(existing, incoming);
  ASSERT_EQ(merged["tasks"].size(), 600u);
  EXPECT_EQ(merged["tasks"][4]["title"], "renamed");
  EXPECT_EQ(merged["tasks"][599]["id"], "600");
  // An empty incoming fetched_at leaves the old value in place.
  EXPECT_EQ(merged["fetched_at"], "old");
  // A null existing with an empty incoming stays null, and a non-map incoming leaves the existing
  // section unchanged.
  EXPECT_EQ(sharedschool::merge_managebac(nullptr, json::object()), nullptr);
  EXPECT_EQ(sharedschool::merge_managebac(existing, "junk"), existing);
}

TEST_F(SharedDocsTest, MailOnlyUpdateLeavesEverythingElseInPlace) {
  install("School");
  const json before = read_json_file(dir() / "School");
  const json section = sharedschool::mail_section(
      3, json::array({{{"uid", "90"}, {"from", "a"}, {"subject", "s"}, {"unread", 1}}}), clock);
  // A null edupage in the update means no change, not a request to clear the section.
  const json doc =
      sharedschool::update(json{{"mail", section}, {"edupage", nullptr}}, dir(), clock);
  EXPECT_EQ(keys(doc), keys(before));
  EXPECT_EQ(doc["edupage"], before["edupage"]);
  EXPECT_EQ(doc["managebac"], before["managebac"]);
  EXPECT_EQ(doc["tql_profile"], before["tql_profile"]);
  EXPECT_EQ(doc["mail"], section);
  EXPECT_EQ(doc["app"], "Tessaly Launcher Lite");
  // mail_summary reshapes the stored rows: unread 1 becomes seen false, and a missing date becomes
  // empty text.
  EXPECT_EQ(sharedschool::mail_summary(dir()),
            json::parse(R"({"unread": 3, "items": [{"uid": "90", "from": "a", "subject": "s",
                            "date": "", "seen": false}], "fetched_at": ")" +
                        now_iso(clock) + "\"}"));
}

TEST_F(SharedDocsTest, ASchoolFileOfAnotherKindIsReplaced) {
  write_file(dir() / "School", R"({"kind": "something-else", "mail": {"unread": 9}})");
  // A School file of another kind reads as empty, and the mail summary falls back to zero unread
  // and no items.
  EXPECT_EQ(sharedschool::read(dir()), json::object());
  EXPECT_EQ(sharedschool::mail_summary(dir()),
            (json{{"unread", 0}, {"items", json::array()}, {"fetched_at", ""}}));
  const json doc = sharedschool::update(
      json{{"mail", sharedschool::mail_section(std::nullopt, json::array(), clock)}}, dir(), clock);
  // The replacement file starts with version, kind, app and updated_at, then lists every section
  // as a key; sections not given hold null.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"version", "kind", "app", "updated_at", "edupage",
                                                 "managebac", "mail"}));
  EXPECT_TRUE(doc["edupage"].is_null());
  // A nullopt unread count is stored as 0.
  EXPECT_EQ(doc["mail"]["unread"], 0);
}

TEST_F(SharedDocsTest, SharedTasksAndLessonsForThisProgramsViews) {
  install("School");
  // 2026-01-05T23:59:00Z: past due from that moment in UTC on.
  const SystemTime due = std::chrono::system_clock::from_time_t(1767657540);
  // One second before and one second after the due moment flips past_due.
  clock.set(due - std::chrono::seconds(1));
  json tasks = sharedschool::managebac_tasks_for_tll(dir(), clock);
  ASSERT_EQ(tasks.size(), 2u);
  // Rows come back in this program's task shape; a task without a due date gets null due_at and
  // past_due false.
  EXPECT_EQ(tasks[0], json::parse(R"({"task_id": "789", "class_id": "124",
      "class_name": "English B SL", "title": "Reading log", "due_at": null, "status": "",
      "past_due": false, "can_submit": false})"));
  EXPECT_EQ(tasks[1]["task_id"], "456");
  EXPECT_FALSE(tasks[1]["past_due"]);
  clock.set(due + std::chrono::seconds(1));
  EXPECT_TRUE(sharedschool::managebac_tasks_for_tll(dir(), clock)[1]["past_due"]);

  // edupage_days regroups the sibling's rows by date and writes curriculum as empty text.
  const json days = sharedschool::edupage_days(dir());
  EXPECT_EQ(keys(days), (std::vector<std::string>{"2026-12-14", "2026-12-15"}));
  EXPECT_EQ(days["2026-12-15"][0],
            json::parse(R"({"subject": "English B", "teacher": "Ms. Reed", "room": "B110",
                            "start": "07:10", "end": "07:55", "group": "EN-SL2",
                            "cancelled": true, "curriculum": ""})"));
  const json mail = sharedschool::mail_summary(dir());
  EXPECT_EQ(mail["unread"], 1);
  EXPECT_EQ(mail["items"][0]["seen"], false);
  EXPECT_EQ(mail["items"][1]["seen"], true);
  // fetched_at is the value stored in the fixture, not the clock's time.
  EXPECT_EQ(mail["fetched_at"], "2026-12-15T19:40:00+08:00");
}

TEST_F(SharedDocsTest, ConcurrentSectionUpdatesAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Each thread writes one distinct task id, and all six rows must remain, so concurrent updates
    // cannot drop each other's rows.
    threads.emplace_back([this, t] {
      const json tasks = json::array({{{"task_id", std::to_string(100 + t)}, {"title", "t"}}});
      sharedschool::update(
          json{{"managebac", sharedschool::managebac_section(json::array(), tasks, clock)}}, dir(),
          clock);
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(sharedschool::read(dir())["managebac"]["tasks"].size(), 6u);
}

}  // namespace
}  // namespace tessalykit
