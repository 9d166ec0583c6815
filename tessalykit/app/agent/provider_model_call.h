#pragma once
// The model call over the configured provider: at every round a protocol
// client is made from the active provider entry and model of that moment (so an
// edit of the providers applies at the next round) and the answer is streamed
// back. The network limits come from the `advanced` settings: the connect
// time-out `timeouts.llm_connect` and the silence limit `timeouts.llm_stall`;
// the local model's placeholder key is `ollama_api_key`.

#include <functional>
#include <string>

#include "tessalykit/app/agent/agent_neighbours.h"
#include "tessalykit/net/http_session.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

class ProviderModelCall : public ModelCall {
 public:
  // `system_prompt` builds the prompt the Anthropic protocol sends with each
  // request (the OpenAI protocol sends the conversation's own system message).
  ProviderModelCall(const Config& cfg, std::function<std::string()> system_prompt);

  llm::ModelAnswer call(const std::vector<llm::Message>& history, const json& tools,
                        const llm::DeltaCallback& on_delta) override;
  void cancel() override { cancel_.cancel(); }

 private:
  const Config& cfg_;
  std::function<std::string()> system_prompt_;
  net::HttpSession session_;  // kept across rounds: its connections are reused
  net::CancelToken cancel_;
};

}  // namespace tessalykit::agent
