#pragma once
// The study assistant's engine. A chat turn sends the conversation to the
// model, runs the tools it asks for and feeds their results back, round after
// round, until the model answers in plain text or MAX_ROUNDS rounds are used.
// Read tools run at once; writing tools become proposals or run at once as the
// permission mode decides, and proposals wait for confirm or reject in later
// calls. While a turn runs, "delta", "tool", "tool_result" and "proposal"
// events go to the turn's event sink.
//
// Threads: bridge calls arrive on many threads at once. The history, the
// proposal table, the counter and the session id are reached only under one
// engine lock, which is never held across a model call or an action. A running
// turn owns the conversation: a second chat, a reset, or opening another
// conversation in the meantime is refused with a clear message, so two turns
// never write into one history nor share the sink.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/agent/agent_neighbours.h"
#include "tessalykit/app/agent/proposal_table.h"
#include "tessalykit/json.h"
#include "tessalykit/llm/conversation.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

struct AgentNeighbours {
  std::shared_ptr<ModelCall> model;
  std::shared_ptr<AgentToolbox> toolbox;
  // Optional: without it conversations stay in memory only.
  std::shared_ptr<ConversationStore> store;
};

// Receives the events of one chat turn; its failures never disturb the turn.
using EventSink = std::function<void(const json& event)>;

class AgentEngine : public Proposer {
 public:
  // `cfg` is the shared settings object; the engine reads the mode from it at
  // every use. The tool list is asked of the toolbox once, here.
  AgentEngine(Config& cfg, AgentNeighbours neighbours, const Clock& clock = system_clock());
  AgentEngine(const AgentEngine&) = delete;
  AgentEngine& operator=(const AgentEngine&) = delete;

  // One chat turn. Answers {ok: true, reply} or, when the rounds ran out,
  // {ok: false, error, reply: ""}. An error of the model call ends the turn
  // and propagates (the user message and finished rounds stay, nothing is
  // saved). `sink` receives the turn's events and is dropped when it ends.
  // Throws TessalyError when another turn is still running.
  json chat(const std::string& message, EventSink sink = {});

  // The permission mode in force.
  std::string mode() const;
  // Hands the event to the running turn's sink, if any; swallows its failures.
  void emit(const json& event) const;

  // A writing tool's deferred action: runs it now when the mode allows
  // ({executed: true, title, result}; its error propagates to the tool
  // runner), else stores a proposal ({proposal: true, proposal_id, title,
  // detail}).
  json propose(std::string title, std::string detail, Action action,
               WriteLevel level = WriteLevel::External) override;

  // id, title and detail of the live proposals.
  json list_proposals();
  // Takes the proposal out and runs its action: {ok: true, result, title}.
  // Unknown or expired: TessalyError "提案 {id} 不存在或已过期". The action's
  // error propagates; the proposal is gone either way, so it never runs twice.
  json confirm(const std::string& proposal_id);
  // Drops the proposal if present: {ok: true}.
  json reject(const std::string& proposal_id);

  // Starts a new conversation: saves the current one, empties the history,
  // drops the proposals and takes a new session id. Refused while a turn runs.
  void reset();
  // Makes the conversation `id` with `history` (read from its file) the
  // current one: the current conversation is saved first, the proposals go.
  // Refused while a turn runs.
  void open(const std::string& id, std::vector<llm::Message> history);
  // Throws the message when a turn is running (a conversation cannot be left
  // in the middle of a turn).
  void require_idle(const std::string& message) const;

  // Writes the conversation through the store; nothing without one, with an
  // empty history or when the write failed.
  std::optional<std::string> save_session();

  std::string session_id() const;
  std::vector<llm::Message> history() const;

  // Ends a running model call and every later one (the program is quitting).
  void shutdown();

 private:
  // Answers the tool result text; every error becomes {ok: false, error}.
  std::string _exec_tool(const std::string& name, const json& arguments);
  // One round's tool calls, in order.
  void _run_tools(const std::vector<llm::ToolCall>& calls);
  void _append(llm::Message message);
  std::optional<std::string> _save_locked();
  // The local time of now as "%Y%m%d-%H%M%S"; when that names the current
  // conversation or a stored one, "-2", "-3", ... is added.
  std::string _new_session_id() const;
  // Throws the message unless no turn runs; call with the lock held.
  void _require_idle(const std::string& message) const;
  // Marks the turn as running for its whole length, sink included.
  class TurnClaim;

  Config& cfg_;
  AgentNeighbours neighbours_;
  const Clock& clock_;
  const json tools_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<llm::Message> history_;
  ProposalTable proposals_;
  std::string session_id_;
  bool turn_running_ = false;
  std::shared_ptr<const EventSink> sink_;
};

}  // namespace tessalykit::agent
