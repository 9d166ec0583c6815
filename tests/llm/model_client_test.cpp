// Both protocol clients against the scripted model double on loopback: what
// goes over the wire, what comes back, and how each failure of a real endpoint
// reaches the student.

#include <gtest/gtest.h>

#include "tessalykit/llm/endpoint_error.h"
#include "tessalykit/llm/model_client.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/support/test_env.h"

namespace tessalykit::llm {
namespace {

using fakes::FakeModel;
using fakes::ScriptRound;

// One tool in the OpenAI function form, sent with every request; the Anthropic client must convert
// it, as the check on tools[0].name shows.
const json kOneTool = json::parse(R"([{"type": "function", "function": {"name": "get_ddl",
    "description": "d", "parameters": {"type": "object", "properties": {}}}}])");

class ModelClientTest : public testing::IsolatedTest {
 protected:
  // The provider name chosen here is what every error message must begin with. The Anthropic base
  // carries a trailing slash the client has to cope with.
  Endpoint endpoint(Protocol protocol, std::string key = "sk-test-key") const {
    return {.provider = protocol == Protocol::Anthropic ? "Claude 测试" : "DeepSeek 测试",
            .protocol = protocol,
            .base_url = protocol == Protocol::Anthropic ? model.anthropic_base_url() + "/"
                                                        : model.openai_base_url(),
            .api_key = std::move(key),
            .model = "test-model"};
  }
  // Makes a fresh client for each call and sends the fixture conversation, the one tool and a new
  // system prompt; each text piece is appended to deltas when a vector is given.
  ModelAnswer complete(const Endpoint& e, std::vector<std::string>* deltas = nullptr,
                       ClientOptions options = {}) {
    const auto client = make_model_client(e, session, std::move(options));
    return client->complete({conversation, kOneTool, "现在的系统提示"}, [&](std::string_view d) {
      if (deltas) deltas->emplace_back(d);
    });
  }

  FakeModel model;
  net::HttpSession session;
  std::vector<Message> conversation = {Message::system("旧系统提示"),
                                       Message::user("下周要交什么?")};
};

TEST_F(ModelClientTest, BothProtocolsStreamTextAndToolCalls) {
  for (Protocol protocol : {Protocol::OpenAi, Protocol::Anthropic}) {
    // The arguments are split into seven and three chunks, and both ids are left empty so the
    // double makes them up; only their presence and difference are checked below.
    model.set_script(
        {.rounds = {ScriptRound::calls({{"", "get_ddl", R"({"days": 14, "note": "中文参数"})", 7},
                                        {"", "get_timetable", R"({"days": 1})", 3}},
                                       {"先", "查一下", "截止日期。"})}});
    std::vector<std::string> deltas;
    const ModelAnswer answer = complete(endpoint(protocol), &deltas);
    // Pieces arrive one for one, neither merged nor split, so the student sees each as it streams.
    EXPECT_EQ(deltas, (std::vector<std::string>{"先", "查一下", "截止日期。"}));
    EXPECT_EQ(answer.content, "先查一下截止日期。");
    ASSERT_EQ(answer.tool_calls.size(), 2u);
    EXPECT_EQ(answer.tool_calls[0].name, "get_ddl");
    // Compared as parsed JSON, since the Anthropic path writes the arguments back in another
    // spacing.
    EXPECT_EQ(json::parse(answer.tool_calls[0].arguments),
              json::parse(R"({"days": 14, "note": "中文参数"})"));
    EXPECT_EQ(answer.tool_calls[1].name, "get_timetable");
    EXPECT_FALSE(answer.tool_calls[0].id.empty());
    EXPECT_NE(answer.tool_calls[0].id, answer.tool_calls[1].id);
  }
}

