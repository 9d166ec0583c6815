#pragma once
// What the engine calls and does not own: the model call (one round), the
// tools with the system prompt and their dispatch, and the conversation files.
// The assembly gives the real ones; tests give their own.

#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/agent/proposal_table.h"
#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"

namespace tessalykit::agent {

// One round of the model: the whole history in, the reply text and tool calls
// out, each text piece handed to `on_delta` as it streams in.
class ModelCall {
 public:
  virtual ~ModelCall() = default;
  virtual llm::ModelAnswer call(const std::vector<llm::Message>& history, const json& tools,
                                const llm::DeltaCallback& on_delta) = 0;
  // Ends a running call and every later one (the program is quitting).
  virtual void cancel() {}
};

// Where a writing tool hands its deferred action: run now, or kept as a
// proposal, as the permission mode decides. Answers the tool's result map.
class Proposer {
 public:
  virtual ~Proposer() = default;
  virtual json propose(std::string title, std::string detail, Action action,
                       WriteLevel level = WriteLevel::External) = 0;
};

// The tools offered to the model, the system prompt, and running a tool.
class AgentToolbox {
 public:
  virtual ~AgentToolbox() = default;
  // The tool list in the OpenAI function-tool form; asked once.
  virtual json tools() const = 0;
  // The system prompt from the settings of this moment.
  virtual std::string system_prompt() const = 0;
  // Runs one tool; answers a map or throws. Writing tools go through `proposer`.
  virtual json dispatch(const std::string& name, const json& arguments, Proposer& proposer) = 0;
};

// The conversation files.
class ConversationStore {
 public:
  virtual ~ConversationStore() = default;
  // Writes conversation `id`; answers the id, or nothing when the history is
  // empty or the write failed. Never throws.
  virtual std::optional<std::string> save(const std::string& id,
                                          const std::vector<llm::Message>& history) = 0;
  // Whether conversation `id` already has a file (a new id must not reuse it).
  virtual bool exists(const std::string& id) const = 0;
};

}  // namespace tessalykit::agent
