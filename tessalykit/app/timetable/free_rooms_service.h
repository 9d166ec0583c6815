#pragma once
// Views of a day's full plan (every card the student's EduPage account sees,
// EdupageService::master_plan) rather than the personal timetable: which
// classrooms are taken at a moment and which are free, and the plan of the
// whole grade grouped by start time.

#include <string>
#include <vector>

#include "edupage/lesson.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class FreeRoomsService {
 public:
  explicit FreeRoomsService(EdupageService& edupage, const Clock& clock = system_clock())
      : edupage_(edupage), clock_(clock) {}

  // The classrooms view at a moment of today: "now" (or empty) or "HH:MM"
  // ("8:05" too; else ValueError "时间格式应为 HH:MM"). The occupancy below
  // with "at": the moment as "HH:MM".
  json occupancy_at(const std::string& moment);
  // The day of the grade plan: "YYYY-MM-DD", or today when empty (else
  // ValueError "日期格式应为 YYYY-MM-DD").
  Date plan_day(const std::string& text) const;

  // The rooms in use at `seconds` after midnight of `date` and the free ones:
  //   {"total": number of the school's classroom names,
  //    "occupied": [{"room", "info": "10:10-10:55 Physics HL (T1)"}] by room,
  //    "free": [names not in use, sorted, each once]}
  // A lesson holds its rooms from its start (included) to its end (excluded);
  // cancelled lessons and lessons without both times hold none; the first
  // lesson of the day's order gives a room's info. A room a lesson uses that
  // the school's list lacks shows as occupied but is not counted in "total".
  json occupancy(const Date& date, int seconds);

  // {"day", "count": cards of the day, "slots": [{"time": "HH:MM" or "??",
  //  "lessons": [{"subject", "teacher", "room", "groups", "classes",
  //  "cancelled"}]}]}, slots sorted by time as text (so "??" comes last), the
  // lessons of a slot in the day's order.
  json grade_plan(const Date& date);

 private:
  EdupageService& edupage_;
  const Clock& clock_;
};

// The two views computed from what the service loads: the classroom names of
// the school with a day's lessons at `seconds` after midnight, and a day's
// lessons grouped by start time (as FreeRoomsService above describes).
json room_occupancy(const std::vector<std::string>& rooms,
                    const std::vector<edupage::Lesson>& lessons, int seconds);
json grade_plan(const Date& date, const std::vector<edupage::Lesson>& lessons);

}  // namespace tessalykit
