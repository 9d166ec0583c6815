/*
 * Reads the model's tool arguments through _get, which answers a shared null value for a missing
 * key or for arguments that are not an object, so every reader falls back to its default instead
 * of throwing. The typed readers convert loosely: numbers may come as text, and texts may come as
 * numbers. digits and mail_address add strict checks on top of text and throw TessalyError when a
 * check fails.
 */
#include "tessalykit/app/agent/tool_arguments.h"

#include <algorithm>
#include <cmath>

#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {
namespace {

const json kNull;

bool all_digits(std::string_view s) {
  // At most 20 characters, which also limits what digits() accepts.
  return !s.empty() && s.size() <= 20 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// local@domain.tld: printable ASCII, nothing that separates addresses or
// lines, exactly one "@", a dot in the domain.
bool plain_mail_address(std::string_view s) {
  // Rejects control characters, spaces, non-ASCII bytes and separators such as comma and angle
  // brackets, so one value cannot name two recipients or break a header line.
  if (s.empty() || s.size() > 254) return false;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    if (std::string_view(",;<>()[]\\\"").find(c) != std::string_view::npos) return false;
  }
  const std::size_t at = s.find('@');
  // Requires a non-empty local part and exactly one "@".
  if (at == 0 || at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos)
    return false;
  const std::string_view domain = s.substr(at + 1);
  const std::size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && domain.back() != '.';
}

}  // namespace

const json& ToolArguments::_get(std::string_view key) const {
  if (!args_.is_object()) return kNull;
  const auto it = args_.find(std::string(key));
  return it == args_.end() ? kNull : *it;
}

std::string ToolArguments::text(std::string_view key, bool required, std::size_t max_chars) const {
  const json& v = _get(key);
  std::string out;
  if (v.is_string()) {
    out = v.get<std::string>();
  } else if (v.is_number() || v.is_boolean()) {
    // A number or boolean becomes its JSON text, for example 42 becomes "42" and true becomes
    // "true"; objects and arrays become empty.
    out = v.dump();
  }
  // A value of only spaces counts as missing when the argument is required.
  if (required && text::strip(out).empty()) throw TessalyError("缺少参数: " + std::string(key));
  return max_chars ? text::cut(out, max_chars) : out;
}

long long ToolArguments::integer(std::string_view key, long long fallback, long long low,
                                 long long high) const {
  const json& v = _get(key);
  long long n = 0;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_number_float() && std::isfinite(v.get<double>())) {
    // Fractions are truncated toward zero, so 3.7 reads as 3 and 0.5 reads as 0, which then gives
    // the fallback.
    n = static_cast<long long>(std::clamp(v.get<double>(), -1e15, 1e15));
  } else if (v.is_string()) {
    const std::string s = text::strip(v.get<std::string>());
    // Signed or overlong digit strings are ignored and leave n at 0.
    if (all_digits(s) && s.size() < 16) n = std::stoll(s);
  }
  // An explicit 0 is treated like an absent value and gives the fallback, even when 0 lies inside
  // [low, high].
  if (n == 0) return fallback;
  return std::clamp(n, low, high);
}

bool ToolArguments::boolean(std::string_view key) const {
  const json& v = _get(key);
  if (v.is_boolean()) return v.get<bool>();
  // Only the exact lowercase text "true" after trimming is true.
  if (v.is_string()) return text::strip(v.get<std::string>()) == "true";
  if (v.is_number()) return v.get<double>() != 0;
  return false;
}

std::string ToolArguments::digits(std::string_view key) const {
  const std::string value = text::strip(text(key, true));
  if (!all_digits(value)) throw TessalyError(std::string(key) + " 必须是数字 id");
  return value;
}

std::string ToolArguments::mail_address(std::string_view key) const {
  const std::string raw = text(key, true);
  const std::string value = text::strip(raw);
  // The error quotes the raw value cut to 80 characters, while the checked value is the trimmed
  // one.
  if (!plain_mail_address(value))
    throw TessalyError("收件人必须是一个完整的邮箱地址: " + text::cut(raw, 80));
  return value;
}

std::vector<std::string> ToolArguments::text_list(std::string_view key) const {
  const json& v = _get(key);
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const json& item : v)
      out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  } else if (v.is_string()) {
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace tessalykit::agent
