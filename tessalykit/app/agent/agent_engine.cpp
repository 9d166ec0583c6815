/*
 * Runs the assistant's chat turns. chat claims the turn through TurnClaim, adds the system prompt
 * on the first turn and then the user's message, and loops over model calls, appending each answer
 * and the results of the tools it asked for until a plain answer comes or the rounds run out. Tool
 * results pass through _exec_tool, which turns any failure into result text. Events go out through
 * emit, which copies the sink under the lock and calls it outside. Writing actions go through
 * propose, which either runs them or stores them in the proposal table for confirm or reject;
 * reset and open save the current history before replacing it.
 */
#include "tessalykit/app/agent/agent_engine.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/bridge/failure.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {
namespace {

// Longest preview of a tool result sent in a "tool_result" event; the full text still goes into
// the history.
constexpr std::size_t kPreviewChars = 240;

// Arguments as the model wrote them; text that is not a JSON map counts as
// no arguments, so the tool itself says what it misses.
json arguments_of(const std::string& text) {
  // Blank or whitespace-only arguments skip the parse and give an empty map.
  if (text::strip(text).empty()) return json::object();
  // With exceptions turned off, a parse failure yields a discarded value instead of throwing, so
  // text such as "[1,2]" or "{bad" ends up as an empty map on the next line.
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Recognises the map that propose answers when it stores a proposal, so _run_tools can announce
// it.
bool makes_proposal(const std::string& result) {
  const json parsed = json::parse(result, nullptr, false);
  return parsed.is_object() && parsed.value("proposal", false) == true;
}

}  // namespace

// Holds the conversation for one chat turn: set up under the lock, released
// (sink dropped too) however the turn ends.
class AgentEngine::TurnClaim {
 public:
  TurnClaim(AgentEngine& engine, EventSink sink) : engine_(engine) {
    std::lock_guard lock(engine_.mutex_);
    // Throws before the flag is set, so a refused chat leaves the running turn's flag and sink
    // alone; a constructor that throws gets no destructor call.
    engine_._require_idle("助手还在回答上一条消息, 请等它完成后再发送。");
    engine_.turn_running_ = true;
    // An empty sink leaves sink_ null and emit then sends nothing; the shared pointer lets emit
    // keep a copy and call it after releasing the lock.
    if (sink) engine_.sink_ = std::make_shared<const EventSink>(std::move(sink));
  }
  // Runs on every exit from chat, by return or by exception, so the next chat is accepted and
  // events stop reaching this turn's sink.
  ~TurnClaim() {
    std::lock_guard lock(engine_.mutex_);
    engine_.turn_running_ = false;
    engine_.sink_.reset();
  }
  TurnClaim(const TurnClaim&) = delete;
  TurnClaim& operator=(const TurnClaim&) = delete;

