#pragma once
// The bridge methods of the timetable subsystem: timetable_week,
// classrooms_state, rodadod_data; and the schedule's schedule_month ..
// schedule_delete.

namespace tessalykit {

class Api;
class EdupageService;
class FreeRoomsService;
class ScheduleService;

void register_timetable_methods(Api& api, EdupageService& edupage, FreeRoomsService& free_rooms);
void register_schedule_methods(Api& api, ScheduleService& schedule);

}  // namespace tessalykit
