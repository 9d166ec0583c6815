#pragma once
// What the engine tests share: settings whose active provider is the scripted
// model double, a toolbox of the tests' own with a read tool and one writing
// tool of each level, a conversation store that records its saves, and an
// engine built over them on a manual clock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessalykit/app/agent/agent_engine.h"
#include "tessalykit/app/agent/provider_model_call.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/support/test_env.h"

namespace tessalykit::agent::testing {

// Tools: get_ddl (read), create_docx (workspace level), send_email
// (external level), broken (throws whatever `failure` says).
class TestToolbox : public AgentToolbox {
 public:
  json tools() const override {
    json out = json::array();
    for (const char* name : {"get_ddl", "create_docx", "send_email", "broken"}) {
      out.push_back({{"type", "function"},
                     {"function",
                      {{"name", name},
                       {"description", std::string("测试工具 ") + name},
                       {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}});
    }
    return out;
  }
  std::string system_prompt() const override { return "测试系统提示"; }
  json dispatch(const std::string& name, const json& args, Proposer& proposer) override {
    {
      std::lock_guard lock(mutex);
      dispatched.push_back({name, args});
    }
    if (name == "get_ddl") {
      if (args.contains("many")) return {{"deadlines", std::vector<std::string>(100, "数学作业")}};
      return {{"deadlines", json::array({"数学作业"})}, {"args", args}};
    }
    if (name == "create_docx" || name == "send_email") {
      const std::string what = name;
      return proposer.propose(
          name == "create_docx" ? "新建 Word: a.docx" : "发邮件给 li@school.cn", "详情",
          [this, what]() -> json {
            ++actions_run;
            if (fail_actions) throw OSError("磁盘已满");
            return "已完成 " + what;
          },
          name == "create_docx" ? WriteLevel::Workspace : WriteLevel::External);
    }
    if (name == "broken") failure();
    throw TessalyError("未知工具: " + name);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, json>> dispatched;
  std::atomic<int> actions_run{0};
  std::atomic<bool> fail_actions{false};
  std::function<void()> failure = [] { throw ValueError("坏了"); };
};

class RecordingStore : public ConversationStore {
 public:
  std::optional<std::string> save(const std::string& id,
                                  const std::vector<llm::Message>& history) override {
    std::lock_guard lock(mutex);
    saves.emplace_back(id, history);
    return id;
  }
  bool exists(const std::string& id) const override {
    std::lock_guard lock(mutex);
    for (const auto& [saved, history] : saves)
      if (saved == id) return true;
    return false;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return saves.size();
  }
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<llm::Message>>> saves;
};

// Events of one turn, in order, as "type" or "type:name/text".
class EventLog {
 public:
  EventSink sink() {
    return [this](const json& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const json& e : events)
      out.push_back(e["type"].get<std::string>());
    return out;
  }
  std::mutex mutex;
  std::vector<json> events;
};

class AgentWorld : public tessalykit::testing::IsolatedTest {
 protected:
  // An engine over the double with the given protocol and mode.
  void build(const std::string& protocol = "openai", const std::string& mode = "confirm",
             int stall_seconds = 120) {
    ConfigValues v;
    v.ai_providers = {model.provider("测试模型", protocol, "sk-world")};
    v.agent_provider_id = fakes::FakeModel::kProviderId;
    v.agent_mode = mode;
    AdvancedSettings advanced;
    advanced.timeouts.llm_stall = stall_seconds;
    engine = nullptr;  // the old engine goes before its settings
    cfg = std::make_unique<Config>(v, advanced);
    cfg->save();  // the key is read from the settings file at each round
    engine = std::make_unique<AgentEngine>(
        *cfg,
        AgentNeighbours{
            .model = std::make_shared<ProviderModelCall>(*cfg, [] { return "新系统提示"; }),
            .toolbox = toolbox,
            .store = store},
        clock);
  }
  void set_mode(const std::string& mode) {
    cfg->update([&](ConfigValues& v) { v.agent_mode = mode; });
  }

  fakes::FakeModel model;
  ManualClock clock{from_local(2025, 3, 3, 8, 5, 0)};
  std::shared_ptr<TestToolbox> toolbox = std::make_shared<TestToolbox>();
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::unique_ptr<Config> cfg;
  std::unique_ptr<AgentEngine> engine;
};

}  // namespace tessalykit::agent::testing
