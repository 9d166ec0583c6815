// The conversation loop over the scripted model double: tool rounds, the round
// limit, what the model sees, events, and failures of the model call.

#include "tessalykit/app/agent/agent_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "tessalykit/llm/endpoint_error.h"
#include "tessalykit/text/unicode.h"
#include "tests/app/agent/agent_world.h"

namespace tessalykit::agent::testing {
namespace {

using fakes::ScriptRound;
using llm::Message;

// Uses AgentWorld's helpers directly.
class AgentEngineTest : public AgentWorld {};

// Tags an assistant message with its number of tool calls. A history of a system message, a user
// message and an assistant message with one call gives {"system", "user", "assistant+1"}.
std::vector<std::string> roles(const std::vector<Message>& history) {
  std::vector<std::string> out;
  for (const Message& m : history)
    out.push_back(m.role + (m.tool_calls.empty() ? "" : "+" + std::to_string(m.tool_calls.size())));
  return out;
}

TEST_F(AgentEngineTest, TwoToolRoundsThenTextOnBothProtocols) {
  // The engine is rebuilt for each protocol, so both run the same script from an empty
  // conversation.
  for (const char* protocol : {"openai", "anthropic"}) {
    build(protocol);
    // Round one makes one call and streams one piece of text. Round two makes two calls, the
    // second with arguments that are not JSON. Round three replies in three pieces.
    model.set_script(
        {.rounds = {
             ScriptRound::calls({{"", "get_ddl", R"({"days": 3})", 4}}, {"我查一下"}),
             ScriptRound::calls({{"", "get_ddl", "{}", 2}, {"", "get_ddl", "not json", 2}}),
             ScriptRound::reply({"这周", "要交", "数学作业。"}),
         }});
    const std::size_t before = model.request_count();
    EventLog log;
    const json r = engine->chat("这周要交什么?", log.sink());
    // The reply is the concatenation of the last round's streamed pieces.
    EXPECT_EQ(r, json({{"ok", true}, {"reply", "这周要交数学作业。"}})) << protocol;

    EXPECT_EQ(roles(engine->history()),
              (std::vector<std::string>{"system", "user", "assistant+1", "tool", "assistant+2",
                                        "tool", "tool", "assistant"}))
        << protocol;
    EXPECT_EQ(engine->history()[0].content, "测试系统提示");
    // Arguments that do not parse reach the tool as no arguments.
    ASSERT_EQ(toolbox->dispatched.size(), 3u);
    EXPECT_EQ(toolbox->dispatched[0].second, json({{"days", 3}}));
    EXPECT_EQ(toolbox->dispatched[2].second, json::object());
    // Cleared so the next protocol's run counts its own dispatches.
    toolbox->dispatched.clear();

    // One delta for round one's text, a tool and tool_result pair per call, then three deltas for
    // the reply.
    EXPECT_EQ(log.types(),
              (std::vector<std::string>{"delta", "tool", "tool_result", "tool", "tool_result",
                                        "tool", "tool_result", "delta", "delta", "delta"}))
        << protocol;
    // events[2] is the first tool_result, whose preview is the start of the tool's JSON answer.
    EXPECT_TRUE(log.events[2]["preview"].get<std::string>().starts_with(
        R"({"ok":true,"deadlines":["数学作业"])"))
        << log.events[2].dump();

    // The third request carried both tool results of the second round.
    const auto requests = model.requests();
    // One request per round, three in all.
    ASSERT_EQ(requests.size(), before + 3);
    const json& messages = requests.back().body["messages"];
    // On this protocol the system prompt travels outside the messages, and the request carries a
    // different text from history's first entry. Both tool results ride in one user message as two
    // content blocks. On the other protocol they are two separate tool messages.
    if (std::string(protocol) == "anthropic") {
      EXPECT_EQ(requests.back().body["system"], "新系统提示");
      EXPECT_EQ(messages.back()["role"], "user");
      EXPECT_EQ(messages.back()["content"].size(), 2u);
      EXPECT_EQ(messages.back()["content"][0]["type"], "tool_result");
    } else {
      EXPECT_EQ(messages[0]["content"], "测试系统提示");
      EXPECT_EQ(messages.back()["role"], "tool");
      EXPECT_EQ(messages[messages.size() - 2]["role"], "tool");
    }
    // A finished turn is saved exactly once.
    EXPECT_EQ(store->count(), 1u);
    store->saves.clear();
  }
}

TEST_F(AgentEngineTest, ThePageSeesAPreviewTheModelTheWholeResult) {
  build();
  model.set_script({.rounds = {ScriptRound::calls({{"", "get_ddl", R"({"many": true})", 1}}),
                               ScriptRound::reply({"很多"})}});
  EventLog log;
  engine->chat("全部", log.sink());
  const std::string preview = log.events.at(1)["preview"];
  const std::string whole = engine->history()[3].content;
  // The page's preview is cut to 240 characters, a prefix of the whole result. The model receives
  // the full result, over 700 characters.
  EXPECT_EQ(text::length(preview), 240u);
  EXPECT_TRUE(whole.starts_with(preview));
  EXPECT_GT(text::length(whole), 700u);
  // Message 3 of the request is history[3], since the system prompt is the first message on this
  // protocol.
  EXPECT_EQ(model.requests().back().body["messages"][3]["content"], whole);
}

TEST_F(AgentEngineTest, EightToolRoundsEndTheTurnWithTheLimitMessage) {
  build();
  // The fallback round repeats without end, so only the limit stops the turn.
  model.set_script({.fallback = {ScriptRound::calls({{"", "get_ddl", "{}", 1}})}});
  const json r = engine->chat("一直查");
  EXPECT_EQ(r, json({{"ok", false}, {"error", "达到最大工具轮数(8), 已暂停"}, {"reply", ""}}));
  EXPECT_EQ(model.request_count(), 8u);
  const auto history = engine->history();
  // Two opening messages, then an assistant and tool pair for each of the 8 rounds: 18 in all. The
  // turn ends on a tool result with no ninth request.
  EXPECT_EQ(history.size(), 2u + 8 * 2);
  EXPECT_EQ(history.back().role, "tool");
  // What was said is saved even though the turn stopped.
  ASSERT_EQ(store->count(), 1u);
  EXPECT_EQ(store->saves[0].second.size(), history.size());
}

TEST_F(AgentEngineTest, ToolFailuresOfEveryKindBecomeResultsAndTheTurnGoesOn) {
  build();
  struct Case {
    std::function<void()> failure;
    const char* error;
  };
  // A TessalyError shows its bare message, a ValueError is prefixed with its type name, and a std
  // exception shows what(). A thrown non-exception becomes UnknownError.
  const std::vector<Case> cases = {
      {[] { throw TessalyError("请先登录 ManageBac"); }, "请先登录 ManageBac"},
      {[] { throw ValueError("日期格式不对"); }, "ValueError: 日期格式不对"},
      {[] { throw std::out_of_range("index 9"); }, "index 9"},
      {[] { throw 42; }, "UnknownError"},
  };
  for (const Case& c : cases) {
    toolbox->failure = c.failure;
    model.add_rounds({ScriptRound::calls({{"", "broken", "{}", 1}}), ScriptRound::reply({"好"})});
    EXPECT_EQ(engine->chat("试试")["ok"], true) << c.error;
    // The tool result is the second-to-last message, just before the model's closing reply.
    const json result = json::parse(engine->history()[engine->history().size() - 2].content);
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error"].get<std::string>().find(c.error), std::string::npos) << result.dump();
  }
  // An unknown tool name likewise.
  model.add_rounds(
      {ScriptRound::calls({{"", "no_such_tool", "{}", 1}}), ScriptRound::reply({"好"})});
  engine->chat("再试");
  const json result = json::parse(engine->history()[engine->history().size() - 2].content);
  EXPECT_EQ(result, json({{"ok", false}, {"error", "未知工具: no_such_tool"}}));
}

TEST_F(AgentEngineTest, AModelErrorEndsTheTurnKeepingWhatWasSaid) {
  build();
  model.set_script({.rounds = {ScriptRound::calls({{"", "get_ddl", "{}", 1}}),
                               ScriptRound::http_error(401, "bad key sk-world")}});
  EventLog log;
  try {
    engine->chat("查一下", log.sink());
    ADD_FAILURE() << "no error";
  } catch (const llm::ModelError& e) {
    // The HTTP 401 becomes a message naming the model, and the key text from the body is not
    // repeated.
    EXPECT_EQ(std::string(e.what()).find("测试模型 拒绝了 API Key (HTTP 401)"), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find("sk-world"), std::string::npos);
  }
  EXPECT_EQ(roles(engine->history()),
            (std::vector<std::string>{"system", "user", "assistant+1", "tool"}));
  // The failed turn is not saved, though its messages stay in the history.
  EXPECT_EQ(store->count(), 0u);
  // The sink went with the turn: later events reach nobody.
  const std::size_t seen = log.events.size();
  // Emitting after the turn reaches no page.
  engine->emit({{"type", "delta"}, {"text", "late"}});
  EXPECT_EQ(log.events.size(), seen);
  // The next turn works and continues the same conversation.
  model.add_rounds({ScriptRound::reply({"好了"})});
  EXPECT_EQ(engine->chat("再来")["reply"], "好了");
  // The new turn appends to the same history, with no second system message.
  EXPECT_EQ(roles(engine->history()), (std::vector<std::string>{"system", "user", "assistant+1",
                                                                "tool", "user", "assistant"}));
}

TEST_F(AgentEngineTest, AStalledStreamEndsWithTheMessage) {
  // Stall detection is set to one second, so the stalled stream fails quickly.
  build("openai", "confirm", /*stall_seconds=*/1);
  ScriptRound stall = ScriptRound::reply({"我想", "想"});
  stall.end = ScriptRound::End::Stall;
  model.set_script({.rounds = {stall}});
  EventLog log;
  try {
    engine->chat("你在吗", log.sink());
    ADD_FAILURE() << "no error";
  } catch (const llm::ModelError& e) {
    // The error names the model and the one-second silence.
    EXPECT_NE(std::string(e.what()).find("测试模型 的回答中断"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("已超过 1 秒没有新数据"), std::string::npos) << e.what();
  }
  // What streamed before the silence reached the page.
  EXPECT_EQ(log.types(), (std::vector<std::string>{"delta", "delta"}));
}

TEST_F(AgentEngineTest, AFailingSinkNeverDisturbsTheTurn) {
  build();
  model.set_script({.rounds = {ScriptRound::reply({"a", "b"})}});
  // The sink throws on every event, yet the reply still arrives whole.
  const json r = engine->chat("hi", [](const json&) { throw std::runtime_error("page gone"); });
  EXPECT_EQ(r["reply"], "ab");
}

TEST_F(AgentEngineTest, ARunningTurnOwnsTheConversation) {
  build();
  model.set_script({.rounds = {[] {
                      // Three pieces 150 ms apart keep the turn running long enough for the calls
                      // below.
                      ScriptRound slow = ScriptRound::reply({"慢", "慢", "来"});
                      slow.piece_delay_ms = 150;
                      return slow;
                    }()}});
  EventLog first_log, second_log;
  json first;
  std::thread turn([&] { first = engine->chat("第一条", first_log.sink()); });
  // Waits until the first turn has sent its request, so the engine is inside the turn.
  while (model.request_count() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  // A second chat, a reset: refused with a clear message, history untouched.
  try {
    engine->chat("第二条", second_log.sink());
    ADD_FAILURE() << "a second turn ran";
  } catch (const TessalyError& e) {
    EXPECT_STREQ(e.what(), "助手还在回答上一条消息, 请等它完成后再发送。");
  }
  EXPECT_THROW(engine->reset(), TessalyError);
  // Other calls answer at once: the lock is not held across the model call.
  EXPECT_EQ(engine->list_proposals(), json::array());
  // These answer while the turn is running, which shows the turn does not hold the lock during the
  // model call.
  EXPECT_EQ(engine->reject("p1-1"), json({{"ok", true}}));
  turn.join();

  EXPECT_EQ(first["reply"], "慢慢来");
  EXPECT_EQ(first_log.types(), (std::vector<std::string>{"delta", "delta", "delta"}));
  EXPECT_TRUE(second_log.events.empty());
  // The refused second message left no trace: one user message and one reply.
  EXPECT_EQ(roles(engine->history()), (std::vector<std::string>{"system", "user", "assistant"}));
  EXPECT_EQ(model.request_count(), 1u);
  // Once it is over, both work.
  engine->reset();
  EXPECT_TRUE(engine->history().empty());
}

TEST_F(AgentEngineTest, ResetSavesAndStartsANewConversation) {
  build();
  model.set_script({.fallback = {ScriptRound::reply({"好"})}});
  // The session id is taken from the clock. Advancing it 65 seconds moves the next id one minute
  // and five seconds on.
  EXPECT_EQ(engine->session_id(), "20250303-080500");
  engine->chat("一");
  clock.advance(65);
  engine->reset();
  EXPECT_TRUE(engine->history().empty());
  EXPECT_EQ(engine->session_id(), "20250303-080605");
  // One save after the turn and one at reset. The second is filed under the old session id.
  ASSERT_EQ(store->count(), 2u);  // after the turn, and when it was left
  EXPECT_EQ(store->saves[1].first, "20250303-080500");
  // A new conversation starts with the system prompt again.
  engine->chat("二");
  EXPECT_EQ(engine->history().front().role, "system");
}

}  // namespace
}  // namespace tessalykit::agent::testing
