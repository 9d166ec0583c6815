/*
 * Tests the bridge Api: how wrap and vora_call turn a job's return value or exception into an
 * {"ok", ...} map and what they write to the log, how call checks JSON arguments against a
 * method's declared parameters before the handler runs, and how cached snapshots age on the
 * injected ManualClock. ApiTest gives each test an isolated environment, a fresh Api reading time
 * through its own clock, and log_text to read back app.log. The later tests cover dropping
 * snapshots by exact key or by prefix, forwarding pushed events to a registered host, and
 * concurrent calls through call_with.
 */
#include "tessalykit/app/bridge/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tests/support/test_env.h"

namespace edupage_like {
// A runtime_error from a namespace of its own; the table expects wrap to replace its message "401"
// with a fixed text naming BadCredentials.
struct BadCredentialsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// what() is empty, so the expected error falls back to a default text that names the type.
struct SilentError : std::exception {
  const char* what() const noexcept override { return ""; }
};
}  // namespace edupage_like

namespace tessalykit {
namespace {

using testing::IsolatedTest;

class ApiTest : public IsolatedTest {
 protected:
  // Time moves only when a test calls advance or shift_wall, so snapshot ages are exact.
  ManualClock clock;
  // Declared after clock so the clock exists before the Api takes its address.
  Api api{ApiOptions{&clock}};

