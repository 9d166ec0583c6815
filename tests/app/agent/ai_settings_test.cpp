// The provider list: keys kept and never shown, the active provider, and the
// wizard's provider from a preset.

#include "tessalykit/app/agent/ai_settings.h"

#include <gtest/gtest.h>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tessalykit/yamlio.h"
#include "tests/support/test_env.h"

namespace tessalykit::agent {
namespace {

using tessalykit::testing::read_file;

// Each test works on a Config loaded from the isolated settings, through an AiSettings built over
// it.
class AiSettingsTest : public tessalykit::testing::IsolatedTest {
 protected:
  // Reads the provider's key from the secret store under that provider's id; an empty optional
  // means no key is stored.
  static std::optional<std::string> key_of(const std::string& id) {
    return secrets::get(secrets::key::ai_provider(id));
  }
  Config cfg = Config::load();
  AiSettings ai{cfg};
};

TEST_F(AiSettingsTest, SavingTheListKeepsKeysAndNeverShowsThem) {
  // The values carry stray spaces, and the key ends in a newline, so the trimming can be checked
  // later.
  ai.save_all(json::parse(R"({"providers": [
      {"id": "p-a", "name": " DeepSeek ", "protocol": "openai", "base_url": " https://a/v1 ",
       "api_key": " sk-aaa\n", "models": [" m1 ", "", "m2"], "notes": "说明"},
      {"id": "p-b", "name": "", "protocol": "weird", "api_key": "sk-bbb"}],
    "active_provider_id": "p-b", "active_model": "m9"})"));
  // The stored key has its spaces and its trailing newline removed.
  EXPECT_EQ(key_of("p-a"), "sk-aaa");

  // Edited again: p-a with an empty key keeps it, p-b is left out, a new one
  // without id gets one; the active id is gone, so the first provider is active.
  const json answer = ai.save_all(json::parse(R"({"providers": [
      {"id": "p-a", "name": "DeepSeek 2", "protocol": "anthropic", "api_key": ""},
      {"name": "新的"}], "active_provider_id": "p-b"})"));
  EXPECT_EQ(answer["count"], 2);
  EXPECT_EQ(answer["active"], "p-a");
  // An empty api_key means "keep the stored one", not "clear it".
  EXPECT_EQ(key_of("p-a"), "sk-aaa");
  // Leaving p-b out of the list also removes its stored key.
  EXPECT_FALSE(key_of("p-b"));

  const json view = ai.view();
  EXPECT_EQ(view["active_provider_id"], "p-a");
  // The active model was reset when the active provider changed.
  EXPECT_EQ(view["active_model"], "");
  ASSERT_EQ(view["providers"].size(), 2u);
  const json& a = view["providers"][0];
  EXPECT_EQ(a["name"], "DeepSeek 2");
  EXPECT_EQ(a["protocol"], "anthropic");
  EXPECT_EQ(a["has_key"], true);
  const json& fresh = view["providers"][1];
  EXPECT_EQ(fresh["has_key"], false);
  EXPECT_EQ(fresh["protocol"], "openai");
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 8u);  // "p-" and six hex digits
  EXPECT_EQ(view.dump().find("sk-aaa"), std::string::npos);
  EXPECT_EQ(ai.active_summary().dump().find("sk-aaa"), std::string::npos);
  EXPECT_EQ(ai.active_summary()["has_key"], true);
  // Neither view, nor the summary, nor the log file contains the key text.
  EXPECT_EQ(read_file(paths::log_dir() / "app.log").find("sk-aaa"), std::string::npos);
}

TEST_F(AiSettingsTest, NormalisedFieldsAndTheActiveSummary) {
  ai.save_all(json::parse(R"({"providers": [
      {"id": " p-a ", "name": " 甲 ", "protocol": "weird", "base_url": " https://a/v1 ",
       "models": [" m1 ", "", "m2"]}], "active_provider_id": "p-a"})"));
  const json p = ai.view()["providers"][0];
  EXPECT_EQ(p["id"], "p-a");
  EXPECT_EQ(p["name"], "甲");
  // The unknown protocol "weird" falls back to openai.
  EXPECT_EQ(p["protocol"], "openai");
  EXPECT_EQ(p["base_url"], "https://a/v1");
  // Model names are trimmed, and empty ones are dropped.
  EXPECT_EQ(p["models"], json::array({"m1", "m2"}));
  EXPECT_EQ(p["notes"], "");
  EXPECT_EQ(ai.active_summary()["model"], "m1");  // no active model: the first
  ai.set_active("p-a", "m2");
  EXPECT_EQ(ai.active_summary()["model"], "m2");
}

