#pragma once
// The AI providers the assistant can use, the active provider and model, and
// the setup wizard's provider from a preset. API keys go to the credential
// store (secrets::key::ai_provider) and never come back out: views carry
// `has_key` instead.

#include <string>

#include "tessalykit/json.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

class AiSettings {
 public:
  explicit AiSettings(Config& cfg) : cfg_(cfg) {}

  // {providers: [{id, name, protocol, base_url, has_key, models, notes}],
  //  active_provider_id, active_model}.
  json view() const;
  // The active provider for the assistant page: {name, model (the active
  // model, else the provider's first, else "?"), protocol, base_url, has_key}.
  json active_summary() const;

  // Replaces the provider list from the editor's payload {providers,
  // active_provider_id, active_model}: an empty key keeps the stored key of
  // the same id, a provider left out goes with its key. Answers {count,
  // active}. A payload that is not a map of that shape changes nothing.
  json save_all(const json& payload);
  // Makes `id` the active provider with `model` (also empty); "提供商不存在"
  // for an unknown id. Answers {provider, model}.
  json set_active(const std::string& id, const std::string& model);
  // The wizard's provider: one entry built from preset `preset_id`, appended
  // and made active. `local` points it at the local model server with the
  // placeholder key, whatever address and key were typed. Answers {provider
  // (display name), model (active model)}.
  json add_from_preset(const std::string& preset_id, const std::string& api_key,
                       const std::string& base_url, const std::string& model, bool local);

 private:
  Config& cfg_;
};

// "p-" followed by six random hexadecimal digits (a new provider's id).
std::string new_provider_id(const std::string& prefix = "p-");

}  // namespace tessalykit::agent
