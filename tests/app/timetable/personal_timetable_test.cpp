// The rules that pick the student's lessons: subject families, the group
// matching of EduPage's cards and of the shared documents' cards, the merged
// national science card, the wizard's options, the selection digest and the
// order in which the shared documents are consulted.

#include "tessalykit/app/timetable/personal_timetable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tessalykit/json.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/sharedschool.h"
#include "tests/support/test_env.h"

namespace tessalykit::timetable {
namespace {

using edupage::Lesson;
using testing::IsolatedTest;

// Class ids of the student and of one other class. lesson() names the kMine class "11B" and every
// other id "11A". derive_day and subject_options take kMine as the student's class, so cards
// filtered by class keep only lessons listing -32.
constexpr long long kMine = -32;
constexpr long long kOther = -31;

// One EduPage lesson in compact form, filled through designated initializers. The defaults give an
// 08:00–08:45 lesson of the student's own class with no groups, teachers or rooms, not cancelled
// and with no curriculum, so each case sets only the fields it tests.
struct L {
  std::string subject;
  std::string start = "08:00", end = "08:45";
  std::vector<std::string> groups = {};
  std::vector<std::string> teachers = {};
  std::vector<std::string> rooms = {};
  // Defaults to the student's class. The Assembly lesson in DeriveDay sets it empty and still
  // expects its card, while a lesson listing only kOther is dropped.
  std::vector<long long> classes = {kMine};
  bool cancelled = false;
  std::optional<std::string> curriculum = std::nullopt;
};

// Turns an L into an edupage::Lesson. Every teacher gets the same fixed id and every room another,
// so entries differ only by name; times go through TimeOfDay::parse.
Lesson lesson(const L& l) {
  Lesson out;
  // An empty subject leaves the optional subject unset instead of naming it "". The nameless
  // lesson in SubjectOptions relies on this and yields no option.
  if (!l.subject.empty()) out.subject = edupage::Subject{"-1", l.subject};
  out.start = edupage::TimeOfDay::parse(l.start);
  out.end = edupage::TimeOfDay::parse(l.end);
  out.groups = l.groups;
  for (const auto& t : l.teachers)
    out.teachers.push_back({"-9", t});
  for (const auto& r : l.rooms)
    out.classrooms.push_back({"-8", r});
  for (long long c : l.classes)
    out.classes.push_back({c, c == kMine ? "11B" : "11A"});
  out.cancelled = l.cancelled;
  out.curriculum = l.curriculum;
  return out;
}

// Builds the day's lessons in the listed order, so tests can check that the derived cards are
// re-sorted by start time.
std::vector<Lesson> lessons(std::initializer_list<L> list) {
  std::vector<Lesson> out;
  for (const L& l : list)
    out.push_back(lesson(l));
  return out;
}

// Sends a JSON selection through read_selection, the same path a selection from settings takes, so
// trimming and defaults apply as they would in the app.
std::vector<Pick> picks(const json& list) {
  return read_selection(list.get<std::vector<json>>());
}

// A lesson card as the service writes it.
json card(const char* start, const char* end, const char* subject, const char* teacher,
          const char* room, const char* group = "", bool cancelled = false,
          const char* curriculum = "") {
  // The card fields the service writes. Group defaults to "", cancelled to false and curriculum to
  // "", which matches whole-class cards such as those in kMondayCards.
  return json{{"subject", subject},
              {"teacher", teacher},
              {"room", room},
              {"start", start},
              {"end", end},
              {"group", group},
              {"cancelled", cancelled},
              {"curriculum", curriculum}};
}

// Gives each card as "subject@start", so order and duplicates (two 班会 at 08:00) are compared in
// one vector.
std::vector<std::string> subjects(const json& cards) {
  std::vector<std::string> out;
  for (const json& c : cards)
    out.push_back(c["subject"].get<std::string>() + "@" + c["start"].get<std::string>());
  return out;
}

// Only a trailing capital level is dropped: HL, SL, HL/SL, "HL / SL", HL2 or "HL 1". Surrounding
// spaces are trimmed first. A bracketed class tag is kept and joined without a space, so "Math SL
// (G3)" gives "Math(G3)"; lowercase "hl" and a leading "HLA" stay.
TEST(SubjectFamily, DropsTheLevelAndKeepsAClassTag) {
  const std::pair<const char*, const char*> cases[] = {
      {"History HL/SL2", "History"},
      {"History HL2", "History"},
      {"Physics HL 1", "Physics"},
      {"Math AA SL", "Math AA"},
      {"Math SL (G3)", "Math(G3)"},
      {"Economics HL / SL", "Economics"},
      {"  Chemistry HL/SL  ", "Chemistry"},
      {"English A Lang & Lit HL/SL", "English A Lang & Lit"},
      {"TOK", "TOK"},
      {"Biology hl", "Biology hl"},    // the level is written in capitals
      {"HLA Studies", "HLA Studies"},  // only at the end
      {"国家物理", "国家物理"},
      {"", ""},
  };
  for (const auto& [subject, family] : cases)
    EXPECT_EQ(subject_family(subject), family) << subject;
}

// "Native" must be followed by a space and a science name, in any case. 国家 counts only before a
// science word, so 国家课程 and "Native Spanish" are not national science.
TEST(SubjectFamily, NationalScienceInEitherLanguage) {
  const std::pair<const char*, bool> cases[] = {
      {"Native Physics", true}, {"Native Chemistry SL", true},
      {"NATIVE BIOLOGY", true}, {"国家生物", true},
      {"国家理科", true},       {"Physics HL", false},
      {"Nativephysics", false}, {"Native Spanish", false},
      {"国家课程", false},
  };
  for (const auto& [subject, expected] : cases)
    EXPECT_EQ(is_native_science(subject), expected) << subject;
}

TEST(Selection, CleanTextsDigestAndWeekdays) {
  // A null value gives "" rather than throwing.
  EXPECT_EQ(clean_selection(json(nullptr)), "");
  // Inner runs of whitespace, tabs and newlines included, collapse to one space, and the ends are
  // trimmed.
  EXPECT_EQ(clean_selection(json(" History\t HL/SL2 \n")), "History HL/SL2");
  // Texts are cut to 60 characters. The next line shows these are characters, not bytes: "历史" plus
  // 59 y's is 61 characters, so one y is dropped, leaving 历史 plus 58 y's.
  EXPECT_EQ(clean_selection(json(std::string(70, 'x'))), std::string(60, 'x'));
  EXPECT_EQ(clean_selection(json("历史" + std::string(59, 'y'))), "历史" + std::string(58, 'y'));

  const json a = json::parse(R"([{"subject": "History HL/SL2", "teacher": "T1", "group": "B"}])");
  const json reordered =
      json::parse(R"([{"group": "B", "teacher": "T1", "subject": "History HL/SL2"}])");
  const json other =
      json::parse(R"([{"subject": "History HL/SL2", "teacher": "T2", "group": "B"}])");
  const auto digest = [](const json& j) { return selection_digest(j.get<std::vector<json>>()); };
  // The digest ignores key order inside an entry but changes with the teacher. An empty selection
  // has a digest of its own. Every digest is 8 lowercase hex characters, as used in the
  // personal_<day>_all_<digest>.json cache names.
  EXPECT_EQ(digest(a), digest(reordered));
  EXPECT_NE(digest(a), digest(other));
  EXPECT_NE(digest(a), digest(json::array()));
  EXPECT_EQ(digest(a).size(), 8u);
  EXPECT_EQ(digest(a).find_first_not_of("0123456789abcdef"), std::string::npos);

  // Each pick becomes "subject · group · teacher" with the subject cleaned. Empty group and
  // teacher parts are left out, so the science pick is just 国家理科.
  EXPECT_EQ(selection_texts(json::parse(R"([
      {"subject": " Physics  HL ", "teacher": "Piotr Kowalski", "group": "A"},
      {"subject": "国家理科", "teacher": "", "group": ""}])")
                                .get<std::vector<json>>()),
            json::parse(R"(["Physics HL · A · Piotr Kowalski", "国家理科"])"));

