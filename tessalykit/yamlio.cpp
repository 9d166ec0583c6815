/*
 * Converts YAML text to json values and back using the YAML 1.1 safe-loader rules for scalars.
 * parse loads the text with yaml-cpp, and convert walks the nodes. Plain scalars are resolved by
 * the regexes below into null, bool, int, float or string, and tagged scalars are checked against
 * the standard tags. emit walks a json value and writes block-style YAML. It quotes any string
 * that needs_quotes says would read back as another type, so a parse of emitted text keeps its
 * types. Errors from either direction are raised as NamedError "YAMLError".
 */
#include "tessalykit/yamlio.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tessalykit/errors.h"
#include "tessalykit/text/regex.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::yamlio {
namespace {

using text::Regex;

// The implicit resolvers of a YAML 1.1 safe loader.
const Regex& null_re() {
  // The last, empty alternative makes an empty plain scalar null.
  static const Regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
const Regex& bool_re() {
  static const Regex re(
      "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  return re;
}
const Regex& int_re() {
  // The alternatives are binary, octal with a leading 0, decimal, hex and base 60. "0" alone
  // matches only the decimal one, since the octal form needs a second character.
  static const Regex re(
      "^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}
const Regex& float_re() {
  static const Regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
  return re;
}
const Regex& timestamp_re() {
  static const Regex re(
      "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ "
      "\\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"
      "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$");
  return re;
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// Base-60 digits "1:30:15" as a number.
template <typename T>
T sexagesimal(const std::string& s) {
  // Each colon-separated part goes through stod, so a float's last part keeps its fraction:
  // "1:30:15" gives ((1)*60+30)*60+15 = 5415, and "1:30.5" gives 90.5.
  T value = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = s.find(':', start);
    // When no colon is left, colon - start wraps around and substr takes the rest of the string.
    const std::string part = s.substr(start, colon - start);
    value = value * 60 + static_cast<T>(std::stod(part));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return value;
}

json resolve_int(std::string_view raw) {
  std::string s = without_underscores(raw);
  int sign = 1;
  // The sign is removed first so the base prefixes can be tested at position 0: "-0x1F" parses
  // "1F" in base 16 to 31 and returns -31.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1;
    s.erase(0, 1);
  }
  try {
    long long v = 0;
    if (s == "0") {
      v = 0;
    } else if (s.rfind("0b", 0) == 0) {
      v = std::stoll(s.substr(2), nullptr, 2);
    } else if (s.rfind("0x", 0) == 0) {
      v = std::stoll(s.substr(2), nullptr, 16);
    } else if (s[0] == '0') {
      // A leading 0 means octal in YAML 1.1: "0755" gives 7*64+5*8+5 = 493.
      v = std::stoll(s, nullptr, 8);
    } else if (s.find(':') != std::string::npos) {
      v = sexagesimal<long long>(s);
    } else {
      v = std::stoll(s);
    }
    return json(sign * v);
  } catch (const std::exception&) {
    // Too large for 64 bits: keep the text rather than lose digits.
    return json(std::string(raw));
  }
}

json resolve_float(std::string_view raw) {
  // Lowercasing lets one comparison cover ".inf", ".Inf" and ".INF".
  std::string s = text::lower(without_underscores(raw));
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = -1;
    s.erase(0, 1);
  }
  if (s == ".inf") return json(sign * std::numeric_limits<double>::infinity());
  // The sign is ignored for NaN, so "-.nan" gives NaN as well.
  if (s == ".nan") return json(std::numeric_limits<double>::quiet_NaN());
  try {
    if (s.find(':') != std::string::npos) return json(sign * sexagesimal<double>(s));
    return json(sign * std::stod(s));
  } catch (const std::exception&) {
    return json(std::string(raw));
  }
}

json resolve_plain(const std::string& s) {
  // The order decides ties: null, then bool, int and float. Anything else stays a string, so
  // "1_000" gives 1000 and "1.5" gives 1.5.
  if (null_re().full_match(s)) return json(nullptr);
  if (bool_re().full_match(s)) {
    // The first letter separates y/t (true) from n/f (false). The o-words need the full text
    // because "on" and "off" share their first letter.
    const char c = s[0];
    return json(c == 'y' || c == 'Y' || c == 't' || c == 'T' || s == "on" || s == "On" ||
                s == "ON");
  }
  if (int_re().full_match(s)) return resolve_int(s);
  if (float_re().full_match(s)) return resolve_float(s);
  return json(s);
}

[[noreturn]] void fail(const std::string& message) {
  throw NamedError("YAMLError", message);
}

json convert(const YAML::Node& node, int depth);

json convert_tagged_scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& value = node.Scalar();
  // yaml-cpp marks an untagged plain scalar "?" and a quoted one "!", so a quoted "yes" stays the
  // string "yes".
  if (tag == "?") return resolve_plain(value);
  if (tag == "!" || tag.empty()) return json(value);
  static const std::string kStd = "tag:yaml.org,2002:";
  if (tag.rfind(kStd, 0) != 0) fail("unsupported tag " + tag);
  const std::string kind = tag.substr(kStd.size());
  // Timestamps and binary data are kept as their text, not decoded.
  if (kind == "str" || kind == "timestamp" || kind == "binary") return json(value);
  if (kind == "null") return json(nullptr);
  if (kind == "bool") {
    json r = resolve_plain(value);
    if (!r.is_boolean()) fail("not a boolean: " + value);
    return r;
  }
  if (kind == "int") {
    if (!int_re().full_match(value)) fail("not an integer: " + value);
    return resolve_int(value);
  }
  if (kind == "float") {
    // An integer written under !!float becomes a float: "!!float 3" gives 3.0.
    if (int_re().full_match(value)) return json(resolve_int(value).get<long long>() * 1.0);
    if (!float_re().full_match(value)) fail("not a float: " + value);
    return resolve_float(value);
  }
  fail("unsupported tag " + tag);
}

json convert(const YAML::Node& node, int depth) {
  // Bounds the recursion of convert on deeply nested input.
  if (depth > 200) fail("nesting too deep");
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return json(nullptr);
    case YAML::NodeType::Scalar:
      return convert_tagged_scalar(node);
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node)
        out.push_back(convert(item, depth + 1));
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& item : node) {
        const YAML::Node& key = item.first;
        std::string key_text;
        // Keys are always text and are not resolved, so key 1 becomes "1". A repeated key
        // overwrites the earlier value through out[key_text].
        if (key.IsScalar()) {
          key_text = key.Scalar();
        } else if (key.IsNull()) {
          key_text = "null";
        } else {
          fail("a map key must be a scalar");
        }
        out[key_text] = convert(item.second, depth + 1);
      }
      return out;
    }
  }
  return json(nullptr);
}

