/*
 * Runs one model round against the active provider. Each call copies the provider entry and adds
 * its key from the credential store. It builds an endpoint and client for the protocol, then
 * streams the answer. The HTTP session and cancel token last across calls; the client is made anew
 * each round.
 */
#include "tessalykit/app/agent/provider_model_call.h"

#include <utility>

#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/llm/model_client.h"
#include "tessalykit/secrets.h"

namespace tessalykit::agent {

ProviderModelCall::ProviderModelCall(const Config& cfg, std::function<std::string()> system_prompt)
    : cfg_(cfg),
      system_prompt_(std::move(system_prompt)),
      session_(
          {.ca_file = cfg.advanced().ca_file,
           .connect_timeout_seconds = static_cast<double>(cfg.advanced().timeouts.llm_connect)}) {}

llm::ModelAnswer ProviderModelCall::call(const std::vector<llm::Message>& history,
                                         const json& tools, const llm::DeltaCallback& on_delta) {
  json provider = cfg_.active_provider();
  // The key is read from the credential store at each round, never kept.
  if (provider.is_object() && provider.contains("id")) {
    // A provider without a stored key gets an empty key rather than failing here.
    provider["api_key"] =
        secrets::get(secrets::key::ai_provider(docvalue::text_of(provider["id"]))).value_or("");
  }
  // Read under the config's own access so the model matches the current settings.
  const std::string model = cfg_.read([](const ConfigValues& v) { return v.agent_model; });
  llm::Endpoint endpoint = llm::endpoint_of(provider, model);
  const bool anthropic = endpoint.protocol == llm::Protocol::Anthropic;
  // The client gets a pointer to the member token, so cancel() reaches whichever round is running.
  const auto client = llm::make_model_client(std::move(endpoint), session_,
                                             {.placeholder_key = cfg_.advanced().ollama_api_key,
                                              .stall_seconds = cfg_.advanced().timeouts.llm_stall,
                                              .cancel = &cancel_});
  // Only the Anthropic protocol gets the prompt here; with no prompt builder, or for other
  // protocols, an empty prompt is passed.
  return client->complete(
      {history, tools, anthropic && system_prompt_ ? system_prompt_() : std::string()}, on_delta);
}

}  // namespace tessalykit::agent
