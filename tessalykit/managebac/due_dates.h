#pragma once
// Due dates on ManageBac pages. The task page shows only month and day, the
// Tasks and Deadlines list shows "Jan 5, 11:59 PM": both leave out the year,
// which is inferred here from a reference date. Due times are local date-times
// without an offset (an IsoDateTime with `has_time` and no `offset_seconds`).
// Numbers that make no real date or time (Feb 30, 25:00, :75) give no moment.

#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/timeutil.h"

namespace tessalykit::managebac {

using LocalDateTime = IsoDateTime;

// A checked local date-time; absent when the fields make no real moment.
std::optional<LocalDateTime> make_local(int year, int month, int day, int hour, int minute,
                                        int second = 0);
// The local wall time of the clock, without offset, to the second.
LocalDateTime local_now(const Clock& clock);

// "2026-12-18T23:59:00" (with the offset when the value carries one) and
// "2026-12-18T23:59".
std::string iso_seconds(const LocalDateTime& t);
std::string iso_minutes(const LocalDateTime& t);
// Seconds since 1970 of the wall time read as if it were UTC: naive arithmetic
// and ordering that no change of daylight saving time disturbs.
long long naive_seconds(const LocalDateTime& t);

// The month of an English month name or abbreviation by its first three
// letters, any case ("Sept" and "sep" give 9).
std::optional<int> month_number(std::string_view name);

// The year of a task card's month and day, seen from `today`: the candidate
// dates of last, this and next year that exist and lie within 400 days; past due
// takes the latest one on or before today (else the latest), otherwise the
// earliest one on or after today (else the earliest).
std::optional<int> infer_task_year(int month, int day, const Date& today, bool past_due = false);

// True when the trimmed line has the form of a due line ("Jan 5, 11:59 PM"),
// whether or not its numbers make a real moment.
bool is_due_line(std::string_view line);
// The moment of a due line, its year taken from the reference: in the
// "upcoming" view a month before the reference's month is next year's; in any
// other view a moment more than 45 days after the reference is last year's.
// Absent when the line is no due line or names no real moment.
std::optional<LocalDateTime> parse_due_line(std::string_view line, const LocalDateTime& reference,
                                            std::string_view category);

}  // namespace tessalykit::managebac