  // Returns the whole log file, so later checks also see lines left by earlier calls.
  std::string log_text() { return testing::read_file(paths::log_dir() / "app.log"); }
};

TEST_F(ApiTest, WrapperErrorTable) {
  struct Case {
    std::function<json()> job;
    json expected;
    const char* log_line;  // empty: nothing logged
  };
  // A LoginRequiredError adds a login_required key, a LoginError keeps its bare message, and other
  // exceptions get their type name put in front of the message.
  const Case cases[] = {
      {[]() -> json { throw LoginRequiredError("managebac"); },
       {{"ok", false}, {"login_required", "managebac"}, {"error", "需要重新登录 managebac"}},
       "[WARN] LoginRequired: managebac"},
      {[]() -> json { throw LoginError("账号被锁定"); },
       {{"ok", false}, {"error", "账号被锁定"}},
       "[ERROR] TessalyError: 账号被锁定"},
      {[]() -> json { throw ValueError("日期格式不对"); },
       {{"ok", false}, {"error", "ValueError: 日期格式不对"}},
       "[ERROR] bridge error: ValueError: 日期格式不对"},
      {[]() -> json { throw edupage_like::SilentError(); },
       {{"ok", false}, {"error", "SilentError: 未知错误(SilentError)"}},
       "[ERROR] bridge error: SilentError: 未知错误(SilentError)"},
      {[]() -> json { throw edupage_like::BadCredentialsError("401"); },
       {{"ok", false}, {"error", "BadCredentialsError: 账号或密码错误(BadCredentials)"}},
       ""},
      {[]() -> json {
         // A plain value is returned under data with ok true.
         return json::array({1, 2});
       },
       {{"ok", true}, {"data", {1, 2}}},
       ""},
      {[]() -> json {
         // A result that already carries ok is passed through unchanged, not nested under data.
         return {{"ok", false}, {"reason", "own"}};
       },
       {{"ok", false}, {"reason", "own"}},
       ""},
      {[]() -> json { return nullptr; }, {{"ok", true}, {"data", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api.wrap(c.job), c.expected);
    // Rows with an empty log_line skip the log check; the others search the whole log.
    if (*c.log_line) {
      EXPECT_NE(log_text().find(c.log_line), std::string::npos) << c.log_line;
    }
  }
}

TEST_F(ApiTest, VoraWrapper) {
  // A VoraError maps to its message plus its code, and a warning with both is logged.
  EXPECT_EQ(api.vora_call([]() -> json { throw VoraError("not_logged_in", "请先登录同步账号"); }),
            (json{{"ok", false}, {"error", "请先登录同步账号"}, {"code", "not_logged_in"}}));
  // A result map of its own is not passed through.
  EXPECT_EQ(api.vora_call([]() -> json {
    // Unlike wrap, vora_call nests even a map with its own ok under data.
    return {{"ok", false}};
  }),
            (json{{"ok", true}, {"data", {{"ok", false}}}}));
  EXPECT_EQ(api.vora_call([]() -> json { throw ValueError("坏"); }),
            (json{{"ok", false}, {"error", "ValueError: 坏"}}));
  EXPECT_NE(log_text().find("[WARN] vora: not_logged_in: 请先登录同步账号"), std::string::npos);
}

TEST_F(ApiTest, ArgumentsAreCheckedBeforeTheMethodRuns) {
  int runs = 0;
  // date is required text, count defaults to 3 and flag defaults to false.
  api.add("echo", {Param::text("date"), Param::integer("count", 3), Param::boolean("flag", false)},
          [&](const Args& a) -> json {
            ++runs;
            return {a.text("date"), a.integer("count"), a.boolean("flag")};
          });
  // One argument given: count and flag take their defaults, giving ["2026-12-20", 3, false].
  EXPECT_EQ(api.call("echo", R"(["2026-12-20"])"),
            (json{{"ok", true}, {"data", {"2026-12-20", 3, false}}}));
  // 2.0 has no fraction and is accepted as the integer 2; 2.5 below is refused.
  EXPECT_EQ(api.call("echo", R"(["d", 2.0, true])")["data"], (json{"d", 2, true}));
  struct Bad {
    const char* method;
    const char* args;
    const char* error;
  };
  // Every row is refused before the handler runs, including an unknown method name.
  const Bad bad[] = {
      {"echo", "[]", "TypeError: 缺少参数 date"},
      {"echo", "[1]", "TypeError: 参数 date 应为文本"},
      {"echo", R"(["d", 2.5])", "TypeError: 参数 count 应为整数"},
      {"echo", R"(["d", 1, true, 4])", "TypeError: 参数太多: 需要 3 个, 收到 4 个"},
      {"echo", "{\"a\":1}", "TypeError: 参数必须是一个列表"},
      {"echo", "[\"unterminated", "JSONDecodeError: 调用参数不是有效的 JSON"},
      {"nope", "[]", "KeyError: 没有这个方法: nope"},
  };
  for (const auto& b : bad) {
    const json r = api.call(b.method, b.args);
    EXPECT_EQ(r, (json{{"ok", false}, {"error", b.error}})) << b.args;
  }
  // Only the two valid calls reached the handler.
  EXPECT_EQ(runs, 2);
}

TEST_F(ApiTest, JsonTextArguments) {
  // The argument is JSON text inside a string; parsed_json parses it, so "[\"3\",\"1\"]" comes
  // back as the array ["3","1"].
  api.add("save", {Param::any("order_json")},
          [](const Args& a) { return a.parsed_json("order_json"); });
  EXPECT_EQ(api.call("save", R"(["[\"3\",\"1\"]"])")["data"], (json{"3", "1"}));
  EXPECT_EQ(api.call("save", R"(["[broken"])")["error"],
            "JSONDecodeError: 参数 order_json 不是有效的 JSON 文本");
}

TEST_F(ApiTest, OwnResultMethodsStillNeverThrow) {
  // With Wrapper::Own the handler's result is its own map, yet a throw still becomes an error map
  // and missing arguments are still refused.
  api.add(
      "dialog", {Param::text("x")}, [](const Args&) -> json { throw std::runtime_error("gone"); },
      Api::Wrapper::Own);
  EXPECT_EQ(api.call("dialog", R"(["a"])"), (json{{"ok", false}, {"error", "RuntimeError: gone"}}));
  EXPECT_EQ(api.call("dialog", "[]")["error"], "TypeError: 缺少参数 x");
}

TEST_F(ApiTest, SnapshotsExpireOnTheMonotonicClock) {
  int work = 0;
  // The snapshot key "home" lives for 60 s; work counts how often the producer ran.
  auto fetch = [&] { return api.cached({"home", 60}, [&] { return json(++work); }); };
  EXPECT_EQ(fetch(), 1);
  clock.advance(59.9);
  EXPECT_EQ(fetch(), 1);
  clock.shift_wall(-86400);  // the wall clock jumps back: no effect
  EXPECT_EQ(fetch(), 1);
  clock.advance(0.1);  // 60 s: no longer strictly younger
  EXPECT_EQ(fetch(), 2);
}

TEST_F(ApiTest, FailedWorkIsNotStored) {
  // cached lets the exception through, and snap_get with the same 60 s age finds nothing stored.
  EXPECT_THROW(api.cached({"k", 60}, []() -> json { throw ValueError("x"); }), ValueError);
  EXPECT_FALSE(api.snap_get("k", 60));
}

TEST_F(ApiTest, SnapshotDrops) {
  for (const char* key : {"tt|0", "tt|-1", "tt|1", "ttx", "home", "mail|1|30"})
    api.snap_put(key, 1);
  // "home" is an exact key, "absent" matches nothing and causes no error, and the prefix "tt|"
  // takes all three tt keys but not "ttx".
  api.drop_stale(Stale{{"home", "absent"}, {"tt|"}});
  EXPECT_FALSE(api.snap_get("tt|0", 100));
  EXPECT_FALSE(api.snap_get("tt|-1", 100));
  EXPECT_FALSE(api.snap_get("home", 100));
  EXPECT_TRUE(api.snap_get("ttx", 100));
  EXPECT_TRUE(api.snap_get("mail|1|30", 100));
}

// Records every pushed event; both dialogs always answer cancelled.
class RecordingHost : public ApiHost {
 public:
  void push(const json& event) override { events.push_back(event); }
  std::optional<std::string> pick_file(const std::string&) override { return std::nullopt; }
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::vector<json> events;
};

TEST_F(ApiTest, PushedEventsReachTheHostOrVanish) {
  // With no host set the event is dropped without an exception.
  EXPECT_NO_THROW(api.push_event({{"type", "plan_loading"}, {"day", "2026-12-16"}}));
  auto host = std::make_shared<RecordingHost>();
  api.set_host(host);
  api.push_event({{"type", "plan_loading"}, {"day", "2026-12-17"}});
  ASSERT_EQ(host->events.size(), 1u);
  EXPECT_EQ(host->events[0]["day"], "2026-12-17");
}

// Eight threads of 200 calls each; every thread checks its own sums, so a reply from another
// call's arguments would count as wrong.
TEST_F(ApiTest, ConcurrentCallsAreIndependent) {
  api.add("sum", {Param::integer("a"), Param::integer("b")},
          [](const Args& a) { return json(a.integer("a") + a.integer("b")); });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // call_with takes the arguments as a JSON array instead of text.
        const json r = api.call_with("sum", json{t, i});
        if (r["data"] != t + i) ++wrong;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tessalykit
