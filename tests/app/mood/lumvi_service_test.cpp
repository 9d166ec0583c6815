// The mood journal's service against the test mood-journal service, on a
// data directory of its own.

#include "tessalykit/app/mood/lumvi_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "tessalykit/errors.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/fakes/lumvi/fake_lumvi.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::FakeLumvi;
using testing::IsolatedTest;
using testing::read_file;
using testing::read_json_file;

// What a call fails with: "kind: message" for the service's own errors.
std::string failure(const std::function<void()>& call) {
  // Only these three exception types are caught, and anything else thrown propagates and fails the
  // test. A call that returns normally yields an empty string, so comparing it with an expected
  // message fails visibly when the call wrongly succeeds.
  try {
    call();
  } catch (const LoginRequiredError& e) {
    return std::string("login required: ") + e.what();
  } catch (const LoginError& e) {
    return std::string("login: ") + e.what();
  } catch (const TessalyError& e) {
    return e.what();
  }
  return "";
}

// Builds an entry as the test service stores it. `updated_at` comes from `date`: "2026-03-08"
// gives "2026-03-08T21:00:00+08:00". Callers that pass an empty date only use the uuid.
json journal_entry(const std::string& uuid, const std::string& date) {
  return json{{"uuid", uuid},
              {"date", date},
              {"at", "21:00"},
              {"mood", "grateful"},
              {"note", "来自服务器"},
              {"intensity_level", 3},
              {"intensity_percent", 80},
              {"deleted", false},
              {"updated_at", date + "T21:00:00+08:00"}};
}

// Every test starts with two accounts on the test service: lin with two seeded entries dated
// 2026-03-08 and 2026-03-09, and mei with one entry dated 2026-03-07.
class LumviServiceTest : public IsolatedTest {
 protected:
  LumviServiceTest() {
    service.add_user("lin", "pa55word");
    service.add_user("mei", "mei-pass");
    service.seed("lin",
                 {journal_entry("lin-1", "2026-03-08"), journal_entry("lin-2", "2026-03-09")});
    service.seed("mei", {journal_entry("mei-1", "2026-03-07")});
  }

