// What the two protocol clients send: the conversation mapped into each
// protocol's request, the tools in each form, and the endpoint chosen from the
// provider entry.

#include <gtest/gtest.h>

#include "tessalykit/llm/anthropic_client.h"
#include "tessalykit/llm/endpoint.h"
#include "tessalykit/llm/openai_client.h"

namespace tessalykit::llm {
namespace {

// A conversation with every kind of message: a system prompt, a student's
// message, a round of two tool calls with their answers, an empty student
// message and a plain reply.
std::vector<Message> sample_conversation() {
  // Call_b's stored arguments are an empty string and the last student message is empty, two
  // inputs the protocols handle differently.
  return {Message::system("你是学习助手"),
          Message::user("明天有什么课?"),
          Message::assistant("我查一下。", {{"call_a", "get_timetable", R"({"days":1})"},
                                            {"call_b", "get_ddl", ""}}),
          Message::tool("call_a", "get_timetable", R"({"ok":true,"days":[]})"),
          Message::tool("call_b", "get_ddl", R"({"ok":true,"deadlines":[]})"),
          Message::assistant("明天没有课。"),
          Message::user("")};
}

// Tools in the OpenAI function form, the form both request builders take.
const json kTools = json::parse(R"([
  {"type": "function", "function": {"name": "get_ddl", "description": "查询截止日期",
   "parameters": {"type": "object", "properties": {"days": {"type": "integer"}},
                  "required": [], "additionalProperties": false}}}])");

TEST(OpenAiRequest, MapsEveryMessageOneToOne) {
  const json body = openai_request("deepseek-chat", sample_conversation(), kTools);
  // Seven messages give seven entries: the system message stays first, arguments stay as stored
  // strings (the empty one too), tool messages carry both the call id and the name, and the empty
  // student text is sent as is. Key order does not matter in a json comparison.
  EXPECT_EQ(body, json::parse(R"({
    "model": "deepseek-chat",
    "messages": [
      {"role": "system", "content": "你是学习助手"},
      {"role": "user", "content": "明天有什么课?"},
      {"role": "assistant", "content": "我查一下。", "tool_calls": [
        {"id": "call_a", "type": "function",
         "function": {"name": "get_timetable", "arguments": "{\"days\":1}"}},
        {"id": "call_b", "type": "function", "function": {"name": "get_ddl", "arguments": ""}}]},
      {"role": "tool", "tool_call_id": "call_a", "name": "get_timetable",
       "content": "{\"ok\":true,\"days\":[]}"},
      {"role": "tool", "tool_call_id": "call_b", "name": "get_ddl",
       "content": "{\"ok\":true,\"deadlines\":[]}"},
      {"role": "assistant", "content": "明天没有课。"},
      {"role": "user", "content": ""}],
    "tools": )" + kTools.dump() +
                              R"(,
    "max_tokens": 4000,
    "stream": true})"));
  // No tools at all: the key is left out rather than sent empty.
  EXPECT_FALSE(openai_request("m", {Message::user("hi")}, json::array()).contains("tools"));
}

TEST(AnthropicRequest, GroupsToolResultsAndFillsEmptyText) {
  // The system prompt is passed apart from the conversation, whose own system message is dropped.
  const json body = anthropic_request("claude", "系统提示", sample_conversation(), kTools);
  // Seven messages become five: the system message goes, the two tool answers merge into one user
  // message of tool_result blocks, stored arguments are parsed into input objects (the empty one
  // into {}), and the empty student text becomes (空). Tools are rewritten to name, description and
  // input_schema.
  EXPECT_EQ(body, json::parse(R"j({
    "model": "claude",
    "max_tokens": 4000,
    "system": "系统提示",
    "messages": [
      {"role": "user", "content": "明天有什么课?"},
      {"role": "assistant", "content": [
        {"type": "text", "text": "我查一下。"},
        {"type": "tool_use", "id": "call_a", "name": "get_timetable", "input": {"days": 1}},
        {"type": "tool_use", "id": "call_b", "name": "get_ddl", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "call_a", "content": "{\"ok\":true,\"days\":[]}"},
        {"type": "tool_result", "tool_use_id": "call_b",
         "content": "{\"ok\":true,\"deadlines\":[]}"}]},
      {"role": "assistant", "content": "明天没有课。"},
      {"role": "user", "content": "(空)"}],
    "tools": [{"name": "get_ddl", "description": "查询截止日期",
               "input_schema": {"type": "object", "properties": {"days": {"type": "integer"}},
                                "required": [], "additionalProperties": false}}],
    "stream": true})j"));
}

