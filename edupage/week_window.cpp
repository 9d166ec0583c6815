/*
 * Helpers for the week-window requests. page_ids scrapes gpid and gsh from the timetable page,
 * window_form builds the POST fields, and window_payload cuts the JSON object out of the script
 * the site answers with. All three work by string search rather than full parsing, so each depends
 * on the first or last occurrence of its marker.
 */
#include "edupage/week_window.h"

#include <charconv>
#include <limits>

namespace edupage {

using tessalykit::Date;
namespace net = tessalykit::net;
namespace {

// The text after the first `key` up to the next `stop`; absent when either is
// missing.
std::optional<std::string_view> between(std::string_view text, std::string_view key, char stop) {
  const std::size_t at = text.find(key);
  // For example, "x gpid=42&y" with key "gpid=" and stop '&' gives "42".
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  const std::size_t to = text.find(stop, from);
  if (to == std::string_view::npos) return std::nullopt;
  return text.substr(from, to - from);
}

}  // namespace

std::optional<PageIds> page_ids(std::string_view page) {
  const auto gpid_text = between(page, "gpid=", '&');
  const auto gsh = between(page, "gsh=", '"');
  if (!gpid_text || !gsh || gpid_text->empty()) return std::nullopt;
  PageIds ids;
  const char* end = gpid_text->data() + gpid_text->size();
  // The whole text must be the number: "42a" stops short of the end and is refused, as is a
  // leading '+'.
  const auto [ptr, ec] = std::from_chars(gpid_text->data(), end, ids.gpid);
  // The next page id must still be a number.
  if (ec != std::errc() || ptr != end || ids.gpid == std::numeric_limits<long long>::max())
    return std::nullopt;
  ids.gsh = std::string(*gsh);
  return ids;
}

net::Fields window_form(const PageIds& ids, std::string_view user_id, const Date& anchor) {
  // The page id is sent as the page's value plus one. page_ids refuses the maximum long long so
  // that this addition cannot overflow.
  return {{"gpid", std::to_string(ids.gpid + 1)}, {"gsh", ids.gsh},  {"action", "loadData"},
          {"user", std::string(user_id)},         {"changes", "{}"}, {"date", anchor.iso()},
          {"dateto", anchor.plus_days(2).iso()},  {"_LJSL", "4096"}};
}

std::optional<json> window_payload(std::string_view answer, std::string_view user_id) {
  if (user_id.empty()) return std::nullopt;
  // The user id is followed by its closing quote and a comma. For example, in
  // `…,"Student4711",{…},[…]` the payload starts right after that comma.
  const std::string marker = std::string(user_id) + "\",";
  const std::size_t at = answer.find(marker);
  // The last ",[" is used so that lists inside the payload, which contain ",[" themselves, do not
  // cut it short.
  const std::size_t tail = answer.rfind(",[");
  if (at == std::string_view::npos || tail == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + marker.size();
  // A tail found before the payload start means the markers overlap, so there is no text between
  // them.
  if (tail < from) return std::nullopt;
  // Parsing without exceptions yields a discarded value for bad text, which the object check then
  // refuses.
  json payload = json::parse(answer.substr(from, tail - from), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

}  // namespace edupage
