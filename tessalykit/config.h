#pragma once
// The settings object: the in-memory view of settings.yaml, loaded once when the
// bridge is built and shared by reference by the bridge and every service.
//
// Saving rewrites only the fields this object owns (listed in ConfigValues);
// credential fields (accounts.*.password, authcode, token), `secrets_extra`,
// `vora`, `backup`, `advanced` and any unknown top-level section are left as they
// are on disk, and so are unknown keys inside the `accounts` maps.
//
// Thread safety: one Config is used from many bridge threads at once, so its
// values sit behind a mutex and are reached only through these calls:
//   cfg.snapshot()                       a copy of all values
//   cfg.read([](const ConfigValues& v) { return v.mail_email; })
//   cfg.update_and_save([&](ConfigValues& v) { v.agent_mode = mode; })
// The function given to read/update/update_and_save runs with the mutex held:
// it must not call back into the same Config (the mutex is not re-entrant).
// update_and_save holds the mutex through the file write, so two changes from
// two threads are both on disk afterwards, in the order they were made.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/json.h"

namespace tessalykit {

// The school's own servers, used when the document leaves them empty.
inline constexpr const char* DEFAULT_MANAGEBAC_BASE_URL = "https://tessaly.managebac.cn";
inline constexpr const char* DEFAULT_EDUPAGE_SUBDOMAIN = "tessaly";
inline constexpr const char* DEFAULT_MAIL_IMAP_HOST = "imap.qiye.163.com";
inline constexpr const char* DEFAULT_MAIL_SMTP_HOST = "smtp.qiye.163.com";
inline constexpr const char* DEFAULT_AGENT_MODE = "confirm";
inline constexpr int DEFAULT_DDL_NOTIFY_DAYS = 3;

// The fields the settings object owns, with their defaults and document keys.
struct ConfigValues {
  std::string managebac_base_url = DEFAULT_MANAGEBAC_BASE_URL;  // accounts.managebac.base_url
  std::string managebac_email;                                  // accounts.managebac.email
  std::string edupage_username;                                 // accounts.edupage.username
  std::string edupage_subdomain = DEFAULT_EDUPAGE_SUBDOMAIN;    // accounts.edupage.subdomain
  std::vector<json> selected_lessons;  // lessons: maps with subject, teacher, group
  bool wizard_done = false;            // wizard_done
  std::string mail_email;              // accounts.mail.email
  std::string mail_imap_host = DEFAULT_MAIL_IMAP_HOST;  // accounts.mail.imap_host
  std::string mail_smtp_host = DEFAULT_MAIL_SMTP_HOST;  // accounts.mail.smtp_host
  std::string lumvi_username;                           // accounts.lumvi.username
  // ai.providers: maps id, name, protocol, base_url, models, notes. Their
  // api_key stays in the file, reached through the credential store
  // (secrets::key::ai_provider); saving keeps each listed provider's key.
  std::vector<json> ai_providers;
  std::string agent_provider_id;                  // ai.active_provider_id
  std::string agent_model;                        // ai.active_model
  std::string agent_workspace;                    // agent.workspace
  std::vector<std::string> agent_workspaces;      // agent.workspaces
  std::vector<std::string> course_class_order;    // ui.course_order (ManageBac class ids)
  std::vector<std::string> task_order;            // ui.task_order (dismissal keys)
  std::string agent_mode = DEFAULT_AGENT_MODE;    // agent.mode
  bool send_grades_to_llm = false;                // agent.send_grades_to_llm
  int ddl_notify_days = DEFAULT_DDL_NOTIFY_DAYS;  // agent.ddl_notify_days

