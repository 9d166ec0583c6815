/*
 * Decides from a task's status text whether the student's part is done, by looking for any whole
 * word in it that means handed in.
 */
#include "tessalykit/managebac/task_status.h"

#include <algorithm>
#include <string>

#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {

bool handed_in(std::string_view status) {
  // Whole words of the status that mean the work is in, or not needed.
  static constexpr std::string_view kDone[] = {"submitted", "complete", "completed", "returned",
                                               "graded",    "assessed", "marked",    "excused"};
  const std::string word = text::casefold(text::collapse_spaces(text::strip(status)));
  // Negations are checked first: "Not Submitted", "unsubmitted" and "ungraded" give false before
  // any word is looked at.
  if (word.empty() || word.starts_with("not ") || word.starts_with("un")) return false;
  std::string_view rest = word;
  while (!rest.empty()) {
    // Words are split on single blanks after the spaces are collapsed, so "Submitted  Late"
    // matches on "submitted".
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view piece = rest.substr(0, end);
    for (std::string_view done : kDone) {
      if (piece == done) return true;
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

}  // namespace tessalykit::managebac
