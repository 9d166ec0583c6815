#pragma once
// The Anthropic Messages protocol: the conversation converted into the
// protocol's messages (tool calls as tool_use blocks, tool answers grouped
// into user messages of tool_result blocks), the system prompt in `system`,
// and the stream read back block by block (text deltas, tool input as
// input_json_delta fragments).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"
#include "tessalykit/llm/endpoint.h"
#include "tessalykit/llm/model_client.h"
#include "tessalykit/net/sse_reader.h"

namespace tessalykit::llm {

inline constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

// The conversation as the protocol's messages, in order:
//  - system messages are left out (the prompt travels in `system`);
//  - an assistant message with tool calls: one assistant message of blocks, a
//    text block first when it has text, then a tool_use block per call whose
//    input is the stored arguments parsed (empty text, text that is not JSON
//    and JSON that is not a map all count as {});
//  - tool messages: tool_result blocks (tool_use_id, content), consecutive ones
//    gathered into one user message placed before the next other message, or
//    at the end;
//  - any other message: role and content, empty content sent as "(空)".
json anthropic_messages(const std::vector<Message>& conversation);
// The tools as name, description and input_schema (from the function form).
json anthropic_tools(const json& openai_tools);
// model, max_tokens, system, messages, tools (left out when there are none), stream.
json anthropic_request(const std::string& model, const std::string& system_prompt,
                       const std::vector<Message>& conversation, const json& tools);

// Reads the events of one streamed answer.
class AnthropicStream {
 public:
  AnthropicStream(const Endpoint& endpoint, DeltaCallback on_delta);

  void on_event(const net::SseEvent& event);
  // The text and the tool_use blocks in block order, each with its input as
  // JSON text (streamed input that does not parse as it was written). Raises
  // incomplete_answer when message_stop never came.
  ModelAnswer finish();

 private:
  struct Block {
    std::string type;
    std::string id, name;
    json input;              // from content_block_start
    std::string input_json;  // input_json_delta fragments
  };

  const Endpoint& endpoint_;
  DeltaCallback on_delta_;
  std::string content_;
  std::map<long long, Block> blocks_;
  bool done_ = false;
};

class AnthropicClient : public ModelClient {
 public:
  AnthropicClient(Endpoint endpoint, net::HttpSession& session, ClientOptions options);
  ModelAnswer complete(const ModelRequest& request, const DeltaCallback& on_delta) override;

  // POST <base_url trimmed, without trailing "/">/v1/messages.
  std::string url() const;

 private:
  Endpoint endpoint_;
  net::HttpSession& session_;
  ClientOptions options_;
};

}  // namespace tessalykit::llm
