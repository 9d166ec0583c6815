// Reading streamed answers back: text pieces handed on as they come, tool
// calls assembled from fragments, and streams that fail or stop short.

#include <gtest/gtest.h>

#include "tessalykit/llm/anthropic_client.h"
#include "tessalykit/llm/endpoint_error.h"
#include "tessalykit/llm/history_compat.h"
#include "tessalykit/llm/openai_client.h"

namespace tessalykit::llm {
namespace {

// Only provider, key and model are set: error messages must begin with the provider and hide the
// key.
const Endpoint kEndpoint{.provider = "DeepSeek", .api_key = "sk-secret-123", .model = "m"};

// Builds one OpenAI stream chunk with a single choice at index 0; for example
// chunk(R"({"content":"a"})") gives
// {"choices":[{"index":0,"delta":{"content":"a"},"finish_reason":null}]}, and a finish argument
// replaces null with the quoted reason.
std::string chunk(const std::string& delta, const char* finish = nullptr) {
  return R"({"choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" +
         (finish ? "\"" + std::string(finish) + "\"" : "null") + "}]}";
}

TEST(OpenAiStream, AssemblesTextAndToolCallSlots) {
  std::vector<std::string> deltas;
  // on_data takes the data of one server-sent event at a time; text deltas go to the callback as
  // they are read.
  OpenAiStream stream(kEndpoint, [&](std::string_view d) { deltas.emplace_back(d); });
  // Chunks without choices or without a delta, and the empty content of the opening delta, produce
  // no callback, so deltas ends with only two pieces.
  for (const std::string& data :
       {std::string(R"({"id":"x","choices":[]})"),                         // no choices: skipped
        std::string(R"({"choices":[{"index":0,"finish_reason":null}]})"),  // no delta
        chunk(R"({"role":"assistant","content":""})"), chunk(R"({"content":"我来"})"),
        chunk(R"({"content":"查一下"})"),
        // Two calls, index 1 opened first; ids only in the first fragment,
        // names and arguments in many pieces.
        chunk(R"({"tool_calls":[{"index":1,"id":"call_b","type":"function",
                    "function":{"name":"get_","arguments":""}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"call_a","function":{"name":"get_timetable"}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"function":{"name":"ddl","arguments":"{\"da"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"days\""}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"id":"","function":{"arguments":"ys\": 3}"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":": 1}"}}]})"),
        chunk("{}", "tool_calls"), std::string("[DONE]")}) {
    stream.on_data(data);
  }
  // Calls come out ordered by index, so call_a precedes call_b though index 1 opened first. Name
  // fragments concatenate (get_ plus ddl), arguments concatenate across chunks, and the empty id
  // in a later fragment does not replace call_b.
  const ModelAnswer answer = stream.finish();
  EXPECT_EQ(deltas, (std::vector<std::string>{"我来", "查一下"}));
  EXPECT_EQ(answer.content, "我来查一下");
  EXPECT_EQ(answer.tool_calls, (std::vector<ToolCall>{{"call_a", "get_timetable", "{\"days\": 1}"},
                                                      {"call_b", "get_ddl", "{\"days\": 3}"}}));
}

TEST(OpenAiStream, EntriesWithoutIndexOpenNewSlots) {
  OpenAiStream stream(kEndpoint, {});
  // Without an index, each entry opens a slot of its own instead of appending to an earlier one.
  stream.on_data(chunk(R"({"tool_calls":[{"id":"a","function":{"name":"x","arguments":"{}"}}]})"));
  stream.on_data(chunk(R"({"tool_calls":[{"id":"b","function":{"name":"y","arguments":"{}"}}]})"));
  stream.on_data("[DONE]");
  const ModelAnswer answer = stream.finish();
  ASSERT_EQ(answer.tool_calls.size(), 2u);
  EXPECT_EQ(answer.tool_calls[1].id, "b");
}

TEST(AnthropicStream, AssemblesTextAndToolUseBlocks) {
  std::string text;
  // Blocks are tracked by their index: text deltas go to the callback, input_json_delta fragments
  // join per block, and ping adds nothing to the answer.
  AnthropicStream stream(kEndpoint, [&](std::string_view d) { text += d; });
  const auto event = [&](const char* name, const std::string& data) {
    stream.on_event({.event = name, .data = data});
  };
  event("message_start", R"({"type":"message_start","message":{"content":[]}})");
  event("content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  event("ping", R"({"type":"ping"})");
  event(
      "content_block_delta",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"好的, "}})");
  event("content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"马上"}})");
  event("content_block_start", R"({"type":"content_block_start","index":1,"content_block":
        {"type":"tool_use","id":"toolu_1","name":"add_schedule_event","input":{}}})");
  // The three fragments split keys and values mid-string; only their join is valid JSON.
  for (const char* part : {R"({\"title\": \"钢)", R"(琴课\", \"day\")", R"(: \"2025-03-01\"})"}) {
    event("content_block_delta", std::string(R"({"type":"content_block_delta","index":1,)") +
                                     R"("delta":{"type":"input_json_delta","partial_json":")" +
                                     part + "\"}}");
  }
  // This block gets no delta at all, so its input comes out as an empty object.
  event("content_block_start", R"({"type":"content_block_start","index":2,"content_block":
        {"type":"tool_use","id":"toolu_2","name":"get_ddl","input":{}}})");
  event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})");
  event("message_stop", R"({"type":"message_stop"})");
  const ModelAnswer answer = stream.finish();
  EXPECT_EQ(text, "好的, 马上");
  EXPECT_EQ(answer.content, "好的, 马上");
  // The joined input is parsed and written back compactly, so the spaces of the fragments are
  // gone.
  EXPECT_EQ(answer.tool_calls, (std::vector<ToolCall>{{"toolu_1", "add_schedule_event",
                                                       R"({"title":"钢琴课","day":"2025-03-01"})"},
                                                      {"toolu_2", "get_ddl", "{}"}}));
}

