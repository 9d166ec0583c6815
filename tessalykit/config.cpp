/*
 * Turns the settings document into typed values and back. values_from_doc reads it through
 * Section, which for any value of the wrong kind logs a warning naming the key and uses a default.
 * values_to_doc writes the values into a copy of the existing document, keeping keys it does not
 * manage, and puts the stored API keys back into the provider entries. Config guards its
 * ConfigValues with a mutex that snapshot, update, save and to_doc all take. update_and_save
 * restores the previous values when the change or the save throws. AdvancedSettings reads the
 * advanced section with range checks.
 */
#include "tessalykit/config.h"

#include <limits>
#include <utility>

#include "tessalykit/docvalue.h"
#include "tessalykit/filestore.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit {

// A fixed table of presets, each an id with a provider record; provider_presets copies it and
// fills in the key of the LOCAL_MODEL_PRESET entry.
const std::vector<ProviderPreset> PROVIDER_PRESETS = {
    {"deepseek",
     {"DeepSeek", "openai", "https://api.deepseek.com", "", "deepseek-chat",
      "DeepSeek 官方 API,OpenAI 兼容。API Key 在 https://platform.deepseek.com 获取。"}},
    {"kimi",
     {"Kimi (Moonshot)", "openai", "https://api.moonshot.cn/v1", "", "kimi-k2-turbo-preview",
      "Kimi K2 系列;亦提供 Anthropic 兼容端点(https://api.moonshot.cn/anthropic)。"}},
    {"glm",
     {"GLM (智谱)", "openai", "https://open.bigmodel.cn/api/paas/v4", "", "glm-4-plus",
      "模型名可换成 glm-4.6 / glm-4-flash 等当前在售型号。"}},
    {"qwen",
     {"通义千问 (阿里)", "openai", "https://dashscope.aliyuncs.com/compatible-mode/v1", "",
      "qwen-plus", "DashScope OpenAI 兼容模式。"}},
    {"ollama",
     {"Ollama 本地模型", "openai", "http://127.0.0.1:11434/v1", "", "qwen2.5:7b",
      "完全本地、零 API 费用;模型按你机器显存选择(7b/14b/...)。"}},
    {"custom",
     {"自定义", "openai", "", "", "", "自填 base_url / model / key;协议可选 anthropic。"}},
};

namespace {

// Names the JSON kind in warnings; null, binary and discarded values all read as "other".
const char* kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return "text";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::array:
      return "list";
    case json::value_t::object:
      return "map";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    default:
      return "other";
  }
}

// A static empty object gives a Section something that outlives it when a key is missing or not a
// map.
const json& empty_map() {
  static const json kEmpty = json::object();
  return kEmpty;
}

// Reads the values of one map of settings.yaml. A value of the wrong kind takes
// its default and leaves a warning naming its key (never its value, which a
// student may have pasted a password into); a missing value is simply empty.
class Section {
 public:
  // map_ is kept by reference, so the document must outlive the Section and every child made from
  // it.
  Section(const json& map, std::string path) : map_(map), path_(std::move(path)) {}

  // A missing key gives an empty child with no warning; a non-map value warns here and also gives
  // an empty child. The path grows as in "accounts.mail".
  Section child(std::string_view key) const {
    const json& v = get(key);
    if (!v.is_null() && !v.is_object()) wrong_kind(key, v, "map");
    return Section(v.is_object() ? v : empty_map(), where(key));
  }

