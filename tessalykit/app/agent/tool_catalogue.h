#pragma once
// The nineteen tools offered to the model, in the OpenAI function-tool form
// ({type: "function", function: {name, description, parameters}}); the
// Anthropic protocol derives its own form from it. Every write tool's
// description begins with "提案: ". The bounds in the schemas are what the
// argument checks clamp to.

#include "tessalykit/json.h"

namespace tessalykit::agent {

// Bounds told to the model and enforced where the arguments enter.
struct ToolBounds {
  static constexpr long long timetable_days = 14;
  static constexpr long long ddl_days = 60;
  static constexpr long long mail_limit = 50;
  static constexpr std::size_t class_name_chars = 80;
  static constexpr std::size_t subdir_chars = 200;
  static constexpr std::size_t query_chars = 80;
  static constexpr std::size_t reply_chars = 4000;
};

// The tool list, in its fixed order.
json tool_catalogue();

}  // namespace tessalykit::agent