TEST(StreamFailures, BecomeMessagesNamingTheProviderWithoutTheKey) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"openai error chunk",
       [] {
         OpenAiStream s(kEndpoint, {});
         // An error chunk throws from on_data at once, with the echoed key replaced by ***.
         s.on_data(R"({"error":{"message":"quota exceeded for sk-secret-123"}})");
       },
       "DeepSeek 在回答途中报错: quota exceeded for ***"},
      {"openai stream without its end",
       [] {
         OpenAiStream s(kEndpoint, {});
         s.on_data(chunk(R"({"content":"半句"})"));
         // Text arrived but no [DONE], so finish refuses the answer as incomplete.
         s.finish();
       },
       "DeepSeek 的回答不完整"},
      {"openai chunk that is not JSON",
       [] {
         OpenAiStream s(kEndpoint, {});
         // Data that is not JSON throws as soon as it is read.
         s.on_data("<html>");
       },
       "无法识别"},
      {"anthropic error event",
       [] {
         AnthropicStream s(kEndpoint, {});
         s.on_event(
             {.event = "error", .data = R"({"type":"error","error":{"type":"overloaded_error",
                                 "message":"Overloaded"}})"});
       },
       "DeepSeek 在回答途中报错: Overloaded"},
      {"anthropic stream without message_stop",
       [] {
         AnthropicStream s(kEndpoint, {});
         s.on_event({.event = "message_start", .data = R"({"type":"message_start"})"});
         // message_start alone is not enough: finish needs message_stop.
         s.finish();
       },
       "回答不完整"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find("sk-secret"), std::string::npos) << e.what();
    }
  }
}

// answer_error turns a failed status and its body into a ModelError. The detail comes from
// error.message, a plain error string or detail; a body without one, like the HTML page, leaves
// only the status. The advice that follows depends on the status, and the 404 advice names the
// endpoint's model.
TEST(AnswerErrors, SayWhatToCheck) {
  struct Case {
    long status;
    std::string body;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided: sk-secret-123"}})",
       "DeepSeek 拒绝了 API Key (HTTP 401): Incorrect API key provided: ***。"
       "请在 AI 设置里检查这个提供商的密钥。"},
      {404, R"({"type":"error","error":{"type":"not_found_error","message":"model: m"}})",
       "DeepSeek 找不到模型或接口 (HTTP 404): model: m。请检查接口地址和模型名「m」。"},
      {429, R"({"error":"rate limited"})",
       "DeepSeek 请求过于频繁或额度已用完 (HTTP 429): rate limited。请稍后再试, 或检查账户余额。"},
      {502, "<html><body>Bad Gateway</body></html>", "DeepSeek 服务出错 (HTTP 502)。请稍后再试。"},
      {400, R"({"detail":"messages: field required"})",
       "DeepSeek 拒绝了这次请求 (HTTP 400): messages: field required。"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_error(kEndpoint, c.status, c.body).what(), std::string(c.expected));
}

// Traced: the two non-objects, the blank system message, the tool message, the developer role and
// the entry without a role are dropped; the assistant with tool calls and the one with block
// content become the hint; the user message holding only an ideographic space becomes the hint
// too; an assistant with an empty tool_calls list keeps its text.
TEST(HistoryCompat, KeepsPlainMessagesAndHintsTheRest) {
  const json stored = json::parse(R"([
    "not a map", 7,
    {"role": "system", "content": "系统"},
    {"role": "system", "content": " \n "},
    {"role": "user", "content": "你好"},
    {"role": "assistant", "content": "", "tool_calls": [{"id": "a", "name": "x", "arguments": "{}"}]},
    {"role": "tool", "tool_call_id": "a", "name": "x", "content": "{}"},
    {"role": "assistant", "content": "查到了", "tool_calls": []},
    {"role": "assistant", "content": [{"type": "text", "text": "块"}]},
    {"role": "user", "content": "\u3000"},
    {"role": "developer", "content": "ignored"},
    {"content": "no role"}])");
  const std::string hint(COMPAT_HINT);
  EXPECT_EQ(compatible_history(stored),
            (std::vector<Message>{Message::system("系统"), Message::user("你好"),
                                  Message::assistant(hint), Message::assistant("查到了"),
                                  Message::assistant(hint), Message::user(hint)}));
  // A stored form that is not an array gives no messages.
  EXPECT_TRUE(compatible_history(json::object()).empty());
}

TEST(ConversationMessage, StoredFormRoundTrips) {
  const std::vector<Message> messages = {
      Message::user("q"), Message::assistant("", {{"c1", "get_ddl", "{\"days\":3}"}}),
      Message::tool("c1", "get_ddl", "{\"ok\":true}")};
  const json stored = to_json(messages);
  // The stored form writes tool calls flat as id, name and arguments, not in the OpenAI request
  // form, and from_json reads each entry back to an equal Message.
  EXPECT_EQ(stored, json::parse(R"([{"role":"user","content":"q"},
      {"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"get_ddl",
                                                      "arguments":"{\"days\":3}"}]},
      {"role":"tool","content":"{\"ok\":true}","tool_call_id":"c1","name":"get_ddl"}])"));
  std::vector<Message> back;
  for (const json& m : stored)
    back.push_back(Message::from_json(m));
  EXPECT_EQ(back, messages);
}

}  // namespace
}  // namespace tessalykit::llm
