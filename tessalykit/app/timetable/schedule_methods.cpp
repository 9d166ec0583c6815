// The schedule's bridge methods. None is cached and none drops a snapshot: the
// schedule file is read afresh on every call.

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/timetable/schedule_service.h"
#include "tessalykit/app/timetable/timetable_methods.h"

namespace tessalykit {

// Each handler captures `schedule` by reference, so the service has to outlive `api`'s use of
// these methods; every check of the day, time and month happens in ScheduleService, not here.
void register_schedule_methods(Api& api, ScheduleService& schedule) {
  // The reply is whatever month() returns; for "2025-02" that is the range "2025-02-01" to
  // "2025-02-31", which the storage range query bounds by text.
  api.add("schedule_month", {Param::text("month")},
          [&schedule](const Args& a) { return schedule.month(a.text("month")); });

  api.add("schedule_range", {Param::text("first_day"), Param::text("last_day")},
          [&schedule](const Args& a) {
            return json{{"events", schedule.list_range(a.text("first_day"), a.text("last_day"))}};
          });

  // Time and note default to empty text and also accept null; an empty time makes an all-day
  // event.
  api.add("schedule_add",
          {Param::text("day"), Param::text("time", "").or_null(), Param::text("title"),
           Param::text("note", "").or_null()},
          [&schedule](const Args& a) {
            return json{{"id", schedule.add(a.text("day"), a.text("time"), a.text("title"),
                                            a.text("note"))}};
          });

  api.add("schedule_update",
          {Param::integer("id"), Param::text("day"), Param::text("time", "").or_null(),
           Param::text("title"), Param::text("note", "").or_null()},
          [&schedule](const Args& a) {
            // The reply repeats the id even when no event has it, since update changes nothing for
            // an unknown id.
            const long long id = a.integer("id");
            schedule.update(id, a.text("day"), a.text("time"), a.text("title"), a.text("note"));
            return json{{"updated", id}};
          });

  api.add("schedule_delete", {Param::integer("id")}, [&schedule](const Args& a) {
    const long long id = a.integer("id");
    // The reply repeats the id that was asked for; it is not a count of removed events.
    schedule.remove(id);
    return json{{"deleted", id}};
  });
}

}  // namespace tessalykit