// to_chars gives the shortest text that reads back as the same double. A '.' is added when missing
// so the text is read back as a float, not an int: 3.0 becomes "3.0", and 1e+20 becomes "1.0e+20",
// which float_re accepts because to_chars always signs the exponent.
std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  const auto e = s.find_first_of("eE");
  if (s.find('.') == std::string::npos) {
    if (e == std::string::npos) {
      s += ".0";
    } else {
      s.insert(e, ".0");
    }
  }
  return s;
}

void emit_node(YAML::Emitter& out, const json& value);

void emit_string(YAML::Emitter& out, const std::string& s) {
  // Quoting keeps a string such as "true", "12" or "~" a string when it is parsed again.
  if (needs_quotes(s)) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void emit_node(YAML::Emitter& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [k, v] : value.items()) {
        out << YAML::Key;
        emit_string(out, k);
        out << YAML::Value;
        emit_node(out, v);
      }
      out << YAML::EndMap;
      break;
    case json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& v : value)
        emit_node(out, v);
      out << YAML::EndSeq;
      break;
    case json::value_t::string:
      emit_string(out, value.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      out << (value.get<bool>() ? "true" : "false");
      break;
    case json::value_t::number_integer:
      out << std::to_string(value.get<long long>());
      break;
    case json::value_t::number_unsigned:
      out << std::to_string(value.get<unsigned long long>());
      break;
    case json::value_t::number_float:
      out << float_text(value.get<double>());
      break;
    case json::value_t::null:
    case json::value_t::discarded:
      out << YAML::Null;
      break;
    case json::value_t::binary:
      throw TypeError("binary values cannot be written as YAML");
  }
}

}  // namespace

// Text with white space at either end is quoted because a plain scalar would lose it. Timestamps
// are quoted too, although resolve_plain would keep them as strings.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  const std::string str(s);
  if (text::strip(str) != str) return true;
  if (s == "=" || s == "<<") return true;  // the value and merge keys of YAML 1.1
  return null_re().full_match(str) || bool_re().full_match(str) || int_re().full_match(str) ||
         float_re().full_match(str) || timestamp_re().full_match(str);
}

json parse(std::string_view text) {
  try {
    const YAML::Node node = YAML::Load(std::string(text));
    return convert(node, 0);
  } catch (const YAML::Exception& e) {
    // Only yaml-cpp's own exceptions are wrapped here; the NamedError thrown by fail during
    // convert passes straight through.
    fail(e.what());
  }
}

std::string emit(const json& value) {
  YAML::Emitter out;
  out.SetOutputCharset(YAML::EmitNonAscii);
  out.SetIndent(2);
  out.SetMapFormat(YAML::Block);
  out.SetSeqFormat(YAML::Block);
  // Makes nulls come out as "null", which null_re reads back as null.
  out.SetNullFormat(YAML::LowerNull);
  emit_node(out, value);
  if (!out.good()) throw NamedError("YAMLError", out.GetLastError());
  std::string text = out.c_str();
  // Guarantees the text ends with exactly one newline when the emitter leaves it without one.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

}  // namespace tessalykit::yamlio
