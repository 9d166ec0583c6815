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
  // "时间格式应为 HH:MM" (an empty time is an all-day event).
  long long add(const std::string& day, const std::string& time, const std::string& title,
                const std::string& note = "") const;
  // Events {id, day, time, title, note} from `first` to `last`, both included.
  json list_range(const std::string& first, const std::string& last) const;
  // Events of a month "YYYY-MM"; throws TessalyError "月份格式应为 YYYY-MM".
  json month(const std::string& month) const;
  // Sets the event's fields; an unknown id changes nothing. The day is checked
  // as for add, the time is not.
  void update(long long id, const std::string& day, const std::string& time,
              const std::string& title, const std::string& note) const;
  void remove(long long id) const;

 private:
  const Clock& clock_;
};

}  // namespace tessalykit