TEST_F(AiSettingsTest, BadPayloadsAndUnknownProvidersChangeNothing) {
  ai.save_all(json::parse(R"({"providers": [{"id": "p-a", "name": "A", "api_key": "k"}]})"));
  const std::string before = read_file(paths::settings_path());
  // A top level that is not an object, providers that are not a list, a non-object entry and a
  // bare string each throw ValueError.
  for (const char* payload :
       {R"([1, 2])", R"({"providers": "x"})", R"({"providers": [1]})", R"("text")"}) {
    EXPECT_THROW(ai.save_all(json::parse(payload)), ValueError) << payload;
  }
  EXPECT_THROW(ai.set_active("p-zzz", "m"), TessalyError);
  // The settings file is byte-identical afterwards, so no failed call wrote part of its change.
  EXPECT_EQ(read_file(paths::settings_path()), before);
  EXPECT_EQ(cfg.snapshot().agent_provider_id, "p-a");
}

TEST_F(AiSettingsTest, WizardProviderFromAPreset) {
  struct Case {
    const char* preset;
    const char* key;
    const char* base;
    const char* model;
    bool local;
    const char* name;
    const char* stored_base;
    const char* stored_key;  // nullptr: none
    const char* active_model;
  };
  // deepseek: the preset fills the base URL and the model, and the typed key is trimmed. kimi: the
  // typed base and model are trimmed, and a blank key stores none. myLAB: unknown, so the typed
  // values stay and the name keeps only its first letter capitalised. An empty preset gets the
  // custom name and nothing else.
  const std::vector<Case> cases = {
      {"deepseek", " sk-d ", "", "", false, "DeepSeek", "https://api.deepseek.com", "sk-d",
       "deepseek-chat"},
      {"kimi", "", " https://proxy/v1 ", " my-model ", false, "Kimi (Moonshot)", "https://proxy/v1",
       nullptr, "my-model"},
      // Local: the local server and its placeholder key, whatever was typed.
      {"qwen", "sk-typed", "https://typed", "", true, "通义千问 (阿里)",
       "http://127.0.0.1:11434/v1", "lokmef", "qwen-plus"},
      {"myLAB", "k", "https://lab/v1", "", false, "Mylab", "https://lab/v1", "k", ""},
      {"", "", "", "", false, "自定义", "", nullptr, ""},
  };
  // The count rises by one on every add, which shows that presets append and never replace.
  std::size_t count = 0;
  for (const Case& c : cases) {
    const json answer = ai.add_from_preset(c.preset, c.key, c.base, c.model, c.local);
    EXPECT_EQ(answer["provider"], c.name) << c.preset;
    EXPECT_EQ(answer["model"], c.active_model) << c.preset;
    const ConfigValues v = Config::load().snapshot();
    ASSERT_EQ(v.ai_providers.size(), ++count);
    const json& entry = v.ai_providers.back();
    EXPECT_EQ(v.agent_provider_id, entry["id"]) << c.preset;  // the newest is active
    // Ids start with "p-", the preset text and a dash, so the empty preset gives "p--".
    EXPECT_EQ(entry["id"].get<std::string>().rfind("p-" + std::string(c.preset) + "-", 0), 0u);
    EXPECT_EQ(entry["base_url"], c.stored_base) << c.preset;
    // Every case, local or not, stores the openai protocol.
    EXPECT_EQ(entry["protocol"], "openai");
    const auto key = secrets::get(secrets::key::ai_provider(entry["id"].get<std::string>()));
    if (c.stored_key) {
      EXPECT_EQ(key, c.stored_key) << c.preset;
    } else {
      EXPECT_FALSE(key) << c.preset;
    }
  }
}

}  // namespace
}  // namespace tessalykit::agent
