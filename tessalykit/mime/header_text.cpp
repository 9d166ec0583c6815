/*
 * Decodes header values through GMime with the shared parser options: encoded words into text,
 * address lists into a flat list of mailboxes, and Date values into the moment plus the sender's
 * wall time and offset. Each function copies its string_view into a std::string first because
 * GMime reads NUL-terminated C strings.
 */
#include "tessalykit/mime/header_text.h"

#include <ctime>

#include "tessalykit/mime/gmime_support.h"

namespace tessalykit::mime {
namespace {

using detail::GPtr;

void collect(InternetAddressList* list, std::vector<Address>& out, int depth) {
  // Groups are flattened by recursion; past eight levels of nesting the rest is left out rather
  // than followed. Entries that are neither mailbox nor group add nothing.
  if (list == nullptr || depth > 8) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      out.push_back(Address{
          detail::text_of(internet_address_get_name(address)),
          detail::text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))});
    }
  }
}

}  // namespace

std::string decode_header(std::string_view raw) {
  if (raw.empty()) return "";
  const std::string owned(raw);
  return detail::take_text(
      g_mime_utils_header_decode_text(detail::parser_options(), owned.c_str()));
}

std::vector<Address> parse_addresses(std::string_view raw) {
  std::vector<Address> out;
  if (raw.empty()) return out;
  const std::string owned(raw);
  GPtr<InternetAddressList> list(
      internet_address_list_parse(detail::parser_options(), owned.c_str()));
  collect(list.get(), out, 0);
  return out;
}

std::optional<HeaderDate> parse_date(std::string_view raw) {
  detail::ensure_gmime();
  const std::string owned(raw);
  GDateTime* parsed = g_mime_utils_header_decode_date(owned.c_str());
  if (parsed == nullptr) return std::nullopt;
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> date(parsed, g_date_time_unref);
  HeaderDate out;
  out.instant = std::chrono::system_clock::from_time_t(g_date_time_to_unix(parsed));
  // GLib gives the offset in microseconds: a +0800 date yields 28800000000, which dividing by
  // G_TIME_SPAN_SECOND turns into 28800 seconds.
  out.offset_seconds = static_cast<int>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_SECOND);
  out.year = g_date_time_get_year(parsed);
  out.month = g_date_time_get_month(parsed);
  out.day = g_date_time_get_day_of_month(parsed);
  out.hour = g_date_time_get_hour(parsed);
  out.minute = g_date_time_get_minute(parsed);
  out.second = g_date_time_get_second(parsed);
  return out;
}

std::string HeaderDate::format(const char* pattern) const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_gmtoff = offset_seconds;
  ::timegm(&tm);  // fills in the weekday and the day of the year; UTC has no DST shifts
  // timegm may rewrite tm_gmtoff to UTC's zero, so the sender's offset is put back for %z and
  // similar conversions.
  tm.tm_gmtoff = offset_seconds;
  char buf[128];
  // Output longer than 127 bytes makes strftime return 0, and the result is then empty.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

bool is_single_address(std::string_view address) {
  if (address.empty() || address.size() > 320) return false;
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
    if (std::string_view("<>(),;:\"[]\\").find(c) != std::string_view::npos) return false;
  }
  const std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? domain.size() : dot;
    if (end == start) return false;  // an empty label: "a@.b", "a@b..c", "a@b."
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace tessalykit::mime
