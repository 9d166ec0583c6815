// Parsing day plans and reading the look-up lists, without a site: the fields
// of a card, what is left out, malformed input and the index.

#include "edupage/day_plan.h"

#include <gtest/gtest.h>

#include "edupage/errors.h"

namespace edupage {
namespace {

// Teacher rows include a duplicate id -1, a row without id, a non-object and a numeric id 7; only
// four teachers survive. Class "abc" is not an integer and is dropped, while numeric -33 is kept.
const json kTables = json::parse(R"({"tables": [
  {"id": "teachers", "data_rows": [
    {"id": "-1", "short": "HOF", "firstname": " Markus", "lastname": "Hoffmann  "},
    {"id": "-2", "short": "WAF", "firstname": "", "lastname": "王芳"},
    {"id": "-3", "short": "XX"},
    {"id": "-1", "short": "DUP", "firstname": "Not", "lastname": "Me"},
    {"short": "NOID"},
    "not a row",
    {"id": 7, "short": "NUM", "firstname": "Numeric", "lastname": "Id"}]},
  {"id": "classes", "data_rows": [
    {"id": "-32", "short": "11B", "name": "11B"},
    {"id": "abc", "short": "BAD", "name": "not an integer id"},
    {"id": -33, "short": "11C", "name": ""}]},
  {"id": "subjects", "data_rows": [
    {"id": "-201", "short": "HIS", "name": "History HL/SL2"},
    {"id": "-202", "short": "TOK", "name": ""}]},
  {"id": "classrooms", "data_rows": [
    {"id": "-308", "short": "204", "name": "204"},
    {"id": "-319", "short": "LP1", "name": "Lab P1"}]}
]})");

TEST(DirectoryTest, ListsKeepTheSitesOrderAndIndexById) {
  const Directory d(kTables);
  ASSERT_EQ(d.teachers().size(), 4u);
  // Name parts are trimmed and joined, so " Markus" and "Hoffmann  " give "Markus Hoffmann".
  EXPECT_EQ(d.teachers()[0], (Teacher{"-1", "Markus Hoffmann"}));
  EXPECT_EQ(d.teachers()[1].name, "王芳");
  // A row with neither first nor last name falls back to its short name.
  EXPECT_EQ(d.teachers()[2].name, "XX");  // no name: the short name
  // A numeric id is stored as its string form, "7".
  EXPECT_EQ(d.teachers()[3].id, "7");
  ASSERT_NE(d.teacher("-1"), nullptr);
  // Lookup by id returns the first row with that id, not the later DUP row.
  EXPECT_EQ(d.teacher("-1")->name, "Markus Hoffmann");  // the first row of an id wins
  EXPECT_EQ(d.teacher("7")->name, "Numeric Id");
  EXPECT_EQ(d.teacher("-9"), nullptr);

  ASSERT_EQ(d.classes().size(), 2u);
  EXPECT_EQ(d.school_class(-32)->name, "11B");
  // An empty name falls back to the short name, as with TOK below.
  EXPECT_EQ(d.school_class(-33)->name, "11C");
  EXPECT_EQ(d.subject("-202")->name, "TOK");
  EXPECT_EQ(d.classroom("-319")->name, "Lab P1");
  EXPECT_EQ(d.classrooms().size(), 2u);

  // Missing or malformed tables give empty lists.
  for (const json& bad : {json(), json::object(), json::parse(R"({"tables": 5})"),
                          json::parse(R"({"tables": [{"id": "teachers", "data_rows": {}}]})")}) {
    // Null, an empty object, non-array tables and object data_rows all yield empty lists instead
    // of an error.
    const Directory empty(bad);
    EXPECT_TRUE(empty.teachers().empty());
    EXPECT_TRUE(empty.classrooms().empty());
  }
}

