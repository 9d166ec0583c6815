#pragma once
// `School` in the data directory: the snapshot of the three school sources that
// this program and the sibling program publish for each other (EduPage lessons
// of one week, ManageBac courses and tasks, the mailbox summary).
//   {"version": 1, "kind": "tessaly-school", "app": ..., "updated_at": ...,
//    "edupage": section|null, "managebac": section|null, "mail": section|null}
// Only a map of this kind is read; anything else reads as empty and is
// replaced by the next update. Top-level keys of the other program are kept.
// Updates hold the file store's lock of school_path(data_dir) and go through
// "School.tmp" beside it.
//
// Both programs write the ManageBac section, so an update merges rows by id
// (the newer fetch wins a row, nobody's rows are wiped); the EduPage section
// holds one week, merged within the same week and replaced by another week.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::sharedschool {

namespace fs = std::filesystem;

inline constexpr const char* SCHOOL_FILE = "School";
inline constexpr const char* KIND = "tessaly-school";
inline constexpr const char* APP = "Tessaly Launcher Lite";

inline constexpr std::size_t MAX_COURSES = 60;
inline constexpr std::size_t MAX_TASKS = 600;
inline constexpr std::size_t MAX_LESSONS = 2000;
inline constexpr std::size_t MAX_RECENT_MAILS = 30;

fs::path school_path(const fs::path& data_dir = paths::root());

// The document, or an empty map.
json read(const fs::path& data_dir = paths::root());
// Puts the given sections ("edupage", "managebac", "mail"; null ones change
// nothing) into the document, merging ManageBac and EduPage sections with what
// is stored; returns the document as written. Throws the write error.
json update(const json& sections, const fs::path& data_dir = paths::root(),
            const Clock& clock = system_clock());

// Sections built from this program's data.
// days: date -> lesson cards; the section's week is the Monday of the first date.
json edupage_section(const json& days, const json& selected_groups = json::array(),
                     const Clock& clock = system_clock());
// courses: maps class_id/id, class_name/name, grade; tasks: maps task_id/id,
// class_id/course_id, class_name/course, title, due_at, due_text, status, score.
json managebac_section(const json& courses, const json& tasks, const Clock& clock = system_clock());
// recent: maps uid, from, subject, date, unread.
json mail_section(std::optional<long long> unread, const json& recent = json::array(),
                  const Clock& clock = system_clock());

// The section to store when `incoming` meets what is stored (maps or null).
json merge_edupage(const json& existing, const json& incoming);
json merge_managebac(const json& existing, const json& incoming);

// Readers for this program's views.
// Date -> lesson cards of the stored EduPage section (curriculum empty).
json edupage_days(const fs::path& data_dir = paths::root());
// Shared tasks as task maps {task_id, class_id, class_name, title, due_at,
// status, past_due, can_submit}, by due_at, undated first.
json managebac_tasks_for_tll(const fs::path& data_dir = paths::root(),
                             const Clock& clock = system_clock());
// {"unread", "items": [{uid, from, subject, date, seen}], "fetched_at"}.
json mail_summary(const fs::path& data_dir = paths::root());

// ManageBac's own task number of an id the sibling may have written as
// "managebac:{course}:{task}"; else the cleaned text (at most 120 characters).
std::string bare_task_id(const json& value);

// A lesson card {subject, teacher, room, start, end, group, cancelled,
// curriculum} of a stored card or lesson row, texts cleaned to their limits;
// curriculum is kept only when asked for.
json lesson_card(const json& source, bool keep_curriculum);
// Sorts cards by start, then subject (stable).
void sort_lesson_cards(std::vector<json>& cards);

}  // namespace tessalykit::sharedschool
