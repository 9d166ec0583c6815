/*
 * Builds the assistant's single engine from a shared tool set, a conversation store and a model
 * call, then answers the page's requests by asking the engine, the workspaces, the AI settings or
 * the tools. The tool set is shared with the default model call, which builds the system prompt
 * from it on each use. Opening a conversation needs an idle engine and saves the open one before
 * the other is loaded.
 */
#include "tessalykit/app/agent/agent_service.h"

#include <algorithm>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/agent/provider_model_call.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/platform/machine_probe.h"

namespace tessalykit::agent {

// tools_ dereferences options_.clock and workspaces_ reads options_.desktop after the move; both
// work only because options_ is declared, and so initialised, before them.
AgentService::AgentService(Config& cfg, ToolServices services, AgentServiceOptions options)
    : cfg_(cfg),
      options_(std::move(options)),
      tools_(std::make_shared<AgentTools>(cfg, services, *options_.clock)),
      files_(std::make_shared<ConversationFiles>()),
      ai_(cfg),
      workspaces_(cfg, options_.desktop) {
  std::shared_ptr<ModelCall> model = options_.model;
  if (!model) {
    // The lambda holds its own shared pointer to the tools, so the prompt source lives as long as
    // the model call does.
    model = std::make_shared<ProviderModelCall>(
        cfg, [tools = tools_] { return tools->system_prompt(); });
  }
  engine_ = std::make_unique<AgentEngine>(
      cfg, AgentNeighbours{.model = std::move(model), .toolbox = tools_, .store = files_},
      *options_.clock);
}

json AgentService::state() {
  return {{"workspace", workspaces_.current()},
          {"workspaces", workspaces_.remembered()},
          {"mode", engine_->mode()},
          {"provider", ai_.active_summary()},
          {"proposals", engine_->list_proposals()}};
}

std::string AgentService::set_mode(const std::string& mode) {
  if (std::find(AGENT_MODES.begin(), AGENT_MODES.end(), mode) == AGENT_MODES.end())
    throw ValueError("未知的权限模式: " + mode);
  cfg_.update_and_save([&](ConfigValues& v) { v.agent_mode = mode; });
  return mode;
}

json AgentService::files() const {
  return tools_->list_workspace("");
}

json AgentService::sessions() {
  return {{"sessions", files_->list()}, {"current", engine_->session_id()}};
}

json AgentService::open_session(const std::string& id) {
  engine_->require_idle("助手还在回答, 请等这一轮结束后再打开其他会话。");
  engine_->save_session();
  OpenedConversation opened = files_->load(id);
  // The history is turned into JSON before it is moved into the engine, which would leave this
  // copy empty.
  json history = llm::to_json(opened.history);
  engine_->open(opened.id, std::move(opened.history));
  return {{"session", opened.id}, {"title", opened.title}, {"history", std::move(history)}};
}

json AgentService::new_session() {
  engine_->reset();
  return {{"session", engine_->session_id()}};
}

json AgentService::environment() const {
  const ai_env::MachineFacts facts = options_.probe ? options_.probe() : platform::probe_machine();
  return ai_env::environment_report(facts);
}

void AgentService::shutdown() {
  engine_->shutdown();
}

}  // namespace tessalykit::agent
