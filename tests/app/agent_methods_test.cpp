// The assistant's chat methods on the assembled bridge, with the settings'
// active provider pointing at the scripted model double: result shapes,
// events pushed only while a chat runs, proposals confirmed and rejected, the
// student's message for a failing endpoint, and the same through tessaly-cli.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tessalykit/app/api.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tests/app/agent/agent_world.h"
#include "tests/app/bridge_calls.h"
#include "tests/app/cli_run.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::ScriptRound;

// Each test writes a settings file with one provider aimed at the fake model, then builds the full
// Api around the manual clock and a recording host.
class AgentMethodsTest : public testing::IsolatedTest, public testing::BridgeCalls {
 protected:
  // settings.yaml with one provider at the double, then the whole bridge.
  void open(std::shared_ptr<agent::AgentToolbox> toolbox = nullptr,
            const std::string& protocol = "openai", const std::string& key = "sk-bridge") {
    ConfigValues v;
    v.ai_providers = {model.provider("演示模型", protocol, key)};
    // The agent's provider id selects that single provider.
    v.agent_provider_id = fakes::FakeModel::kProviderId;
    json doc = Config(v).to_doc(json::object());
    // This key is what an openai provider without its own key sends, as the keyless test shows.
    doc["advanced"] = {{"ollama_api_key", "local-placeholder"}};
    filestore::save_yaml(paths::settings_path(), doc);
    api = std::make_unique<Api>(ApiOptions{.clock = &clock, .agent_toolbox = std::move(toolbox)});
    api->set_host(host);
  }
  // The bridge (and its connections to the double) goes before the double.
  void TearDown() override { api.reset(); }

  // Takes the host's mutex while reading its events.
  std::vector<std::string> event_types() {
    std::lock_guard lock(host->mutex);
    std::vector<std::string> out;
    for (const json& e : host->events)
      out.push_back(e["type"]);
    return out;
  }

  fakes::FakeModel model;
  ManualClock clock{from_local(2025, 3, 3, 8, 5, 0)};
  std::shared_ptr<testing::RecordingHost> host = std::make_shared<testing::RecordingHost>();
};

// A reply streamed in two parts arrives as two delta events and as one joined reply in the result.
TEST_F(AgentMethodsTest, ChatStreamsThroughThePushAndAnswersAtTopLevel) {
  open();
  model.set_script({.rounds = {ScriptRound::reply({"你好", "！"})}});
  EXPECT_EQ(call("agent_chat", {"在吗"}), json({{"ok", true}, {"reply", "你好！"}}));
  EXPECT_EQ(host->events, (std::vector<json>{{{"type", "delta"}, {"text", "你好"}},
                                             {{"type", "delta"}, {"text", "！"}}}));
  // The assembled engine sends the system prompt of the settings first.
  const json sent = model.requests().at(0).body["messages"];
  // The first message is the system prompt, and it carries the manual clock's time, 2025-03-03
  // 08:05, with its weekday.
  EXPECT_TRUE(sent[0]["content"].get<std::string>().starts_with(
      "你是 Tessaly Launcher Lite! 学习助手, 运行在学生自己的电脑上.\n当前时间: 2025-03-03 周一 "
      "08:05."))
      << sent[0].dump();
  EXPECT_EQ(sent[1], json({{"role", "user"}, {"content", "在吗"}}));
  // The key from the settings is sent as a bearer token.
  EXPECT_EQ(model.requests()[0].header("authorization"), "Bearer sk-bridge");

  EXPECT_EQ(call("agent_reset"), json({{"ok", true}, {"data", nullptr}}));
  EXPECT_EQ(data("agent_proposals"), json({{"proposals", json::array()}}));
  // Missing argument: the bridge's own message, no request to the model.
  EXPECT_EQ(call("agent_chat")["ok"], false);
  // The count stays at 1, because only the first chat reached the model.
  EXPECT_EQ(model.request_count(), 1u);
}