 private:
  AgentEngine& engine_;
};

// tools_ is built from neighbours_, not from the parameter, which has already been moved;
// neighbours_ is declared before tools_, so it is initialised first.
AgentEngine::AgentEngine(Config& cfg, AgentNeighbours neighbours, const Clock& clock)
    : cfg_(cfg),
      neighbours_(std::move(neighbours)),
      clock_(clock),
      tools_(neighbours_.toolbox ? neighbours_.toolbox->tools() : json::array()) {
  if (!neighbours_.model) throw std::logic_error("the assistant needs a model call");
  // Set in the body because _new_session_id asks the store about existing ids and compares against
  // session_id_, which is still empty here.
  session_id_ = _new_session_id();
}

json AgentEngine::chat(const std::string& message, EventSink sink) {
  const TurnClaim claim(*this, std::move(sink));
  bool first_turn = false;
  {
    std::lock_guard lock(mutex_);
    first_turn = history_.empty();
  }
  // Built outside the lock: the prompt reads the settings. The turn owns the
  // history, so nobody fills it in the meantime.
  std::optional<llm::Message> system;
  if (first_turn && neighbours_.toolbox)
    system = llm::Message::system(neighbours_.toolbox->system_prompt());
  {
    std::lock_guard lock(mutex_);
    // The system message goes in first, then the user's message, in one locked step.
    if (system) history_.push_back(std::move(*system));
    history_.push_back(llm::Message::user(message));
  }
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    // Each round sends a copy of the whole history taken under the lock, so the model call runs
    // without the lock; streamed pieces become "delta" events.
    const std::vector<llm::Message> sent = history();
    const llm::ModelAnswer answer =
        neighbours_.model->call(sent, tools_, [this](std::string_view piece) {
          emit({{"type", "delta"}, {"text", std::string(piece)}});
        });
    // A round without tool calls ends the turn: the answer is appended and the conversation saved
    // before the reply is returned.
    if (answer.tool_calls.empty()) {
      _append(llm::Message::assistant(answer.content));
      save_session();
      return {{"ok", true}, {"reply", answer.content}};
    }
    // The assistant message carrying the tool calls is appended before the tool messages, which
    // refer back to the call ids.
    _append(llm::Message::assistant(answer.content, answer.tool_calls));
    _run_tools(answer.tool_calls);
  }
  // Reached only after MAX_ROUNDS rounds that all asked for tools; the history so far is saved and
  // the reply is empty.
  save_session();
  return {{"ok", false},
          {"error", "达到最大工具轮数(" + std::to_string(MAX_ROUNDS) + "), 已暂停"},
          {"reply", ""}};
}

void AgentEngine::_run_tools(const std::vector<llm::ToolCall>& calls) {
  for (const llm::ToolCall& call : calls) {
    const json arguments = arguments_of(call.arguments);
    emit({{"type", "tool"}, {"name", call.name}});
    std::string result = _exec_tool(call.name, arguments);
    emit({{"type", "tool_result"},
          {"name", call.name},
          {"preview", text::cut(result, kPreviewChars)}});
    // The "proposal" event follows the tool's result event and tells the page that a proposal is
    // waiting.
    if (makes_proposal(result)) emit({{"type", "proposal"}});
    // Every call gets a tool message, failed ones included, since _exec_tool always returns text.
    _append(llm::Message::tool(call.id, call.name, std::move(result)));
  }
}

std::string AgentEngine::_exec_tool(const std::string& name, const json& arguments) {
  try {
    // In readonly mode a writing tool is refused before dispatch; the refusal is caught below and
    // becomes the tool's result.
    if (write_level(name) && mode() == "readonly") throw TessalyError(readonly_refusal(name));
    if (!neighbours_.toolbox) throw TessalyError("未知工具: " + name);
    json answer = neighbours_.toolbox->dispatch(name, arguments, *this);
    json out = {{"ok", true}};
    // A map answer is merged into {"ok": true}, so an "ok" key in the answer overrides it; any
    // other value goes under "result", e.g. 3 gives {"ok":true,"result":3}.
    if (answer.is_object()) {
      for (auto& [key, value] : answer.items())
        out[key] = std::move(value);
    } else {
      out["result"] = std::move(answer);
    }
    return dump_compact(out);
  } catch (...) {
    // Whatever went wrong, the model reads it as the tool's result and the
    // turn goes on.
    return dump_compact(Failure::current().result());
  }
}

std::string AgentEngine::mode() const {
  return effective_mode(cfg_);
}

void AgentEngine::emit(const json& event) const {
  // The copy keeps the sink alive even if the turn ends meanwhile, and calling it outside the lock
  // means a slow sink never holds up the engine lock.
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (!sink) return;
  try {
    (*sink)(event);
  } catch (...) {
  }
}

