/*
 * Drives the HTTP client against an in-process service started by the test, and checks both sides
 * of each exchange: what the service recorded (bodies, headers, queries, request counts) and what
 * the client returned or threw. The fixture holds one started service with a user and that user's
 * token. `failure` flattens thrown library errors into one string marked by their kind, so
 * expected errors are written as plain text.
 */
#include "tessalykit/lumvi/lumvi_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tessalykit/errors.h"
#include "tests/fakes/lumvi/fake_lumvi.h"

namespace tessalykit::lumvi {
namespace {

using fakes::FakeLumvi;

// The error text a call fails with, marked by its kind; "" when it succeeds.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const LumviAuthError& e) {
    return std::string("auth: ") + e.what();
  } catch (const NamedError& e) {
    return e.kind() + ": " + e.what();
  } catch (const TessalyError& e) {
    return e.what();
  }
  return "";
}

class LumviClientTest : public ::testing::Test {
 protected:
  LumviClientTest() {
    service.add_user("lin", "pa55word");
    token = service.issue_token("lin");
  }

  FakeLumvi service;
  // Members initialise in declaration order, so the service is started before the client gets its
  // address; the constructor body, which adds the user and token, runs after all of them.
  std::string site = service.start();
  LumviClient client{site + "/"};
  std::string token;
};

TEST_F(LumviClientTest, AnswersAreHandledInOrder) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // "" for success
  };
  // All cases hit one endpoint in turn: 401 gives the auth error, 429 a fixed message, a JSON
  // error string is shown as is, an error object in compact form, a non-JSON body falls back to
  // the status, and a blank 200 body is an empty object.
  const Case cases[] = {
      {401, R"({"error": "token expired"})", "auth: 澜栖登录已失效, 请重新登录"},
      {429, R"({"error": "slow down"})", "操作太频繁, 请几分钟后再试"},
      {400, R"({"error": "用户名已被注册"})", "澜栖: 用户名已被注册"},
      {403, R"({"error": {"code": 7}})", R"(澜栖: {"code":7})"},
      {503, "<html>Bad gateway</html>", "澜栖: HTTP 503"},
      {500, "", "澜栖: HTTP 500"},
      {200, "", ""},
      {200, "  \n", ""},
      {200, "<html>login</html>", "JSONDecodeError: "},
  };
  for (const Case& c : cases) {
    service.set_canned("profile/", c.status, c.body);
    json answer;
    const std::string error = failure([&] { answer = client.profile(token); });
    if (std::string(c.error).empty()) {
      EXPECT_EQ(error, "") << c.status << " " << c.body;
      EXPECT_EQ(answer, json::object()) << c.body;
    } else {
      // Only the prefix is compared, so the decode case matches whatever parser message follows
      // its kind.
      EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.status << " " << c.body;
    }
  }
}

TEST_F(LumviClientTest, NoAnswerIsAConnectionFailure) {
  service.stop();
  const std::string error = failure([&] { client.ping(); });
  // rfind at position 0 is a starts-with test; the next line requires some detail after the
  // prefix.
  EXPECT_EQ(error.rfind("澜栖服务连接失败: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("澜栖服务连接失败: ").size());
}

TEST_F(LumviClientTest, RequestsCarryTheirFieldsAndHeaders) {
  const json login = client.login("lin", "pa55word");
  EXPECT_EQ(login["username"], "lin");
  EXPECT_EQ(service.last_body("login/"),
            (json{{"username", "lin"}, {"password", "pa55word"}, {"device", "windows-tql-lite"}}));
  EXPECT_EQ(service.last_header("login/", "User-Agent"), "TessalyLauncherLite/1.1 (lumvi-client)");
  EXPECT_EQ(service.last_header("login/", "Accept"), "application/json");
  EXPECT_EQ(service.last_header("login/", "Authorization"), "");

  client.register_user("new.one", "secret-1");
  EXPECT_EQ(service.last_body("register/"), (json{{"username", "new.one"},
                                                  {"password", "secret-1"},
                                                  {"agree", true},
                                                  {"device", "windows-tql-lite"}}));

  client.catalog(token);
  EXPECT_EQ(service.last_header("catalog/", "Authorization"), "Bearer " + token);
  client.recommend(token, "calm");
  EXPECT_EQ(service.requests("recommend/"), 1);
  // After logout the service rejects the same token, so the next profile call raises the auth
  // error.
  client.logout(token);
  EXPECT_EQ(failure([&] { client.profile(token); }), "auth: 澜栖登录已失效, 请重新登录");
}

TEST_F(LumviClientTest, TheCursorTravelsPercentEncoded) {
  client.pull(token, std::nullopt);
  client.pull(token, std::string("2026-03-01T08:00:00.000125+08:00"));
  client.pull(token, std::string("2026-03-01 08:00:00-05:00"));
  // No cursor sends no query at all; ':', '+' and the space are percent-encoded, so '+' is not
  // read back as a space.
  EXPECT_EQ(service.pull_queries(),
            (std::vector<std::string>{"", "since=2026-03-01T08%3A00%3A00.000125%2B08%3A00",
                                      "since=2026-03-01%2008%3A00%3A00-05%3A00"}));
}

TEST_F(LumviClientTest, ErrorTextsNeverCarryThePassword) {
  service.set_canned("login/", 400, R"({"error": "密码 hunter2-secret 太简单"})");
  // The service echoes the password inside its error text, and the client masks it with *** before
  // raising.
  const std::string error = failure([&] { client.login("lin", "hunter2-secret"); });
  EXPECT_EQ(error, "澜栖: 密码 *** 太简单");
}

TEST(LumviPageHead, ReadsTheCountAndCursorOfTheTopLevelOnly) {
  struct Case {
    const char* body;
    std::optional<PageHead> head;
  };
  // Only top-level keys count: a nested server_time is ignored, every array element (numbers and
  // null too) adds one, a wrongly typed field gives 0 or "", a top-level array gives the empty
  // head, and broken or empty text gives no head.
  const Case cases[] = {
      {R"({"entries": [{"uuid": "a", "tags": [1, 2]}, {"server_time": "inner"}, 3, null],
          "server_time": "2026-03-01T08:00:00.000001+08:00"})",
       PageHead{4, "2026-03-01T08:00:00.000001+08:00"}},
      {R"({"server_time": "t", "entries": []})", PageHead{0, "t"}},
      {R"({"other": [[1], [2]], "entries": {"a": 1}, "server_time": 5})", PageHead{0, ""}},
      {R"([{"entries": [1, 2], "server_time": "t"}])", PageHead{0, ""}},
      {R"({"entries": [1, 2)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto head = peek_page(c.body);
    ASSERT_EQ(head.has_value(), c.head.has_value()) << c.body;
    if (!head) continue;
    EXPECT_EQ(head->entries, c.head->entries) << c.body;
    EXPECT_EQ(head->server_time, c.head->server_time) << c.body;
  }
}

TEST(LumviClientSite, AnAddressThatIsNotWebIsRefused) {
  for (const char* site : {"", "lumvi.cn", "ftp://lumvi.cn"}) {
    // Empty, scheme-less and non-web addresses throw; the next line shows trailing slashes dropped
    // before the API path is appended.
    EXPECT_THROW(LumviClient{site}, TessalyError) << site;
  }
  EXPECT_EQ(LumviClient("https://lumvi.example///").api_root(), "https://lumvi.example/api/v1/");
}

}  // namespace
}  // namespace tessalykit::lumvi
