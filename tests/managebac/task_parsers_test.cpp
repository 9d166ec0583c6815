#include "tessalykit/managebac/task_parsers.h"

#include <gtest/gtest.h>

#include "tests/managebac/parser_fixtures.h"

namespace tessalykit::managebac {
namespace {

using testing::kToday;
using testing::shown;
using testing::page;

std::string shown(const std::optional<std::string>& s) {
  return s ? *s : "-";
}

TEST(ExtractClassesTest, LongestNameWinsAndActionLinksNeverNameAClass) {
  const json classes = extract_classes(page("classes.html"));
  EXPECT_EQ(classes, json::parse(R"({"10001": "Mathematics AA HL",
      "10002": "English A: Language and Literature HL", "10003": "Physics HL"})"));
  // The marker page still lists the menu.
  EXPECT_EQ(extract_classes(page("classes_empty.html")).size(), 3u);
  EXPECT_TRUE(extract_classes("<html><body><p>Maintenance</p></body></html>").empty());
}

TEST(ExtractClassesTest, OfferRules) {
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      // A one-character name and bare action words are refused.
      {R"(<div id="classes"><a href="/student/classes/5">X</a><a href="/student/classes/5/units">
          Units</a><a href="/student/classes/5">  CLASSES </a></div>)",
       "{}"},
      // A later, longer name replaces the stored one and keeps its place.
      {R"(<div id="classes"><a href="/student/classes/2">Bio</a><a href="/student/classes/1">Art</a>
          <a href="https://x.test/student/classes/2/core_tasks">Biology SL</a></div>)",
       R"({"2":"Biology SL","1":"Art"})"},
      // A menu link needs its title span; digits only in the id.
      {R"(<ul><li class="f-menu-submenu-item"><a href="/student/classes/3">Chemistry</a></li>
          <li class="f-menu-submenu-item"><a href="/student/classes/４">
          <span class="f-menu-submenu-link-title">Wide</span></a></li></ul>)",
       "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_classes(c.html), json::parse(c.expected)) << c.html;
  }
  // Names are cut to 150 characters.
  const std::string long_name(300, 'n');
  const json cut = extract_classes(R"(<div id="classes"><a href="/student/classes/9">)" +
                                   long_name + "</a></div>");
  EXPECT_EQ(cut["9"].get<std::string>().size(), 150u);
}

TEST(ExtractTaskCardsTest, CardsOfTheFixturePage) {
  const auto tasks = extract_task_cards(page("core_tasks_10001.html"), "10001", "Math", kToday);
  struct Expected {
    const char* task_id;
    const char* title;
    const char* due;
    bool past_due;
    const char* status;
    const char* category;
    const char* kind;
    bool can_submit;
    const char* score;
  };
  const Expected expected[] = {
      {"50001", "Internal Assessment: first draft", "2026-12-18T23:59", false, "Pending",
       "Summative", "Essay", true, "-"},
      // Across New Year: January is next year's.
      {"50002", "Calculus test", "2027-01-05T08:00", false, "-", "formative", "-", false, "-"},
      // Past due, full month name, 12:05 AM is five past midnight.
      {"50003", "Sequences quiz", "2026-12-01T00:05", true, "Submitted", "Summative", "Quiz", false,
       "18 / 20 pts"},
      // No date badge: no due time, not past due.
      {"50004", "Reflection journal", "-", false, "-", "-", "Essay", false, "-"},
      // Feb 30 drops the due time, not the card.
      {"50005", "Misdated worksheet", "-", false, "-", "-", "-", false, "-"},
      // (50006 has no title link and is no task.) 12:05 PM is five past noon.
      {"50007", "Group presentation", "2026-12-16T12:05", false, "-", "Formative", "Presentation",
       false, "-"},
  };
  ASSERT_EQ(tasks.size(), std::size(expected));
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& t = tasks[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.task_id);
    EXPECT_EQ(t.task_id, e.task_id);
    EXPECT_EQ(t.title, e.title);
    EXPECT_EQ(shown(t.due_at), e.due);
    EXPECT_EQ(t.past_due, e.past_due);
    EXPECT_EQ(shown(t.status), e.status);
    EXPECT_EQ(shown(t.category), e.category);
    EXPECT_EQ(shown(t.kind), e.kind);
    EXPECT_EQ(t.can_submit, e.can_submit);
    EXPECT_EQ(shown(t.score_text), e.score);
    EXPECT_EQ(t.class_id, "10001");
    EXPECT_EQ(t.class_name, "Math");
  }
  EXPECT_EQ(tasks[0].href, "/student/classes/10001/core_tasks/50001");
  EXPECT_EQ(tasks[0].due_text, "Friday, Dec 18, 11:59 PM");
  EXPECT_EQ(tasks[4].due_text, "Feb 30, 25:75 PM");
  EXPECT_EQ(tasks[3].due_text, "");
}