TEST_F(ModelClientTest, RecordedRequestsOfBothProtocols) {
  // A fallback round answers any number of requests, so one round serves all three calls.
  model.set_script({.fallback = {ScriptRound::reply({"好"})}});
  complete(endpoint(Protocol::OpenAi));
  // An empty stored key with a placeholder option: the bearer header carries the placeholder
  // instead.
  complete(endpoint(Protocol::OpenAi, ""), nullptr, {.placeholder_key = "lokmef"});
  complete(endpoint(Protocol::Anthropic));
  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 3u);

  const auto& openai = requests[0];
  EXPECT_EQ(openai.path, "/v1/chat/completions");
  EXPECT_EQ(openai.header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(openai.body["max_tokens"], 4000);
  EXPECT_EQ(openai.body["stream"], true);
  EXPECT_EQ(openai.body["model"], "test-model");
  // The conversation's own system message is sent; the fresh prompt is not.
  EXPECT_EQ(openai.body["messages"][0], json({{"role", "system"}, {"content", "旧系统提示"}}));
  EXPECT_EQ(openai.body["tools"], kOneTool);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer lokmef");

  const auto& anthropic = requests[2];
  EXPECT_EQ(anthropic.path, "/v1/messages");
  EXPECT_EQ(anthropic.header("x-api-key"), "sk-test-key");
  EXPECT_EQ(anthropic.header("anthropic-version"), "2023-06-01");
  // The Anthropic protocol sends the key in x-api-key and not as a bearer header.
  EXPECT_EQ(anthropic.header("authorization"), "");
  EXPECT_EQ(anthropic.body["max_tokens"], 4000);
  // Unlike the OpenAI request, system holds the prompt passed to complete, and the conversation's
  // own system message is left out of messages.
  EXPECT_EQ(anthropic.body["system"], "现在的系统提示");
  EXPECT_EQ(anthropic.body["messages"],
            json::parse(R"([{"role": "user", "content": "下周要交什么?"}])"));
  EXPECT_EQ(anthropic.body["tools"][0]["name"], "get_ddl");
}

TEST_F(ModelClientTest, FailuresReachTheStudentAsClearMessages) {
  struct Case {
    const char* name;
    ScriptRound round;
    const char* message_part;
  };
  ScriptRound close = ScriptRound::reply({"说到一半"});
  close.end = ScriptRound::End::Close;
  ScriptRound stall = ScriptRound::reply({"说到一半"});
  stall.end = ScriptRound::End::Stall;
  ScriptRound event = ScriptRound::reply({"说到一半"});
  event.end = ScriptRound::End::ErrorEvent;
  event.error = "Overloaded";
  const std::vector<Case> cases = {
      {"refused key", ScriptRound::http_error(401, "invalid x-api-key sk-test-key"),
       "拒绝了 API Key (HTTP 401): invalid x-api-key ***"},
      {"unknown model", ScriptRound::http_error(404, "model not found"), "找不到模型或接口"},
      {"rate limit", ScriptRound::http_error(429, "slow down"), "请求过于频繁"},
      {"error event", event, "在回答途中报错: Overloaded"},
      {"abrupt close", close, "的回答中断"},
      {"stall", stall, "1 秒没有新数据"},
  };
  for (Protocol protocol : {Protocol::OpenAi, Protocol::Anthropic}) {
    const Endpoint e = endpoint(protocol);
    for (const Case& c : cases) {
      model.set_script({.rounds = {c.round}});
      std::vector<std::string> deltas;
      try {
        // A one-second stall limit makes the stalled round fail fast, with the one-second wording
        // its case expects.
        complete(e, &deltas, {.stall_seconds = 1});
        ADD_FAILURE() << c.name << ": no error";
      } catch (const ModelError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(c.message_part), std::string::npos) << c.name << ": " << text;
        // Every failure, of either protocol, starts with the provider name and never shows the
        // key.
        EXPECT_EQ(text.find(e.provider), 0u) << c.name << ": " << text;
        EXPECT_EQ(text.find("sk-test-key"), std::string::npos) << text;
      }
      model.release_stalls();
    }
  }
  // Nobody listening at all.
  Endpoint gone = endpoint(Protocol::OpenAi);
  // Port 1 on loopback has nobody listening, so connecting fails before any answer.
  gone.base_url = "http://127.0.0.1:1/v1";
  try {
    complete(gone);
    ADD_FAILURE() << "no error for a closed port";
  } catch (const ModelError& error) {
    EXPECT_NE(std::string(error.what()).find("无法连接 DeepSeek 测试"), std::string::npos)
        << error.what();
  }
}

TEST_F(ModelClientTest, ACancelledCallEndsAtOnce) {
  ScriptRound stall = ScriptRound::reply({"开始"});
  stall.end = ScriptRound::End::Stall;
  model.set_script({.rounds = {stall}});
  // Quitting while the model is silent: the first piece came, then nothing.
  net::CancelToken token;
  // The token goes in through the client options; the callback cancels it on the first piece, and
  // since the round then falls silent, only cancellation can end the call, which surfaces as
  // TransferCancelled rather than a ModelError.
  const auto client = make_model_client(endpoint(Protocol::Anthropic), session, {.cancel = &token});
  EXPECT_THROW(
      client->complete({conversation, kOneTool, ""}, [&](std::string_view) { token.cancel(); }),
      net::TransferCancelled);
}

}  // namespace
}  // namespace tessalykit::llm
