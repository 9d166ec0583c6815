/*
 * Answers two questions about one day of the school's master timetable: which rooms are taken at a
 * given moment, and which lessons fall in each start time. The service methods read the room list
 * and the master plan from edupage_ and pass them to the free functions room_occupancy and
 * grade_plan, which only reshape that data into JSON.
 */
#include "tessalykit/app/free_rooms_service.h"

#include <map>
#include <set>
#include <vector>

#include "tessalykit/app/personal_timetable.h"

namespace tessalykit {
namespace {

// Seconds since midnight, ignoring seconds; for example, 08:15 gives 8*3600 + 15*60 = 29700, which
// is comparable with the caller's `seconds`.
int seconds_of(const edupage::TimeOfDay& t) {
  return t.hour * 3600 + t.minute * 60;
}

std::string subject_or(const edupage::Lesson& lesson, const char* fallback) {
  return lesson.subject && !lesson.subject->name.empty() ? lesson.subject->name : fallback;
}

std::string teacher_or(const edupage::Lesson& lesson, const char* fallback) {
  return lesson.teachers.empty() || lesson.teachers.front().name.empty()
             ? fallback
             : lesson.teachers.front().name;
}

}  // namespace

json room_occupancy(const std::vector<std::string>& rooms,
                    const std::vector<edupage::Lesson>& lessons, int seconds) {
  std::map<std::string, std::string> occupied;  // room -> info, sorted by room
  for (const edupage::Lesson& lesson : lessons) {
    if (lesson.cancelled || !lesson.start || !lesson.end) continue;
    // The interval is half-open, so a lesson from 08:00 to 08:45 still covers 08:44:59 but not
    // 08:45:00, and back-to-back lessons never both claim the same moment.
    if (seconds < seconds_of(*lesson.start) || seconds >= seconds_of(*lesson.end)) continue;
    const std::string info = lesson.start->hhmm() + "-" + lesson.end->hhmm() + " " +
                             subject_or(lesson, "?") + " (" + teacher_or(lesson, "-") + ")";
    for (const auto& room : lesson.classrooms)
      occupied.try_emplace(room.name, info);  // the first lesson of a room wins
  }

  // Starts from every known room and removes the occupied ones. A room named only by a lesson
  // still shows up in "occupied", while "total" counts just `rooms`.
  std::set<std::string> free(rooms.begin(), rooms.end());
  json taken = json::array();
  for (const auto& [room, info] : occupied) {
    free.erase(room);
    taken.push_back(json{{"room", room}, {"info", info}});
  }
  // The std::set turns into a sorted array of free room names.
  return json{{"total", rooms.size()}, {"occupied", std::move(taken)}, {"free", json(free)}};
}

json grade_plan(const Date& date, const std::vector<edupage::Lesson>& lessons) {
  std::map<std::string, json> slots;  // "HH:MM" sorts before "??"
  for (const edupage::Lesson& lesson : lessons) {
    std::vector<std::string> classes;
    for (const auto& c : lesson.classes) {
      if (!c.name.empty()) classes.push_back(c.name);
    }
    json entry = {{"subject", subject_or(lesson, "?")},
                  {"teacher", teacher_or(lesson, "-")},
                  {"room", lesson.classrooms.empty() ? "" : lesson.classrooms.front().name},
                  {"groups", timetable::joined_groups(lesson)},
                  {"classes", classes},
                  {"cancelled", lesson.cancelled}};
    json& slot = slots[lesson.start ? lesson.start->hhmm() : "??"];
    // operator[] creates a null value on first use of a slot, which is turned into an array before
    // the first entry is added.
    if (slot.is_null()) slot = json::array();
    slot.push_back(std::move(entry));
  }
  json out = json::array();
  for (auto& [time, entries] : slots)
    out.push_back(json{{"time", time}, {"lessons", std::move(entries)}});
  return json{{"day", date.iso()}, {"count", lessons.size()}, {"slots", std::move(out)}};
}

json FreeRoomsService::occupancy(const Date& date, int seconds) {
  const std::vector<std::string> rooms = edupage_.rooms();
  return room_occupancy(rooms, edupage_.master_plan(date), seconds);
}

json FreeRoomsService::grade_plan(const Date& date) {
  return tessalykit::grade_plan(date, edupage_.master_plan(date));
}

}  // namespace tessalykit
