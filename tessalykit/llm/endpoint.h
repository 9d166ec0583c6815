#pragma once
// Which endpoint a model call goes to: the protocol, address, key and model
// taken from the active provider entry of the settings at the moment of the
// call (so an edit of the providers applies at the next round).

#include <string>

#include "tessalykit/json.h"

namespace tessalykit::llm {

enum class Protocol { OpenAi, Anthropic };

// The protocol clients' own endpoints, used when a provider leaves base_url empty.
inline constexpr const char* DEFAULT_OPENAI_BASE_URL = "https://api.openai.com/v1";
inline constexpr const char* DEFAULT_ANTHROPIC_BASE_URL = "https://api.anthropic.com";

struct Endpoint {
  std::string provider;  // the name the student gave it, for messages
  Protocol protocol = Protocol::OpenAi;
  std::string base_url;  // as stored; empty: the protocol's default
  std::string api_key;   // as stored; may be empty
  std::string model;
};

// From a provider entry (id, name, protocol, base_url, api_key, models) and
// the settings' active model: `protocol` "anthropic" picks the Anthropic
// protocol, anything else the OpenAI one; the model is the active model when
// it is not empty, else the provider's first model, else empty. An empty entry
// gives the OpenAI protocol at its default endpoint without a key.
Endpoint endpoint_of(const json& provider_entry, const std::string& active_model);

}  // namespace tessalykit::llm
