#pragma once
// The one place where every domain hooks its methods into the bridge. Each
// domain registers its own methods in a file of its own (schedule_methods.cpp,
// mail_methods.cpp, ...); this function calls them in the order of the method
// index.

namespace tessalykit {
class Api;
void register_bridge_methods(Api& api);

// Part of the method index, one function per domain.
void register_wizard_methods(Api& api);     // wizard_status .. wizard_finish
void register_home_methods(Api& api);       // home_data
void register_settings_methods(Api& api);   // ddl_dismiss .. connection_test
void register_timetable_methods(Api& api);  // timetable_week, classrooms_state, rodadod_data
void register_schedule_methods(Api& api);   // schedule_month .. schedule_delete
void register_courses_methods(Api& api);    // courses_data .. refresh_tasks, task_pick_and_submit
void register_mail_methods(Api& api);       // mail_list .. mail_send
void register_agent_methods(Api& api);      // agent_chat .. agent_reject
}  // namespace tessalykit
