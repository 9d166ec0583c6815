#pragma once
// Positional arguments of a bridge method: each method declares its parameters
// (name, kind, default); a call's JSON array is checked against them before the
// method runs, so a page can never hand a method a value of the wrong kind.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit {

struct Param {
  enum class Kind { Text, Integer, Number, Boolean, Object, Array, Any };

  std::string name;
  Kind kind = Kind::Any;
  std::optional<json> fallback;  // absent: the argument is required
  bool nullable = false;         // null is accepted (and kept as null)

  static Param text(std::string name) { return {std::move(name), Kind::Text, std::nullopt}; }
  static Param text(std::string name, std::string fallback) {
    return {std::move(name), Kind::Text, json(std::move(fallback))};
  }
  static Param integer(std::string name) { return {std::move(name), Kind::Integer, std::nullopt}; }
  static Param integer(std::string name, long long fallback) {
    return {std::move(name), Kind::Integer, json(fallback)};
  }
  static Param number(std::string name, std::optional<double> fallback = std::nullopt) {
    return {std::move(name), Kind::Number, fallback ? json(*fallback) : std::optional<json>()};
  }
  static Param boolean(std::string name) { return {std::move(name), Kind::Boolean, std::nullopt}; }
  static Param boolean(std::string name, bool fallback) {
    return {std::move(name), Kind::Boolean, json(fallback)};
  }
  static Param object(std::string name) { return {std::move(name), Kind::Object, std::nullopt}; }
  static Param array(std::string name) { return {std::move(name), Kind::Array, std::nullopt}; }
  static Param any(std::string name, std::optional<json> fallback = std::nullopt) {
    return {std::move(name), Kind::Any, std::move(fallback), true};
  }
  // Accept null as well (it reaches the method as null).
  Param or_null() && {
    nullable = true;
    return std::move(*this);
  }
};

// The checked arguments of one call, by name.
class Args {
 public:
  // Checks `values` (a JSON array) against `params`; throws TypeError or
  // ValueError with a message for the student on a missing argument, one too
  // many, or one of the wrong kind.
  static Args bind(const std::vector<Param>& params, const json& values);

  const json& value(std::string_view name) const;
  bool is_null(std::string_view name) const { return value(name).is_null(); }
  std::string text(std::string_view name) const;
  long long integer(std::string_view name) const;
  double number(std::string_view name) const;
  bool boolean(std::string_view name) const;
  // Parses a JSON text argument (payload_json, order_json ...); throws
  // NamedError "JSONDecodeError" with a clear message when it does not parse.
  json parsed_json(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, json>> values_;
};

}  // namespace tessalykit
