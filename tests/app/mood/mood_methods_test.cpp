// The mood journal's bridge methods, in this process and through tessaly-cli
// (every call a fresh process, as the page's calls are in browser mode).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/fakes/lumvi/fake_lumvi.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::FakeLumvi;
using testing::IsolatedTest;
using testing::read_file;

// settings.yaml of a data directory whose mood journal is the test service.
void write_settings(const std::string& site) {
  json doc = Config().to_doc(json::object());
  doc["advanced"] = json{{"lumvi_base_url", site}};
  filestore::save_yaml(paths::settings_path(), doc);
}

class MoodMethodsTest : public IsolatedTest, public testing::BridgeCalls {
 protected:
  MoodMethodsTest() {
    service.add_user("lin", "pa55word");
    write_settings(service.start());
    api = assemble_bridge({&clock});
  }

  ManualClock clock{from_local(2026, 3, 10, 20, 0, 0)};
  FakeLumvi service;
};

// The test clock makes 2026-03-10 today, so the first two cases fall on today and the last two on
// the day before. Each lumvi_add call is sent straight to the service, which is why every case
// expects one push.
TEST_F(MoodMethodsTest, ArgumentsTakeTheirDefaults) {
  EXPECT_EQ(data("lumvi_login", {"lin", "pa55word"})["username"], "lin");
  struct Case {
    json args;
    int level, percent;
    json at;
  };
  // The arguments are date, at, mood, note, level and percent. Null level and percent become 2 and
  // 50. A level of 0 also becomes 2, but a percent of 0 stays 0. The float 100.0 is accepted as
  // 100. An empty `at` is stored as null.
  const Case cases[] = {
      {{"2026-03-10", nullptr, "calm", nullptr, nullptr}, 2, 50, nullptr},
      {{"2026-03-10", "", "calm", "", 0, 0}, 2, 0, nullptr},
      {{"2026-03-09", "07:15", "sad", "n", 4, 100.0}, 4, 100, "07:15"},
      {{"2026-03-09", "07:15", "sad", "n", 1, nullptr}, 1, 50, "07:15"},
  };
  for (const Case& c : cases) {
    const json d = data("lumvi_add", c.args);
    EXPECT_EQ(d["entry"]["intensity_level"], c.level) << c.args;
    EXPECT_EQ(d["entry"]["intensity_percent"], c.percent) << c.args;
    EXPECT_EQ(d["entry"]["at"], c.at) << c.args;
    EXPECT_EQ(d["sync"]["pushed"], 1) << c.args;
  }
  // The service holds all four entries, so each add reached it.
  EXPECT_EQ(service.journal("lin").size(), 4u);
  // A level given as the string "3" is refused with a TypeError. It is not converted to a number.
  EXPECT_EQ(call("lumvi_add", {"2026-03-10", "", "calm", "", "3"}),
            (json{{"ok", false}, {"error", "TypeError: 参数 level 应为整数"}}));
  // 2026-03-11 is the day after the test clock's date, so it is rejected as a future date.
  EXPECT_EQ(call("lumvi_add", {"2026-03-11", "", "calm"}),
            (json{{"ok", false}, {"error", "心情日期不能是未来"}}));
  // The two refused calls added nothing, so March still holds only the four entries.
  EXPECT_EQ(data("lumvi_month", {"2026-03"})["entries"].size(), 4u);
  // Catalog is called once with a true argument and once with none. Both calls return ten moods,
  // yet the service sees only one catalog request.
  EXPECT_EQ(data("lumvi_catalog", {true})["moods"].size(), 10u);
  EXPECT_EQ(data("lumvi_catalog")["moods"].size(), 10u);
  EXPECT_EQ(service.requests("catalog/"), 1);
}

