/*
 * Tests the date helpers used to read due dates: month names, inferring a year for a day shown
 * without one, parsing a due line against a reference moment, and writing local times as ISO text.
 * Years are chosen relative to the reference, so each case fixes its own today or reference
 * instead of reading the real clock.
 */
#include "tessalykit/managebac/due_dates.h"

#include <gtest/gtest.h>

#include "tests/managebac/parser_fixtures.h"

namespace tessalykit::managebac {
namespace {

using testing::shown;

LocalDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  // Dereferences without a check, so it must only get numbers that make a real moment.
  return *make_local(y, mo, d, h, mi, s);
}

TEST(DueDatesTest, MonthsByTheirFirstThreeLetters) {
  // Only the first three letters count and case is ignored, so longer forms such as "Sept" match
  // while two letters do not.
  EXPECT_EQ(month_number("Jan"), 1);
  EXPECT_EQ(month_number("sep"), 9);
  EXPECT_EQ(month_number("Sept"), 9);
  EXPECT_EQ(month_number("DECEMBER"), 12);
  EXPECT_FALSE(month_number("Ja"));
  EXPECT_FALSE(month_number(""));
  EXPECT_FALSE(month_number("Xyz"));
}

TEST(DueDatesTest, TaskYearFollowsThePastDueBadge) {
  const Date today{2026, 12, 14};
  struct Case {
    int month, day;
    bool past_due;
    std::optional<int> year;
  };
  // A day not past due takes the nearest year on or after today, a past-due one the nearest on or
  // before, and today's own date keeps this year either way; so Jan 5 lands in the next year
  // unless past due.
  const Case cases[] = {
      {1, 5, false, 2027},          {1, 5, true, 2026},
      {12, 20, true, 2025},         {12, 20, false, 2026},
      {12, 1, false, 2027},         {12, 1, true, 2026},
      {12, 14, false, 2026},        {12, 14, true, 2026},
      {2, 29, false, std::nullopt},  // no leap day within 400 days
      {2, 30, true, std::nullopt},  {13, 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer_task_year(c.month, c.day, today, c.past_due), c.year)
        << c.month << "/" << c.day << (c.past_due ? " past due" : "");
  }
  // A leap day within reach is found, in either direction.
  EXPECT_EQ(infer_task_year(2, 29, Date{2027, 12, 1}), 2028);
  EXPECT_EQ(infer_task_year(2, 29, Date{2028, 3, 10}, true), 2028);
}

TEST(DueDatesTest, DueLinesAroundNewYear) {
  const LocalDateTime december = at(2026, 12, 14, 10, 0);
  const LocalDateTime january = at(2026, 1, 10, 10, 0);
  struct Case {
    const char* line;
    const LocalDateTime* reference;
    const char* category;
    const char* expected;
  };
  // Upcoming lines look forward but keep a date nine days back in this year; overdue lines keep
  // the reference year up to 45 days ahead of it, so one more minute pushes the Feb 24 line back a
  // year. Case, extra spaces and a no-break space before AM are accepted.
  const Case cases[] = {
      {"Jan 5, 8:00 AM", &december, "upcoming", "2027-01-05T08:00"},
      {"Dec 5, 8:00 AM", &december, "upcoming", "2026-12-05T08:00"},
      {"Sept 3, 12:00 AM", &december, "upcoming", "2027-09-03T00:00"},
      {"Dec 31, 12:30 PM", &december, "upcoming", "2026-12-31T12:30"},
      {"Dec 20, 11:59 PM", &january, "overdue", "2025-12-20T23:59"},
      {"Feb 24, 10:00 AM", &january, "overdue", "2026-02-24T10:00"},  // exactly 45 days
      {"Feb 24, 10:01 AM", &january, "overdue", "2025-02-24T10:01"},
      {"  jan 9,  7:05pm ", &january, "overdue", "2026-01-09T19:05"},
      {"Jan 5, 8:00\u00a0AM", &december, "upcoming", "2027-01-05T08:00"},
      // Numbers that make no real moment give none.
      {"Feb 30, 11:59 PM", &december, "upcoming", "-"},
      {"Feb 29, 9:00 AM", &december, "upcoming", "-"},  // 2027 has none
      {"Jan 5, 25:00 PM", &december, "upcoming", "-"},
      {"Jan 5, 11:75 AM", &december, "upcoming", "-"},
      {"Jan 0, 11:00 AM", &december, "upcoming", "-"},
      // Not a due line at all.
      {"Due Jan 5, 8:00 AM", &december, "upcoming", "-"},
      {"Jan 5 8:00 AM", &december, "upcoming", "-"},
      {"Jan 5, 8:00", &december, "upcoming", "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(parse_due_line(c.line, *c.reference, c.category)), c.expected) << c.line;
  }
  // is_due_line checks only the shape, so an impossible date still matches.
  EXPECT_TRUE(is_due_line("Feb 30, 11:59 PM"));
  EXPECT_FALSE(is_due_line("Due Jan 5, 8:00 AM"));
}

TEST(DueDatesTest, IsoTextAndNaiveOrder) {
  LocalDateTime t = at(2027, 1, 5, 8, 0, 7);
  EXPECT_EQ(iso_seconds(t), "2027-01-05T08:00:07");
  EXPECT_EQ(iso_minutes(t), "2027-01-05T08:00");
  t.offset_seconds = -(3 * 3600 + 30 * 60);
  EXPECT_EQ(iso_seconds(t), "2027-01-05T08:00:07-03:30");
  // naive_seconds ignores any offset and runs straight across the year boundary.
  EXPECT_EQ(naive_seconds(at(2026, 12, 31, 23, 59)) + 60, naive_seconds(at(2027, 1, 1, 0, 0)));
  EXPECT_FALSE(make_local(2026, 4, 31, 0, 0));
  ManualClock clock(from_local(2026, 12, 14, 10, 30, 5));
  EXPECT_EQ(iso_seconds(local_now(clock)), "2026-12-14T10:30:05");
}

}  // namespace
}  // namespace tessalykit::managebac
