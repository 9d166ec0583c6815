/*
 * Rules that pick a student's own lessons out of every card the account sees, plus the helpers
 * around them. read_selection turns the configured choices into Pick records. subject_family
 * strips level marks so HL and SL variants of a subject meet in one family. derive_day filters a
 * day's lessons by class and picks and merges the native science cards into one card per time
 * slot. card_selected applies a similar test to cards from the shared documents, subject_options
 * builds the wizard's choices from a week, and selection_digest names the personal cache files.
 */
#include "tessalykit/app/timetable/personal_timetable.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "tessalykit/docvalue.h"
#include "tessalykit/logutil.h"
#include "tessalykit/shareddata.h"
#include "tessalykit/sharedschool.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::timetable {
namespace {

using docvalue::member;
using docvalue::text_of;

constexpr std::size_t kSelectionChars = 60;

std::string hhmm(const std::optional<edupage::TimeOfDay>& t) {
  return t ? t->hhmm() : std::string();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// "A, B,,C" -> {"A", "B", "C"}.
std::vector<std::string> split_groups(std::string_view joined) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Running to pos == size handles the last piece after the final comma. find returning npos is
  // clamped to the size, and an empty string gives an empty list.
  while (pos <= joined.size()) {
    const std::size_t comma = std::min(joined.find(',', pos), joined.size());
    std::string part = text::strip(joined.substr(pos, comma - pos));
    if (!part.empty()) out.push_back(std::move(part));
    pos = comma + 1;
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void add_once(std::vector<std::string>& list, std::string value) {
  // The first occurrence's position is kept; empty values are ignored.
  if (!value.empty() && !contains(list, value)) list.push_back(std::move(value));
}

// A pick's groups match when it names none or one of them is among the card's.
// A pick of an option that spans groups ("GP1,GP2") thus matches its own cards.
bool groups_match(const Pick& pick, const std::vector<std::string>& card_groups) {
  if (pick.groups.empty()) return true;
  return std::any_of(pick.groups.begin(), pick.groups.end(),
                     [&](const std::string& g) { return contains(card_groups, g); });
}

std::vector<std::string> teacher_names(const edupage::Lesson& lesson) {
  std::vector<std::string> names;
  for (const auto& t : lesson.teachers) {
    std::string name = text::strip(t.name);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string first_teacher(const edupage::Lesson& lesson) {
  return lesson.teachers.empty() ? std::string() : text::strip(lesson.teachers.front().name);
}

std::string first_room(const edupage::Lesson& lesson) {
  return lesson.classrooms.empty() ? std::string() : lesson.classrooms.front().name;
}

std::string subject_of(const edupage::Lesson& lesson) {
  return lesson.subject ? text::strip(lesson.subject->name) : std::string();
}

// A lesson with teaching groups is the student's when some pick names its
// subject family, one of its teachers (or none; the wizard's placeholder for
// an option without teacher stands for a card without teacher) and one of its
// groups (or none).
bool lesson_picked(const edupage::Lesson& lesson, const std::string& subject,
                   const std::vector<std::string>& card_groups, const std::vector<Pick>& picks) {
  // The lesson's family is computed once and compared with each pick's precomputed family.
  const std::string family = subject_family(subject);
  const std::vector<std::string> teachers = teacher_names(lesson);
  for (const Pick& pick : picks) {
    if (pick.family != family) continue;
    const bool teacher_ok = pick.teacher.empty() || contains(teachers, pick.teacher) ||
                            (pick.teacher == NO_TEACHER && teachers.empty());
    if (teacher_ok && groups_match(pick, card_groups)) return true;
  }
  return false;
}

json card(std::string start, std::string end, std::string subject, std::string teacher,
          std::string room, std::string group, bool cancelled, std::string curriculum) {
  return json{{"subject", std::move(subject)}, {"teacher", std::move(teacher)},
              {"room", std::move(room)},       {"start", std::move(start)},
              {"end", std::move(end)},         {"group", std::move(group)},
              {"cancelled", cancelled},        {"curriculum", std::move(curriculum)}};
}

// The national science cards of one time slot.
struct ScienceSlot {
  std::string start, end;
  std::vector<std::string> rooms, teachers;
  bool cancelled = true;  // only while every card of the slot is
};

std::string slot_teacher(const std::vector<std::string>& teachers) {
  if (teachers.empty()) return {};
  if (teachers.size() == 1) return teachers.front();
  // For more than one teacher, the first name is followed by the count, for example three teachers
  // give "A 等3位".
  return teachers.front() + " 等" + std::to_string(teachers.size()) + "位";
}

bool has_group(const json& cards) {
  if (!cards.is_array()) return false;
  return std::any_of(cards.begin(), cards.end(), [](const json& c) {
    return !text::strip(text_of(member(c, "group"))).empty();
  });
}

bool has_cards(const json& cards) {
  return cards.is_array() && !cards.empty();
}

}  // namespace

std::string subject_family(std::string_view subject) {
  // A trailing HL, SL or "HL/SL" mark, with an optional digit, is cut off, but a trailing
  // parenthesised part is kept. For example "Math SL2" gives "Math", and "Physics HL (A)" gives
  // "Physics(A)".
  static const text::Regex level(R"(\s*(?:HL\s*/\s*SL|HL|SL)\s*\d?\s*(\([^)]*\))?\s*$)");
  std::string name = text::strip(subject);
  if (const auto m = level.search(name))
    name = name.substr(0, m->start()) + m->str(1) + name.substr(m->end());
  return text::strip(name);
}

bool is_native_science(std::string_view subject) {
  static const char* const needles[] = {"native physics",    "native chemistry", "native biology",
                                        "国家物理",          "国家化学",         "国家生物",
                                        NATIVE_SCIENCE_LABEL};
  // The match is by substring on the lowercased family, so "Native Physics HL" matches.
  // NATIVE_SCIENCE_LABEL is included so the merged card is itself recognised.
  const std::string family = text::lower(subject_family(subject));
  return std::any_of(std::begin(needles), std::end(needles),
                     [&](const char* needle) { return family.find(needle) != std::string::npos; });
}

std::string clean_selection(const json& value) {
  return docvalue::clean(value, kSelectionChars);
}

std::string weekday_label(const Date& date) {
  static const char* const days[] = {"一", "二", "三", "四", "五", "六", "日"};
  // weekday() indexes the array, so it must lie in 0..6 with 0 for Monday.
  return std::string("周") + days[date.weekday()];
}

std::vector<Pick> read_selection(const std::vector<json>& selected_lessons) {
  std::vector<Pick> picks;
  for (const json& item : selected_lessons) {
    // Non-object items are skipped; each pick's family and group list are computed once here.
    if (!item.is_object()) continue;
    Pick p;
    p.subject = text::strip(text_of(member(item, "subject")));
    p.teacher = text::strip(text_of(member(item, "teacher")));
    p.group = text::strip(text_of(member(item, "group")));
    p.family = subject_family(p.subject);
    p.groups = split_groups(p.group);
    picks.push_back(std::move(p));
  }
  return picks;
}

json selection_texts(const std::vector<json>& selected_lessons) {
  json texts = json::array();
  for (const json& item : selected_lessons) {
    std::vector<std::string> parts;
    // Parts are joined in the order subject, group, teacher, leaving out empty ones. Every item
    // yields one text, even one that is not an object.
    for (const char* key : {"subject", "group", "teacher"}) {
      std::string part = clean_selection(member(item, key));
      if (!part.empty()) parts.push_back(std::move(part));
    }
    texts.push_back(join(parts, " · "));
  }
  return texts;
}

std::string selection_digest(const std::vector<json>& selected_lessons) {
  // nlohmann's plain json keeps object keys sorted.
  const std::string canonical = nlohmann::json::parse(dump_compact(json(selected_lessons)))
                                    .dump(-1, ' ', false, json::error_handler_t::replace);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(canonical.data(), canonical.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 不可用");
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Only the first 4 bytes of SHA-1 are kept, giving 8 hex characters.
  for (unsigned int i = 0; i < 4 && i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string joined_groups(const edupage::Lesson& lesson) {
  return join(lesson.groups, ",");
}

bool for_my_class(const edupage::Lesson& lesson, std::optional<long long> class_id) {
  // A lesson is kept when no class is known or when the lesson names no class.
  if (!class_id || lesson.classes.empty()) return true;
  return std::any_of(lesson.classes.begin(), lesson.classes.end(),
                     [&](const edupage::SchoolClass& c) { return c.id == *class_id; });
}

bool card_selected(const json& card_value, const std::vector<Pick>& selection) {
  const std::string group = text::strip(text_of(member(card_value, "group")));
  // A card without a group is a whole-class lesson and is always shown, as is native science.
  if (group.empty()) return true;
  const std::string subject = text_of(member(card_value, "subject"));
  if (is_native_science(subject)) return true;
  const std::vector<std::string> card_groups = split_groups(group);
  const std::string teacher = text::strip(text_of(member(card_value, "teacher")));
  const std::string family = subject_family(subject);
  return std::any_of(selection.begin(), selection.end(), [&](const Pick& pick) {
    if (pick.family != family) return false;
    // Teachers are compared only when both the pick and the card name one. Unlike lesson_picked, a
    // NO_TEACHER pick fails against a card that has a teacher.
    if (!pick.teacher.empty() && !teacher.empty() && pick.teacher != teacher) return false;
    return groups_match(pick, card_groups);
  });
}

json derive_day(const std::vector<edupage::Lesson>& lessons, const std::vector<Pick>& selection,
                std::optional<long long> class_id) {
  std::vector<json> cards;
  std::vector<ScienceSlot> science;
  for (const edupage::Lesson& lesson : lessons) {
    if (!for_my_class(lesson, class_id)) continue;
    const std::string subject = subject_of(lesson);
    const std::string start = hhmm(lesson.start), end = hhmm(lesson.end);
    if (is_native_science(subject)) {
      // Native science cards are merged per start and end pair, with slots in the order they first
      // appear.
      auto slot = std::find_if(science.begin(), science.end(), [&](const ScienceSlot& s) {
        return s.start == start && s.end == end;
      });
      if (slot == science.end()) slot = science.insert(science.end(), ScienceSlot{start, end});
      for (const auto& room : lesson.classrooms)
        add_once(slot->rooms, room.name);
      for (std::string& teacher : teacher_names(lesson))
        add_once(slot->teachers, std::move(teacher));
      slot->cancelled = slot->cancelled && lesson.cancelled;
      continue;
    }
    const std::string joined = joined_groups(lesson);
    const std::vector<std::string> card_groups = split_groups(joined);
    // Lessons without teaching groups are always kept; grouped ones need a matching pick.
    if (!card_groups.empty() && !lesson_picked(lesson, subject, card_groups, selection)) continue;
    cards.push_back(card(start, end, subject, first_teacher(lesson), first_room(lesson), joined,
                         lesson.cancelled, lesson.curriculum.value_or("")));
  }
  for (const ScienceSlot& s : science) {
    cards.push_back(card(s.start, s.end, NATIVE_SCIENCE_LABEL, slot_teacher(s.teachers),
                         join(s.rooms, " · "), "", s.cancelled, ""));
  }
  // The cards are sorted by sharedschool's order, with the merged science cards included.
  sharedschool::sort_lesson_cards(cards);
  return json(std::move(cards));
}

json subject_options(const DayMap& week, std::optional<long long> class_id) {
  struct Time {
    std::string date, start, end;
    auto operator<=>(const Time&) const = default;
  };
  struct Option {
    std::string shown;  // the first card's title
    std::set<std::string> rooms;
    std::set<Time> times;  // a slot that several cards share is listed once
  };
  // family -> (group, teacher) -> option
  std::map<std::string, std::map<std::pair<std::string, std::string>, Option>> families;
  for (const auto& [date, lessons] : week) {
    for (const edupage::Lesson& lesson : lessons) {
      // Cancelled lessons and lessons without a start or subject give no option.
      if (lesson.cancelled || !lesson.start || !lesson.subject) continue;
      const std::string title = subject_of(lesson);
      if (title.empty() || !for_my_class(lesson, class_id)) continue;
      std::string family = subject_family(title), group = joined_groups(lesson);
      std::string teacher = first_teacher(lesson), shown = title;
      if (is_native_science(title)) {
        // All native science lessons fold into one option with a fixed teacher and no group.
        family = shown = NATIVE_SCIENCE_LABEL;
        group.clear();
        teacher = NATIVE_SCIENCE_TEACHER;
      }
      // The placeholder stands for a card without a teacher, which lesson_picked later matches
      // against teacherless lessons.
      if (teacher.empty()) teacher = NO_TEACHER;
      auto [it, added] = families[family].try_emplace({group, teacher});
      // The title shown is that of the first lesson found for the key.
      if (added) it->second.shown = shown;
      if (std::string room = first_room(lesson); !room.empty()) it->second.rooms.insert(room);
      it->second.times.insert(Time{date, lesson.start->hhmm(), hhmm(lesson.end)});
    }
  }

  json out = json::array();
  for (auto& [family, options] : families) {
    std::vector<std::pair<const std::pair<std::string, std::string>*, const Option*>> sorted;
    for (const auto& [key, option] : options)
      sorted.emplace_back(&key, &option);
    // Options without group last, then by group and teacher.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(a.first->first.empty(), a.first->first, a.first->second) <
             std::make_tuple(b.first->first.empty(), b.first->first, b.first->second);
    });
    json groups = json::array();
    for (const auto& [key, option] : sorted) {
      const auto& [group, teacher] = *key;
      json times = json::array();
      for (const Time& t : option->times) {
        const auto date = Date::parse(t.date);
        times.push_back(json{{"day", date ? weekday_label(*date) : std::string()},
                             {"start", t.start},
                             {"end", t.end}});
      }
      groups.push_back(json{{"id", family + "|" + teacher + "|" + group},
                            {"group", group},
                            {"teacher", teacher},
                            {"subject", option->shown},
                            {"default", family == NATIVE_SCIENCE_LABEL},
                            {"rooms", json(option->rooms)},
                            {"times", std::move(times)}});
    }
    out.push_back(json{{"subject", family}, {"groups", std::move(groups)}});
  }
  return out;
}

bool has_lessons(const DayMap& days) {
  return std::any_of(days.begin(), days.end(), [](const auto& day) { return !day.second.empty(); });
}

json shared_day_cards(const std::string& date, const std::filesystem::path& data_dir) {
  const json school = member(sharedschool::edupage_days(data_dir), date);
  const json timetable = member(shareddata::read_timetable_days(data_dir), date);
  // Cards carrying group information are preferred, school document first. Without groups the
  // picks cannot tell which lessons are the student's, so the fallback returns the whole class's
  // cards with a log line. An empty array means neither document has the day.
  if (has_group(school)) return school;
  if (has_group(timetable)) return timetable;
  if (!has_cards(school) && !has_cards(timetable)) return json::array();
  logutil::log("共用课表缺少教学组信息, 无法判断哪些是自己的课(回退到全班课表): " + date);
  return has_cards(school) ? school : timetable;
}

}  // namespace tessalykit::timetable
