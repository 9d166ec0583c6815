// The assistant's bridge methods. A chat turn's events reach the page through
// the bridge's push for as long as that turn runs; the engine drops the sink
// when the turn ends, also after an error. Chat, confirm and reject answer the
// engine's own result maps, which pass through the wrapper unchanged.

#include "tessalykit/app/agent/agent_methods.h"

#include "tessalykit/app/agent/agent_service.h"
#include "tessalykit/app/bridge/api.h"

namespace tessalykit {

void register_agent_methods(Api& api, agent::AgentService& agent) {
  // Every lambda below that uses the engine reaches it through this reference, taken once at
  // registration.
  agent::AgentEngine& engine = agent.engine();

  api.add("agent_chat", {Param::text("message")}, [&api, &engine](const Args& a) {
    // The sink pushes each turn event to the page through the captured Api; the engine drops it
    // when the turn ends.
    return engine.chat(a.text("message"), [&api](const json& event) { api.push_event(event); });
  });
  api.add("agent_reset", {}, [&agent](const Args&) {
    // Goes through the service's new_session, not engine.reset, and answers null JSON whatever
    // new_session returns, while agent_new_session below answers its result.
    agent.new_session();
    return json();
  });
  api.add("agent_proposals", {}, [&engine](const Args&) {
    return json{{"proposals", engine.list_proposals()}};
  });
  api.add("agent_confirm", {Param::text("proposal_id")},
          [&engine](const Args& a) { return engine.confirm(a.text("proposal_id")); });
  api.add("agent_reject", {Param::text("proposal_id")},
          [&engine](const Args& a) { return engine.reject(a.text("proposal_id")); });

  api.add("agent_state", {}, [&agent](const Args&) { return agent.state(); });
  api.add("agent_set_mode", {Param::text("mode")}, [&agent](const Args& a) {
    // The mode reported is what set_mode returns, not the text sent.
    return json{{"mode", agent.set_mode(a.text("mode"))}};
  });

  api.add("ai_get", {}, [&agent](const Args&) { return agent.ai().view(); });
  api.add("ai_save_all", {Param::any("payload_json")},
          [&agent](const Args& a) { return agent.ai().save_all(a.parsed_json("payload_json")); });
  // "model" has an empty default and also accepts null.
  api.add("ai_set_active", {Param::text("provider_id"), Param::text("model", "").or_null()},
          [&agent](const Args& a) {
            return agent.ai().set_active(a.text("provider_id"), a.text("model"));
          });

  api.add("agent_set_workspace", {Param::text("path")}, [&agent](const Args& a) {
    return json{{"workspace", agent.workspaces().set(a.text("path"))}};
  });
  api.add("agent_new_workspace", {Param::text("name", "").or_null()}, [&agent](const Args& a) {
    return json{{"workspace", agent.workspaces().create(a.text("name"))}};
  });
  // The folder dialog opens first, on this bridge thread; only setting the
  // folder runs through the result wrapper.
  api.add(
      "agent_pick_workspace", {},
      [&api, &agent](const Args&) -> json {
        // Without a host no dialog opens and the answer reads as cancelled.
        const auto host = api.host();
        std::optional<std::string> folder;
        if (host) folder = host->pick_folder("选择 Agent 的工作目录");
        // A cancelled dialog or an empty path answers {cancelled: true} directly, outside the
        // result wrapper.
        if (!folder || folder->empty()) return json{{"cancelled", true}};
        // Only setting the folder goes through wrap; Wrapper::Own stops the registration from
        // wrapping this lambda a second time.
        return api.wrap([&] {
          agent.workspaces().set(*folder);
          return json{{"workspace", *folder}};
        });
      },
      Api::Wrapper::Own);
  api.add("agent_files", {}, [&agent](const Args&) { return agent.files(); });
  api.add("agent_open_explorer", {}, [&agent](const Args&) {
    // The answer reports whatever open_in_file_manager returns.
    return json{{"opened", agent.workspaces().open_in_file_manager()}};
  });

  api.add("agent_sessions", {}, [&agent](const Args&) { return agent.sessions(); });
  api.add("agent_open_session", {Param::text("session_id")},
          [&agent](const Args& a) { return agent.open_session(a.text("session_id")); });
  api.add("agent_new_session", {}, [&agent](const Args&) { return agent.new_session(); });

  api.add("wizard_ai_env", {}, [&agent](const Args&) { return agent.environment(); });
  // Every text field has an empty default and accepts null; "local" defaults to false.
  api.add("wizard_ai_save",
          {Param::text("preset_id", "").or_null(), Param::text("api_key", "").or_null(),
           Param::text("base_url", "").or_null(), Param::text("model", "").or_null(),
           Param::text("protocol", "").or_null(), Param::boolean("local", false)},
          [&agent](const Args& a) {
            return agent.ai().add_from_preset(a.text("preset_id"), a.text("api_key"),
                                              a.text("base_url"), a.text("model"),
                                              a.boolean("local"));
          });
}

}  // namespace tessalykit
