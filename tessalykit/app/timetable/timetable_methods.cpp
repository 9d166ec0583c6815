// The timetable views of the front-end: the student's week (timetable_week),
// the classrooms in use at a moment (classrooms_state) and the plan of the
// whole grade on a day (rodadod_data).

#include "tessalykit/app/timetable/timetable_methods.h"

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/app/timetable/free_rooms_service.h"

namespace tessalykit {

void register_timetable_methods(Api& api, EdupageService& edupage, FreeRoomsService& free_rooms) {
  api.add("timetable_week", {Param::integer("offset", 0)}, [&api, &edupage](const Args& a) {
    const long long offset = a.integer("offset");
    return api.cached(snapshot::timetable_week(offset),
                      [&] { return edupage.personal_week(offset); });
  });

  api.add("classrooms_state", {Param::text("moment", "now")},
          [&free_rooms](const Args& a) { return free_rooms.occupancy_at(a.text("moment")); });

  api.add("rodadod_data", {Param::text("date", "")}, [&api, &free_rooms](const Args& a) {
    const Date day = free_rooms.plan_day(a.text("date"));
    return api.cached(snapshot::grade_plan(day), [&] {
      api.push_event(json{{"type", "plan_loading"}, {"day", day.iso()}});
      return free_rooms.grade_plan(day);
    });
  });
}

}  // namespace tessalykit
