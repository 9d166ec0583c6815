/*
 * Reads text out of parsed page elements for the ManageBac parsers, either as one cleaned line or
 * as trimmed lines. text_lines builds on split_lines, which finds line breaks byte by byte, and
 * split_labels sorts a card's label texts into category and kind.
 */
#include "tessalykit/managebac/page_text.h"

#include "tessalykit/text/unicode.h"

namespace tessalykit::managebac {

std::string element_text(html::Element element, std::size_t limit) {
  if (!element) return {};
  return text::clean(element.text(" "), limit);
}

std::string joined_text(html::Element element) {
  return element ? text::strip(element.text(" ", true)) : std::string();
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  bool pending = false;  // text after the last break (or none at all)
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t width = 0;
    // width is the byte length of a break starting at i, and 0 for ordinary text; \r\n counts as
    // one break, never two.
    if (c == '\r') {
      width = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) {
      width = 1;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      width = 2;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      width = 3;
    }
    if (width > 0) {
      lines.push_back(std::move(current));
      current.clear();
      pending = false;
      i += width;
    } else {
      current += s[i++];
      pending = true;
    }
  }
  // A break at the very end adds no empty line: "a\n" gives ["a"], while "a\n\nb" gives ["a", "",
  // "b"].
  if (pending) lines.push_back(std::move(current));
  return lines;
}

std::vector<std::string> text_lines(html::Element element) {
  std::vector<std::string> out;
  if (!element) return out;
  for (std::string& line : split_lines(element.text("\n"))) {
    std::string spaced;
    spaced.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
      // The UTF-8 bytes of a no-break space become one blank before trimming, so a line made only
      // of such spaces is dropped.
      if (line[i] == '\xC2' && i + 1 < line.size() && line[i + 1] == '\xA0') {
        spaced += ' ';
        ++i;
      } else {
        spaced += line[i];
      }
    }
    std::string trimmed = text::strip(spaced);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

TaskLabels split_labels(const std::vector<std::string>& labels) {
  TaskLabels out;
  for (const std::string& label : labels) {
    const std::string lowered = text::lower(label);
    // ["Summative", "Essay", "Formative"] gives category "Summative" and kind "Essay"; a later
    // formative or summative label never becomes the kind.
    if (lowered == "formative" || lowered == "summative") {
      if (!out.category) out.category = label;
    } else if (!out.kind) {
      out.kind = label;
    }
  }
  return out;
}

}  // namespace tessalykit::managebac