  // A text; numbers count as their text (a hand-typed user name of digits).
  std::string text(std::string_view key) const {
    const json& v = get(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return docvalue::text_of(v);
    if (!v.is_null()) wrong_kind(key, v, "text");
    return {};
  }

  // Numbers count through docvalue::truthy; a missing value or one of another kind gives false.
  bool flag(std::string_view key) const {
    const json& v = get(key);
    if (v.is_boolean() || v.is_number()) return docvalue::truthy(v);
    if (!v.is_null()) wrong_kind(key, v, "boolean");
    return false;
  }

  // A missing value gives nothing silently; a present value that docvalue::whole_number rejects
  // warns and also gives nothing.
  std::optional<long long> whole(std::string_view key) const {
    const json& v = get(key);
    if (v.is_null()) return std::nullopt;
    auto n = docvalue::whole_number(v);
    if (!n) wrong_kind(key, v, "whole number");
    return n;
  }

  // The map items of a list; other items are dropped with a warning.
  std::vector<json> maps(std::string_view key) const {
    std::vector<json> out;
    // list() returns an empty list for missing or non-list values, so the loop then runs zero
    // times.
    for (const json& item : list(key)) {
      if (item.is_object()) {
        out.push_back(item);
      } else {
        wrong_kind(key, item, "list of maps");
      }
    }
    return out;
  }

  // The text items of a list (numbers as their text); others are dropped.
  std::vector<std::string> texts(std::string_view key) const {
    std::vector<std::string> out;
    for (const json& item : list(key)) {
      if (item.is_string() || item.is_number()) {
        out.push_back(docvalue::text_of(item));
      } else {
        wrong_kind(key, item, "list of texts");
      }
    }
    return out;
  }

  const json& get(std::string_view key) const { return docvalue::member(map_, key); }
  std::string where(std::string_view key) const {
    // Builds the dotted path used in warnings: path "advanced.timeouts" and key "mail" give
    // "advanced.timeouts.mail".
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void wrong_kind(std::string_view key, const json& v, const char* expected) const {
    logutil::warn("settings.yaml: " + where(key) + " should be a " + expected + ", found a " +
                  kind_of(v) + "; the default is used");
  }

 private:
  // A non-list warns once here and reads as the static empty list.
  const json& list(std::string_view key) const {
    static const json kEmpty = json::array();
    const json& v = get(key);
    if (v.is_array()) return v;
    if (!v.is_null()) wrong_kind(key, v, "list");
    return kEmpty;
  }

  const json& map_;
  std::string path_;
};

std::string trimmed(const std::string& s) {
  return text::strip(s);
}

// Only an empty value falls back; callers strip first, so a value of only spaces falls back too.
std::string or_default(std::string value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// A positive whole number no larger than `max`, else the default.
int bounded(const Section& s, std::string_view key, int fallback, int max) {
  const auto n = s.whole(key);
  if (!n) return fallback;
  // An imap_port of 70000 or of 0 warns and falls back. A wrong kind already warned inside whole
  // and falls back here without a second warning.
  if (*n < 1 || *n > max) {
    logutil::warn("settings.yaml: " + s.where(key) + " is out of range; the default is used");
    return fallback;
  }
  return static_cast<int>(*n);
}

ConfigValues values_from_doc(const json& doc) {
  // A document that is not a map is read as an empty one, so every value takes its default.
  const Section top(doc.is_object() ? doc : empty_map(), "");
  const Section accounts = top.child("accounts");
  const Section edupage = accounts.child("edupage");
  const Section managebac = accounts.child("managebac");
  const Section mail = accounts.child("mail");
  const Section lumvi = accounts.child("lumvi");
  const Section ai = top.child("ai");
  const Section agent = top.child("agent");
  const Section ui = top.child("ui");

  ConfigValues v;
  v.managebac_base_url = trimmed(managebac.text("base_url"));
  v.managebac_email = trimmed(managebac.text("email"));
  v.edupage_username = trimmed(edupage.text("username"));
  // Account texts are trimmed, and the hosts and subdomain fall back to their defaults when empty.
  v.edupage_subdomain = or_default(trimmed(edupage.text("subdomain")), DEFAULT_EDUPAGE_SUBDOMAIN);
  v.mail_email = trimmed(mail.text("email"));
  v.mail_imap_host = or_default(trimmed(mail.text("imap_host")), DEFAULT_MAIL_IMAP_HOST);
  v.mail_smtp_host = or_default(trimmed(mail.text("smtp_host")), DEFAULT_MAIL_SMTP_HOST);
  v.lumvi_username = trimmed(lumvi.text("username"));

  v.selected_lessons = top.maps("lessons");
  v.ai_providers = ai.maps("providers");
  // API keys stay in the file: the credential store reads and writes them.
  for (json& p : v.ai_providers)
    p.erase("api_key");
  v.agent_workspaces = agent.texts("workspaces");
  v.course_class_order = ui.texts("course_order");
  v.task_order = ui.texts("task_order");

  // The active provider, model, workspace and mode are not trimmed.
  v.agent_provider_id = ai.text("active_provider_id");
  v.agent_model = ai.text("active_model");
  v.agent_workspace = agent.text("workspace");
  v.agent_mode = or_default(agent.text("mode"), DEFAULT_AGENT_MODE);

  v.wizard_done = top.flag("wizard_done");
  v.send_grades_to_llm = agent.flag("send_grades_to_llm");

  const auto days = agent.whole("ddl_notify_days");
  using Limits = std::numeric_limits<int>;
  // A missing value, a wrong kind, 0 and anything outside int all give the default; negative
  // values within int are kept, so -3 stays -3.
  v.ddl_notify_days = (!days || *days == 0 || *days > Limits::max() || *days < Limits::min())
                          ? DEFAULT_DDL_NOTIFY_DAYS
                          : static_cast<int>(*days);
  return v;
}

// Sets `key` in `map`, making `map` a map first when it is something else.
json& as_map(json& slot) {
  // Replacing a non-map discards what was there: an accounts value of "x" becomes an empty map.
  if (!slot.is_object()) slot = json::object();
  return slot;
}

// The providers as the settings object holds them (without keys), each with
// the API key its entry of the same id holds in `doc`, in the key's place
// after base_url. A provider that is no longer listed takes its key along.
json providers_with_stored_keys(const std::vector<json>& providers, const json& doc) {
  const json& stored = docvalue::member(docvalue::member(doc, "ai"), "providers");
  json out = json::array();
  for (const json& p : providers) {
    const std::string id = docvalue::text_of(docvalue::member(p, "id"));
    json key;
    if (stored.is_array()) {
      // The loop does not stop at the first match, so when several stored entries share the id,
      // the last one holding api_key wins.
      for (const json& s : stored) {
        if (s.is_object() && docvalue::text_of(docvalue::member(s, "id")) == id &&
            s.contains("api_key"))
          key = s["api_key"];
      }
    }
    // Providers without a stored key, or that are not maps, are copied as they are.
    if (key.is_null() || !p.is_object()) {
      out.push_back(p);
      continue;
    }
    json entry = json::object();
    for (const auto& [field, value] : p.items()) {
      if (field == "api_key") continue;
      entry[field] = value;
      if (field == "base_url") entry["api_key"] = key;
    }
    // A provider with no base_url still gets its key, added after the other fields.
    if (!entry.contains("api_key")) entry["api_key"] = key;
    out.push_back(std::move(entry));
  }
  return out;
}

// Starts from a copy of the current document so that unmanaged top-level keys survive. Accounts
// are merged key by key, while lessons, ai, agent and ui are replaced whole, dropping any other
// keys in them.
json values_to_doc(const ConfigValues& v, const json& doc) {
  json out = doc.is_object() ? doc : json::object();
  out["version"] = 1;
  out["wizard_done"] = v.wizard_done;

  json& accounts = as_map(out["accounts"]);
  json& edupage = as_map(accounts["edupage"]);
  edupage["username"] = v.edupage_username;
  edupage["subdomain"] = v.edupage_subdomain;
  json& managebac = as_map(accounts["managebac"]);
  managebac["base_url"] = v.managebac_base_url;
  managebac["email"] = v.managebac_email;
  json& mail = as_map(accounts["mail"]);
  mail["email"] = v.mail_email;
  mail["imap_host"] = v.mail_imap_host;
  mail["smtp_host"] = v.mail_smtp_host;
  json& lumvi = as_map(accounts["lumvi"]);
  lumvi["username"] = v.lumvi_username;

  out["lessons"] = json(v.selected_lessons);
  out["ai"] = json{{"providers", providers_with_stored_keys(v.ai_providers, doc)},
                   {"active_provider_id", v.agent_provider_id},
                   {"active_model", v.agent_model}};
  // A ddl_notify_days of 0 is written as the default, matching the reading side.
  out["agent"] = json{
      {"workspace", v.agent_workspace},
      {"workspaces", v.agent_workspaces},
      {"mode", v.agent_mode},
      {"send_grades_to_llm", v.send_grades_to_llm},
      {"ddl_notify_days", v.ddl_notify_days == 0 ? DEFAULT_DDL_NOTIFY_DAYS : v.ddl_notify_days}};
  out["ui"] = json{{"course_order", v.course_class_order}, {"task_order", v.task_order}};
  return out;
}

}  // namespace

// Matches the id as text; with no match the first provider is used, and with no providers an empty
// map.
json ConfigValues::active_provider() const {
  for (const json& p : ai_providers) {
    if (docvalue::text_of(docvalue::member(p, "id")) == agent_provider_id) return p;
  }
  return ai_providers.empty() ? json::object() : ai_providers.front();
}

AdvancedSettings AdvancedSettings::from_doc(const json& section) {
  // A wrong kind warns here with the section's own message; the Section then reads an empty map.
  if (!section.is_null() && !section.is_object())
    logutil::warn("settings.yaml: advanced should be a map; the defaults are used");
  const Section s(section.is_object() ? section : empty_map(), "advanced");
  const Section t = s.child("timeouts");
  AdvancedSettings a;
  a.ca_file = trimmed(s.text("ca_file"));
  // Each port and timeout keeps the field's built-in default unless it is a whole number from 1 to
  // its limit, 65535 for ports and 86400 for timeouts.
  a.imap_port = bounded(s, "imap_port", a.imap_port, 65535);
  a.smtp_port = bounded(s, "smtp_port", a.smtp_port, 65535);
  a.edupage_origin = trimmed(s.text("edupage_origin"));
  a.lumvi_base_url = trimmed(s.text("lumvi_base_url"));
  constexpr int kDay = 86400;
  a.timeouts.edupage = bounded(t, "edupage", a.timeouts.edupage, kDay);
  a.timeouts.managebac = bounded(t, "managebac", a.timeouts.managebac, kDay);
  a.timeouts.mail = bounded(t, "mail", a.timeouts.mail, kDay);
  a.timeouts.llm_connect = bounded(t, "llm_connect", a.timeouts.llm_connect, kDay);
  a.timeouts.llm_stall = bounded(t, "llm_stall", a.timeouts.llm_stall, kDay);
  // An empty text is a choice (no key); a value of the wrong kind is not.
  const json& key = s.get("ollama_api_key");
  const std::string key_text = s.text("ollama_api_key");
  if (key.is_string() || key.is_number()) a.ollama_api_key = key_text;
  return a;
}

// An explicit origin wins; otherwise the origin is built from the subdomain, which is not checked
// here.
std::string AdvancedSettings::edupage_origin_for(const std::string& subdomain) const {
  if (!edupage_origin.empty()) return edupage_origin;
  return "https://" + subdomain + ".edupage.org";
}

Config::Config(ConfigValues values, AdvancedSettings advanced)
    : values_(std::move(values)), advanced_(std::move(advanced)) {}

// The values are copied through snapshot, under the other object's lock; advanced_ is copied
// without it, and each Config gets its own mutex.
Config::Config(const Config& other) : values_(other.snapshot()), advanced_(other.advanced_) {}

// Moving copies, so the moved-from Config keeps its values; a mutex cannot be moved.
Config::Config(Config&& other) : Config(static_cast<const Config&>(other)) {}

Config Config::from_doc(const json& doc) {
  return Config(values_from_doc(doc),
                AdvancedSettings::from_doc(docvalue::member(doc, "advanced")));
}

Config Config::load() {
  const json doc = filestore::load_settings();
  // An empty document starts from defaults and writes them out at once.
  if (doc.empty()) {
    Config fresh;
    try {
      fresh.save();
    } catch (...) {
      // A data directory that cannot be written must not stop the start; the
      // next save reports the problem to the student.
      logutil::exc("settings.yaml could not be written at start");
    }
    return fresh;
  }
  Config cfg = from_doc(doc);
  // The default base URL for the managebac account is filled in only when an existing document is
  // loaded, and stays in memory until the next save.
  cfg.update([](ConfigValues& v) {
    if (v.managebac_base_url.empty()) v.managebac_base_url = DEFAULT_MANAGEBAC_BASE_URL;
  });
  return cfg;
}

// The lock keeps values_ from changing while the document is built.
json Config::to_doc(const json& doc) const {
  std::lock_guard lock(mutex_);
  return values_to_doc(values_, doc);
}

void Config::save() const {
  std::lock_guard lock(mutex_);
  _save_locked();
}

// Callers must hold mutex_; the lambda captures this and reads values_ while update_settings runs.
void Config::_save_locked() const {
  filestore::update_settings(
      [this](json& doc) -> std::optional<json> { return values_to_doc(values_, doc); });
}

ConfigValues Config::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void Config::update(const std::function<void(ConfigValues&)>& change) {
  std::lock_guard lock(mutex_);
  change(values_);
}

void Config::update_and_save(const std::function<void(ConfigValues&)>& change) {
  std::lock_guard lock(mutex_);
  // The copy taken before the change lets a throw from the change or from saving leave values_
  // exactly as before.
  ConfigValues before = values_;
  try {
    change(values_);
    _save_locked();
  } catch (...) {
    values_ = std::move(before);
    throw;
  }
}

json Config::active_provider() const {
  std::lock_guard lock(mutex_);
  return values_.active_provider();
}

// Returns a copy of the table with the advanced key filled into the LOCAL_MODEL_PRESET entry; the
// table itself is never changed.
std::vector<ProviderPreset> Config::provider_presets() const {
  std::vector<ProviderPreset> presets = PROVIDER_PRESETS;
  for (auto& p : presets) {
    if (p.id == LOCAL_MODEL_PRESET) p.provider.api_key = advanced_.ollama_api_key;
  }
  return presets;
}

// Looks the id up in that copy, so the returned provider carries the same key; an unknown id gives
// nothing.
std::optional<AgentProvider> Config::provider_preset(std::string_view id) const {
  for (auto& p : provider_presets()) {
    if (p.id == id) return p.provider;
  }
  return std::nullopt;
}

}  // namespace tessalykit