TEST(ExtractTaskCardsTest, CardRules) {
  const auto one = [](const std::string& inner) {
    const auto tasks = extract_task_cards(
        R"(<div class="fusion-card-item short-assignment"><div class="h4 title">
           <a href="/student/classes/1/core_tasks/7/dropbox?x=1">T</a></div>)" +
            inner + "</div>",
        "", "", kToday);
    EXPECT_EQ(tasks.size(), 1u);
    return tasks.empty() ? Task{} : tasks[0];
  };
  // The badge alone gives 23:59.
  EXPECT_EQ(shown(one(R"(<div class="date-badge"><span class="month">jan</span>
      <span class="day"> 5 </span></div>)")
                      .due_at),
            "2027-01-05T23:59");
  EXPECT_EQ(shown(one(R"(<div class="date-badge past-due"><span class="month">Jan</span>
      <span class="day">5</span></div><div class="due-date">12:05 PM</div>)")
                      .due_at),
            "2026-01-05T12:05");
  // A day that is not plain digits gives no due time.
  EXPECT_EQ(shown(one(R"(<div class="date-badge"><span class="month">Jan</span>
      <span class="day">5th</span></div>)")
                      .due_at),
            "-");
  EXPECT_EQ(one("").task_id, "7");
  // The submit link may be anywhere in the card, in any case.
  EXPECT_TRUE(one(R"(<p><a href="#"><b>SUBMIT</b> coursework</a></p>)").can_submit);
  EXPECT_TRUE(
      extract_task_cards("<div class='short-assignment'>no card class</div>", "", "", kToday)
          .empty());
}

TEST(ExtractDeadlinesTest, UpcomingViewOfTheFixturePage) {
  const LocalDateTime reference = *make_local(2026, 12, 14, 10, 0);
  const auto rows = extract_deadlines(page("deadlines_upcoming.html"), "upcoming",
                                      "https://mb.test/x", reference);
  struct Expected {
    const char* title;
    const char* due;
    const char* course;
    const char* status;
  };
  // Day headings and "Show More" before a due line suppress that row; the
  // misdated row is dropped without giving its status to the row above.
  const Expected expected[] = {
      {"Essay draft", "2026-12-18T23:59", "English A HL", "Pending"},
      {"Vocabulary list", "2026-12-19T21:00", "-", "Submitted"},
      {"Field trip form", "2026-12-20T07:30", "Biology SL", "-"},
      {"Project proposal", "2026-12-29T23:59", "Design Technology SL", "Pending"},
      {"Lab report", "2027-01-05T08:00", "Physics HL", "-"},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(rows[i].title, expected[i].title);
    EXPECT_EQ(shown(rows[i].due_at), expected[i].due);
    EXPECT_EQ(shown(rows[i].course), expected[i].course);
    EXPECT_EQ(shown(rows[i].status), expected[i].status);
    EXPECT_EQ(rows[i].category, "upcoming");
    EXPECT_EQ(rows[i].source_url, "https://mb.test/x");
  }
  EXPECT_EQ(rows[2].due_text, "Dec 20, 7:30 AM");
}

TEST(ExtractDeadlinesTest, BlocksStopBeforeTheNextTitle) {
  const auto rows_of = [](std::initializer_list<const char*> lines) {
    std::string html = "<html><body>";
    for (const char* line : lines)
      html += std::string("<div>") + line + "</div>";
    return extract_deadlines(html + "</body></html>", "upcoming", "u",
                             *make_local(2026, 12, 14, 10, 0));
  };
  // The example of a Tasks and Deadlines page, with a day heading and an
  // "Upcoming ..." line that suppress the rows after them.
  auto rows = rows_of({"Upcoming", "Essay draft", "Dec 18, 11:59 PM", "English A HL", "Pending",
                       "Lab report", "Jan 5, 8:00 AM", "Physics HL", "Monday, December 14",
                       "Dec 14, 9:00 AM", "Late", "Upcoming events", "Dec 15, 9:00 AM"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Essay draft");
  EXPECT_EQ(shown(rows[0].due_at), "2026-12-18T23:59");
  EXPECT_EQ(shown(rows[0].course), "English A HL");
  EXPECT_EQ(shown(rows[0].status), "Pending");
  EXPECT_EQ(rows[1].title, "Lab report");
  EXPECT_EQ(shown(rows[1].due_at), "2027-01-05T08:00");
  EXPECT_EQ(shown(rows[1].course), "Physics HL");
  EXPECT_EQ(shown(rows[1].status), "-");
  // A row without course or status ends right before the next row's title,
  // so neither that title nor a status-like title is taken for its own.
  rows = rows_of({"Poem", "Dec 16, 8:00 AM", "Missing", "Dec 17, 8:00 AM", "Art"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(shown(rows[0].course), "-");
  EXPECT_EQ(shown(rows[0].status), "-");
  EXPECT_EQ(rows[1].title, "Missing");
  EXPECT_EQ(shown(rows[1].course), "Art");
  // A due line as the very first line has no title.
  EXPECT_TRUE(rows_of({"Dec 18, 11:59 PM", "Art"}).empty());
}

TEST(ExtractDeadlinesTest, OverdueViewMovesFarMomentsToLastYear) {
  const auto rows = extract_deadlines(page("deadlines_overdue.html"), "overdue", "u",
                                      *make_local(2026, 12, 14, 10, 0));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "ESSAY DRAFT");
  EXPECT_EQ(shown(rows[0].status), "Overdue");
  EXPECT_EQ(shown(rows[1].due_at), "2026-11-14T23:59");
  EXPECT_EQ(shown(rows[2].due_at), "2026-12-11T23:59");
  // Seen from early January, a December line is last year's.
  const auto january = extract_deadlines("<p>Old task</p><p>Dec 20, 11:59 PM</p><p>Art</p>",
                                         "overdue", "u", *make_local(2026, 1, 10, 10, 0));
  ASSERT_EQ(january.size(), 1u);
  EXPECT_EQ(shown(january[0].due_at), "2025-12-20T23:59");
}

TEST(ExtractOverallGradeTest, FourthSidebarCell) {
  EXPECT_EQ(shown(extract_overall_grade(page("units_10001.html"))), "6");
  EXPECT_EQ(shown(extract_overall_grade(page("units_10002.html"))), "-");  // three cells
  struct Case {
    const char* cell;
    const char* grade;
  };
  const Case cases[] = {{"<div>Overall</div><div>(6)</div>", "6"},
                        {"<div>Overall</div><div>7 (A)</div>", "7 A"},
                        {"<div>Overall</div>", "-"},
                        {"<div>Overall</div><div>( )</div>", "-"},
                        {"<div>Overall</div>\n   \n<div>N/A</div>", "N/A"}};
  for (const Case& c : cases) {
    const std::string html = R"(<div class="sidebar-items-list"><div class="cell">a</div>
        <div class="cell">b</div><div class="cell">c</div><div class="cell">)" +
                             std::string(c.cell) + "</div></div>";
    EXPECT_EQ(shown(extract_overall_grade(html)), c.grade) << c.cell;
  }
  EXPECT_FALSE(extract_overall_grade(""));
}

TEST(TaskRecordsTest, JsonFormKeepsEveryField) {
  Task t;
  t.task_id = "7";
  t.title = "T";
  t.due_at = make_local(2026, 12, 18, 23, 59);
  t.past_due = true;
  const json j = to_json(t);
  EXPECT_EQ(j["due_at"], "2026-12-18T23:59:00");
  EXPECT_EQ(j["status"], nullptr);
  EXPECT_EQ(j["past_due"], true);
  EXPECT_EQ(j.size(), 13u);
  Deadline d;
  d.title = "x";
  d.course = "Art";
  EXPECT_EQ(to_json(d)["due_at"], nullptr);
  EXPECT_EQ(to_json(d)["course"], "Art");
}

}  // namespace
}  // namespace tessalykit::managebac
