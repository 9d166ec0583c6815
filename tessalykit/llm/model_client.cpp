/*
 * Chooses the client for an endpoint's protocol: Anthropic gets AnthropicClient, and every other
 * value gets OpenAiClient. The endpoint and options are moved in, while the session is held by
 * reference.
 */
#include "tessalykit/llm/model_client.h"

#include "tessalykit/llm/anthropic_client.h"
#include "tessalykit/llm/openai_client.h"

namespace tessalykit::llm {

std::unique_ptr<ModelClient> make_model_client(Endpoint endpoint, net::HttpSession& session,
                                               ClientOptions options) {
  if (endpoint.protocol == Protocol::Anthropic)
    return std::make_unique<AnthropicClient>(std::move(endpoint), session, std::move(options));
  return std::make_unique<OpenAiClient>(std::move(endpoint), session, std::move(options));
}

}  // namespace tessalykit::llm
