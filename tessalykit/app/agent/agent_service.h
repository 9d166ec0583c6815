#pragma once
// The assistant subsystem's use cases: the one engine of the process with its
// tools, model call and conversation files; conversations listed, opened and
// started; the workspace; the providers and the active model; the permission
// mode; and the computer check behind the wizard's AI step.

#include <functional>
#include <memory>
#include <string>

#include "tessalykit/ai_environment.h"
#include "tessalykit/app/agent/agent_engine.h"
#include "tessalykit/app/agent/agent_tools.h"
#include "tessalykit/app/agent/ai_settings.h"
#include "tessalykit/app/agent/conversation_files.h"
#include "tessalykit/app/agent/workspaces.h"
#include "tessalykit/json.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

struct AgentServiceOptions {
  const Clock* clock = &system_clock();
  platform::Desktop desktop;
  // What the computer check asks of the platform (tests give fixed facts).
  std::function<ai_env::MachineFacts()> probe;
  // The model call; null: the configured provider over the network.
  std::shared_ptr<ModelCall> model;
};

class AgentService {
 public:
  AgentService(Config& cfg, ToolServices services, AgentServiceOptions options = {});
  AgentService(const AgentService&) = delete;
  AgentService& operator=(const AgentService&) = delete;

  AgentEngine& engine() { return *engine_; }
  AiSettings& ai() { return ai_; }
  Workspaces& workspaces() { return workspaces_; }

  // {workspace, workspaces, mode, provider, proposals}.
  json state();
  // One of the permission modes, saved; ValueError "未知的权限模式: {mode}".
  std::string set_mode(const std::string& mode);
  // {workspace, files} of the whole workspace.
  json files() const;

  // {sessions: the newest 30, current: the open conversation's id}.
  json sessions();
  // Saves the current conversation, then opens `id` (a plain file name):
  // {session, title, history}. A missing or damaged file leaves the current
  // conversation open.
  json open_session(const std::string& id);
  // Saves the current conversation and starts a new one: {session}.
  json new_session();

  // The AI environment report of this computer.
  json environment() const;

  // The program is quitting: a running model call ends.
  void shutdown();

 private:
  Config& cfg_;
  AgentServiceOptions options_;
  std::shared_ptr<AgentTools> tools_;
  std::shared_ptr<ConversationFiles> files_;
  AiSettings ai_;
  Workspaces workspaces_;
  std::unique_ptr<AgentEngine> engine_;
};

}  // namespace tessalykit::agent