TEST_F(MoodMethodsTest, FailuresReachThePageWithoutSecrets) {
  // Before any login, sync names the service in `login_required` so the page can ask for a login.
  EXPECT_EQ(call("lumvi_sync"),
            (json{{"ok", false}, {"login_required", "lumvi"}, {"error", "需要重新登录 lumvi"}}));
  EXPECT_EQ(call("lumvi_login", {"lin", "Wrong-Secret-9"}),
            (json{{"ok", false}, {"error", "澜栖用户名或密码错误"}}));
  EXPECT_EQ(call("lumvi_register", {"x", "secret-1"}),
            (json{{"ok", false}, {"error", "需要先阅读并同意免责声明"}}));

  data("lumvi_login", {"lin", "pa55word"});
  // The stored token is kept so the log check below can prove it never reached app.log.
  const std::string token = *secrets::get("lumvi:token");
  // Once the service rejects tokens, profile and sync report an expired login, and status then
  // shows the session as logged out.
  service.set_reject_tokens(true);
  EXPECT_EQ(call("lumvi_profile"), (json{{"ok", false}, {"error", "澜栖登录已失效, 请重新登录"}}));
  EXPECT_EQ(call("lumvi_sync"), (json{{"ok", false}, {"error", "澜栖登录已失效, 请重新登录"}}));
  EXPECT_EQ(data("lumvi_status")["logged_in"], false);

  // The log must record the failed-login message but none of the token, the wrong password or the
  // right one.
  const std::string log = read_file(paths::log_dir() / "app.log");
  EXPECT_NE(log.find("澜栖用户名或密码错误"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find("Wrong-Secret-9"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
}

// The CLI's exit status, or -1 if it could not be run or did not exit normally, and its parsed
// standard output.
struct CliRun {
  int status;
  json answer;
};

// Runs the CLI with its path and the JSON arguments each in single quotes, and discards stderr. It
// reads stdout until EOF. The output is parsed with exceptions off, so output that is not JSON
// gives a discarded value instead of throwing.
CliRun cli_call(const std::string& method, const json& args) {
  const std::string command =
      std::string("'") + TQLL_CLI_PATH + "' call " + method + " '" + args.dump() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, json()};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  const int status = ::pclose(pipe);
  // Status is -1 when the process was ended by a signal instead of exiting.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, json::parse(out, nullptr, false)};
}

// No bridge is assembled in this process. Each call starts a new CLI process, which works only
// from the files in the isolated data directory.
class MoodCliTest : public IsolatedTest {
 protected:
  MoodCliTest() {
    service.add_user("lin", "pa55word");
    write_settings(service.start());
  }
  FakeLumvi service;
};

TEST_F(MoodCliTest, EveryCallIsAFreshProcessWorkingFromTheFiles) {
  // The CLI processes use the real clock, so the entry must be dated on the real today to pass the
  // future-date check.
  const std::string today = Date::today().iso();
  EXPECT_EQ(cli_call("lumvi_login", {"lin", "pa55word"}).answer["data"]["username"], "lin");

  // The service refuses the push: the entry waits in the mirror file.
  service.set_canned("sync/push/", 503, "");
  CliRun r = cli_call("lumvi_add", {today, "21:05", "grateful", "和同学一起做完了实验", 3, 0});
  ASSERT_EQ(r.status, 0) << r.answer;
  EXPECT_EQ(r.answer["data"]["sync"]["error"], "澜栖: HTTP 503");
  const std::string uuid = r.answer["data"]["entry"]["uuid"];
  // The refused push leaves the entry pending in the mirror file, and a later process sees it
  // there.
  EXPECT_EQ(cli_call("lumvi_status", json::array()).answer["data"]["pending"], 1);

  // A canned status of 0 removes the canned response, so the service handles pushes normally
  // again.
  service.set_canned("sync/push/", 0);
  r = cli_call("lumvi_sync", json::array());
  EXPECT_EQ(r.answer["data"], (json{{"pushed", 1}, {"pulled", 0}, {"failed", 0}, {"error", ""}}));
  ASSERT_EQ(service.journal("lin").size(), 1u);
  EXPECT_EQ(service.journal("lin")[0]["uuid"], uuid);
  // A percent of 0 sent from the CLI reaches the service as 0.
  EXPECT_EQ(service.journal("lin")[0]["intensity_percent"], 0);

  const json month = cli_call("lumvi_month", {today.substr(0, 7)}).answer["data"];
  ASSERT_EQ(month["entries"].size(), 1u);
  EXPECT_EQ(month["entries"][0]["note"], "和同学一起做完了实验");
  // Month and status report the same server_time, which was kept from the sync in an earlier
  // process.
  EXPECT_EQ(month["server_time"],
            cli_call("lumvi_status", json::array()).answer["data"]["server_time"]);

  // After logout the session is gone, but the mirrored entry still counts toward today_count.
  EXPECT_EQ(cli_call("lumvi_logout", json::array()).answer["data"], (json{{"logged_out", true}}));
  const json status = cli_call("lumvi_status", json::array()).answer["data"];
  EXPECT_EQ(status["logged_in"], false);
  EXPECT_EQ(status["today_count"], 1);
}

}  // namespace
}  // namespace tessalykit
