/*
 * Builds messages of each role and converts them to and from the stored JSON form. to_json writes
 * only the fields the role uses. from_json reads both that flat form and tool calls nested under
 * `function`, filling anything missing with empty text.
 */
#include "tessalykit/llm/conversation.h"

#include <utility>

#include "tessalykit/docvalue.h"

namespace tessalykit::llm {

Message Message::system(std::string text) {
  return {.role = "system", .content = std::move(text)};
}

Message Message::user(std::string text) {
  return {.role = "user", .content = std::move(text)};
}

Message Message::assistant(std::string text, std::vector<ToolCall> calls) {
  return {.role = "assistant", .content = std::move(text), .tool_calls = std::move(calls)};
}

// The parameters run call id, tool name, result, which is not the order of the fields.
Message Message::tool(std::string call_id, std::string tool_name, std::string result) {
  return {.role = "tool",
          .content = std::move(result),
          .tool_call_id = std::move(call_id),
          .name = std::move(tool_name)};
}

json Message::to_json() const {
  json out = {{"role", role}, {"content", content}};
  // tool_calls is written only when non-empty, so an assistant message without calls stores just
  // role and content.
  if (!tool_calls.empty()) {
    json calls = json::array();
    for (const ToolCall& c : tool_calls)
      calls.push_back({{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
    out["tool_calls"] = std::move(calls);
  }
  // Only the tool role writes tool_call_id and name; those fields of other roles are not stored.
  if (role == "tool") {
    out["tool_call_id"] = tool_call_id;
    out["name"] = name;
  }
  return out;
}

Message Message::from_json(const json& value) {
  Message m;
  m.role = docvalue::scalar_text(value, "role");
  m.content = docvalue::scalar_text(value, "content");
  m.tool_call_id = docvalue::scalar_text(value, "tool_call_id");
  m.name = docvalue::scalar_text(value, "name");
  const json& calls = docvalue::member(value, "tool_calls");
  // A tool_calls value that is not a list is ignored.
  if (calls.is_array()) {
    for (const json& c : calls) {
      if (!c.is_object()) continue;
      // Also the protocol's own form, where name and arguments sit in `function`.
      const json& fn = docvalue::member(c, "function");
      // The id is always read from the outer object. Name and arguments come from `function` when
      // it is a map, else from the call itself.
      const json& source = fn.is_object() ? fn : c;
      m.tool_calls.push_back({docvalue::scalar_text(c, "id"), docvalue::scalar_text(source, "name"),
                              docvalue::scalar_text(source, "arguments")});
    }
  }
  return m;
}

// Keeps the messages' order.
json to_json(const std::vector<Message>& messages) {
  json out = json::array();
  for (const Message& m : messages)
    out.push_back(m.to_json());
  return out;
}

}  // namespace tessalykit::llm
