/*
 * Converts a parsed config.json into a settings document and merges it into settings.yaml.
 * settings_from_config copies each listed field, after checking its kind, into its nested place,
 * then passes the result through Config: that fills the base URL default and turns an old `agent`
 * map into the provider "p-migrated", whose api_key goes to secrets::store_in. fill_defaults lays
 * that document over the current one. import_config reads, parses and converts first, and only
 * then opens the locked update of settings.yaml.
 */
#include "tessalykit/migrate/config_import.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/secrets.h"

namespace tessalykit::migrate {
namespace {

using docvalue::member;

// The shape a config.json value must have for its field: fits checks it, and kind_name words it
// for the error.
enum class Kind { Text, Flag, Whole, Maps, Texts };

// One settings field: its config.json key in `name` and the chain of keys it is written under, so
// managebac_email lands at doc["accounts"]["managebac"]["email"].
struct Field {
  const char* name;
  std::vector<const char*> place;  // keys in settings.yaml
  Kind kind;
};

// The settings object's fields by name, with their places in settings.yaml.
const std::vector<Field>& fields() {
  // Built once, on the first call. Fields with a common prefix such as accounts.managebac end up
  // in one nested map, because the walk in settings_from_config creates each level only when it is
  // still missing.
  static const std::vector<Field> kFields = {
      {"managebac_base_url", {"accounts", "managebac", "base_url"}, Kind::Text},
      {"managebac_email", {"accounts", "managebac", "email"}, Kind::Text},
      {"edupage_username", {"accounts", "edupage", "username"}, Kind::Text},
      {"edupage_subdomain", {"accounts", "edupage", "subdomain"}, Kind::Text},
      {"selected_lessons", {"lessons"}, Kind::Maps},
      {"wizard_done", {"wizard_done"}, Kind::Flag},
      {"mail_email", {"accounts", "mail", "email"}, Kind::Text},
      {"mail_imap_host", {"accounts", "mail", "imap_host"}, Kind::Text},
      {"mail_smtp_host", {"accounts", "mail", "smtp_host"}, Kind::Text},
      {"lumvi_username", {"accounts", "lumvi", "username"}, Kind::Text},
      {"ai_providers", {"ai", "providers"}, Kind::Maps},
      {"agent_provider_id", {"ai", "active_provider_id"}, Kind::Text},
      {"agent_model", {"ai", "active_model"}, Kind::Text},
      {"agent_workspace", {"agent", "workspace"}, Kind::Text},
      {"agent_workspaces", {"agent", "workspaces"}, Kind::Texts},
      {"course_class_order", {"ui", "course_order"}, Kind::Texts},
      {"task_order", {"ui", "task_order"}, Kind::Texts},
      {"agent_mode", {"agent", "mode"}, Kind::Text},
      {"send_grades_to_llm", {"agent", "send_grades_to_llm"}, Kind::Flag},
      {"ddl_notify_days", {"agent", "ddl_notify_days"}, Kind::Whole},
  };
  return kFields;
}

// Numbers pass as text, so an id written as 42 instead of "42" is accepted and later read through
// text_of.
bool is_text(const json& v) {
  return v.is_string() || v.is_number();
}

// Whether the value may stand for a field of this kind (numbers count as text
// and as flags, as the settings object reads them).
bool fits(const json& v, Kind kind) {
  // An empty list fits both list kinds, because the loops then check nothing.
  switch (kind) {
    case Kind::Text:
      return is_text(v);
    case Kind::Flag:
      return v.is_boolean() || v.is_number();
    case Kind::Whole:
      return docvalue::whole_number(v).has_value();
    case Kind::Maps:
      if (!v.is_array()) return false;
      for (const json& item : v) {
        if (!item.is_object()) return false;
      }
      return true;
    case Kind::Texts:
      if (!v.is_array()) return false;
      for (const json& item : v) {
        if (!is_text(item)) return false;
      }
      return true;
  }
  // Reached only for a value outside the enum's listed kinds.
  return false;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a text";
    case Kind::Flag:
      return "a boolean";
    case Kind::Whole:
      return "a whole number";
    case Kind::Maps:
      return "a list of maps";
    case Kind::Texts:
      return "a list of texts";
  }
  return "?";
}

[[noreturn]] void wrong_kind(const std::string& key, const char* expected) {
  throw ValueError("config.json: " + key + " should be " + expected);
}

// A missing or null member reads as empty text, so the defaults in migrated_provider apply; a map
// or list fails with "config.json: agent.model should be a text".
std::string agent_text(const json& agent, const char* key) {
  const json& v = member(agent, key);
  if (v.is_null()) return {};
  if (!is_text(v)) wrong_kind(std::string("agent.") + key, "a text");
  return docvalue::text_of(v);
}

// The provider entry made from the old `agent` entry (its key goes to the
// credential store).
json migrated_provider(const json& agent, std::string& model) {
  // The model is also handed back through `model`, so the caller can set agent_model to the same
  // text; an empty model gives an empty models list, not [""].
  model = agent_text(agent, "model");
  const std::string name = agent_text(agent, "name");
  const std::string protocol = agent_text(agent, "protocol");
  return json{{"id", "p-migrated"},
              {"name", name.empty() ? "默认" : name},
              {"protocol", protocol.empty() ? "openai" : protocol},
              {"base_url", agent_text(agent, "base_url")},
              {"models", model.empty() ? json::array() : json::array({model})},
              {"notes", agent_text(agent, "notes")}};
}

// Works key by key over `converted`. A map merges recursively when the current value is a map or
// absent (fill on null starts from an empty map). Any other value replaces the current one only
// when the key is missing or still equals the default. For example, if wizard_done defaults to
// false and the current file holds false, a converted true replaces it; a current true stays.
json fill(const json& current, const json& converted, const json& defaults) {
  json out = current.is_object() ? current : json::object();
  for (const auto& [key, value] : converted.items()) {
    const json& now = member(out, key);
    const json& fallback = member(defaults, key);
    // A converted map meeting a current scalar or list falls to the else branch and replaces it
    // only under the absent-or-default rule.
    if (value.is_object() && (now.is_object() || now.is_null())) {
      out[key] = fill(now, value, fallback);
    } else if (!out.contains(key) || now == fallback) {
      out[key] = value;
    }
  }
  return out;
}

}  // namespace

