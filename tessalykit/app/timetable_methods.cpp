// The timetable views of the front-end: the student's week (timetable_week),
// the classrooms in use at a moment (classrooms_state) and the plan of the
// whole grade on a day (rodadod_data).

#include <cstdio>

#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/errors.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {
namespace {

// Seconds that api.cached keeps a week view ("tt|" keys) and a grade plan ("gt|" keys).
constexpr double kWeekTtl = 120;
constexpr double kGradePlanTtl = 300;
// Weeks the week view may move away from today's (ten years either way).
constexpr long long kMaxWeekOffset = 520;

// "8:05" or "08:05" -> seconds after midnight.
int moment_seconds(const std::string& moment) {
  // A failed match leaves hour and minute at -1, so text of the wrong form and an impossible time
  // ("24:00") throw the same error; "8:05" gives 8*3600 + 5*60 = 29100.
  static const text::Regex hh_mm(R"((\d{1,2}):(\d{2}))");
  const auto m = hh_mm.full_match(moment);
  const int hour = m ? std::stoi(m->str(1)) : -1;
  const int minute = m ? std::stoi(m->str(2)) : -1;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) throw ValueError("时间格式应为 HH:MM");
  return hour * 3600 + minute * 60;
}

// The seconds are dropped and the hour wraps at 24: 29159 gives "08:05".
std::string hh_mm_of(int seconds) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60);
  return text;
}

// Seven entries, Monday to Sunday; each label is the weekday label, a blank and the date without
// its year ("2025-03-10" ends in "03-10").
json week_of(EdupageService& edupage, const Date& monday) {
  json week = json::array();
  for (int i = 0; i < 7; ++i) {
    const Date day = monday.plus_days(i);
    json entry = {{"day", day.iso()},
                  {"label", timetable::weekday_label(day) + " " + day.iso().substr(5)},
                  {"lessons", json::array()},
                  {"error", ""}};
    try {
      entry["lessons"] = edupage.personal(day);
    } catch (...) {
      // One day's failure leaves the other days of the week standing.
      const std::string message = current_message();
      // The exception's message, or its kind name when the message is empty.
      entry["error"] = message.empty() ? current_kind_name() : message;
    }
    week.push_back(std::move(entry));
  }
  return json{{"week", std::move(week)}};
}

}  // namespace

void register_timetable_methods(Api& api) {
  EdupageService& edupage = api.svc().edupage;
  FreeRoomsService& free_rooms = api.svc().free_rooms;

  api.add("timetable_week", {Param::integer("offset", 0)}, [&api, &edupage](const Args& a) {
    const long long offset = a.integer("offset");
    // The range is checked before the cache, so an out-of-range offset throws and leaves no entry.
    if (offset < -kMaxWeekOffset || offset > kMaxWeekOffset) throw ValueError("周偏移超出范围");
    // The key holds the offset, not the date, so a cached week is served for up to kWeekTtl
    // seconds even after today has moved into the next week; Monday is worked out only when the
    // loader runs.
    return api.cached("tt|" + std::to_string(offset), kWeekTtl, [&] {
      const Date monday = Date::today(api.clock()).monday().plus_days(static_cast<int>(offset) * 7);
      return week_of(edupage, monday);
    });
  });

  api.add("classrooms_state", {Param::text("moment", "now")}, [&api, &free_rooms](const Args& a) {
    const std::string moment = text::strip(a.text("moment"));
    const SystemTime now = api.clock().now();
    int seconds = 0;
    // An empty moment or "now" uses the clock's local time with its seconds; an "HH:MM" moment has
    // zero seconds. The date is always today's, taken from `now`.
    if (moment.empty() || moment == "now") {
      const LocalParts p = local_parts(now);
      seconds = p.hour * 3600 + p.minute * 60 + p.second;
    } else {
      seconds = moment_seconds(moment);
    }
    json state = free_rooms.occupancy(Date::of(now), seconds);
    // "at" shows the moment used, with its seconds dropped.
    state["at"] = hh_mm_of(seconds);
    return state;
  });

  api.add("rodadod_data", {Param::text("date", "")}, [&api, &free_rooms](const Args& a) {
    const std::string text = text::strip(a.text("date"));
    // An empty date means today by the api clock; text that does not parse throws.
    const auto parsed = text.empty() ? std::optional(Date::today(api.clock())) : Date::parse(text);
    if (!parsed) throw ValueError("日期格式应为 YYYY-MM-DD");
    const Date day = *parsed;
    // The cache is keyed by the ISO day. plan_loading is pushed from inside the loader, before
    // grade_plan runs, so the front-end hears of a plan while it is being built.
    return api.cached("gt|" + day.iso(), kGradePlanTtl, [&] {
      api.push_event(json{{"type", "plan_loading"}, {"day", day.iso()}});
      return free_rooms.grade_plan(day);
    });
  });
}

}  // namespace tessalykit
