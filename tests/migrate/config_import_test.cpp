/*
 * Tests the import of an old config.json. settings_from_config maps fields by name and turns the
 * old agent block into a provider entry, with its key placed where the credential store looks.
 * fill_defaults merges converted values under what the current document already holds.
 * import_config writes the result to the settings file. Further checks cover type errors that name
 * their key, the written file's key order and its permissions.
 */
#include "tessalykit/migrate/config_import.h"

#include <gtest/gtest.h>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/migrate/legacy_home.h"
#include "tests/support/test_env.h"

namespace tessalykit::migrate {
namespace {

using testing::IsolatedTest;
using testing::write_file;

// The fixture's single old agent becomes a provider with the fixed id p-migrated, which also
// becomes the active provider and model.
TEST(ConfigConversion, FieldsByNameAndTheOldAgentAsProvider) {
  const json doc = settings_from_config(testing::old_config());
  const ConfigValues v = Config::from_doc(doc).snapshot();
  EXPECT_EQ(v.managebac_email, "chen.lin@tessaly.example");
  EXPECT_EQ(v.edupage_username, "chen.lin");
  EXPECT_EQ(v.managebac_base_url, DEFAULT_MANAGEBAC_BASE_URL);
  EXPECT_TRUE(v.wizard_done);
  EXPECT_EQ(v.ddl_notify_days, 5);
  ASSERT_EQ(v.selected_lessons.size(), 1u);
  EXPECT_EQ(v.selected_lessons[0]["teacher"], "王老师");
  EXPECT_EQ(v.ai_providers, std::vector<json>{json({{"id", "p-migrated"},
                                                    {"name", "DeepSeek"},
                                                    {"protocol", "openai"},
                                                    {"base_url", "https://api.deepseek.com"},
                                                    {"models", {"deepseek-chat"}},
                                                    {"notes", ""}})});
  // The key is kept where the credential store finds the provider's key.
  EXPECT_EQ(secrets::lookup_in(doc, secrets::key::ai_provider("p-migrated")), "sk-old");
  EXPECT_EQ(v.agent_provider_id, "p-migrated");
  EXPECT_EQ(v.agent_model, "deepseek-chat");
  // Keys that are no field are not carried over.
  EXPECT_EQ(doc.dump().find("window_size"), std::string::npos);
}

// The old agent is migrated only when no ai_providers are listed and its block is not empty; an
// agent without a name gets the default name shown in the last case.
TEST(ConfigConversion, TheOldAgentOnlyWhenNoProvidersAreNamed) {
  struct Case {
    const char* what;
    json config;
    std::size_t providers;
    const char* active;
    const char* name;
  };
  const json listed = json::array({{{"id", "p1"}, {"name", "Kimi"}}});
  const Case cases[] = {
      {"providers named", {{"ai_providers", listed}, {"agent", {{"name", "old"}}}}, 1, "", "Kimi"},
      {"empty agent", {{"agent", json::object()}}, 0, "", ""},
      {"agent without name or model",
       {{"agent", {{"base_url", "http://x"}}}},
       1,
       "p-migrated",
       "默认"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigValues v = Config::from_doc(settings_from_config(c.config)).snapshot();
    ASSERT_EQ(v.ai_providers.size(), c.providers);
    EXPECT_EQ(v.agent_provider_id, c.active);
    if (c.providers) {
      EXPECT_EQ(v.ai_providers[0]["name"], c.name);
    }
  }
  // Without a model the migrated provider gets an empty model list and the openai protocol.
  const ConfigValues bare =
      Config::from_doc(settings_from_config({{"agent", {{"base_url", "http://x"}}}})).snapshot();
  EXPECT_EQ(bare.ai_providers[0]["models"], json::array());
  EXPECT_EQ(bare.ai_providers[0]["protocol"], "openai");
}

// Each wrong-kind value throws ValueError whose text names the dotted key path, and a secret
// inside the bad value must not appear in it; a top-level array reports "not a map".
TEST(ConfigConversion, AValueOfTheWrongKindFailsAndNamesItsKey) {
  const std::pair<json, const char*> cases[] = {
      {{{"wizard_done", "yes"}}, "wizard_done"},
      {{{"selected_lessons", json::array({"物理"})}}, "selected_lessons"},
      {{{"managebac_email", json::object()}}, "managebac_email"},
      {{{"ddl_notify_days", "three"}}, "ddl_notify_days"},
      {{{"agent_workspaces", json::array({json::array()})}}, "agent_workspaces"},
      {{{"agent", "deepseek"}}, "agent"},
      {{{"agent", {{"api_key", json::array({"sk-secret"})}}}}, "agent.api_key"},
      {json::array(), "not a map"},
  };
  for (const auto& [config, key] : cases) {
    try {
      settings_from_config(config);
      ADD_FAILURE() << "no error for " << key;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("sk-secret"), std::string::npos);
    }
  }
}

TEST(ConfigConversion, FillingKeepsWhatTheStudentSetAndEveryCredential) {
  // The current document starts from defaults, then gets student-set values, credentials and an
  // unknown vora section, all of which must survive the merge.
  json current = Config().to_doc(json::object());
  current["accounts"]["mail"]["email"] = "me@tessaly.example";
  current["accounts"]["mail"]["authcode"] = "code";
  current["agent"]["mode"] = "readonly";
  current["vora"] = {{"server", "https://vora.example"}};
  const json converted = settings_from_config({{"mail_email", "old@tessaly.example"},
                                               {"agent_mode", "full_access"},
                                               {"managebac_email", "chen.lin@tessaly.example"},
                                               {"wizard_done", true}});

  // Converted values replace only places still at their defaults: the set mail email and agent
  // mode win, while the managebac email and the wizard flag come through.
  const json filled = fill_defaults(current, converted);

  EXPECT_EQ(filled["accounts"]["mail"]["email"], "me@tessaly.example");
  EXPECT_EQ(filled["accounts"]["mail"]["authcode"], "code");
  EXPECT_EQ(filled["agent"]["mode"], "readonly");
  EXPECT_EQ(filled["accounts"]["managebac"]["email"], "chen.lin@tessaly.example");
  EXPECT_EQ(filled["wizard_done"], true);
  EXPECT_EQ(filled["vora"], current["vora"]);
  // Into nothing, it is the settings object's own document.
  EXPECT_EQ(fill_defaults(json::object(), converted), converted);
}

// Runs each test in an isolated environment, so the data dir and settings path belong to that test
// alone.
class ConfigImportTest : public IsolatedTest {};

TEST_F(ConfigImportTest, WritesSettingsInTheDocumentsOrder) {
  const fs::path config = env.data_dir() / "config.json";
  write_file(config, testing::old_config().dump());
  import_config(config);
  const json doc = filestore::load_settings();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "wizard_done", "accounts", "lessons", "ai",
                                            "agent", "ui"}));
  EXPECT_EQ(doc["ai"]["active_provider_id"], "p-migrated");
  // The written settings file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(paths::settings_path()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // Malformed JSON in the old file throws ValueError.
  write_file(config, "{ not json");
  EXPECT_THROW(import_config(config), ValueError);
}

}  // namespace
}  // namespace tessalykit::migrate
