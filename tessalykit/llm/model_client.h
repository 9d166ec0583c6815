#pragma once
// One model call: a streamed request of the endpoint's protocol, read back into
// the reply text and the tool calls while every text piece goes to the delta
// callback (on the calling thread, before the call returns). A client is made
// for each call from the provider entry current at that moment.

#include <memory>
#include <string>
#include <vector>

#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"
#include "tessalykit/llm/endpoint.h"
#include "tessalykit/net/http_session.h"

namespace tessalykit::llm {

inline constexpr int MAX_TOKENS = 4000;

// The placeholder key's default (the setting advanced.ollama_api_key).
inline constexpr const char* DEFAULT_PLACEHOLDER_KEY = "lokmef";

struct ClientOptions {
  // Sent by the OpenAI protocol when the provider has no key (a local model
  // server wants some key): the setting advanced.ollama_api_key; when that is
  // empty too, the default above, so some key always goes.
  std::string placeholder_key = DEFAULT_PLACEHOLDER_KEY;
  // The answer ends with an error when the endpoint sends nothing for this
  // many seconds; 0: no limit.
  int stall_seconds = 0;
  // Quitting the program cancels a running call.
  const net::CancelToken* cancel = nullptr;
};

struct ModelRequest {
  const std::vector<Message>& conversation;
  const json& tools;  // the tool list in the OpenAI function-tool form
  // The Anthropic protocol's `system`, built for this request; the OpenAI
  // protocol sends the conversation's own system message instead.
  std::string system_prompt;
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // Raises ModelError (with the provider's name) for an error answer, a
  // broken or unreadable stream and a network failure; TransferCancelled when
  // cancelled; and whatever the delta callback throws.
  virtual ModelAnswer complete(const ModelRequest& request, const DeltaCallback& on_delta) = 0;
};

// The client of the endpoint's protocol; `session` must outlive it.
std::unique_ptr<ModelClient> make_model_client(Endpoint endpoint, net::HttpSession& session,
                                               ClientOptions options);

}  // namespace tessalykit::llm
