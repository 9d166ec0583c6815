/*
 * Rebuilds a reopened conversation file's history as plain messages that either protocol can send.
 * Readable text is kept, and COMPAT_HINT is put in place of any user or assistant message that
 * cannot be replayed.
 */
#include "tessalykit/llm/history_compat.h"

#include <string>

#include "tessalykit/docvalue.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::llm {
namespace {

bool has_text(const json& content) {
  // Only a string counts, so a block list or a whitespace-only string fails.
  return content.is_string() && !text::strip(content.get_ref<const std::string&>()).empty();
}

bool calls_tools(const json& message) {
  const json& calls = docvalue::member(message, "tool_calls");
  // A missing, null or empty tool_calls means no calls. Any other value, even one that is not a
  // list, counts as calling tools.
  return !calls.is_null() && !(calls.is_array() && calls.empty());
}

}  // namespace

std::vector<Message> compatible_history(const json& stored) {
  std::vector<Message> out;
  if (!stored.is_array()) return out;
  for (const json& item : stored) {
    if (!item.is_object()) continue;
    const json& role = docvalue::member(item, "role");
    const json& content = docvalue::member(item, "content");
    if (!role.is_string()) continue;
    const std::string& r = role.get_ref<const std::string&>();
    if (r == "system") {
      if (has_text(content)) out.push_back(Message::system(content.get<std::string>()));
    } else if (r == "user" || r == "assistant") {
      // For example, an assistant message with text "ok" and a non-empty tool_calls becomes the
      // hint.
      const bool plain = has_text(content) && !calls_tools(item);
      out.push_back(
          {.role = r, .content = plain ? content.get<std::string>() : std::string(COMPAT_HINT)});
    }
  }
  return out;
}

}  // namespace tessalykit::llm
