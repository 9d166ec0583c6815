/*
 * Turns one provider entry of the settings, plus the active model, into the Endpoint that a client
 * is built from.
 */
#include "tessalykit/llm/endpoint.h"

#include "tessalykit/docvalue.h"

namespace tessalykit::llm {

Endpoint endpoint_of(const json& provider_entry, const std::string& active_model) {
  Endpoint e;
  // The display name tries name, then id, each cleaned to at most 60 characters, then a fixed
  // fallback, so messages always have a non-empty provider name.
  e.provider = docvalue::clean(docvalue::member(provider_entry, "name"), 60);
  if (e.provider.empty()) e.provider = docvalue::clean(docvalue::member(provider_entry, "id"), 60);
  if (e.provider.empty()) e.provider = "模型服务";
  e.protocol = docvalue::scalar_text(provider_entry, "protocol") == "anthropic"
                   ? Protocol::Anthropic
                   : Protocol::OpenAi;
  e.base_url = docvalue::scalar_text(provider_entry, "base_url");
  e.api_key = docvalue::scalar_text(provider_entry, "api_key");
  e.model = active_model;
  if (e.model.empty()) {
    const json& models = docvalue::member(provider_entry, "models");
    // Only the first entry is used, through text_of.
    if (models.is_array() && !models.empty()) e.model = docvalue::text_of(models.front());
  }
  return e;
}

}  // namespace tessalykit::llm