TEST(AnthropicRequest, ConversionEdgeCases) {
  struct Case {
    const char* name;
    std::vector<Message> conversation;
    const char* messages;
  };
  // The first case ends on tool results, so the pending group must still be written out; the
  // second feeds truncated JSON, an array and blanks; the third puts system messages before and
  // after the only other message.
  const std::vector<Case> cases = {
      {"a trailing run of tool results ends the list as one user message",
       {Message::user("q"), Message::assistant("", {{"t1", "a", "{}"}, {"t2", "b", "{}"}}),
        Message::tool("t1", "a", "r1"), Message::tool("t2", "b", "r2")},
       R"([{"role":"user","content":"q"},
           {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"a","input":{}},
                                          {"type":"tool_use","id":"t2","name":"b","input":{}}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"r1"},
                                     {"type":"tool_result","tool_use_id":"t2","content":"r2"}]}])"},
      {"stored arguments that are not a JSON map become an empty input",
       {Message::assistant("",
                           {{"t1", "a", "{\"days\": 3"}, {"t2", "b", "[1,2]"}, {"t3", "c", "  "}})},
       R"([{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"a","input":{}},
                                          {"type":"tool_use","id":"t2","name":"b","input":{}},
                                          {"type":"tool_use","id":"t3","name":"c","input":{}}]}])"},
      {"system messages travel in system only; empty assistant text too becomes (空)",
       {Message::system("s"), Message::assistant(""), Message::system("s2")},
       R"j([{"role":"assistant","content":"(空)"}])j"},
  };
  // anthropic_messages is the message mapping alone, without model, system or tools around it.
  for (const Case& c : cases)
    EXPECT_EQ(anthropic_messages(c.conversation), json::parse(c.messages)) << c.name;
}

TEST(Endpoint, ChosenFromTheProviderEntryAndActiveModel) {
  // An entry with two models and the Anthropic protocol, reused for the URL checks below.
  const json kimi = json::parse(R"({"id": "p-kimi", "name": "Kimi", "protocol": "anthropic",
      "base_url": "https://api.moonshot.cn/anthropic/", "api_key": "sk-1",
      "models": ["kimi-k2", "kimi-k1"]})");
  struct Case {
    json entry;
    std::string active_model;
    Protocol protocol;
    const char* model;
    const char* provider;
  };
  // No active model picks the first listed model; a named one wins; an unrecognised protocol
  // string falls back to OpenAI and a missing name to the id; an empty entry gets a fixed provider
  // name and no model.
  const std::vector<Case> cases = {
      {kimi, "", Protocol::Anthropic, "kimi-k2", "Kimi"},
      {kimi, "kimi-k1", Protocol::Anthropic, "kimi-k1", "Kimi"},
      {json{{"id", "p-x"}, {"protocol", "OpenAI-ish"}}, "", Protocol::OpenAi, "", "p-x"},
      {json::object(), "", Protocol::OpenAi, "", "模型服务"},
  };
  for (const Case& c : cases) {
    const Endpoint e = endpoint_of(c.entry, c.active_model);
    EXPECT_EQ(e.protocol, c.protocol) << c.entry.dump();
    EXPECT_EQ(e.model, c.model) << c.entry.dump();
    EXPECT_EQ(e.provider, c.provider) << c.entry.dump();
  }
  net::HttpSession session;
  Endpoint e = endpoint_of(kimi, "");
  // A trailing slash (and blanks) around the Anthropic base address are dropped.
  e.base_url = " https://api.moonshot.cn/anthropic/ ";
  // After the trim, /v1/messages is appended to the base path.
  EXPECT_EQ(AnthropicClient(e, session, {}).url(), "https://api.moonshot.cn/anthropic/v1/messages");
  e.base_url = "";
  // An empty base address falls back to each protocol's public default.
  EXPECT_EQ(AnthropicClient(e, session, {}).url(), "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(OpenAiClient(e, session, {}).url(), "https://api.openai.com/v1/chat/completions");
  e.base_url = "http://127.0.0.1:11434/v1";
  // The OpenAI base already ends in /v1, so only /chat/completions is added.
  EXPECT_EQ(OpenAiClient(e, session, {}).url(), "http://127.0.0.1:11434/v1/chat/completions");
  // The OpenAI protocol always sends some key; the placeholder when none is stored.
  e.api_key = "";
  EXPECT_EQ(OpenAiClient(e, session, {.placeholder_key = "local"}).key(), "local");
  // An empty placeholder option also falls back to a fixed default key.
  EXPECT_EQ(OpenAiClient(e, session, {.placeholder_key = ""}).key(), "lokmef");
  e.api_key = " sk-pasted-with-a-line-feed\n";
  // A stored key is trimmed of surrounding blanks and line feeds before it is sent.
  EXPECT_EQ(OpenAiClient(e, session, {.placeholder_key = "lokmef"}).key(),
            "sk-pasted-with-a-line-feed");
}

}  // namespace
}  // namespace tessalykit::llm
