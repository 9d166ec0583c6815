#pragma once
// The assistant's conversation as both protocols and the conversation files see
// it: messages of the roles system, user, assistant (possibly calling tools)
// and tool (answering one call), and the model's answer to one round.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit::llm {

struct ToolCall {
  std::string id;         // given by the model
  std::string name;       // the tool's name
  std::string arguments;  // the arguments as JSON text, as the model wrote them
  bool operator==(const ToolCall&) const = default;
};

struct Message {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::vector<ToolCall> tool_calls;  // assistant messages that call tools
  std::string tool_call_id;          // tool messages: the call answered
  std::string name;                  // tool messages: the tool's name

  static Message system(std::string text);
  static Message user(std::string text);
  static Message assistant(std::string text, std::vector<ToolCall> calls = {});
  static Message tool(std::string call_id, std::string tool_name, std::string result);

  // The stored form: role and content, then tool_calls (each id, name,
  // arguments) for an assistant message that calls tools, or tool_call_id and
  // name for a tool message.
  json to_json() const;
  // A stored message read back leniently: missing fields are empty, numbers
  // count as their text, malformed tool calls are left out.
  static Message from_json(const json& value);

  bool operator==(const Message&) const = default;
};

json to_json(const std::vector<Message>& messages);

// What the model answered in one round.
struct ModelAnswer {
  std::string content;               // every text piece joined
  std::vector<ToolCall> tool_calls;  // in the protocol's order; empty: a plain reply
};

// Receives each piece of reply text as it streams in.
using DeltaCallback = std::function<void(std::string_view piece)>;

}  // namespace tessalykit::llm
