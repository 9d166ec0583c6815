#include "tessalykit/app/timetable/schedule_service.h"

#include "tessalykit/errors.h"
#include "tessalykit/storage.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// ASCII digits only: a day written with full-width digits would be stored as
// text that no month listing ever finds.
void check_day(const std::string& day) {
  static const text::Regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  if (!pattern.full_match(day)) throw TessalyError("日期格式应为 YYYY-MM-DD");
}

void check_time(const std::string& time) {
  static const text::Regex pattern("[0-9]{1,2}:[0-9]{2}");
  if (!time.empty() && !pattern.full_match(time)) throw TessalyError("时间格式应为 HH:MM");
}

}  // namespace

long long ScheduleService::add(const std::string& day, const std::string& time,
                               const std::string& title, const std::string& note) const {
  check_day(day);
  check_time(time);
  return storage::schedule_add(day, time, text::strip(title), note, clock_);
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
  storage::schedule_update(id, day, time, text::strip(title), note, clock_);
}

void ScheduleService::remove(long long id) const {
  storage::schedule_delete(id, clock_);
}

}  // namespace tessalykit
