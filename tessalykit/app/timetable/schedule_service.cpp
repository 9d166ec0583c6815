#include "tessalykit/app/timetable/schedule_service.h"

#include "tessalykit/errors.h"
#include "tessalykit/storage.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// ASCII digits only: a day written with full-width digits would be stored as
// text that no month listing ever finds. A day of the right form that no
// calendar has (month 13, 30 February) would be stored where no month of the
// view ever shows it.
void check_day(const std::string& day) {
  static const text::Regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  if (!pattern.full_match(day)) throw TessalyError("日期格式应为 YYYY-MM-DD");
  if (!Date::parse(day)) throw TessalyError("没有 " + day + " 这一天，请检查月份和日子。");
}

}  // namespace

std::string ScheduleService::checked_time(const std::string& time) {
  static const text::Regex pattern("([0-9]{1,2}):([0-9]{2})");
  if (time.empty()) return time;
  const auto m = pattern.full_match(time);
  if (!m) throw TessalyError("时间格式应为 HH:MM");
  const int hour = std::stoi(std::string(m->view(1)));
  const int minute = std::stoi(std::string(m->view(2)));
  if (hour > 23 || minute > 59) {
    throw TessalyError("没有 " + time +
                       " 这个时间，小时应在 0 到 23 之间，分钟应在 0 到 59 之间。");
  }
  // Two-digit hours, so the text sorts as the day runs ("09:30" before "18:30").
  return (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + std::string(m->view(2));
}

namespace {}  // namespace

long long ScheduleService::add(const std::string& day, const std::string& time,
                               const std::string& title, const std::string& note) const {
  check_day(day);
  return storage::schedule_add(day, checked_time(time), text::strip(title), note, clock_);
}

json ScheduleService::list_range(const std::string& first, const std::string& last) const {
  return storage::schedule_range(first, last);
}

json ScheduleService::month(const std::string& month) const {
  static const text::Regex pattern("[0-9]{4}-[0-9]{2}");
  if (!pattern.full_match(month)) throw TessalyError("月份格式应为 YYYY-MM");
  return list_range(month + "-01", month + "-31");
}

void ScheduleService::update(long long id, const std::string& day, const std::string& time,
                             const std::string& title, const std::string& note) const {
  check_day(day);
  storage::schedule_update(id, day, checked_time(time), text::strip(title), note, clock_);
}

void ScheduleService::remove(long long id) const {
  storage::schedule_delete(id, clock_);
}

}  // namespace tessalykit
