/*
 * Binds a call's JSON argument array to a method's declared parameters and reads the bound values
 * back by name. bind walks the parameters in order, checking each value with accept or using its
 * fallback, and stores name-value pairs that the typed getters search.
 */
#include "tessalykit/app/bridge/bridge_args.h"

#include <cmath>

#include "tessalykit/errors.h"

namespace tessalykit {
namespace {

// Names the expected kind in the message bind throws for a wrong value; the final return covers a
// value outside the enumeration.
const char* kind_label(Param::Kind kind) {
  switch (kind) {
    case Param::Kind::Text:
      return "文本";
    case Param::Kind::Integer:
      return "整数";
    case Param::Kind::Number:
      return "数字";
    case Param::Kind::Boolean:
      return "布尔值";
    case Param::Kind::Object:
      return "对象";
    case Param::Kind::Array:
      return "列表";
    case Param::Kind::Any:
      return "任意值";
  }
  return "?";
}

// Accepts the value as the declared kind, converting only where nothing is lost
// (a whole float such as 2.0 for an integer).
std::optional<json> accept(const Param& p, const json& v) {
  // A nullable parameter takes null before its kind is checked, so a nullable Text or Integer
  // still receives null.
  if (v.is_null() && p.nullable) return v;
  switch (p.kind) {
    case Param::Kind::Text:
      if (v.is_string()) return v;
      return std::nullopt;
    case Param::Kind::Integer:
      if (v.is_number_integer()) return v;
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2.0 becomes the integer 2; 2.5, infinities, NaN and magnitudes of 9.0e15 or more are
        // refused.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15)
          return json(static_cast<long long>(d));
      }
      return std::nullopt;
    case Param::Kind::Number:
      if (v.is_number()) return v;
      return std::nullopt;
    case Param::Kind::Boolean:
      if (v.is_boolean()) return v;
      return std::nullopt;
    case Param::Kind::Object:
      if (v.is_object()) return v;
      return std::nullopt;
    case Param::Kind::Array:
      if (v.is_array()) return v;
      return std::nullopt;
    case Param::Kind::Any:
      return v;
  }
  return std::nullopt;
}

}  // namespace

Args Args::bind(const std::vector<Param>& params, const json& values) {
  if (!values.is_array()) throw TypeError("参数必须是一个列表");
  // Too few values are allowed when the missing ones have fallbacks: for parameters (a, b with
  // fallback 5), [1] binds a=1 and b=5, [] fails on a, and [1,2,3] fails here.
  if (values.size() > params.size()) {
    throw TypeError("参数太多: 需要 " + std::to_string(params.size()) + " 个, 收到 " +
                    std::to_string(values.size()) + " 个");
  }
  Args args;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    if (i >= values.size()) {
      if (!p.fallback) throw TypeError("缺少参数 " + p.name);
      args.values_.emplace_back(p.name, *p.fallback);
      continue;
    }
    auto accepted = accept(p, values[i]);
    if (!accepted) throw TypeError("参数 " + p.name + " 应为" + kind_label(p.kind));
    args.values_.emplace_back(p.name, std::move(*accepted));
  }
  return args;
}

const json& Args::value(std::string_view name) const {
  for (const auto& [n, v] : values_) {
    if (n == name) return v;
  }
  throw std::logic_error("undeclared bridge argument: " + std::string(name));
}

std::string Args::text(std::string_view name) const {
  const json& v = value(name);
  // A null bound through or_null reads as an empty text; the getters below likewise give 0, 0.0 or
  // false.
  return v.is_string() ? v.get<std::string>() : std::string();
}

long long Args::integer(std::string_view name) const {
  const json& v = value(name);
  return v.is_number() ? v.get<long long>() : 0;
}

double Args::number(std::string_view name) const {
  const json& v = value(name);
  return v.is_number() ? v.get<double>() : 0.0;
}

bool Args::boolean(std::string_view name) const {
  const json& v = value(name);
  return v.is_boolean() && v.get<bool>();
}

json Args::parsed_json(std::string_view name) const {
  const json& v = value(name);
  if (!v.is_string()) return v;  // already structured data
  try {
    return json::parse(v.get<std::string>());
  } catch (const json::parse_error&) {
    throw NamedError("JSONDecodeError", "参数 " + std::string(name) + " 不是有效的 JSON 文本");
  }
}

}  // namespace tessalykit