TEST(DayPlanTest, ACardBecomesALesson) {
  const Directory d(kTables);
  // Of five entries, the event and the bare number are skipped, leaving three cards as lessons.
  const json plan = json::parse(R"([
    {"type": "event", "name": "Assembly", "starttime": "07:40"},
    {"type": "card", "starttime": "8:05", "endtime": "08:50", "subjectid": "-201",
     "teacherids": ["-2", "-99", "-1"], "classroomids": ["-308", "-319"],
     "classids": ["-32", "-33", "-40", "x"], "groupnames": ["B", "", " C "],
     "removed": true, "curriculum": "IBDP"},
    {"type": "card", "subjectid": "-999", "teacherids": "-1", "classids": -32,
     "groupnames": [""], "starttime": "25:00", "endtime": "later", "removed": 0},
    7,
    {"type": "card"}
  ])");
  const auto lessons = parse_day_plan(plan, d);
  ASSERT_EQ(lessons.size(), 3u);

  const Lesson& a = lessons[0];
  EXPECT_EQ(a.subject->name, "History HL/SL2");
  // A one-digit hour such as "8:05" is accepted.
  EXPECT_EQ(a.start, (TimeOfDay{8, 5}));
  EXPECT_EQ(a.end->hhmm(), "08:50");
  // Unknown teacher -99 is dropped while the listed order of -2 then -1 is kept.
  ASSERT_EQ(a.teachers.size(), 2u);  // the unknown teacher is left out
  EXPECT_EQ(a.teachers[0].name, "王芳");
  EXPECT_EQ(a.teachers[1].name, "Markus Hoffmann");
  EXPECT_EQ(a.classrooms.size(), 2u);
  // An unknown class keeps its id; an id that is no integer is dropped.
  EXPECT_EQ(a.classes, (std::vector<SchoolClass>{{-32, "11B"}, {-33, "11C"}, {-40, ""}}));
  // Group names are trimmed and empty ones dropped: " C " becomes "C".
  EXPECT_EQ(a.groups, (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(a.cancelled);
  EXPECT_EQ(a.curriculum, "IBDP");

  const Lesson& b = lessons[1];
  EXPECT_FALSE(b.subject.has_value());  // unknown subject id
  // "25:00" and "later" both fail to parse, leaving the times unset.
  EXPECT_FALSE(b.start.has_value());
  EXPECT_FALSE(b.end.has_value());
  // A lone string id, or a lone number for classids, is read as a one-element list.
  EXPECT_EQ(b.teachers.size(), 1u);  // a lone id counts as a list
  EXPECT_EQ(b.classes.size(), 1u);
  EXPECT_TRUE(b.groups.empty());  // [""]: the whole class
  // removed set to 0 reads as not cancelled.
  EXPECT_FALSE(b.cancelled);
  EXPECT_FALSE(b.curriculum.has_value());

  // A card with only its type equals a default Lesson.
  EXPECT_EQ(lessons[2], Lesson{});  // a bare card
}

TEST(DayPlanTest, APlanThatIsNoListIsRefused) {
  const Directory d(kTables);
  // Any plan that is not an array throws ProtocolError, while an empty array yields no lessons.
  for (const json& bad : {json(), json::object(), json("plan"), json(3)})
    EXPECT_THROW(parse_day_plan(bad, d), ProtocolError) << bad.dump();
  EXPECT_TRUE(parse_day_plan(json::array(), d).empty());
}

TEST(TimeOfDayTest, ParsesClockTimesOnly) {
  // Accepted: one or two hour digits 0–23, two minute digits 0–59, and optional two seconds
  // digits, which are dropped; anything trailing or out of range gives nullopt.
  const struct {
    const char* text;
    std::optional<TimeOfDay> expected;
  } cases[] = {
      {"08:00", TimeOfDay{8, 0}},     {"8:05", TimeOfDay{8, 5}}, {"23:59", TimeOfDay{23, 59}},
      {"07:40:00", TimeOfDay{7, 40}}, {"24:00", std::nullopt},   {"12:60", std::nullopt},
      {"12:5", std::nullopt},         {"123:00", std::nullopt},  {"", std::nullopt},
      {"08:00:61", std::nullopt},     {"08:00 ", std::nullopt},  {"ab:cd", std::nullopt},
      {"08:00:00:00", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeOfDay::parse(c.text), c.expected) << c.text;
  // hhmm pads both fields to two digits.
  EXPECT_EQ((TimeOfDay{7, 5}).hhmm(), "07:05");
}

}  // namespace
}  // namespace edupage
