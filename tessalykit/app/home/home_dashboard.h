#pragma once
// The home dashboard: in one answer, what a student wants to know on opening
// the program. Today's date, weekday and clock; today's own appointments; today's
// lessons with the one under way and the next one (up to a week ahead); the
// ManageBac deadlines around now with the urgent ones marked; the unread mail.
//
// Today's appointments are read on the calling thread and their failure fails
// the answer. The three slow parts (timetable, deadlines, mail) run at the same
// time on three threads joined before the answer, so it costs as long as the
// slowest of them; each part writes only its own keys and reports its own
// failure in its error key ("timetable_error", "ddl_error", "mail_error") while
// the others keep their data.
//
// The rules (current and next lesson, the deadline window and urgency) are free
// functions of their inputs and the moment "now", so they can be tested with
// any clock.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class CoursesService;
class EdupageService;
class MailService;
class ScheduleService;

// Where the dashboard's parts come from (bound to the services by
// home_sources; tests give their own); each may be called from a thread of
// its own.
struct HomeSources {
  // Personal schedule entries from `first` to `last` ("YYYY-MM-DD", included).
  std::function<json(const std::string& first, const std::string& last)> events;
  // The student's lesson cards of one day.
  std::function<json(const Date& day)> lessons;
  // ManageBac deadline maps due within `days` (overdue ones included).
  std::function<json(int days)> deadlines;
  // The dismissal keys of the ManageBac site in use.
  std::function<std::set<std::string>()> dismissed;
  // The done keys (tasks the student marked done) of that site; none when unset.
  std::function<std::set<std::string>()> done;
  // Unread mails in the inbox.
  std::function<long long()> unread_count;
};

// The sources on the services: the schedule, the personal timetable, the
// ManageBac deadlines with the dismissals of the configured site, the mailbox.
HomeSources home_sources(ScheduleService& schedule, EdupageService& edupage,
                         CoursesService& courses, MailService& mail);

namespace home {

inline constexpr long kUrgentSeconds = 48 * 3600;
// The next lesson is looked for today and on this many following days.
inline constexpr int kNextLessonDays = 7;

// The first card (in the list's order) with a start and an end for which
// start <= hh_mm < end, compared as text; null when none. A cancelled lesson
// can be under way.
json current_lesson(const json& cards, std::string_view hh_mm);

// The next lesson that is not cancelled: today's first card starting after
// `hh_mm` (strictly), else the first card of the nearest of the following
// kNextLessonDays days, read through `lessons_of` (a day whose read fails is
// skipped). The card gets "day" ("YYYY-MM-DD") and "day_label" ("周一" ..).
// Null when no day has one.
json next_lesson(const json& today_cards, std::string_view hh_mm, const Date& today,
                 const std::function<json(const Date&)>& lessons_of);

// The deadlines to show: a due time present and inside the deadline window of
// `now` (courses/deadline_window.h), its dismissal key not dismissed and its
// done key not among `done`. Each gets "key", "urgent" (at most 48 hours away
// from now, before or after) and "handed_in" (its status says the work is in,
// so it is never shown overdue); sorted by "due_at" as text. A due time that
// does not parse is left out.
json deadline_entries(const json& items, const std::set<std::string>& dismissed, SystemTime now,
                      const std::set<std::string>& done = {});

}  // namespace home

class HomeDashboard {
 public:
  HomeDashboard(HomeSources sources, const Clock& clock);

  // The dashboard: now, weekday, clock, today_events, today_lessons,
  // current_lesson, next_lesson, [timetable_error], ddl, [ddl_error],
  // unread_mail, [mail_error]. Throws only what reading the schedule throws.
  json build() const;

 private:
  json _timetable_part(const Date& today, const std::string& hh_mm) const;
  json _deadline_part(SystemTime now) const;
  json _mail_part() const;

  HomeSources sources_;
  const Clock& clock_;
};

}  // namespace tessalykit
