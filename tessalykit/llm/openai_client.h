#pragma once
// The OpenAI chat-completions protocol: one streamed request per round with
// the whole conversation, read back chunk by chunk; tool calls arrive in
// fragments that are assembled into slots by their index.

#include <map>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"
#include "tessalykit/llm/endpoint.h"
#include "tessalykit/llm/model_client.h"

namespace tessalykit::llm {

// The request body: model, messages (the conversation mapped one to one:
// system, user and plain assistant messages as role and content, an assistant
// message with tool calls adds them in the protocol's form, a tool message is
// role "tool" with tool_call_id, name and content), tools (left out when there
// are none), max_tokens and stream. Nothing else is set.
json openai_request(const std::string& model, const std::vector<Message>& conversation,
                    const json& tools);

// Reads the chunks of one streamed answer.
class OpenAiStream {
 public:
  OpenAiStream(const Endpoint& endpoint, DeltaCallback on_delta);

  // One event's data: a JSON chunk, or "[DONE]". Chunks without choices and
  // choices without a delta are skipped; an error chunk raises stream_error.
  void on_data(std::string_view data);
  // The answer once the stream is over: the slots in ascending index order.
  // Raises incomplete_answer when the stream ended before "[DONE]" or a
  // finish reason.
  ModelAnswer finish();

 private:
  const Endpoint& endpoint_;
  DeltaCallback on_delta_;
  std::string content_;
  std::map<long long, ToolCall> slots_;
  bool done_ = false;
};

class OpenAiClient : public ModelClient {
 public:
  OpenAiClient(Endpoint endpoint, net::HttpSession& session, ClientOptions options);
  ModelAnswer complete(const ModelRequest& request, const DeltaCallback& on_delta) override;

  // POST <base_url>/chat/completions (the default base when empty).
  std::string url() const;
  // The key sent: the provider's, or the placeholder when it has none.
  std::string key() const;

 private:
  Endpoint endpoint_;
  net::HttpSession& session_;
  ClientOptions options_;
};

}  // namespace tessalykit::llm
