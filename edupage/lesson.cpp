/*
 * Parses clock times written H:MM or HH:MM, optionally followed by :SS, into an hour and a minute,
 * and formats them back as zero-padded HH:MM. Parsing relies on a digit reader that stops after
 * two digits, so any extra digit is left for the next separator check, which then refuses it.
 */
#include "edupage/lesson.h"

#include <charconv>
#include <cstdio>

namespace edupage {
namespace {

// A run of 1 or 2 digits at `pos`; advances `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t min_len) {
  const std::size_t start = pos;
  // The two-character cap means "123:00" reads hour 12 and then fails, because the next character
  // is '3' and not ':'.
  while (pos < text.size() && pos - start < 2 && text[pos] >= '0' && text[pos] <= '9')
    ++pos;
  // Minutes and seconds pass 2 as the minimum, so "8:5" is refused while "8:05" is accepted.
  if (pos - start < min_len) return std::nullopt;
  int value = 0;
  std::from_chars(text.data() + start, text.data() + pos, value);
  return value;
}

}  // namespace

std::optional<TimeOfDay> TimeOfDay::parse(std::string_view text) {
  std::size_t pos = 0;
  const auto hour = digits(text, pos, 1);
  if (!hour || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const auto minute = digits(text, pos, 2);
  if (!minute) return std::nullopt;
  // Text that goes on after the minutes must be exactly ":SS". For example, "08:05x" and "08:05:"
  // are both refused.
  if (pos < text.size()) {
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    const auto second = digits(text, pos, 2);
    // Seconds are range-checked but not kept. Nothing may follow them.
    if (!second || *second > 59 || pos != text.size()) return std::nullopt;
  }
  if (*hour > 23 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

std::string TimeOfDay::hhmm() const {
  char buf[8];
  // Values from parse are at most 23 and 59, so the result is five characters and fits the
  // eight-byte buffer.
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

}  // namespace edupage
