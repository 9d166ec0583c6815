#pragma once
// Internal to the HTML toolkit: white-space separated token lists, as in the
// class attribute and the [attr~=v] selector.

#include <string_view>

namespace tessalykit::html::detail {

// The ASCII white space of HTML attributes.
inline bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when `token` (non-empty, without white space) is one of the list's tokens.
inline bool has_token(std::string_view list, std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (is_html_space(c)) return false;
  }
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && is_html_space(list[pos]))
      ++pos;
    std::size_t end = pos;
    while (end < list.size() && !is_html_space(list[end]))
      ++end;
    if (end > pos && list.substr(pos, end - pos) == token) return true;
    pos = end;
  }
  return false;
}

}  // namespace tessalykit::html::detail
