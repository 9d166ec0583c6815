/*
 * Builds two views from a day's full plan: which classrooms are taken and free at a moment, and
 * the lessons of the grade grouped by start time. room_occupancy and grade_plan are free functions
 * over a room list and a lesson list. FreeRoomsService parses the user's moment or date text,
 * loads rooms and master_plan from EdupageService and passes them to these functions. occupancy_at
 * adds the moment as "at".
 */
#include "tessalykit/app/timetable/free_rooms_service.h"

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "tessalykit/app/timetable/personal_timetable.h"
#include "tessalykit/errors.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

int seconds_of(const edupage::TimeOfDay& t) {
  // Only hour and minute count, so lesson bounds are whole minutes.
  return t.hour * 3600 + t.minute * 60;
}

std::string subject_or(const edupage::Lesson& lesson, const char* fallback) {
  // An empty subject name gets the fallback just as a missing subject does; only the first teacher
  // is ever shown.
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
    // The interval is half-open. For example, a lesson from 10:10 to 10:55 holds its rooms for
    // 36600 ≤ seconds < 39300, so at 10:55 exactly the room is free again.
    if (seconds < seconds_of(*lesson.start) || seconds >= seconds_of(*lesson.end)) continue;
    const std::string info = lesson.start->hhmm() + "-" + lesson.end->hhmm() + " " +
                             subject_or(lesson, "?") + " (" + teacher_or(lesson, "-") + ")";
    for (const auto& room : lesson.classrooms)
      occupied.try_emplace(room.name, info);  // the first lesson of a room wins
  }

  // The set removes duplicate names and keeps the free list sorted. Erasing a room absent from the
  // list does nothing.
  std::set<std::string> free(rooms.begin(), rooms.end());
  json taken = json::array();
  for (const auto& [room, info] : occupied) {
    free.erase(room);
    taken.push_back(json{{"room", room}, {"info", info}});
  }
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
    // The first lesson of a new slot turns its null entry into an array.
    if (slot.is_null()) slot = json::array();
    slot.push_back(std::move(entry));
  }
  json out = json::array();
  for (auto& [time, entries] : slots)
    out.push_back(json{{"time", time}, {"lessons", std::move(entries)}});
  // "count" includes cancelled lessons and lessons without times.
  return json{{"day", date.iso()}, {"count", lessons.size()}, {"slots", std::move(out)}};
}

namespace {

// "8:05" or "08:05" -> seconds after midnight.
int moment_seconds(const std::string& moment) {
  // Hour takes one or two digits and minute exactly two. So "8:05" gives 29100, while "8:5" or
  // "24:00" raise ValueError.
  static const text::Regex hh_mm(R"((\d{1,2}):(\d{2}))");
  const auto m = hh_mm.full_match(moment);
  const int hour = m ? std::stoi(m->str(1)) : -1;
  const int minute = m ? std::stoi(m->str(2)) : -1;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) throw ValueError("时间格式应为 HH:MM");
  return hour * 3600 + minute * 60;
}

std::string hh_mm_of(int seconds) {
  char text[8];
  // For example, 29100 gives "08:05". Any leftover seconds are dropped.
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60);
  return text;
}

}  // namespace

json FreeRoomsService::occupancy_at(const std::string& moment) {
  const std::string wanted = text::strip(moment);
  const SystemTime now = clock_.now();
  int seconds = 0;
  if (wanted.empty() || wanted == "now") {
    const LocalParts p = local_parts(now);
    // "now" keeps the seconds, so the comparison uses the exact moment, while "at" shows only
    // minutes.
    seconds = p.hour * 3600 + p.minute * 60 + p.second;
  } else {
    seconds = moment_seconds(wanted);
  }
  // The day is always today's date; an explicit "HH:MM" only chooses the time.
  json state = occupancy(Date::of(now), seconds);
  state["at"] = hh_mm_of(seconds);
  return state;
}

Date FreeRoomsService::plan_day(const std::string& text) const {
  const std::string wanted = text::strip(text);
  if (wanted.empty()) return Date::today(clock_);
  const std::optional<Date> day = Date::parse(wanted);
  if (!day) throw ValueError("日期格式应为 YYYY-MM-DD");
  return *day;
}

json FreeRoomsService::occupancy(const Date& date, int seconds) {
  // Rooms are loaded before the plan, and either call may start the first login.
  const std::vector<std::string> rooms = edupage_.rooms();
  return room_occupancy(rooms, edupage_.master_plan(date), seconds);
}

json FreeRoomsService::grade_plan(const Date& date) {
  return tessalykit::grade_plan(date, edupage_.master_plan(date));
}

}  // namespace tessalykit
