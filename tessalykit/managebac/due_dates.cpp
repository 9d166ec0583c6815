/*
 * Turns the month-and-day due texts of ManageBac pages into checked local date-times and formats
 * and orders them. A due line is matched by one shared case-insensitive pattern, its 12-hour clock
 * is turned into 24 hours, and its year is taken from a reference moment by the rule of its view.
 * A task card's month and day get their year from a window of candidate years around today
 * instead. Arithmetic goes through lenient_day and naive_seconds, which count days without
 * checking them, and make_local decides at the end whether the numbers make a real moment.
 */
#include "tessalykit/managebac/due_dates.h"

#include <cstdio>
#include <vector>

#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {
namespace {

// Built once on first use and shared by is_due_line and parse_due_line. Groups: 1 month name, 2
// day, 3 hour, 4 minutes, 5 AM/PM.
const text::Regex& due_line_pattern() {
  static const text::Regex re(
      R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Sept|Oct|Nov|Dec)\s+(\d{1,2}),\s+(\d{1,2}):(\d{2})\s*(AM|PM)$)",
      text::Regex::kIgnoreCase);
  return re;
}

// Day number of a date whose day may run past its month's end (Feb 30 counts
// as Mar 2), so that impossible dates still order sensibly before checking.
long lenient_day(int year, int month, int day) {
  // Example: Feb 30 is Feb 1 plus 29 days, the same day number as Mar 2 in a common year.
  return Date{year, month, 1}.days_since_epoch() + (day - 1);
}

// Fed only the digit groups of the due-line pattern, at most two digits each, so there is no sign
// or other character to handle.
int to_int(std::string_view digits) {
  int n = 0;
  for (char c : digits)
    n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<LocalDateTime> make_local(int year, int month, int day, int hour, int minute,
                                        int second) {
  // The range checks are what turn "25:00" or ":75" into no moment; the day is checked against its
  // month and year by Date::valid.
  if (!Date::valid(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return std::nullopt;
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.has_time = true;
  return t;
}

LocalDateTime local_now(const Clock& clock) {
  const LocalParts p = local_parts(clock.now());
  LocalDateTime t;
  t.year = p.year;
  t.month = p.month;
  t.day = p.day;
  t.hour = p.hour;
  t.minute = p.minute;
  t.second = p.second;
  t.has_time = true;
  return t;
}

// Seconds and offset are left out; iso_seconds appends them to this.
std::string iso_minutes(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return buf;
}

std::string iso_seconds(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02d", t.second);
  std::string out = iso_minutes(t) + buf;
  // Example: -18000 seconds gives "-05:00"; the minutes come from the absolute value, so a
  // negative offset keeps its sign only in front.
  if (t.offset_seconds) {
    const int off = *t.offset_seconds;
    const int a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += buf;
  }
  return out;
}

long long naive_seconds(const LocalDateTime& t) {
  // lenient_day lets a day past its month's end still give a number, so the unchecked moment built
  // in parse_due_line can be compared.
  return static_cast<long long>(lenient_day(t.year, t.month, t.day)) * 86400 + t.hour * 3600 +
         t.minute * 60 + t.second;
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // Only the first three letters count: "Sept" and "September" give "SEP", while "Ma" matches
  // nothing.
  const std::string head = text::upper(text::cut(name, 3));
  for (int i = 0; i < 12; ++i) {
    if (head == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

std::optional<int> infer_task_year(int month, int day, const Date& today, bool past_due) {
  struct Candidate {
    int year;
    long offset;  // days from today
  };
  std::vector<Candidate> candidates;
  // Feb 29 skips the years that lack it. Example: today 2025-12-20 and a card on Jan 5 give
  // 2025-01-05 (offset -349) and 2026-01-05 (+16); 2024-01-05 (-715) falls outside the window.
  for (int year = today.year - 1; year <= today.year + 1; ++year) {
    if (!Date::valid(year, month, day)) continue;
    const long offset = Date{year, month, day}.days_since_epoch() - today.days_since_epoch();
    if (offset >= -400 && offset <= 400) candidates.push_back({year, offset});
  }
  if (candidates.empty()) return std::nullopt;
  // Candidates are in ascending order of date.
  if (past_due) {
    // In the example, past due walks back to the latest offset at or below zero, 2025; otherwise
    // the first offset at or above zero gives 2026.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (it->offset <= 0) return it->year;
    }
    return candidates.back().year;
  }
  for (const Candidate& c : candidates) {
    if (c.offset >= 0) return c.year;
  }
  return candidates.front().year;
}

bool is_due_line(std::string_view line) {
  return due_line_pattern().full_match(text::strip(line)).has_value();
}

std::optional<LocalDateTime> parse_due_line(std::string_view line, const LocalDateTime& reference,
                                            std::string_view category) {
  const std::string trimmed = text::strip(line);
  const auto m = due_line_pattern().full_match(trimmed);
  if (!m) return std::nullopt;
  // The pattern admits only names that month_number knows, so the optional always holds a month
  // here.
  const int month = *month_number(m->view(1));
  const int day = to_int(m->view(2));
  int hour = to_int(m->view(3));
  const int minute = to_int(m->view(4));
  const bool pm = text::upper(m->view(5)) == "PM";
  // 12 AM becomes 0, 12 PM stays 12, 11 PM becomes 23.
  if (pm && hour < 12) hour += 12;
  if (!pm && hour == 12) hour = 0;

  int year = reference.year;
  // Example: reference 2025-12-20 and "Jan 5" give 2026, while "Dec 3" stays in 2025.
  if (category == "upcoming") {
    // An earlier month than the reference's is next year's; a day earlier in
    // the reference's own month stays in this year.
    if (lenient_day(year, month, day) <
            lenient_day(reference.year, reference.month, reference.day) &&
        month < reference.month)
      ++year;
  } else {
    // The moment is built in the reference's year. Example: reference 2025-01-10 and "Dec 18,
    // 11:59 PM" lie about 342 days ahead, so the year becomes 2024.
    LocalDateTime moment = reference;
    moment.month = month;
    moment.day = day;
    moment.hour = hour;
    moment.minute = minute;
    moment.second = 0;
    if (naive_seconds(moment) > naive_seconds(reference) + 45LL * 86400) --year;
  }
  // An impossible date such as Feb 30 ends here as no moment, after its year has been chosen.
  return make_local(year, month, day, hour, minute);
}

}  // namespace tessalykit::managebac
