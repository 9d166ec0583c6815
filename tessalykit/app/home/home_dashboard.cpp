/*
 * Builds the home dashboard answer from the callables in HomeSources. home_sources binds those
 * callables to services captured by reference, so the services must outlive the dashboard. build
 * reads the clock once, derives today's date and "HH:MM", reads today's events, then runs the
 * timetable, deadline and mail parts on three threads and merges their keys. Each part catches its
 * own failure and turns it into an error key. The rules in namespace home depend only on their
 * arguments and `now`.
 */
#include "tessalykit/app/home/home_dashboard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "tessalykit/app/bridge/failure.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/courses/deadline_window.h"
#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/app/timetable/personal_timetable.h"
#include "tessalykit/app/timetable/schedule_service.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/managebac/task_status.h"

namespace tessalykit {
namespace {

using docvalue::member;
using docvalue::text_of;
using timetable::weekday_label;

// Zero-pads so times compare correctly as text: 7 gives "07", which keeps "07:05" before "10:00".
std::string two_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// The cards that can be a next lesson (a start, not cancelled), by start.
std::vector<json> upcoming_candidates(const json& cards) {
  std::vector<json> kept;
  if (!cards.is_array()) return kept;
  for (const json& card : cards) {
    if (!card.is_object() || text_of(member(card, "start")).empty()) continue;
    if (docvalue::truthy(member(card, "cancelled"))) continue;
    kept.push_back(card);
  }
  // The sort is stable, so cards with the same start keep the order their source gave. Starts are
  // compared as text, which orders zero-padded times correctly.
  std::stable_sort(kept.begin(), kept.end(), [](const json& a, const json& b) {
    return text_of(member(a, "start")) < text_of(member(b, "start"));
  });
  return kept;
}

// Takes the card by value, so the caller's list is left unlabelled.
json labelled(json card, const Date& day) {
  card["day"] = day.iso();
  card["day_label"] = weekday_label(day);
  return card;
}

}  // namespace

HomeSources home_sources(ScheduleService& schedule, EdupageService& edupage,
                         CoursesService& courses, MailService& mail) {
  HomeSources s;
  // Every lambda captures its service by reference, so the services must outlive any use of the
  // returned sources.
  s.events = [&schedule](const std::string& first, const std::string& last) {
    return schedule.list_range(first, last);
  };
  s.lessons = [&edupage](const Date& day) { return edupage.personal(day); };
  s.deadlines = [&courses](int days) { return courses.deadlines(days); };
  s.dismissed = [&courses] { return courses.dismissed_keys(); };
  s.done = [&courses] { return courses.done_keys(); };
  s.unread_count = [&mail] { return mail.unread_count(); };
  return s;
}

namespace home {

json current_lesson(const json& cards, std::string_view hh_mm) {
  if (!cards.is_array()) return nullptr;
  for (const json& card : cards) {
    if (!card.is_object()) continue;
    const std::string start = text_of(member(card, "start"));
    const std::string end = text_of(member(card, "end"));
    if (start.empty() || end.empty()) continue;
    // For example, at "08:45" a card from 08:00 to 08:45 is no longer current, while one from
    // 08:45 to 09:30 is.
    if (start <= hh_mm && hh_mm < end) return card;
  }
  return nullptr;
}

json next_lesson(const json& today_cards, std::string_view hh_mm, const Date& today,
                 const std::function<json(const Date&)>& lessons_of) {
  for (const json& card : upcoming_candidates(today_cards)) {
    // Only strictly later starts count, so a lesson starting exactly now is current and not next.
    if (text_of(member(card, "start")) > hh_mm) return labelled(card, today);
  }
  // Offset 1 is tomorrow, so the search covers the following kNextLessonDays days and never
  // revisits today.
  for (int offset = 1; offset <= kNextLessonDays; ++offset) {
    const Date day = today.plus_days(offset);
    json cards;
    try {
      cards = lessons_of(day);
    } catch (...) {
      continue;  // a day that cannot be read does not hide the days after it
    }
    const std::vector<json> candidates = upcoming_candidates(cards);
    if (!candidates.empty()) return labelled(candidates.front(), day);
  }
  return nullptr;
}

json deadline_entries(const json& items, const std::set<std::string>& dismissed, SystemTime now,
                      const std::set<std::string>& done) {
  using std::chrono::seconds;
  const deadlines::Window window(now);
  std::vector<json> kept;
  if (items.is_array()) {
    for (const json& item : items) {
      if (!item.is_object()) continue;
      const std::string due_at = text_of(member(item, "due_at"));
      // value_or(false) drops items whose due time the window cannot judge, as well as those
      // outside the window.
      if (due_at.empty() || !window.contains(due_at).value_or(false)) continue;
      const std::string title = text_of(member(item, "title"));
      std::string key = deadlines::dismissal_key(title, due_at);
      // The dismissal key and the done key are different keys; only the dismissal key goes out as
      // "key", for the page to dismiss with.
      if (dismissed.count(key) != 0 || done.count(deadlines::done_key(title, due_at)) != 0)
        continue;
      // The absolute distance makes recent overdue work urgent too: a task due 30 hours ago is
      // within 48 hours and gets urgent = true.
      const auto distance = std::chrono::abs(*parse_iso(due_at) - now);
      json entry = item;
      entry["key"] = std::move(key);
      entry["urgent"] = distance <= seconds(kUrgentSeconds);
      entry["handed_in"] = managebac::handed_in(text_of(member(item, "status")));
      kept.push_back(std::move(entry));
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const json& a, const json& b) {
    return text_of(member(a, "due_at")) < text_of(member(b, "due_at"));
  });
  return json(std::move(kept));
}

}  // namespace home

HomeDashboard::HomeDashboard(HomeSources sources, const Clock& clock)
    : sources_(std::move(sources)), clock_(clock) {}

// A failed read of today empties the whole part and sets timetable_error. A failed read of a later
// day inside next_lesson only skips that day.
json HomeDashboard::_timetable_part(const Date& today, const std::string& hh_mm) const {
  try {
    json lessons = sources_.lessons(today);
    // A non-array answer is treated as a day without lessons, so current_lesson and next_lesson
    // see an empty list.
    if (!lessons.is_array()) lessons = json::array();
    json current = home::current_lesson(lessons, hh_mm);
    json next = home::next_lesson(lessons, hh_mm, today, sources_.lessons);
    return json{{"today_lessons", std::move(lessons)},
                {"current_lesson", std::move(current)},
                {"next_lesson", std::move(next)}};
  } catch (...) {
    return json{{"today_lessons", json::array()},
                {"current_lesson", nullptr},
                {"next_lesson", nullptr},
                {"timetable_error", Failure::current().message}};
  }
}

json HomeDashboard::_deadline_part(SystemTime now) const {
  try {
    const json due = sources_.deadlines(deadlines::DAYS_AHEAD);
    // `done` may be left unset, which counts as no task marked done.
    const std::set<std::string> done = sources_.done ? sources_.done() : std::set<std::string>{};
    return json{{"ddl", home::deadline_entries(due, sources_.dismissed(), now, done)}};
  } catch (...) {
    return json{{"ddl", json::array()}, {"ddl_error", Failure::current().message}};
  }
}

json HomeDashboard::_mail_part() const {
  try {
    return json{{"unread_mail", sources_.unread_count()}};
  } catch (...) {
    return json{{"unread_mail", nullptr}, {"mail_error", Failure::current().message}};
  }
}

json HomeDashboard::build() const {
  // The clock is read once, so the date, the clock text and the deadline window all describe the
  // same moment.
  const SystemTime now = clock_.now();
  const LocalParts local = local_parts(now);
  const Date today{local.year, local.month, local.day};
  const std::string hh_mm = two_digits(local.hour) + ":" + two_digits(local.minute);

  json answer = {{"now", today.iso()},
                 {"weekday", weekday_label(today)},
                 {"clock", hh_mm + ":" + two_digits(local.second)}};
  // Read on the calling thread before the workers start; an exception here leaves build with no
  // partial answer.
  answer["today_events"] = sources_.events(today.iso(), today.iso());

  // Each part has its own slot; the threads join before the slots are read
  // (std::jthread joins when it goes out of scope, also when starting a later
  // one fails).
  json timetable, deadlines, mail;
  {
    // Each thread writes only its own variable and the threads join at the end of the block, so
    // the parts need no lock.
    std::jthread timetable_thread([&] { timetable = _timetable_part(today, hh_mm); });
    std::jthread deadline_thread([&] { deadlines = _deadline_part(now); });
    std::jthread mail_thread([&] { mail = _mail_part(); });
  }
  // Merged in this order; the three parts use distinct keys, so none overwrites another.
  for (json* part : {&timetable, &deadlines, &mail}) {
    for (auto& [key, value] : part->items())
      answer[key] = std::move(value);
  }
  return answer;
}

}  // namespace tessalykit
