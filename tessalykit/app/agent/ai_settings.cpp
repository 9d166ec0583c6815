/*
 * Reads and writes the list of model providers kept in the settings. Each provider's API key is
 * kept apart in the secret store under a name derived from the provider's id. view and
 * active_summary read one snapshot and report only whether a key exists, never the key itself.
 * save_all replaces the whole list from the page's payload, add_from_preset appends one entry and
 * makes it active, and set_active only switches the active entry. New keys are stored after the
 * settings are saved.
 */
#include "tessalykit/app/agent/ai_settings.h"

#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/secrets.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {
namespace {

std::string field(const json& map, const char* key) {
  return docvalue::text_of(docvalue::member(map, key));
}

bool has_key(const std::string& id) {
  // An empty id is never looked up, so a provider without an id always reports no key.
  return !id.empty() && secrets::get(secrets::key::ai_provider(id)).has_value();
}

json models_of(const json& entry) {
  json out = json::array();
  const json& models = docvalue::member(entry, "models");
  if (models.is_array()) {
    for (const json& m : models) {
      // Names are stripped and blank ones dropped: ["  a ", "", "b"] gives ["a", "b"].
      const std::string name = text::strip(docvalue::text_of(m));
      if (!name.empty()) out.push_back(name);
    }
  }
  return out;
}

std::string protocol_of(const json& entry) {
  // Any protocol value other than the one alternative literal, a missing one included, falls back
  // to the default protocol.
  return field(entry, "protocol") == "anthropic" ? "anthropic" : "openai";
}

// The display name for an unknown preset: its id (or "自定义") with the first
// letter upper case and the rest lower case.
std::string capitalised(const std::string& id) {
  std::string s = id.empty() ? "自定义" : id;
  bool first = true;
  for (char& c : s) {
    // Bytes of 0x80 and above belong to multi-byte UTF-8 characters and are left alone, yet still
    // end the first position. So "abC" gives "Abc", and the fallback name, made only of such
    // bytes, is unchanged.
    if (static_cast<unsigned char>(c) >= 0x80) {
      first = false;
      continue;
    }
    c = first ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    first = false;
  }
  return s;
}

}  // namespace

std::string new_provider_id(const std::string& prefix) {
  std::random_device random;
  char hex[8];
  // Masking to 24 bits leaves at most six hex digits and %06x pads to exactly six, which fits the
  // eight-byte buffer with its terminator; prefix "p-abc-" and value 0x00a3f1 give "p-abc-00a3f1".
  std::snprintf(hex, sizeof hex, "%06x", static_cast<unsigned>(random() & 0xffffffu));
  return prefix + hex;
}

json AiSettings::view() const {
  // One snapshot serves the whole view, so the list and the active ids come from the same moment.
  const ConfigValues v = cfg_.snapshot();
  json providers = json::array();
  for (const json& p : v.ai_providers) {
    const std::string id = field(p, "id");
    providers.push_back({{"id", id},
                         {"name", field(p, "name")},
                         {"protocol", protocol_of(p)},
                         {"base_url", field(p, "base_url")},
                         {"has_key", has_key(id)},
                         {"models", models_of(p)},
                         {"notes", field(p, "notes")}});
  }
  return {{"providers", std::move(providers)},
          {"active_provider_id", v.agent_provider_id},
          {"active_model", v.agent_model}};
}

json AiSettings::active_summary() const {
  const ConfigValues v = cfg_.snapshot();
  const json p = v.active_provider();
  std::string model = v.agent_model;
  const json models = models_of(p);
  // With no chosen model the summary shows the provider's first listed model, or "?" when it lists
  // none.
  if (model.empty()) model = models.empty() ? "?" : models[0].get<std::string>();
  return {{"name", field(p, "name")},
          {"model", model},
          {"protocol", protocol_of(p)},
          {"base_url", field(p, "base_url")},
          {"has_key", has_key(field(p, "id"))}};
}

