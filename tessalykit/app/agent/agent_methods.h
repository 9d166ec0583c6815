#pragma once
// The assistant's bridge methods: the chat turn and its proposals, the
// conversations, the workspace, the providers and the mode, and the wizard's
// AI step.

namespace tessalykit {

class Api;
namespace agent {
class AgentService;
}

void register_agent_methods(Api& api, agent::AgentService& agent);

}  // namespace tessalykit
