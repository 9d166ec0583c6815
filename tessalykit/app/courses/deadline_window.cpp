/*
 * Builds the keys under which deadlines are dismissed or marked done, reads stored keys back, and
 * tests due times against the deadline window. A Window works out its first day (as date text) and
 * its last moment once when built, so contains only compares against them.
 */
#include "tessalykit/app/courses/deadline_window.h"

namespace tessalykit::deadlines {

std::string dismissal_key(std::string_view title, std::string_view due_at) {
  std::string key(title);
  key += '|';
  key += due_at;
  return key;
}

std::string done_key(std::string_view title, std::string_view due_at) {
  // "2026-12-18T23:59:00" and "2026-12-18T23:59" are one due time; a due time
  // carrying an offset keeps it, written after the minute.
  std::string due(due_at);
  // Seconds are cut only when index 10 is 'T' and index 16 is ':', so a due time already written
  // to the minute, or in another shape, passes through unchanged.
  if (due.size() >= 19 && due[10] == 'T' && due[16] == ':') due.erase(16, 3);
  return dismissal_key(title, due);
}

DismissalParts split_dismissal_key(std::string_view key) {
  const std::size_t bar = key.find('|');
  // A key without "|" is read as all title.
  if (bar == std::string_view::npos) return {std::string(key), ""};
  return {std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

Window::Window(SystemTime now, int days_back, int days_ahead) {
  const LocalParts local = local_parts(now);
  const Date today{local.year, local.month, local.day};
  first_day_ = today.plus_days(-days_back).iso();
  const Date last_day = today.plus_days(days_ahead);
  // The last end keeps the current local clock time, carried to the later calendar day.
  last_ = from_local(last_day.year, last_day.month, last_day.day, local.hour, local.minute,
                     local.second);
}

std::optional<bool> Window::contains(std::string_view due_at) const {
  const std::optional<SystemTime> moment = parse_iso(due_at);
  if (!moment) return std::nullopt;
  // The lower bound compares the date as written, as text, so a due time counts by its own date
  // rather than its converted moment.
  return std::string_view(due_at).substr(0, 10) >= first_day_ && *moment <= last_;
}

}  // namespace tessalykit::deadlines