json AiSettings::save_all(const json& payload) {
  if (!payload.is_object()) throw ValueError("提供商设置应为一个 JSON 对象");
  const json& given = docvalue::member(payload, "providers");
  // A missing providers member is accepted and saves an empty list; any other shape that is not a
  // list is refused before anything changes.
  if (!given.is_null() && !given.is_array()) throw ValueError("providers 应为列表");

  std::vector<json> providers;
  std::map<std::string, std::string> new_keys;
  if (given.is_array()) {
    for (const json& g : given) {
      if (!g.is_object()) throw ValueError("providers 的每一项应为对象");
      std::string id = text::strip(field(g, "id"));
      // An entry without an id gets a fresh random one, so a key typed into it is stored under
      // that new id.
      if (id.empty()) id = new_provider_id();
      const std::string name = text::strip(field(g, "name"));
      const std::string protocol = field(g, "protocol");
      json notes = docvalue::member(g, "notes");
      providers.push_back({{"id", id},
                           {"name", name.empty() ? "未命名" : name},
                           {"protocol", protocol == "anthropic" ? "anthropic" : "openai"},
                           {"base_url", text::strip(field(g, "base_url"))},
                           {"models", models_of(g)},
                           {"notes", notes.is_string() ? notes.get<std::string>() : ""}});
      // Pasted keys often carry a line feed; no key has white space inside.
      const std::string key = text::strip(field(g, "api_key"));
      // A blank key leaves any stored key untouched, and nothing here deletes a key, even for a
      // provider dropped from the list.
      if (!key.empty()) new_keys[id] = key;
    }
  }
  std::string active = field(payload, "active_provider_id");
  bool listed = false;
  for (const json& p : providers)
    listed = listed || p["id"] == active;
  // The requested active provider must be in the new list; otherwise the first entry becomes
  // active, or none when the list is empty.
  if (!listed) active = providers.empty() ? "" : providers.front()["id"].get<std::string>();
  // The active model is kept as given, even when it is not among the active provider's models.
  const std::string model = field(payload, "active_model");

  // The entries first (a key is stored into its entry), then the new keys; a
  // provider kept without a new key keeps the one it has.
  cfg_.update_and_save([&](ConfigValues& v) {
    v.ai_providers = providers;
    v.agent_provider_id = active;
    v.agent_model = model;
  });
  for (const auto& [id, key] : new_keys)
    secrets::set(secrets::key::ai_provider(id), key);
  return {{"count", providers.size()}, {"active", active}};
}

json AiSettings::set_active(const std::string& id, const std::string& model) {
  cfg_.update_and_save([&](ConfigValues& v) {
    // The id is checked against the list inside the update, so the check and the switch see the
    // same settings; an unknown id throws from inside it.
    bool known = false;
    for (const json& p : v.ai_providers)
      known = known || field(p, "id") == id;
    if (!known) throw TessalyError("提供商不存在");
    v.agent_provider_id = id;
    v.agent_model = model;
  });
  return {{"provider", id}, {"model", model}};
}

json AiSettings::add_from_preset(const std::string& preset_id, const std::string& api_key,
                                 const std::string& base_url, const std::string& model,
                                 bool local) {
  const std::optional<AgentProvider> preset = cfg_.provider_preset(preset_id);
  // An unknown preset id still gives a provider, named from the id, with no base URL unless the
  // caller supplies one.
  const std::string name = preset ? preset->name : capitalised(preset_id);
  std::string base = text::strip(base_url);
  if (base.empty() && preset) base = preset->base_url;
  std::string key = text::strip(api_key);
  // A local model takes the base URL of the local preset when that preset exists, and the key from
  // the advanced settings, over whatever the caller passed.
  if (local) {
    const std::optional<AgentProvider> server = cfg_.provider_preset(LOCAL_MODEL_PRESET);
    base = server ? server->base_url : base;
    key = cfg_.advanced().ollama_api_key;
  }
  json models = json::array();
  // A given model wins over the preset's default; with neither, the entry lists no models and the
  // active model is empty.
  if (const std::string m = text::strip(model); !m.empty()) {
    models.push_back(m);
  } else if (preset && !preset->model.empty()) {
    models.push_back(preset->model);
  }
  const std::string id = new_provider_id("p-" + preset_id + "-");
  const std::string active_model = models.empty() ? "" : models[0].get<std::string>();
  cfg_.update_and_save([&](ConfigValues& v) {
    // Every entry added this way uses the default protocol, whatever the preset is.
    v.ai_providers.push_back({{"id", id},
                              {"name", name},
                              {"protocol", "openai"},
                              {"base_url", base},
                              {"models", models},
                              {"notes", preset ? preset->notes : ""}});
    v.agent_provider_id = id;
    v.agent_model = active_model;
  });
  // The key is stored only when one is left, and only after the new entry has been saved.
  if (!key.empty()) secrets::set(secrets::key::ai_provider(id), key);
  return {{"provider", name}, {"model", active_model}};
}

}  // namespace tessalykit::agent
