#pragma once
// The rules that pick the student's own lessons out of every card EduPage shows
// the grade: a card is the student's when it belongs to the student's class (or
// to no class) and either has no teaching group (a lesson of the whole class) or
// matches one of the groups the student picked in the setup wizard; the three
// national science cards of a time slot are always the student's and become one
// card. The same rules hold for every account; nothing here knows a name.
//
// A lesson card is a map {start, end, subject, teacher, room, group, cancelled,
// curriculum}; lists of cards are sorted by start, then subject. The service
// (edupage_service.h) loads the lessons and keeps the caches; everything here
// is a pure function of its arguments, except shared_day_cards, which reads the
// shared documents.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edupage/lesson.h"
#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::timetable {

// The lessons of several days by date ("YYYY-MM-DD"), in date order.
using DayMap = std::map<std::string, std::vector<edupage::Lesson>>;

// The subject of the merged national science card, and the teacher its option
// shows in the wizard.
inline constexpr const char* NATIVE_SCIENCE_LABEL = "国家理科";
inline constexpr const char* NATIVE_SCIENCE_TEACHER = "理科组";
// The teacher an option shows when its cards name none.
inline constexpr const char* NO_TEACHER = "(未指定老师)";

// The subject name without its HL/SL level suffix, so that the cards of one
// teaching group compare equal when EduPage varies the title during the week:
// "History HL/SL2" and "History HL2" give "History"; a class tag after the level
// survives ("Math SL (G3)" gives "Math(G3)").
std::string subject_family(std::string_view subject);
// True for the national physics, chemistry and biology lessons (and the merged
// card), in English or Chinese.
bool is_native_science(std::string_view subject);
// One line of at most 60 characters: white space runs made one blank, ends
// trimmed; null gives empty text.
std::string clean_selection(const json& value);
// "周一" .. "周日".
std::string weekday_label(const Date& date);

// One picked group of the settings (`selected_lessons`), read tolerantly.
struct Pick {
  std::string subject;              // trimmed
  std::string teacher;              // trimmed; may be empty or NO_TEACHER
  std::string group;                // trimmed; may be empty
  std::string family;               // subject_family(subject)
  std::vector<std::string> groups;  // `group` split at ",", trimmed, empty ones dropped
};
std::vector<Pick> read_selection(const std::vector<json>& selected_lessons);
// The picks as the shared school document keeps them: subject, group and
// teacher cleaned, empty parts left out, joined with " · ".
json selection_texts(const std::vector<json>& selected_lessons);
// The first 8 hexadecimal digits of the SHA-1 of the selection written as JSON
// with sorted keys: equal selections give equal digests.
std::string selection_digest(const std::vector<json>& selected_lessons);

// The card's teaching groups joined with "," ("A,B"); empty for the whole class.
std::string joined_groups(const edupage::Lesson& lesson);

// The lesson belongs to the student's class: no class id known, no class on the
// card, or the class among the card's classes.
bool for_my_class(const edupage::Lesson& lesson, std::optional<long long> class_id);

// A card of the shared documents is the student's. Those documents keep one
// teacher per card, so teachers compare by equality and a missing teacher on
// either side does not prevent a match.
bool card_selected(const json& card, const std::vector<Pick>& selection);

// The student's cards of one day from EduPage's lessons of that day: the class
// filter, the group matching and one merged national science card per time
// slot; sorted by start, then subject.
json derive_day(const std::vector<edupage::Lesson>& lessons, const std::vector<Pick>& selection,
                std::optional<long long> class_id);

// The choices the wizard offers from the lessons of a week: subject entries
// {subject: family, groups: [option ...]} sorted by family, each option
// {id, group, teacher, subject, default, rooms, times}.
json subject_options(const DayMap& week, std::optional<long long> class_id);

// Some day of the map has at least one lesson.
bool has_lessons(const DayMap& days);

// The cards of a date ("YYYY-MM-DD") that the shared documents hold: the first
// of School (its EduPage section) and Timetable in which some card carries a
// teaching group; when neither does, School's cards or else Timetable's (the
// whole class: without groups nothing tells the student's own lessons apart);
// empty when neither has any.
json shared_day_cards(const std::string& date,
                      const std::filesystem::path& data_dir = paths::root());

}  // namespace tessalykit::timetable
