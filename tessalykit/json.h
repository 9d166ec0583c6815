#pragma once
// The one value type of every document: JSON with keys kept in insertion order.

#include <nlohmann/json.hpp>

namespace tessalykit {
using json = nlohmann::ordered_json;

// JSON text as the data files hold it: two-space indentation, keys in insertion
// order, non-ASCII written as is, invalid UTF-8 replaced rather than fatal.
inline std::string dump_document(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Compact JSON on one line (bridge answers, run markers, log details).
inline std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace tessalykit
