// The assistant's chat methods. A chat turn's events reach the page through
// the bridge's push for as long as that turn runs; the engine drops them when
// the turn ends, also after an error. Chat, confirm and reject answer the
// engine's own result maps, which pass through the wrapper unchanged.

#include "tessalykit/app/agent/agent_engine.h"
#include "tessalykit/app/api.h"
#include "tessalykit/app/bridge_methods.h"

namespace tessalykit {

void register_agent_methods(Api& api) {
  agent::AgentEngine& engine = api.agent();

  api.add("agent_chat", {Param::text("message")}, [&api, &engine](const Args& a) {
    return engine.chat(a.text("message"), [&api](const json& event) { api.push_event(event); });
  });

  api.add("agent_reset", {}, [&engine](const Args&) {
    engine.reset();
    return json();
  });

  api.add("agent_proposals", {}, [&engine](const Args&) {
    return json{{"proposals", engine.list_proposals()}};
  });

  api.add("agent_confirm", {Param::text("proposal_id")},
          [&engine](const Args& a) { return engine.confirm(a.text("proposal_id")); });

  api.add("agent_reject", {Param::text("proposal_id")},
          [&engine](const Args& a) { return engine.reject(a.text("proposal_id")); });
}

}  // namespace tessalykit
