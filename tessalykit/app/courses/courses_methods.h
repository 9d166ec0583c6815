#pragma once
// The bridge methods of the courses view ("我的课程"): courses_data ..
// refresh_tasks and task_pick_and_submit with the file dialog.

namespace tessalykit {

class Api;
class CoursesService;

void register_courses_methods(Api& api, CoursesService& courses);

}  // namespace tessalykit