// Each write tool yields tool, tool_result and proposal events, then the final reply yields a
// delta; confirm and reject afterwards act through the bridge.
TEST_F(AgentMethodsTest, ProposalsThroughTheBridge) {
  const auto toolbox = std::make_shared<agent::testing::TestToolbox>();
  open(toolbox);
  model.set_script(
      {.rounds = {ScriptRound::calls({{"", "send_email", "{}", 2}, {"", "create_docx", "{}", 2}}),
                  ScriptRound::reply({"已提交两个提案"})}});
  EXPECT_EQ(call("agent_chat", {"发邮件并写文档"})["reply"], "已提交两个提案");
  EXPECT_EQ(event_types(), (std::vector<std::string>{"tool", "tool_result", "proposal", "tool",
                                                     "tool_result", "proposal", "delta"}));
  const json proposals = data("agent_proposals")["proposals"];
  ASSERT_EQ(proposals.size(), 2u);
  const std::string first = proposals[0]["id"], second = proposals[1]["id"];

  EXPECT_EQ(
      call("agent_confirm", {first}),
      json({{"ok", true}, {"result", "已完成 send_email"}, {"title", "发邮件给 li@school.cn"}}));
  // A second confirm of the same id comes back as ok false with the engine's message rather than
  // as an exception.
  EXPECT_EQ(call("agent_confirm", {first}),
            json({{"ok", false}, {"error", "提案 " + first + " 不存在或已过期"}}));
  EXPECT_EQ(call("agent_reject", {second}), json({{"ok", true}}));
  EXPECT_EQ(data("agent_proposals")["proposals"], json::array());
  EXPECT_EQ(toolbox->actions_run, 1);
  // Confirming pushes nothing: events belong to a running chat only.
  EXPECT_EQ(event_types().size(), 7u);
}

// An HTTP 429 under either protocol becomes a Chinese message naming the provider, with the key
// masked as *** in the error text. Neither the key nor the student's text reaches app.log.
TEST_F(AgentMethodsTest, AFailingEndpointReachesTheStudentInChinese) {
  for (const char* protocol : {"openai", "anthropic"}) {
    // open runs once per protocol, replacing the settings and the Api each time.
    open(nullptr, protocol);
    model.set_script(
        {.rounds = {ScriptRound::http_error(429, "Rate limit reached for sk-bridge")}});
    const json r = call("agent_chat", {"你好"});
    EXPECT_EQ(r, json({{"ok", false},
                       {"error",
                        "演示模型 请求过于频繁或额度已用完 (HTTP 429): Rate limit "
                        "reached for ***。请稍后再试, 或检查账户余额。"}}))
        << protocol;
    const std::string log = testing::read_file(paths::log_dir() / "app.log");
    EXPECT_EQ(log.find("sk-bridge"), std::string::npos);
    EXPECT_EQ(log.find("你好"), std::string::npos) << "the student's message reached the log";
  }
}

// With an empty key, the openai request sends the advanced placeholder, the anthropic request has
// no x-api-key value, and anthropic carries the system prompt in the body's system field.
TEST_F(AgentMethodsTest, AnAnthropicProviderWithoutKeyGetsNoHeaderAndAnOpenAiOneThePlaceholder) {
  for (const char* protocol : {"openai", "anthropic"}) {
    open(nullptr, protocol, "");
    model.set_script({.rounds = {ScriptRound::reply({"好"})}});
    EXPECT_EQ(call("agent_chat", {"试"})["ok"], true);
  }
  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer local-placeholder");
  EXPECT_EQ(requests[1].header("x-api-key"), "");
  EXPECT_EQ(requests[1].body["system"].get<std::string>().find("你是 Tessaly Launcher Lite!"), 0u);
}

TEST_F(AgentMethodsTest, ChatThroughTessalyCli) {
  open();
  api.reset();  // the program below takes the data directory
  model.set_script({.rounds = {ScriptRound::reply({"命令行", "也行"})}});
  // run_cli runs the command-line program on the same data directory and returns its exit status
  // and output, which must equal the bridge call's JSON.
  const auto [status, out] = testing::run_cli(R"(call agent_chat '["命令行可以吗"]')");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(json::parse(out), json({{"ok", true}, {"reply", "命令行也行"}})) << out;
}

}  // namespace
}  // namespace tessalykit
