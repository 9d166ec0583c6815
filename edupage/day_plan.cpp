/*
 * Turns a day's plan into Lessons: parse_day_plan keeps the object entries whose "type" is "card",
 * and parse_card fills a new Lesson from each card's fields in one pass. Ids are resolved through
 * the Lookup; resolve drops teacher and room ids the Lookup does not know. The helpers accept the
 * site's loose shapes: a lone value or a list, times as strings, and flags as booleans, numbers or
 * text.
 */
#include "edupage/day_plan.h"

#include <string_view>

#include "edupage/errors.h"
#include "edupage/json_fields.h"

namespace edupage {
namespace {

using namespace std::string_view_literals;

// Calls `f` for each element of a list; a lone value counts as a list of one.
template <typename F>
void each(const json& value, F f) {
  // A null value gives no call; any other single value, an object included, is passed once.
  if (value.is_array()) {
    for (const json& v : value)
      f(v);
  } else if (!value.is_null()) {
    f(value);
  }
}

// Appends the objects that `find` knows for the ids in `ids`, in order.
template <typename T, typename Find>
void resolve(const json& ids, std::vector<T>& out, Find find) {
  if (ids.is_array()) out.reserve(ids.size());
  std::string buffer;
  // Entries whose id comes out empty (null, blank text, a non-integer number) are skipped, so
  // ["12", 7, ""] looks up "12" and then "7".
  each(ids, [&](const json& raw) {
    const std::string_view id = id_view(raw, buffer);
    if (id.empty()) return;
    if (const T* item = find(id)) out.push_back(*item);
  });
}

std::optional<TimeOfDay> time_of(const json& value) {
  // The view passed to parse may point into `buffer`, which lives until parse returns.
  std::string buffer;
  return value.is_string() ? TimeOfDay::parse(trimmed(value.get_ref<const std::string&>(), buffer))
                           : std::nullopt;
}

bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // Only the exact texts "1" and "true" count; "True", "yes" and "0" are false, as are null and
    // lists.
    return s == "1" || s == "true";
  }
  return false;
}

// One pass over the card's fields: a week has a few hundred cards with a dozen
// fields each, and the site's objects keep their keys in a list.
void parse_card(const json& card, const Lookup& lookup, Lesson& lesson) {
  for (auto it = card.begin(); it != card.end(); ++it) {
    const std::string_view key = it.key();
    const json& value = it.value();
    if (key == "subjectid"sv) {
      std::string buffer;
      const std::string_view id = id_view(value, buffer);
      // An unknown or empty subject id leaves the lesson's subject as it was.
      if (const Subject* s = id.empty() ? nullptr : lookup.subject(id)) lesson.subject = *s;
    } else if (key == "starttime"sv) {
      lesson.start = time_of(value);
    } else if (key == "endtime"sv) {
      lesson.end = time_of(value);
    } else if (key == "removed"sv) {
      lesson.cancelled = truthy(value);
    } else if (key == "groupnames"sv) {
      each(value, [&](const json& g) {
        std::string name = trimmed_text(g);
        if (!name.empty()) lesson.groups.push_back(std::move(name));
      });
    } else if (key == "teacherids"sv) {
      resolve(value, lesson.teachers, [&](std::string_view id) { return lookup.teacher(id); });
    } else if (key == "classroomids"sv) {
      resolve(value, lesson.classrooms, [&](std::string_view id) { return lookup.classroom(id); });
    } else if (key == "classids"sv) {
      if (value.is_array()) lesson.classes.reserve(value.size());
      each(value, [&](const json& raw) {
        // A class id that is neither an integer nor integer text is dropped; a known class is
        // copied with its name.
        const auto id = class_id(raw);
        if (!id) return;
        const SchoolClass* known = lookup.school_class(*id);
        lesson.classes.push_back(known ? *known : SchoolClass{*id, ""});
      });
    } else if (key == "curriculum"sv) {
      if (std::string c = trimmed_text(value); !c.empty()) lesson.curriculum = std::move(c);
    }
  }
}

}  // namespace

std::vector<Lesson> parse_day_plan(const json& plan, const Lookup& lookup) {
  if (!plan.is_array()) throw ProtocolError("EduPage 的课表格式无法识别: 当天课表不是列表");
  std::vector<Lesson> out;
  out.reserve(plan.size());
  for (const json& entry : plan) {
    if (!entry.is_object()) continue;
    const auto type = entry.find("type");
    // emplace_back adds a default Lesson that parse_card fills in place; the earlier reserve is
    // only an upper bound, since entries that are not cards are skipped.
    if (type != entry.end() && *type == "card") parse_card(entry, lookup, out.emplace_back());
  }
  return out;
}

}  // namespace edupage
