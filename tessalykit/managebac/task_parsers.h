#pragma once
// Parsers of the ManageBac student pages that list things: the class list, the
// task cards of one class, the Tasks and Deadlines list and the overall grade
// on a class's units page. Pure functions: page text (and a reference date) in,
// records out. A page without the expected structure gives an empty result;
// nothing here throws on page content.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/managebac/due_dates.h"

namespace tessalykit::managebac {

// Shown on a class list page past the last one.
inline constexpr std::string_view kNoClassesMarker = "No classes found";

// One row of the Tasks and Deadlines page.
struct Deadline {
  std::string title;                  // at most 200 characters
  std::optional<std::string> course;  // at most 120 characters
  std::optional<LocalDateTime> due_at;
  std::string due_text;  // the due line as shown: "Jan 5, 11:59 PM"
  std::optional<std::string> status;
  std::string category;  // the view the row came from: "upcoming", "overdue", ...
  std::string source_url;
};

// One task card of a class's task page.
struct Task {
  std::string class_id;
  std::string class_name;
  std::string task_id;  // digits from the card's link, or empty
  std::string title;    // at most 200 characters
  std::string href;     // the link as found
  std::optional<LocalDateTime> due_at;
  std::string due_text;
  std::optional<std::string> status;
  std::optional<std::string> category;  // "Formative"/"Summative" as shown
  std::optional<std::string> kind;      // the first other label
  bool past_due = false;
  bool can_submit = false;
  std::optional<std::string> score_text;
};

// Every field; due times as ISO 8601 to the second, absent ones as null.
json to_json(const Task& task);
json to_json(const Deadline& deadline);

// Class id (digits) -> class name, in the order ids were first accepted. For
// one id the longest name offered by the side menu or the class cards wins;
// action links ("Units", "Tasks", ...) and one-character names never name a
// class.
json extract_classes(std::string_view html);

std::vector<Task> extract_task_cards(std::string_view html, std::string_view class_id,
                                     std::string_view class_name, const Date& today);

// The page is read as lines of text: a due line, the title on the line before
// it, the course on the line after it and a status word in the rows below.
std::vector<Deadline> extract_deadlines(std::string_view html, std::string_view category,
                                        std::string_view source_url,
                                        const LocalDateTime& reference);

// The overall grade from the sidebar of a class's units page ("6"), if shown.
std::optional<std::string> extract_overall_grade(std::string_view html);

}  // namespace tessalykit::managebac