  // 2026-12-14 is a Monday, so +3 days is 周四 and +6 is 周日.
  const Date monday = *Date::parse("2026-12-14");
  EXPECT_EQ(weekday_label(monday), "周一");
  EXPECT_EQ(weekday_label(monday.plus_days(3)), "周四");
  EXPECT_EQ(weekday_label(monday.plus_days(6)), "周日");
}

// Without a selection, group lessons such as History (group B) are dropped even when they list the
// student's class. Cards come out sorted by start, so Assembly at 07:40 leads. National science
// lessons in the same slot merge into one 国家理科 card: at 13:55 Physics and Chemistry give "孙强 等2位",
// the first teacher plus the count, with their rooms joined by " · ". Teacher names are trimmed,
// and a curriculum is kept only where the lesson has one.
TEST(DeriveDay, WithoutSelectionWholeClassLessonsAndOneScienceCardPerSlot) {
  const auto day = lessons({
      {.subject = "TOK",
       .start = "15:45",
       .end = "16:30",
       .teachers = {" Yuki Tanaka "},
       .rooms = {"102"},
       .curriculum = "IBDP"},
      {.subject = "班会", .teachers = {"李明"}, .rooms = {"102"}},
      {.subject = "班会", .teachers = {"Emily Brown"}, .rooms = {"101"}, .classes = {kOther}},
      {.subject = "Assembly", .start = "07:40", .end = "07:55", .classes = {}},
      {.subject = "History HL/SL2",
       .start = "10:10",
       .end = "10:55",
       .groups = {"B"},
       .teachers = {"Markus Hoffmann"},
       .rooms = {"204"},
       .classes = {kOther, kMine}},
      {.subject = "Native Physics",
       .start = "13:55",
       .end = "14:40",
       .teachers = {"孙强"},
       .rooms = {"Lab P2"},
       .classes = {kOther, kMine}},
      {.subject = "Native Chemistry",
       .start = "13:55",
       .end = "14:40",
       .teachers = {"周丽"},
       .rooms = {"Lab C2"}},
      {.subject = "Native Biology",
       .start = "08:55",
       .end = "09:40",
       .teachers = {"吴刚"},
       .rooms = {"Lab B2"}},
  });
  const json cards = derive_day(day, {}, kMine);
  EXPECT_EQ(cards, json::array({
                       card("07:40", "07:55", "Assembly", "", ""),
                       card("08:00", "08:45", "班会", "李明", "102"),
                       card("08:55", "09:40", "国家理科", "吴刚", "Lab B2"),
                       card("13:55", "14:40", "国家理科", "孙强 等2位", "Lab P2 · Lab C2"),
                       card("15:45", "16:30", "TOK", "Yuki Tanaka", "102", "", false, "IBDP"),
                   }));
  // Without a known class every class's cards count.
  EXPECT_EQ(subjects(derive_day(day, {}, std::nullopt)),
            (std::vector<std::string>{"Assembly@07:40", "班会@08:00", "班会@08:00",
                                      "国家理科@08:55", "国家理科@13:55", "TOK@15:45"}));
}

// A card is kept when the pick's subject family equals the card's family, the picked group is one
// of the card's groups (or none is picked), and the picked teacher is among the card's teachers
// (or none is picked). The placeholder teacher "(未指定老师)" matches only a card without teachers.
// "GP1,GP2" is matched as the whole option.
TEST(DeriveDay, GroupCardsMatchSubjectFamilyTeacherAndGroup) {
  const L history{.subject = "History HL2",
                  .start = "10:10",
                  .end = "10:55",
                  .groups = {"B"},
                  .teachers = {"T1"},
                  .rooms = {"204"}};
  L history_t2 = history;
  history_t2.teachers = {"T2"};
  L history_ab = history;
  history_ab.groups = {"A", "B"};
  L politics = history;
  politics.subject = "Global Politics HL/SL";
  politics.groups = {"GP1", "GP2"};
  L untaught = history;
  untaught.teachers = {};

  struct Case {
    const char* what;
    L lesson;
    const char* selection;
    bool kept;
  };
  const Case cases[] = {
      {"family, group and teacher", history,
       R"([{"subject": "History HL/SL2", "group": "B", "teacher": "T1"}])", true},
      {"another teacher", history_t2,
       R"([{"subject": "History HL/SL2", "group": "B", "teacher": "T1"}])", false},
      {"no teacher picked", history_t2,
       R"([{"subject": "History HL/SL2", "group": "B", "teacher": ""}])", true},
      {"the picked teacher trimmed", history,
       R"([{"subject": "History", "group": "B", "teacher": " T1 "}])", true},
      {"one of the card's groups", history_ab,
       R"([{"subject": "History HL/SL2", "group": "B", "teacher": "T1"}])", true},
      {"another group", history,
       R"([{"subject": "History HL/SL2", "group": "C", "teacher": "T1"}])", false},
      {"no group picked", history, R"([{"subject": "History HL/SL2", "teacher": "T1"}])", true},
      {"another family", history, R"([{"subject": "Economics HL/SL", "group": "B"}])", false},
      {"an option spanning two groups", politics,
       R"([{"subject": "Global Politics HL/SL", "group": "GP1,GP2", "teacher": "T1"}])", true},
      {"the wizard's placeholder, card without teacher", untaught,
       R"j([{"subject": "History HL2", "group": "B", "teacher": "(未指定老师)"}])j", true},
      {"the wizard's placeholder, card with a teacher", history,
       R"j([{"subject": "History HL2", "group": "B", "teacher": "(未指定老师)"}])j", false},
      {"nothing picked", history, "[]", false},
  };
  for (const Case& c : cases) {
    const json cards = derive_day({lesson(c.lesson)}, picks(json::parse(c.selection)), kMine);
    EXPECT_EQ(cards.size(), c.kept ? 1u : 0u) << c.what;
  }

  // The card's group field joins the lesson's groups with a comma and no space: {"A","B"} becomes
  // "A,B".
  const json kept = derive_day(
      {lesson(history_ab)},
      picks(json::parse(R"([{"subject": "History HL/SL2", "group": "B", "teacher": "T1"}])")),
      kMine);
  EXPECT_EQ(kept, json::array({card("10:10", "10:55", "History HL2", "T1", "204", "A,B")}));
}

// The slot's card is cancelled only when every merged lesson is. Teachers are counted once each:
// T1, T2, T3, T1 make "T1 等3位". Rooms are deduplicated and empty ones dropped, giving "101 · 102 ·
// 103".
TEST(DeriveDay, ScienceSlotIsCancelledOnlyWhenAllItsCardsAre) {
  const auto science = [](bool a, bool b, bool c) {
    return lessons({
        {.subject = "Native Physics", .teachers = {"T1"}, .rooms = {"101"}, .cancelled = a},
        {.subject = "Native Chemistry", .teachers = {"T2"}, .rooms = {"102"}, .cancelled = b},
        {.subject = "Native Biology",
         .teachers = {"T3", "T1"},
         .rooms = {"103", "101", ""},
         .cancelled = c},
    });
  };
  EXPECT_EQ(derive_day(science(false, true, false), {}, kMine),
            json::array({card("08:00", "08:45", "国家理科", "T1 等3位", "101 · 102 · 103")}));
  EXPECT_EQ(derive_day(science(true, true, true), {}, kMine)[0]["cancelled"], true);

  // A cancelled lesson of the student stays listed.
  const json cancelled = derive_day(
      lessons({{.subject = "PE", .teachers = {"马超"}, .rooms = {"Gym"}, .cancelled = true}}), {},
      kMine);
  EXPECT_EQ(cancelled, json::array({card("08:00", "08:45", "PE", "马超", "Gym", "", true)}));
  // A slot without teachers or rooms.
  EXPECT_EQ(derive_day(lessons({{.subject = "国家化学"}}), {}, kMine),
            json::array({card("08:00", "08:45", "国家理科", "", "")}));
}

// For shared-document cards, a blank or whitespace-only group counts as whole-class and is kept,
// and a 国家理科 card is kept whatever its group. An empty card teacher or an empty picked teacher
// matches any teacher. Card groups written "A, B" are split and trimmed. With no picks, a group
// card is never selected.
TEST(CardSelected, SharedCardsCompareOneTeacherByEquality) {
  const json selection = json::parse(R"([
      {"subject": "History HL/SL2", "teacher": "T1", "group": "B"},
      {"subject": "Physics HL", "teacher": "", "group": "A"},
      {"subject": "Global Politics HL/SL", "teacher": "T4", "group": "GP1,GP2"}])");
  const auto p = picks(selection);
  const struct {
    json card;
    bool selected;
  } cases[] = {
      {card("08:00", "08:45", "班会", "李明", "102", "  "), true},
      {card("13:55", "14:40", "国家理科", "孙强 等3位", "", "X"), true},
      {card("10:10", "10:55", "History HL2", "T1", "204", "B"), true},
      {card("10:10", "10:55", "History HL2", "", "204", "B"), true},
      {card("10:10", "10:55", "History HL2", "T2", "204", "B"), false},
      {card("10:10", "10:55", "History HL2", "T1", "204", "A, B"), true},
      {card("10:10", "10:55", "History HL2", "T1", "204", "C"), false},
      {card("11:05", "11:50", "Physics HL", "Anyone", "Lab", "A"), true},
      {card("11:05", "11:50", "Chemistry HL/SL", "T1", "Lab", "B"), false},
      {card("11:05", "11:50", "Global Politics HL/SL", "T4", "207", "GP1,GP2"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(card_selected(c.card, p), c.selected) << c.card.dump();
  EXPECT_FALSE(card_selected(card("10:10", "10:55", "History HL2", "T1", "204", "B"), {}));
}

// Builds one option per family|teacher|group id; "subject" keeps the first full name seen (History
// HL/SL2 on Monday, not Thursday's HL2). Lessons of other classes, cancelled lessons and nameless
// subjects give none. A lesson without a teacher uses the placeholder. Rooms come out sorted and
// unique: Lab B2 before Lab P2 though Physics is listed first. The science slot gives one default
// option, teacher 理科组, with its 13:55 time listed once.
TEST(SubjectOptions, OneOptionPerFamilyGroupAndTeacher) {
  DayMap week;
  week["2026-12-14"] = lessons({
      {.subject = "Math AA SL",
       .start = "13:00",
       .end = "13:45",
       .groups = {"F"},
       .teachers = {"王芳"},
       .rooms = {"302"}},
      {.subject = "Math AA SL",
       .start = "13:00",
       .end = "13:45",
       .groups = {"F"},
       .teachers = {"Claire Dubois"},
       .rooms = {"303"}},
      {.subject = "Native Physics",
       .start = "13:55",
       .end = "14:40",
       .teachers = {"孙强"},
       .rooms = {"Lab P2"}},
      {.subject = "Native Biology",
       .start = "13:55",
       .end = "14:40",
       .teachers = {"吴刚"},
       .rooms = {"Lab B2"}},
      {.subject = "History HL/SL2",
       .start = "10:10",
       .end = "10:55",
       .groups = {"B"},
       .teachers = {"T1"},
       .rooms = {"204"}},
      {.subject = "TOK", .start = "15:45", .end = "16:30", .teachers = {"Yuki Tanaka"}},
      {.subject = "Theatre SL", .start = "08:00", .end = "08:45", .groups = {"T"}},
      {.subject = "Spanish B SL", .groups = {"B2"}, .classes = {kOther}},
      {.subject = "Music SL", .groups = {"M"}, .cancelled = true},
      {.subject = "", .groups = {"Z"}},
  });
  week["2026-12-17"] = lessons({
      {.subject = "History HL2",
       .start = "08:00",
       .end = "08:45",
       .groups = {"B"},
       .teachers = {"T1"},
       .rooms = {"Library"}},
      {.subject = "Math AA SL",
       .start = "08:55",
       .end = "09:40",
       .groups = {"F"},
       .teachers = {"王芳"},
       .rooms = {"302"}},
  });
  const json options = subject_options(week, kMine);
  EXPECT_EQ(options, json::parse(R"j([
    {"subject": "History", "groups": [
      {"id": "History|T1|B", "group": "B", "teacher": "T1", "subject": "History HL/SL2",
       "default": false, "rooms": ["204", "Library"],
       "times": [{"day": "周一", "start": "10:10", "end": "10:55"},
                 {"day": "周四", "start": "08:00", "end": "08:45"}]}]},
    {"subject": "Math AA", "groups": [
      {"id": "Math AA|Claire Dubois|F", "group": "F", "teacher": "Claire Dubois",
       "subject": "Math AA SL", "default": false, "rooms": ["303"],
       "times": [{"day": "周一", "start": "13:00", "end": "13:45"}]},
      {"id": "Math AA|王芳|F", "group": "F", "teacher": "王芳", "subject": "Math AA SL",
       "default": false, "rooms": ["302"],
       "times": [{"day": "周一", "start": "13:00", "end": "13:45"},
                 {"day": "周四", "start": "08:55", "end": "09:40"}]}]},
    {"subject": "TOK", "groups": [
      {"id": "TOK|Yuki Tanaka|", "group": "", "teacher": "Yuki Tanaka", "subject": "TOK",
       "default": false, "rooms": [],
       "times": [{"day": "周一", "start": "15:45", "end": "16:30"}]}]},
    {"subject": "Theatre", "groups": [
      {"id": "Theatre|(未指定老师)|T", "group": "T", "teacher": "(未指定老师)",
       "subject": "Theatre SL", "default": false, "rooms": [],
       "times": [{"day": "周一", "start": "08:00", "end": "08:45"}]
}]
},
    {"subject": "国家理科", "groups": [
      {"id": "国家理科|理科组|", "group": "", "teacher": "理科组", "subject": "国家理科",
       "default": true, "rooms": ["Lab B2", "Lab P2"],
       "times": [{"day": "周一", "start": "13:55", "end": "14:40"}]}]}
  ])j"));
  // A map whose days are all empty has no lessons, and an empty map yields an empty array.
  EXPECT_TRUE(has_lessons(week));
  EXPECT_FALSE(has_lessons(DayMap{{"2026-12-19", {}}}));
  EXPECT_EQ(subject_options(DayMap{}, kMine), json::array());
}

// Named groups sort by name, so Y comes before Z whatever the input order. The unnamed group comes
// last, though its lesson is listed first.
TEST(SubjectOptions, GroupsWithoutNameComeLast) {
  DayMap week;
  week["2026-12-14"] = lessons({
      {.subject = "PE", .teachers = {"B"}},
      {.subject = "PE", .groups = {"Z"}, .teachers = {"A"}},
      {.subject = "PE", .groups = {"Y"}, .teachers = {"C"}},
  });
  const json options = subject_options(week, kMine);
  std::vector<std::string> ids;
  for (const json& o : options[0]["groups"])
    ids.push_back(o["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"PE|C|Y", "PE|A|Z", "PE|B|"}));
}

// Writes cards for 2026-12-14 into the School document or the timetable-days document in the
// test's data directory. teachers() reports whose cards shared_day_cards returned, since each
// document's cards carry distinct teacher names.
class SharedDayCards : public IsolatedTest {
 protected:
  const std::filesystem::path dir = env.data_dir();
  void school(const json& cards) {
    sharedschool::update(
        json{{"edupage", sharedschool::edupage_section(json{{"2026-12-14", cards}})}}, dir);
  }
  void timetable(const json& cards) {
    shareddata::write_timetable_days(json{{"2026-12-14", cards}}, dir);
  }
  std::vector<std::string> teachers() {
    std::vector<std::string> out;
    for (const json& c : shared_day_cards("2026-12-14", dir))
      out.push_back(c["teacher"]);
    return out;
  }
};

// Precedence: with neither document the result is empty. A document with group cards beats one
// without, and when both or neither have group cards, School wins. The last expected list holds
// school-whole beside school-group, so School's earlier whole-class card is still served. A date
// absent from both documents gives an empty array.
TEST_F(SharedDayCards, TheFirstDocumentWithGroupsWins) {
  EXPECT_EQ(shared_day_cards("2026-12-14", dir), json::array());

  timetable(json::array({card("08:00", "08:45", "班会", "tt-whole", "102")}));
  EXPECT_EQ(teachers(), (std::vector<std::string>{"tt-whole"}));

  school(json::array({card("08:00", "08:45", "班会", "school-whole", "102")}));
  EXPECT_EQ(teachers(), (std::vector<std::string>{"school-whole"}));  // no groups: School first

  timetable(json::array({card("08:00", "08:45", "班会", "tt-whole", "102"),
                         card("10:10", "10:55", "History HL2", "tt-group", "204", "B")}));
  EXPECT_EQ(teachers(), (std::vector<std::string>{"tt-whole", "tt-group"}));

  school(json::array({card("11:05", "11:50", "Physics HL", "school-group", "Lab", "A")}));
  EXPECT_EQ(teachers(), (std::vector<std::string>{"school-whole", "school-group"}));
  EXPECT_EQ(shared_day_cards("2026-12-15", dir), json::array());
}

}  // namespace
}  // namespace tessalykit::timetable