json AgentEngine::propose(std::string title, std::string detail, Action action, WriteLevel level) {
  // When the mode allows the level, the action runs at once here, outside the lock, and nothing is
  // stored.
  if (runs_at_once(mode(), level)) {
    json result = action();
    return {{"executed", true}, {"title", std::move(title)}, {"result", std::move(result)}};
  }
  const auto unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  // The proposal keeps both the monotonic time and the wall-clock seconds; list and take are given
  // only the monotonic time.
  std::string id = proposals_.add(title, detail, std::move(action), clock_.monotonic(),
                                  static_cast<long long>(unix_seconds));
  return {{"proposal", true},
          {"proposal_id", std::move(id)},
          {"title", std::move(title)},
          {"detail", std::move(detail)}};
}

json AgentEngine::list_proposals() {
  std::lock_guard lock(mutex_);
  return proposals_.list(clock_.monotonic());
}

json AgentEngine::confirm(const std::string& proposal_id) {
  std::optional<Proposal> proposal;
  {
    std::lock_guard lock(mutex_);
    // Taking the proposal out under the lock before its action runs outside it means two confirms
    // of one id run the action at most once.
    proposal = proposals_.take(proposal_id, clock_.monotonic());
  }
  if (!proposal) throw TessalyError("提案 " + proposal_id + " 不存在或已过期");
  logutil::log("Agent: 执行已确认的提案 " + proposal->id);
  json result = proposal->action();
  return {{"ok", true}, {"result", std::move(result)}, {"title", proposal->title}};
}

json AgentEngine::reject(const std::string& proposal_id) {
  std::lock_guard lock(mutex_);
  // The answer is {ok: true} whatever remove found.
  proposals_.remove(proposal_id);
  return {{"ok", true}};
}

void AgentEngine::reset() {
  std::lock_guard lock(mutex_);
  _require_idle("助手还在回答, 请等这一轮结束后再开始新会话。");
  // The current conversation is saved while the lock is still held, before the history is cleared.
  _save_locked();
  history_.clear();
  proposals_.clear();
  // The new id never equals the old one, since _new_session_id skips the current session_id_.
  session_id_ = _new_session_id();
}

void AgentEngine::open(const std::string& id, std::vector<llm::Message> history) {
  std::lock_guard lock(mutex_);
  _require_idle("助手还在回答, 请等这一轮结束后再打开其他会话。");
  _save_locked();
  history_ = std::move(history);
  // The earlier conversation's proposals are dropped along with it.
  proposals_.clear();
  session_id_ = id;
}

void AgentEngine::require_idle(const std::string& message) const {
  std::lock_guard lock(mutex_);
  _require_idle(message);
}

std::optional<std::string> AgentEngine::save_session() {
  std::lock_guard lock(mutex_);
  return _save_locked();
}

std::optional<std::string> AgentEngine::_save_locked() {
  // The lock covers the history and the session id while the file is written.
  if (!neighbours_.store || history_.empty()) return std::nullopt;
  return neighbours_.store->save(session_id_, history_);
}

std::string AgentEngine::session_id() const {
  std::lock_guard lock(mutex_);
  return session_id_;
}

std::vector<llm::Message> AgentEngine::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void AgentEngine::shutdown() {
  if (neighbours_.model) neighbours_.model->cancel();
}

void AgentEngine::_append(llm::Message message) {
  std::lock_guard lock(mutex_);
  history_.push_back(std::move(message));
}

std::string AgentEngine::_new_session_id() const {
  // Two conversations started within one second must not share a file.
  const std::string base = format_local(clock_.now(), "%Y%m%d-%H%M%S");
  std::string id = base;
  // When the base names the current conversation and "base-2" is already stored, the loop tries
  // "base-2", then settles on "base-3".
  for (int n = 2; id == session_id_ || (neighbours_.store && neighbours_.store->exists(id)); ++n)
    id = base + "-" + std::to_string(n);
  return id;
}

void AgentEngine::_require_idle(const std::string& message) const {
  // Reads turn_running_ without locking, so the caller must already hold mutex_.
  if (turn_running_) throw TessalyError(message);
}

}  // namespace tessalykit::agent
