/*
 * Implements the tolerant readers declared in the header: each function takes a json value (or a
 * map and a key) and gives back a plain C++ value, never throwing because a value has an
 * unexpected kind. member is the shared lookup that scalar_text and sort_by_text build on. It
 * hands back a static null for anything absent, so callers can chain reads without checking the
 * map first.
 */
#include "tessalykit/docvalue.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "tessalykit/text/unicode.h"

namespace tessalykit::docvalue {

std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // Numbers, booleans, lists and maps go through dump_compact, so true becomes "true" and a list
  // becomes its compact JSON text.
  return dump_compact(value);
}

std::string scalar_text(const json& map, std::string_view key) {
  const json& v = member(map, key);
  return v.is_string() || v.is_number() ? text_of(v) : std::string();
}

std::string clean(const json& value, std::size_t limit) {
  return text::clean(text_of(value), limit);
}

bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Every number kind is read as double, so 0, 0u, 0.0 and -0.0 are all false.
      return value.get<double>() != 0.0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      return !value.empty();
  }
  return false;
}

std::optional<long long> whole_number(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound 9.0e15 stays below 2^53, where every whole double is exact. So 3.0 gives 3, while
    // 1e20 gives nothing instead of an overflowing cast.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
      return static_cast<long long>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string t = text::strip(value.get_ref<const std::string&>());
    std::string_view digits = t;
    // from_chars takes a leading minus but not a plus, so one plus is stripped here and "+-5" is
    // refused rather than read as -5. For example " +12 " strips to "+12", then to "12", and gives
    // 12.
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
      if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Trailing characters ("12a") and numbers beyond the range of long long both fail here.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

const json& member(const json& map, std::string_view key) {
  // The result is returned by reference, so it must be a static object that outlives the call.
  static const json kNull = nullptr;
  if (!map.is_object()) return kNull;
  const auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

void sort_by_text(std::vector<json>& rows, std::string_view key) {
  std::stable_sort(rows.begin(), rows.end(), [key](const json& a, const json& b) {
    const json& x = member(a, key);
    const json& y = member(b, key);
    // Non-text keys sort before text. Two non-text keys compare equal, so stable_sort keeps their
    // input order.
    if (x.is_string() != y.is_string()) return !x.is_string();
    return x.is_string() && x.get_ref<const std::string&>() < y.get_ref<const std::string&>();
  });
}

}  // namespace tessalykit::docvalue
