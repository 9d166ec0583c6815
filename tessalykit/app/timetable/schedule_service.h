#pragma once
// The personal schedule as the front-end and the assistant use it: checks the
// input, then keeps the events in `Schedule` through storage. Every change is
// one locked read-modify-write, so two adds at once get two different ids.

#include <string>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class ScheduleService {
 public:
  explicit ScheduleService(const Clock& clock = system_clock()) : clock_(clock) {}

  // The new event's id. Throws TessalyError "日期格式应为 YYYY-MM-DD" or
  // "时间格式应为 HH:MM" for text of another form, and a message naming the
  // day or time for one that does not exist (2026-13-40, 25:99). An empty
  // time is an all-day event; a time is stored with two-digit hours ("9:30"
  // becomes "09:30").
  long long add(const std::string& day, const std::string& time, const std::string& title,
                const std::string& note = "") const;
  // Events {id, day, time, title, note} from `first` to `last`, both included.
  json list_range(const std::string& first, const std::string& last) const;
  // Events of a month "YYYY-MM"; throws TessalyError "月份格式应为 YYYY-MM".
  json month(const std::string& month) const;
  // Sets the event's fields; an unknown id changes nothing. The day and the
  // time are checked and the time written as for add.
  void update(long long id, const std::string& day, const std::string& time,
              const std::string& title, const std::string& note) const;
  void remove(long long id) const;

  // A time as the schedule stores it: empty, or "HH:MM" of a real time of day
  // (one-digit hours get their leading zero). Throws TessalyError as add does.
  static std::string checked_time(const std::string& time);

 private:
  const Clock& clock_;
};

}  // namespace tessalykit
