/*
 * Reads ids and text out of the site's loosely typed JSON values. trimmed strips only when an edge
 * byte is not printable ASCII, so most values come back as views without a copy. id_view renders
 * integer ids as text, and id_text and class_id build owned strings or integers from that.
 */
#include "edupage/json_fields.h"

#include <charconv>

#include "tessalykit/text/unicode.h"

namespace edupage {
namespace {

// A byte that is surely not (part of) white space: printable ASCII but blank.
bool solid(char c) {
  // Bytes above 0x7e, UTF-8 included, count as not solid whether char is signed or not.
  return c > ' ' && c < 0x7f;
}

}  // namespace

std::string_view trimmed(std::string_view text, std::string& buffer) {
  if (text.empty() || (solid(text.front()) && solid(text.back()))) return text;
  buffer = tessalykit::text::strip(text);
  return buffer;
}

std::string trimmed_text(const json& value) {
  if (!value.is_string()) return {};
  std::string buffer;
  return std::string(trimmed(value.get_ref<const std::string&>(), buffer));
}

std::string_view id_view(const json& value, std::string& buffer) {
  if (value.is_number_integer()) {
    buffer = std::to_string(value.get<long long>());
    return buffer;
  }
  return value.is_string() ? trimmed(value.get_ref<const std::string&>(), buffer)
                           : std::string_view();
}

std::optional<std::string> id_text(const json& value) {
  std::string buffer;
  const std::string_view id = id_view(value, buffer);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<long long> class_id(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  std::string buffer;
  const std::string_view id = id_view(value, buffer);
  long long out = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
  // The whole text must be the number, so "-3" gives -3 while "7a" and "" give nothing.
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return out;
}

}  // namespace edupage