  // The provider entry whose `id` is agent_provider_id; else the first entry;
  // else an empty map.
  json active_provider() const;
};

// Connection details kept in the optional top-level section `advanced` of
// settings.yaml. Config reads it and never writes it; a fresh document has none.
// A key of the wrong kind or out of range takes its default (with a warning in
// the log):
//   advanced:
//     ca_file: ""          extra CA bundle (PEM) trusted beside the system's
//     imap_port: 993       IMAP over TLS
//     smtp_port: 994       SMTP over TLS
//     edupage_origin: ""   full origin ("https://host:port") used instead of the
//                          one made from the EduPage subdomain
//     lumvi_base_url: ""   mood-journal service; empty: the service's own address
//     timeouts: {edupage: 40, managebac: 30, mail: 30, llm_connect: 15, llm_stall: 120}
//                          seconds; llm_stall: a model's answer that sends nothing
//                          for this long ends with an error (a local model may
//                          take a minute to load before its first word)
//     ollama_api_key: lokmef   placeholder key of the local model preset
// No setting here turns certificate checks off.
struct AdvancedSettings {
  struct Timeouts {
    int edupage = 40;
    int managebac = 30;
    int mail = 30;
    int llm_connect = 15;
    int llm_stall = 120;
  };

  std::string ca_file;
  int imap_port = 993;
  int smtp_port = 994;
  std::string edupage_origin;
  std::string lumvi_base_url;
  Timeouts timeouts;
  std::string ollama_api_key = "lokmef";

  // The section as read from a document (missing or not a map: all defaults).
  static AdvancedSettings from_doc(const json& section);
  // `edupage_origin` when set, else "https://" + subdomain + ".edupage.org".
  std::string edupage_origin_for(const std::string& subdomain) const;
};

// One LLM endpoint of the preset table.
struct AgentProvider {
  std::string name;
  std::string protocol = "openai";
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string notes;
};

struct ProviderPreset {
  std::string id;
  AgentProvider provider;
};

// The provider presets of the setup wizard, in display order. The local model's
// placeholder key is a setting (advanced.ollama_api_key), so it is empty here:
// take the presets through Config::provider_presets(), which fills it in.
extern const std::vector<ProviderPreset> PROVIDER_PRESETS;
inline constexpr const char* LOCAL_MODEL_PRESET = "ollama";

class Config {
 public:
  // All defaults; nothing read or written.
  Config() = default;
  explicit Config(ConfigValues values, AdvancedSettings advanced = {});
  // Copies take the values under the source's lock and get a mutex of their own.
  Config(const Config& other);
  Config(Config&& other);
  Config& operator=(const Config&) = delete;
  Config& operator=(Config&&) = delete;

  // The settings of the data directory in force. A missing, empty or unreadable
  // settings.yaml gives all defaults, written at once so the file exists from
  // the first start; a value of the wrong kind takes its default. Never throws
  // for the content of the file.
  static Config load();
  // Built from a settings document; missing maps and values count as empty.
  static Config from_doc(const json& doc);

  // A copy of `doc` with the owned fields written in: existing keys keep their
  // place, new ones follow in document order; `ai`, `agent` and `ui` are
  // replaced whole, every other top-level key is kept.
  json to_doc(const json& doc) const;
  // Locked read-modify-write of settings.yaml with to_doc. Throws the file
  // store's error; the file then keeps its previous content.
  void save() const;

  ConfigValues snapshot() const;
  template <typename F>
  auto read(F&& reader) const {
    std::lock_guard lock(mutex_);
    return reader(static_cast<const ConfigValues&>(values_));
  }
  // Changes the values in memory only.
  void update(const std::function<void(ConfigValues&)>& change);
  // Changes the values and saves them, all under the mutex. When the save
  // fails the change is undone in memory too and the error propagates.
  void update_and_save(const std::function<void(ConfigValues&)>& change);

  json active_provider() const;

  const AdvancedSettings& advanced() const { return advanced_; }
  std::vector<ProviderPreset> provider_presets() const;
  std::optional<AgentProvider> provider_preset(std::string_view id) const;

 private:
  void _save_locked() const;

  mutable std::mutex mutex_;
  ConfigValues values_;
  AdvancedSettings advanced_;  // read once at load, never changed
};

}  // namespace tessalykit
