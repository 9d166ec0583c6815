// The assistant's page methods on the assembled bridge: state without keys,
// the mode, providers, workspaces, conversations opened by file name only, and
// the wizard's AI step.

#include <gtest/gtest.h>

#include <memory>

#include "tessalykit/app/assembly.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::ScriptRound;
namespace fs = std::filesystem;

// Host double whose folder picker answers with whatever `folder` holds; while `folder` is empty,
// the picker acts as if the user cancelled the dialog.
class FolderHost : public testing::RecordingHost {
 public:
  std::optional<std::string> pick_folder(const std::string&) override { return folder; }
  std::optional<std::string> folder;
};

class AgentPageTest : public testing::IsolatedTest, public testing::BridgeCalls {
 protected:
  // Settings are written before `assemble_bridge`, so the bridge starts with the model double as
  // its only provider and as the active one.
  void SetUp() override {
    filestore::update_settings([&](json& doc) {
      doc["ai"] = {{"providers", json::array({model.provider("测试模型", "openai", "sk-page")})},
                   {"active_provider_id", fakes::FakeModel::kProviderId}};
    });
    // The desktop double points Documents into the test root, and it records each open request
    // instead of launching anything.
    platform::Desktop desktop;
    desktop.documents = [this] { return env.root() / "Documents"; };
    desktop.open = [this](const std::string& target) {
      opened.push_back(target);
      return true;
    };
    api = assemble_bridge({.clock = &system_clock(), .desktop = desktop});
    api->set_host(host);
  }
  fakes::FakeModel model;
  std::shared_ptr<FolderHost> host = std::make_shared<FolderHost>();
  std::vector<std::string> opened;
};

TEST_F(AgentPageTest, StateModeAndProvidersNeverCarryAKey) {
  json state = data("agent_state");
  // The settings name no mode, so the state reports the default "confirm".
  EXPECT_EQ(state["mode"], "confirm");
  EXPECT_EQ(state["provider"]["name"], "测试模型");
  EXPECT_EQ(state["provider"]["model"], fakes::FakeModel::kModel);
  EXPECT_EQ(state["provider"]["has_key"], true);
  EXPECT_EQ(data("ai_get")["providers"][0]["has_key"], true);
  // The whole serialised answer of each method is searched, so the key may not appear under any
  // field at all.
  for (const char* method : {"agent_state", "ai_get"})
    EXPECT_EQ(call(method).dump().find("sk-page"), std::string::npos) << method;

  EXPECT_EQ(data("agent_set_mode", {"full_access"})["mode"], "full_access");
  // Reloading Config from disk shows that the new mode was saved to settings and is not only held
  // by the bridge.
  EXPECT_EQ(Config::load().snapshot().agent_mode, "full_access");
  // An unknown mode fails with its own name in the error, and the mode chosen before stays in
  // place.
  const json bad = call("agent_set_mode", {"root"});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("未知的权限模式: root"), std::string::npos);
  EXPECT_EQ(data("agent_state")["mode"], "full_access");

  EXPECT_EQ(call("ai_set_active", {"p-none", "m"})["error"], "提供商不存在");
  // A payload that does not parse is refused, and the provider list still has its single entry.
  EXPECT_EQ(call("ai_save_all", {"{not json"})["ok"], false);
  EXPECT_EQ(data("ai_get")["providers"].size(), 1u);
}

TEST_F(AgentPageTest, WorkspacesAndTheirFiles) {
  // With no workspace chosen, file listing and explorer fail with a message, while an empty picker
  // answers "cancelled" rather than an error.
  EXPECT_EQ(call("agent_files")["error"], "未设置 workspace");
  EXPECT_EQ(call("agent_open_explorer")["error"], "未设置 workspace");
  EXPECT_EQ(call("agent_pick_workspace"), json({{"cancelled", true}}));

  host->folder = (env.root() / "picked").string();
  EXPECT_EQ(data("agent_pick_workspace")["workspace"], *host->folder);
  // The colon in the requested name becomes an underscore, and the folder is made under
  // Documents/Tessaly Launcher Lite.
  const std::string made = data("agent_new_workspace", {"期末:复习"})["workspace"];
  EXPECT_EQ(made, (env.root() / "Documents" / "Tessaly Launcher Lite" / "期末_复习").string());
  testing::write_file(fs::path(made) / "a.txt", "x");
  const json files = data("agent_files");
  EXPECT_EQ(files["files"], json::array({"a.txt"}));
  EXPECT_EQ(data("agent_open_explorer")["opened"], made);
  EXPECT_EQ(opened, std::vector<std::string>{made});
  // The workspaces are listed in the order they were chosen: the picked folder first, then the new
  // one.
  EXPECT_EQ(data("agent_state")["workspaces"], json::array({*host->folder, made}));
}

TEST_F(AgentPageTest, ConversationsSavedListedReopenedAndNew) {
  // One scripted reply is enough for `agent_chat` to finish a single turn and save it.
  model.add_rounds({ScriptRound::reply({"你好"})});
  ASSERT_EQ(call("agent_chat", {"第一次对话"})["ok"], true);
  const std::string first = data("agent_sessions")["current"];
  EXPECT_TRUE(fs::exists(paths::agent_dir() / (first + ".json")));
  // The real system clock drives this bridge, so two ids made within the same second must still
  // differ.
  const std::string second = data("agent_new_session")["session"];
  EXPECT_NE(second, first);  // even within the same second

  const json opened_session = data("agent_open_session", {first});
  EXPECT_EQ(opened_session["session"], first);
  EXPECT_EQ(opened_session["history"].size(), 3u);  // system, user, assistant
  EXPECT_EQ(data("agent_sessions")["current"], first);
  const json sessions = data("agent_sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 1u);  // the new one never got a message
  // The first user message becomes the conversation's title.
  EXPECT_EQ(sessions[0]["title"], "第一次对话");

  // A parseable history file outside the conversation folder, so escaping ids point at something
  // real.
  testing::write_file(env.data_dir() / "outside.json", R"({"history": []})");
  // A climb out, an absolute path, a bare ".." and an unknown id are each refused, and the current
  // conversation never changes.
  for (const char* id : {"../outside", "/etc/passwd", "..", "missing"}) {
    EXPECT_EQ(call("agent_open_session", {id})["ok"], false) << id;
    EXPECT_EQ(data("agent_sessions")["current"], first) << id;
  }
}

TEST_F(AgentPageTest, WizardAiStep) {
  const json env_report = data("wizard_ai_env");
  for (const char* key : {"platform", "cpu", "ram_gb", "gpu", "advice", "recommended_model"})
    EXPECT_TRUE(env_report.contains(key)) << key;
  // Local is true, so the typed base URL and the "anthropic" protocol give way to the local server
  // and the openai protocol, and the preset's model is chosen.
  const json saved =
      data("wizard_ai_save", {"ollama", "typed", "https://typed", "", "anthropic", true});
  EXPECT_EQ(saved["provider"], "Ollama 本地模型");
  EXPECT_EQ(saved["model"], "qwen2.5:7b");
  const json ai = data("ai_get");
  // The wizard's provider is appended after the one from SetUp and becomes the active one.
  ASSERT_EQ(ai["providers"].size(), 2u);
  EXPECT_EQ(ai["providers"][1]["base_url"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(ai["providers"][1]["protocol"], "openai");
  EXPECT_EQ(ai["active_provider_id"], ai["providers"][1]["id"]);
  EXPECT_EQ(data("wizard_status")["ai_ready"], true);
}

}  // namespace
}  // namespace tessalykit