  // Both helpers read the stored state fresh on each call, so they show what the service has
  // written, not a copy held by the test.
  std::optional<std::string> token() const { return secrets::get("lumvi:token"); }
  std::string username() const { return Config::load().snapshot().lumvi_username; }
  // Sorted, so a comparison ignores the order in which the journal or the mirror returns entries.
  std::vector<std::string> uuids(const std::vector<json>& entries) const {
    std::vector<std::string> out;
    for (const json& e : entries)
      out.push_back(e["uuid"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
  json add(const std::string& date, const std::string& mood = "calm",
           std::optional<long long> level = 3, std::optional<long long> percent = 60) {
    // Every entry added through this helper gets the time "20:30" and a fixed note; only the date,
    // mood and intensities vary.
    return lumvi.add_entry(date, "20:30", mood, "今天不错", level, percent);
  }

  // The clock stands at 2026-03-10 20:00, so "2026-03-10" is today and "2026-03-11" is in the
  // future.
  ManualClock clock{from_local(2026, 3, 10, 20, 0, 0)};
  FakeLumvi service;
  // `service.start()` returns the base URL the service talks to, so `service` must be declared
  // before `cfg`, and `lumvi` after both `cfg` and `clock`.
  Config cfg{ConfigValues{}, AdvancedSettings{.lumvi_base_url = service.start()}};
  LumviService lumvi{cfg, clock};
  // The tests use this separate mirror to see what `lumvi` stored, and also seed entries through
  // it that `lumvi` then reads.
  MoodMirror mirror{clock};
};

TEST_F(LumviServiceTest, ANewEntryIsCheckedInOrderAndNothingIsStoredWhenRefused) {
  struct Case {
    const char* date;
    const char* mood;
    std::optional<long long> level, percent;
    const char* error;
  };
  // The first case is wrong in every field but reports the date, so the checks run in order: date
  // shape and calendar validity, then future date, then mood (case-sensitive, so "Calm" fails),
  // then level 1-4, then percent 0-100. A missing level passes the check.
  const Case cases[] = {
      {"2026/03/10", "joy", 9, 900, "日期格式应为 YYYY-MM-DD"},
      {"2026-02-30", "calm", 2, 50, "日期格式应为 YYYY-MM-DD"},
      {"2026-3-1", "calm", 2, 50, "日期格式应为 YYYY-MM-DD"},
      {"2026-03-11", "joy", 9, 900, "心情日期不能是未来"},
      {"2026-03-10", "joy", 9, 900, "未知的心情类型"},
      {"2026-03-10", "Calm", 2, 50, "未知的心情类型"},
      {"2026-03-10", "calm", 5, 900, "强度等级应为 1-4"},
      {"2026-03-10", "calm", -1, 50, "强度等级应为 1-4"},
      {"2026-03-10", "calm", 4, 101, "强度百分比应为 0-100"},
      {"2026-03-10", "calm", std::nullopt, -1, "强度百分比应为 0-100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { add(c.date, c.mood, c.level, c.percent); }), c.error) << c.date;
  }
  // A refused entry leaves no mirror file behind and sends no request to the service.
  EXPECT_FALSE(std::filesystem::exists(MoodMirror::entries_path()));
  EXPECT_EQ(service.total_requests(), 0);
}

TEST_F(LumviServiceTest, AddingWhileLoggedOutKeepsTheEntryForTheFirstLogin) {
  // While logged out, the entry is kept locally and the call still fails with the login error.
  // Level 0 is stored as 2, while percent 0 is kept and a missing time is stored as null.
  EXPECT_EQ(failure([&] { lumvi.add_entry("2026-03-10", std::nullopt, "tired", "", 0, 0); }),
            "login required: lumvi");
  const std::vector<json> pending = mirror.dirty_entries();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["intensity_level"], 2);
  EXPECT_EQ(pending[0]["intensity_percent"], 0);
  EXPECT_EQ(pending[0]["at"], nullptr);
  EXPECT_EQ(pending[0]["created_at"], now_iso(clock));
  // `today_count` is 1 because the entry's date matches the clock's day.
  EXPECT_EQ(lumvi.status(), (json{{"logged_in", false},
                                  {"username", ""},
                                  {"today_count", 1},
                                  {"pending", 1},
                                  {"server_time", ""}}));

  // The username is trimmed. The first sync pushes the one pending entry and pulls lin's two
  // seeded ones.
  const json login = lumvi.login("  lin ", "pa55word");
  EXPECT_EQ(login["username"], "lin");
  EXPECT_EQ(login["streak"].is_number_integer(), true);
  EXPECT_EQ(login["sync"], (json{{"pushed", 1}, {"pulled", 2}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(service.last_body("login/")["username"], "lin");
  EXPECT_EQ(uuids(service.journal("lin")),
            uuids({pending[0], journal_entry("lin-1", ""), journal_entry("lin-2", "")}));
  EXPECT_EQ(service.journal("lin").back()["intensity_percent"], 0);
  const json status = lumvi.status();
  EXPECT_EQ(status["logged_in"], true);
  EXPECT_EQ(status["username"], "lin");
  EXPECT_EQ(status["pending"], 0);
  // After the sync, the reported server time is the mirror's sync cursor.
  EXPECT_EQ(status["server_time"], mirror.cursor());
  EXPECT_FALSE(mirror.cursor().empty());
}

TEST_F(LumviServiceTest, TheTokenLivesOnlyInTheOwnerOnlySettings) {
  lumvi.login("lin", "pa55word");
  ASSERT_TRUE(token());
  const json settings = filestore::load_settings();
  EXPECT_EQ(settings["accounts"]["lumvi"]["token"], *token());
  EXPECT_EQ(settings["accounts"]["lumvi"]["username"], "lin");
  struct stat st {};
  ASSERT_EQ(::stat(paths::settings_path().c_str(), &st), 0);
  // The settings file holding the token is readable by its owner only (0600), and no other file
  // under the data directory contains the token.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  for (const auto& f : std::filesystem::recursive_directory_iterator(env.data_dir())) {
    if (!f.is_regular_file() || f.path() == paths::settings_path()) continue;
    EXPECT_EQ(read_file(f.path()).find(*token()), std::string::npos) << f.path();
  }
}

TEST_F(LumviServiceTest, ARefusedPasswordSaysSoAndStoresNothing) {
  EXPECT_EQ(failure([&] { lumvi.login("lin", "nope"); }), "login: 澜栖用户名或密码错误");
  EXPECT_FALSE(token());
  EXPECT_EQ(username(), "");
}

TEST_F(LumviServiceTest, RegistrationNeedsAgreementFirst) {
  // Without agreement, the call fails before any request is sent. The service's own refusal of a
  // taken name comes back prefixed with "澜栖: ".
  EXPECT_EQ(failure([&] { lumvi.register_account("new.one", "secret-1", false); }),
            "需要先阅读并同意免责声明");
  EXPECT_EQ(service.requests("register/"), 0);

  EXPECT_EQ(failure([&] { lumvi.register_account("lin", "secret-1", true); }),
            "澜栖: 用户名已被注册");
  const json answer = lumvi.register_account(" new.one ", "secret-1", true);
  EXPECT_EQ(answer, (json{{"username", "new.one"},
                          {"streak", 0},
                          {"sync", {{"pushed", 0}, {"pulled", 0}, {"failed", 0}, {"error", ""}}}}));
  EXPECT_EQ(service.last_body("register/")["agree"], true);
  EXPECT_TRUE(token());
  EXPECT_EQ(username(), "new.one");
}

TEST_F(LumviServiceTest, LogoutForgetsTheLoginAndKeepsTheMirror) {
  lumvi.login("lin", "pa55word");
  const std::string cursor = mirror.cursor();
  // Logging out tells the server, then clears the token and the username. The mirrored entries and
  // the cursor stay.
  EXPECT_EQ(lumvi.logout(), (json{{"logged_out", true}}));
  EXPECT_EQ(service.requests("logout/"), 1);
  EXPECT_FALSE(token());
  EXPECT_EQ(username(), "");
  EXPECT_EQ(mirror.entries().size(), 2u);
  EXPECT_EQ(mirror.cursor(), cursor);
  EXPECT_EQ(failure([&] { lumvi.sync(); }), "login required: lumvi");

  // The service being unreachable does not keep the student logged in.
  lumvi.login("lin", "pa55word");
  // Even with the service unreachable, logout still clears the local login.
  service.stop();
  EXPECT_EQ(lumvi.logout(), (json{{"logged_out", true}}));
  EXPECT_FALSE(token());
}

TEST_F(LumviServiceTest, AnotherAccountStartsFromItsOwnMirror) {
  lumvi.login("lin", "pa55word");
  lumvi.logout();
  // While logged out: pending in lin's mirror.
  EXPECT_EQ(failure([&] { add("2026-03-10"); }), "login required: lumvi");
  ASSERT_EQ(mirror.dirty_entries().size(), 1u);
  const std::string offline = mirror.dirty_entries()[0]["uuid"];

  const json login = lumvi.login("mei", "mei-pass");
  EXPECT_EQ(login["sync"], (json{{"pushed", 0}, {"pulled", 1}, {"failed", 0}, {"error", ""}}));
  EXPECT_EQ(uuids(mirror.entries()), (std::vector<std::string>{"mei-1"}));
  // mei's first pull starts from an empty cursor, and nothing from lin's mirror is pushed to mei.
  EXPECT_EQ(service.pull_queries().back(), "");  // from an empty cursor
  EXPECT_EQ(uuids(service.journal("mei")), (std::vector<std::string>{"mei-1"}));
  EXPECT_EQ(service.journal("lin").size(), 2u);

  // lin's files were set aside whole, the offline entry with them.
  const auto aside = MoodMirror::folder() / "set-aside";
  ASSERT_TRUE(std::filesystem::is_directory(aside));
  // Only one set-aside folder exists at this point, so the first directory entry is lin's.
  const auto folder = std::filesystem::directory_iterator(aside)->path();
  EXPECT_EQ(folder.filename().string().rfind("lin-", 0), 0u) << folder;
  const json kept = read_json_file(folder / "entries.json");
  // lin's set-aside entries are the two pulled ones plus the dirty offline one.
  EXPECT_EQ(kept["entries"].size(), 3u);
  EXPECT_EQ(read_json_file(folder / "state.json")["state"]["account"], "lin");
  bool offline_kept = false;
  for (const json& e : kept["entries"])
    offline_kept = offline_kept || (e["uuid"] == offline && e["dirty"] == true);
  EXPECT_TRUE(offline_kept);

  // Back to lin: mei's mirror goes aside, lin's journal comes down again.
  lumvi.logout();
  lumvi.login("lin", "pa55word");
  EXPECT_EQ(uuids(mirror.entries()), (std::vector<std::string>{"lin-1", "lin-2"}));
  // Now both mirrors are set aside, lin's earlier and mei's from this switch.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(aside), {}), 2);
}

TEST_F(LumviServiceTest, AddingWhileTheServiceIsDownKeepsItPendingForTheNextSync) {
  lumvi.login("lin", "pa55word");
  const std::string stored = *token();
  const int port = service.port();
  service.stop();

  // With the service down, adding does not throw. The entry stays dirty and the sync error comes
  // back in the answer.
  const json answer = add("2026-03-10", "excited", 4, 0);
  const std::string error = answer["sync"]["error"];
  EXPECT_EQ(error.rfind("澜栖服务连接失败: ", 0), 0u) << error;
  EXPECT_EQ(answer["entry"]["dirty"], true);
  EXPECT_EQ(answer["entry"]["intensity_percent"], 0);
  EXPECT_EQ(lumvi.status()["pending"], 1);
  EXPECT_TRUE(token());  // a failed connection is no logout

  // A fresh service on the same port accepts the old token but holds no seeded entries, so its
  // journal contains only the pushed entry.
  FakeLumvi again;
  again.add_user("lin", "pa55word");
  again.accept_token("lin", stored);
  again.start(port);
  EXPECT_EQ(lumvi.sync().to_json()["pushed"], 1);
  EXPECT_EQ(lumvi.status()["pending"], 0);
  ASSERT_EQ(again.journal("lin").size(), 1u);
  EXPECT_EQ(again.journal("lin")[0]["mood"], "excited");
}

TEST_F(LumviServiceTest, ARefusedTokenLogsOutOnlyDuringASync) {
  lumvi.login("lin", "pa55word");
  service.set_reject_tokens(true);
  // A refused token fails these reads without logging out. Only the sync that follows an add
  // clears the token and the username, and the entry stays pending.
  EXPECT_EQ(failure([&] { lumvi.profile(); }), "澜栖登录已失效, 请重新登录");
  EXPECT_EQ(failure([&] { lumvi.recommend("sad"); }), "澜栖登录已失效, 请重新登录");
  EXPECT_TRUE(token());

  EXPECT_EQ(failure([&] { add("2026-03-09"); }), "澜栖登录已失效, 请重新登录");
  EXPECT_FALSE(token());
  EXPECT_EQ(username(), "");
  EXPECT_EQ(mirror.dirty_entries().size(), 1u);
}

TEST_F(LumviServiceTest, DeletingSendsATombstone) {
  lumvi.login("lin", "pa55word");
  EXPECT_EQ(failure([&] { lumvi.delete_entry("no-such-uuid"); }), "记录不存在");
  // Advancing the clock makes the tombstone's `updated_at` differ from the login time.
  clock.advance(60);
  const json answer = lumvi.delete_entry("lin-1");
  EXPECT_EQ(answer["sync"]["pushed"], 1);
  const json gone = *mirror.find("lin-1");
  EXPECT_EQ(gone["deleted"], true);
  EXPECT_EQ(gone["dirty"], false);
  EXPECT_EQ(gone["updated_at"], now_iso(clock));
  for (const json& e : service.journal("lin")) {
    if (e["uuid"] == "lin-1") {
      EXPECT_EQ(e["deleted"], true);
    }
  }
  // The deleted entry is left out of the month view, so only lin-2 remains.
  EXPECT_EQ(lumvi.month("2026-03")["entries"].size(), 1u);
}

TEST_F(LumviServiceTest, MonthViewAndStatusReadTheMirror) {
  const auto put = [&](const char* uuid, const char* date, json at, bool deleted = false) {
    json e = journal_entry(uuid, date);
    e["at"] = at;
    e["deleted"] = deleted;
    mirror.upsert(e);
  };
  // Within the month, entries sort by date and then time, with a null time first (b, a, c, d). The
  // deleted x and the entries outside March are left out.
  put("c", "2026-03-05", "09:00");
  put("a", "2026-03-05", nullptr);
  put("d", "2026-03-10", "07:00");
  put("x", "2026-03-06", "10:00", true);
  put("b", "2026-03-01", "23:00");
  put("f", "2026-02-28", "12:00");
  put("g", "2026-04-01", "");
  const json month = lumvi.month("2026-03");
  std::vector<std::string> order;
  for (const json& e : month["entries"])
    order.push_back(e["uuid"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));
  std::vector<std::string> recent;
  for (const json& e : month["recent"])
    recent.push_back(e["uuid"]);
  // `recent` spans every month, newest first, and leaves out the deleted entry. Within 2026-03-05
  // the order reverses, giving c before a. The entry dated 2026-03-10 makes `today_count` 1.
  EXPECT_EQ(recent, (std::vector<std::string>{"g", "d", "c", "a", "b", "f"}));
  EXPECT_EQ(month["month"], "2026-03");
  EXPECT_EQ(month["pending"], 0);
  EXPECT_EQ(lumvi.status()["today_count"], 1);

  for (int i = 0; i < 70; ++i)
    put(("r" + std::to_string(i)).c_str(), "2025-01-01", nullptr);
  // With 70 entries in one month, `recent` is capped at 60.
  EXPECT_EQ(lumvi.month("2025-01")["recent"].size(), 60u);
  // Each of these is rejected: a short month, a full date, full-width digits, and an empty string.
  for (const char* bad : {"2026-3", "2026-03-01", "２０２６-03", ""})
    EXPECT_EQ(failure([&] { lumvi.month(bad); }), "月份格式应为 YYYY-MM") << bad;
}

TEST_F(LumviServiceTest, TheCatalogueIsKeptForADay) {
  EXPECT_EQ(failure([&] { lumvi.catalog(); }), "login required: lumvi");
  lumvi.login("lin", "pa55word");
  const json first = lumvi.catalog();
  EXPECT_EQ(first["moods"].size(), 10u);
  EXPECT_EQ(lumvi.catalog(), first);
  EXPECT_EQ(service.requests("catalog/"), 1);
  EXPECT_EQ(lumvi.catalog(Refresh::Force), first);
  EXPECT_EQ(service.requests("catalog/"), 2);

  // Kept across a logout, until it is a day old.
  lumvi.logout();
  // The cached catalogue outlives a logout: at 86399 seconds it is still served, and at 86400 it
  // has expired and a fetch needs a login.
  clock.advance(86399);
  EXPECT_EQ(lumvi.catalog(), first);
  clock.advance(1);
  EXPECT_EQ(failure([&] { lumvi.catalog(); }), "login required: lumvi");

  lumvi.login("lin", "pa55word");
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  // A fresh timestamp with unparsable JSON still forces a refetch (the third request), and the
  // fetched catalogue replaces the broken state.
  mirror.set_state({{"catalog_json", "{broken"}, {"catalog_ts", std::to_string(now)}});
  EXPECT_EQ(lumvi.catalog(), first);
  EXPECT_EQ(service.requests("catalog/"), 3);
  EXPECT_EQ(json::parse(mirror.state("catalog_json")), first);
}

TEST_F(LumviServiceTest, RecommendationAndProfileComeFromTheService) {
  EXPECT_EQ(failure([&] { lumvi.recommend("calm"); }), "login required: lumvi");
  lumvi.login("lin", "pa55word");
  // The mood is checked before any request, and "joy" is unknown here as it is when adding.
  // Requests carry the stored token as a Bearer header.
  EXPECT_EQ(failure([&] { lumvi.recommend("joy"); }), "未知的心情类型");
  EXPECT_EQ(service.requests("recommend/"), 0);
  EXPECT_EQ(lumvi.recommend("anxious")["mood"], "anxious");
  EXPECT_EQ(service.last_header("recommend/", "Authorization"), "Bearer " + *token());
  const json profile = lumvi.profile();
  EXPECT_EQ(profile["username"], "lin");
  EXPECT_EQ(profile["total_entries"], 2);
}

TEST_F(LumviServiceTest, ALongNoteIsCutToTwoThousandCharacters) {
  lumvi.login("lin", "pa55word");
  std::string note;
  // 2100 three-byte UTF-8 characters are cut to 2000 characters, 6000 bytes, so the limit counts
  // characters, not bytes. Missing intensities default to level 2 and 50 percent, and an empty
  // time becomes null.
  for (int i = 0; i < 2100; ++i)
    note += "心";
  const json answer = lumvi.add_entry("2026-03-10", "", "happy", note, std::nullopt, std::nullopt);
  EXPECT_EQ(answer["entry"]["note"].get<std::string>().size(), 2000u * 3);
  EXPECT_EQ(answer["entry"]["intensity_level"], 2);
  EXPECT_EQ(answer["entry"]["intensity_percent"], 50);
  EXPECT_EQ(answer["entry"]["at"], nullptr);
  EXPECT_EQ(answer["sync"]["pushed"], 1);
}

}  // namespace
}  // namespace tessalykit
