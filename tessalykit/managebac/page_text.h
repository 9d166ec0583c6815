#pragma once
// The two ways the ManageBac parsers read text: an element's text as one
// cleaned-up line, and a page (or element) as lines, one per text piece.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/html/document.h"

namespace tessalykit::managebac {

// The element's text pieces joined with one blank, every run of white space
// made one blank, trimmed, cut to `limit` characters; empty for no element.
std::string element_text(html::Element element, std::size_t limit = 200);

// The pieces joined with one blank and trimmed (no cut, no inner collapse).
std::string joined_text(html::Element element);

// Text split at line breaks (\n, \r\n, \r, \v, \f, U+001C..U+001E, U+0085,
// U+2028, U+2029), as a reader of lines sees it.
std::vector<std::string> split_lines(std::string_view text);

// The lines of an element's text with a line break between adjacent text
// pieces, no-break spaces made blanks, trimmed, empty lines dropped.
std::vector<std::string> text_lines(html::Element element);

// The labels of a task: the first that reads "formative" or "summative" (any
// case) is its category, the first other one its kind.
struct TaskLabels {
  std::optional<std::string> category;
  std::optional<std::string> kind;
};
TaskLabels split_labels(const std::vector<std::string>& labels);

}  // namespace tessalykit::managebac
