/*
 * Looks up the compiled-in ManageBac fixture pages by name and renders their date placeholders
 * against an anchor day. render_fixture scans the text for "{{offset|format}}", moves the anchor
 * by the signed offset with Date::plus_days and hands the resulting day to format_date.
 * format_date expands a small set of strftime-like fields using the month and weekday name tables
 * below.
 */
#include "tests/fakes/managebac/fixtures.h"

#include <map>
#include <stdexcept>

namespace tessalykit::testing {

const std::map<std::string_view, std::string_view>& managebac_fixture_pages();

namespace {

// Indexed with d.month - 1, so months run 1 to 12.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
// Indexed directly by d.weekday(), so that value must count from Monday as 0 up to Sunday as 6.
constexpr const char* kWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// Pads only values below 10: 7 gives "07", 12 gives "12".
std::string two_digits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string format_date(const Date& d, std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' that ends the format has no field letter, so it is copied as it is: "50%" stays "50%".
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i]) {
      case 'b':
        out += std::string(kMonths[d.month - 1]).substr(0, 3);
        break;
      case 'B':
        out += kMonths[d.month - 1];
        break;
      case 'a':
        out += std::string(kWeekdays[d.weekday()]).substr(0, 3);
        break;
      case 'A':
        out += kWeekdays[d.weekday()];
        break;
      case 'e':
        out += std::to_string(d.day);
        break;
      case 'd':
        out += two_digits(d.day);
        break;
      case 'm':
        out += two_digits(d.month);
        break;
      case 'Y':
        out += std::to_string(d.year);
        break;
      // An unknown field is kept verbatim with its '%': "%q" stays "%q", and "%%" stays "%%".
      default:
        out += '%';
        out += format[i];
    }
  }
  return out;
}

}  // namespace

std::string_view managebac_fixture(std::string_view name) {
  const auto& pages = managebac_fixture_pages();
  const auto it = pages.find(name);
  if (it == pages.end()) throw std::out_of_range("no ManageBac fixture " + std::string(name));
  return it->second;
}

// A placeholder needs "{{", then a '|' after it, then "}}" after the bar; once any of them is
// missing, the rest of the text is copied unchanged. The offset goes through std::stoi, which
// takes "+3" or "-2" and throws std::invalid_argument for text that does not start with a number.
std::string render_fixture(std::string_view text, const Date& anchor) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("{{", pos);
    const std::size_t bar = open == std::string_view::npos ? open : text.find('|', open);
    const std::size_t close = bar == std::string_view::npos ? bar : text.find("}}", bar);
    if (close == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, open - pos);
    const std::string offset(text.substr(open + 2, bar - open - 2));
    out += format_date(anchor.plus_days(std::stoi(offset)), text.substr(bar + 1, close - bar - 1));
    // Scanning resumes just past the "}}", so the next placeholder is looked for in the text that
    // follows.
    pos = close + 2;
  }
}

}  // namespace tessalykit::testing