json settings_from_config(const json& config) {
  // Anything but a map, such as a top-level list, fails before any field is read.
  if (!config.is_object()) throw ValueError("config.json: not a map");
  json doc = json::object();
  for (const Field& field : fields()) {
    const json& v = member(config, field.name);
    // A missing or null key is skipped, so Config's default stays in force for that field.
    if (v.is_null()) continue;
    if (!fits(v, field.kind)) wrong_kind(field.name, kind_name(field.kind));
    // Indexing a null json with a key turns it into a map, so this walk creates each missing level
    // on the way down.
    json* slot = &doc;
    for (const char* key : field.place)
      slot = &(*slot)[key];
    *slot = v;
  }
  const json& agent = member(config, "agent");
  // `agent` is checked after all fields, so a badly typed field is reported first.
  if (!agent.is_null() && !agent.is_object()) wrong_kind("agent", "a map");

  // The document is rebuilt through Config::from_doc and to_doc, so the output holds each field in
  // the settings object's own form.
  Config cfg = Config::from_doc(doc);
  bool agent_migrated = false;
  cfg.update([&](ConfigValues& v) {
    if (v.managebac_base_url.empty()) v.managebac_base_url = DEFAULT_MANAGEBAC_BASE_URL;
    // Migration happens only when no providers were given and `agent` is a non-empty map; an empty
    // {} counts as nothing.
    if (v.ai_providers.empty() && agent.is_object() && !agent.empty()) {
      std::string model;
      v.ai_providers.push_back(migrated_provider(agent, model));
      v.agent_provider_id = "p-migrated";
      v.agent_model = model;
      agent_migrated = true;
    }
  });
  json out = cfg.to_doc(json::object());
  // The key is read only when the provider was migrated, so a config that lists its own providers
  // never stores the old agent's api_key; an empty key stores nothing.
  if (agent_migrated) {
    const std::string key = agent_text(agent, "api_key");
    if (!key.empty()) secrets::store_in(out, secrets::key::ai_provider("p-migrated"), key);
  }
  return out;
}

json fill_defaults(const json& current, const json& converted) {
  // Built once from a default Config in the same to_doc form as `converted`, so the equality test
  // in fill compares values of like form.
  static const json kDefaults = Config().to_doc(json::object());
  return fill(current, converted, kDefaults);
}

void import_config(const fs::path& config_json) {
  const auto text = filestore::read_text(config_json);
  // Both failures are raised as ValueError before update_settings runs, so settings.yaml is not
  // touched.
  if (!text) throw ValueError("config.json: cannot be read");
  json config;
  try {
    config = json::parse(*text);
  } catch (const json::exception&) {
    throw ValueError("config.json: not valid JSON");
  }
  const json converted = settings_from_config(config);
  filestore::update_settings(
      [&](json& doc) -> std::optional<json> { return fill_defaults(doc, converted); });
}

}  // namespace tessalykit::migrate
