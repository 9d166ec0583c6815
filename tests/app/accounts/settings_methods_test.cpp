// The settings page's methods on the assembled bridge, with settings.yaml
// pointing at the test ManageBac site: dismissed deadlines, the settings
// round trip without any secret in an answer, saving step by step, and the
// ManageBac connection.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tessalykit/yamlio.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/app/support/courses_site.h"
#include "tests/app/support/home_world.h"
#include "tests/app/support/mail_test_support.h"

namespace tessalykit {
namespace {

using testing::CoursesSiteTest;
using testing::kMbEmail;
using testing::kMbPassword;
using testing::read_file;
using testing::write_file;

// Each test starts with open(), which rewrites settings.yaml and assembles a new bridge over it. A
// second open() within a test therefore gives a bridge that reads the file afresh, with none of
// the first bridge's held state.
class SettingsMethodsTest : public CoursesSiteTest {
 protected:
  // settings.yaml for the test site, with `extra` merged into the accounts.
  void open(std::optional<std::string> password = kMbPassword,
            const json& accounts = json::object()) {
    // The fixture's own settings writer lays down the base file. The extra account fields are then
    // layered onto what it wrote, as read back through the loader the app itself uses.
    write_settings(password);
    json doc = filestore::load_settings();
    // Fields are merged one key at a time, so a platform's other stored fields keep the writer's
    // values. Only the keys named in `accounts` change.
    for (const auto& [platform, fields] : accounts.items()) {
      for (const auto& [key, value] : fields.items())
        doc["accounts"][platform][key] = value;
    }
    // Written through yamlio::emit so that strings a loader could take for another type are
    // quoted. The bridge then reads back exactly these values.
    write_file(paths::settings_path(), yamlio::emit(doc));
    // Assembled only after the file is final, so the bridge starts from the merged accounts.
    api = assemble_bridge({&clock});
  }

  // Every answer is appended to `answers`, failed ones included. The secret scan at the end of a
  // test therefore covers error texts as well.
  json call(const char* method, const json& args = json::array()) {
    json r = api->call(method, args.dump());
    answers += r.dump() + "\n";
    return r;
  }
  // A failed answer is reported with the method and arguments, but the expectation is non-fatal
  // and the test goes on. The result is a null json when the answer carries no `data`.
  json data(const char* method, const json& args = json::array()) {
    const json r = call(method, args);
    EXPECT_EQ(r["ok"], true) << method << " " << args.dump() << ": " << r.dump();
    return r.value("data", json());
  }
  // settings_save takes a single argument, the payload as JSON text, hence the dump wrapped in a
  // one-element array.
  json save(const json& payload) { return call("settings_save", json::array({payload.dump()})); }

  // Reads the file as it stands now, not what the bridge holds in memory.
  static json on_disk() { return filestore::load_settings(); }

  std::shared_ptr<Api> api;
  std::string answers;  // every answer of the test, to look for secrets in
};

// Dismissed keys are split at the bar into a title and a due time. A key without a bar has its
// whole text as the title and an empty due time.
TEST_F(SettingsMethodsTest, DismissListAndRestore) {
  open();
  api->snap_put("home", json{{"old", true}});
  api->snap_put("courses", json{{"old", true}});
  EXPECT_EQ(data("ddl_dismiss", {"Essay|2026-12-19T08:00"})["dismissed"], "Essay|2026-12-19T08:00");
  // Moving the clock gives the second dismissal a later creation time, which makes the
  // newest-first order of the list deterministic.
  clock.advance(5);
  data("ddl_dismiss", {"Without bar"});
  // Dismissing keeps the snapshots: the page removes the card itself.
  EXPECT_TRUE(api->snap_get("home", 60));

  // Both entries come back, and the key dismissed last is listed first.
  const json items = data("ddl_dismissed_list")["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["key"], "Without bar");  // newest first
  EXPECT_EQ(items[0]["title"], "Without bar");
  EXPECT_EQ(items[0]["due_at"], "");
  EXPECT_EQ(items[1]["title"], "Essay");
  EXPECT_EQ(items[1]["due_at"], "2026-12-19T08:00");
  // Each entry carries a creation time, filled in by the bridge.
  EXPECT_FALSE(items[1]["created"].get<std::string>().empty());
  // Stored under the host of the configured site.
  EXPECT_EQ(storage::ddl_dismissed_keys(host()).size(), 2u);

  // Unlike dismissing, restoring drops both the home and the courses snapshots, so the restored
  // card shows up again on the next read.
  EXPECT_EQ(data("ddl_restore", {"Essay|2026-12-19T08:00"})["restored"], "Essay|2026-12-19T08:00");
  EXPECT_FALSE(api->snap_get("home", 60));
  EXPECT_FALSE(api->snap_get("courses", 60));
  EXPECT_EQ(data("ddl_dismissed_list")["items"].size(), 1u);

  // An empty key is refused with a ValueError answer instead of being stored.
  const json blank = call("ddl_dismiss", {""});
  EXPECT_EQ(blank["ok"], false);
  EXPECT_EQ(blank["error"], "ValueError: 截止事项的标识不能为空");
}

TEST_F(SettingsMethodsTest, SettingsRoundTripKeepsSecretsOutOfEveryAnswer) {
  // A live session is written before the bridge exists, so the bridge starts out holding a working
  // session.
  write_session(live_cookies());
  open(kMbPassword, {{"mail", {{"email", "student@school.test"}, {"authcode", "CODE-1234"}}},
                     {"edupage", {{"username", "chen.lin"}, {"password", "Edu-Secret-9"}}}});
  // Answers carry plain fields, and secrets appear only as booleans under password_set. Mail is
  // false because only an authcode was given, and mail_authcode is true.
  const json before = data("settings_get");
  EXPECT_EQ(before["managebac_base_url"], base);
  EXPECT_EQ(before["managebac_email"], kMbEmail);
  EXPECT_EQ(before["edupage_username"], "chen.lin");
  EXPECT_EQ(before["mail_email"], "student@school.test");
  EXPECT_EQ(before["selected_lessons"], json::array());
  EXPECT_EQ(before["send_grades_to_llm"], false);
  EXPECT_EQ(
      before["password_set"],
      (json{{"managebac", true}, {"edupage", true}, {"mail", false}, {"mail_authcode", true}}));

  // The password was changed on the website: one login proves the new one
  // before it is stored.
  site.set_password("New-MB-Secret");
  // The login count is taken just before the save, so the check below proves the save cost exactly
  // one login. That login is the proof of the new password.
  const int logins = site.login_posts();
  EXPECT_EQ(save({{"managebac_password", "New-MB-Secret"},
                  {"mail_password", "Web-Mail-Secret"},
                  {"send_grades_to_llm", true}})["data"],
            (json{{"saved", true}}));
  EXPECT_EQ(site.login_posts(), logins + 1);
  // After the proving login, both new passwords are stored verbatim in the file.
  EXPECT_EQ(on_disk()["accounts"]["managebac"]["password"], "New-MB-Secret");
  EXPECT_EQ(on_disk()["accounts"]["mail"]["password"], "Web-Mail-Secret");

  const json after = data("settings_get");
  EXPECT_EQ(after["send_grades_to_llm"], true);
  EXPECT_EQ(after["password_set"]["mail"], true);

  // The old password, the two new ones and the secrets that were only ever in the file must appear
  // neither in any answer nor in app.log.
  for (const char* secret :
       {kMbPassword, "New-MB-Secret", "Web-Mail-Secret", "CODE-1234", "Edu-Secret-9"}) {
    EXPECT_EQ(answers.find(secret), std::string::npos) << secret;
    EXPECT_EQ(read_file(paths::log_dir() / "app.log").find(secret), std::string::npos) << secret;
  }
}

// A password typed while the held session still works is proven by a login of
// its own before it is stored; the held session goes on either way. A refused
// one answers the login error and the working password stays.
TEST_F(SettingsMethodsTest, NewPasswordIsProvenBeforeItIsStored) {
  // Each case gives what the user types, the site's password by then, whether the save should
  // succeed, and which password the file should hold afterwards.
  struct Case {
    const char* typed;
    const char* on_website;  // the account's password on the site by then
    bool saved;
    const char* stored;
  };
  // First case: the site already has the typed password, so it is saved. Second case: the site
  // still has the old one, so the save is refused and the old password stays.
  const Case cases[] = {
      {"Changed on the website", "Changed on the website", true, "Changed on the website"},
      {"Mistyped", kMbPassword, false, kMbPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The site's password is reset on each pass because the first case changes it. The session and
    // the bridge are then rebuilt from scratch.
    site.set_password(kMbPassword);
    write_session(live_cookies());
    open(kMbPassword);
    // Connecting first makes the bridge hold a working session before the save.
    EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
    // The session file is captured here so the proving login can be shown to leave it untouched.
    const std::string session = read_file(managebac_session_path(host()));
    site.set_password(c.on_website);
    const int logins = site.login_posts();

    const json r = save({{"managebac_password", c.typed}});
    EXPECT_EQ(r["ok"], c.saved) << r.dump();
    // Both cases cost exactly one login, whether the password is accepted or refused.
    EXPECT_EQ(site.login_posts(), logins + 1);
    if (!c.saved) {
      EXPECT_NE(r["error"].get<std::string>().find("登录被拒绝"), std::string::npos) << r.dump();
    }
    EXPECT_EQ(on_disk()["accounts"]["managebac"]["password"], c.stored);

    // The held session answers on, without a login; its file is as it was.
    EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
    EXPECT_EQ(site.login_posts(), logins + 1);
    EXPECT_EQ(read_file(managebac_session_path(host())), session);
  }
}

// A new site address with a password logs in there: the session held for
// the old site must not keep answering for the new one.
TEST_F(SettingsMethodsTest, NewSiteWithPasswordLogsInThere) {
  write_session(live_cookies());
  open(kMbPassword);
  EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
  // A second site on loopback, with the same email but its own password.
  testing::FakeManageBac other({.email = kMbEmail, .password = "Other-Site-Secret"});
  const std::string other_base = other.start();
  EXPECT_EQ(
      save({{"managebac_base_url", other_base}, {"managebac_password", "Other-Site-Secret"}})["ok"],
      true);
  // Exactly one login reaches the new site, and both the address and the password are stored.
  EXPECT_EQ(other.login_posts(), 1);
  EXPECT_EQ(on_disk()["accounts"]["managebac"]["base_url"], other_base);
  EXPECT_EQ(on_disk()["accounts"]["managebac"]["password"], "Other-Site-Secret");
  // The old site's page counter is captured so the next connect can be shown not to reach it. The
  // old session must not answer for the new address.
  const int old_site_requests = site.requests("/student");
  data("connect_managebac");
  EXPECT_EQ(site.requests("/student"), old_site_requests);
  EXPECT_GT(other.requests("/student"), 0);
}

TEST_F(SettingsMethodsTest, RefusedPasswordEndsTheSaveAndIsNotStored) {
  // No stored password, so the typed wrong one is the only password the save can try.
  open(std::nullopt);
  const std::string before = read_file(paths::settings_path());
  const json r = save({{"managebac_email", "other@school.test"},
                       {"managebac_password", "wrong"},
                       {"send_grades_to_llm", true}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());
  // The file is byte-for-byte unchanged. Neither the email nor send_grades_to_llm, which came in
  // the same payload, was written, so a refused login ends the whole save.
  EXPECT_EQ(read_file(paths::settings_path()), before);
}

TEST_F(SettingsMethodsTest, SavingChangesOnlyWhatIsGiven) {
  open();
  // Set to true first, so that saving false below is a real change.
  data("settings_save", {json{{"send_grades_to_llm", true}}.dump()});
  const json before = on_disk();

  api->snap_put("home", json{{"old", true}});
  // A blank email counts as not given. The expected document differs from `before` only in
  // agent.send_grades_to_llm.
  EXPECT_EQ(save({{"send_grades_to_llm", false}, {"managebac_email", "  "}})["ok"], true);
  json expected = before;
  expected["agent"]["send_grades_to_llm"] = false;
  EXPECT_EQ(on_disk(), expected);
  // A save that changes something drops the home snapshot.
  EXPECT_FALSE(api->snap_get("home", 60));

  struct Case {
    json payload;
    const char* field;  // a path in the document, dots between the keys
    json expected;
  };
  const Case cases[] = {
      {{{"managebac_base_url", "school.managebac.cn"}},
       "accounts.managebac.base_url",
       "https://school.managebac.cn"},
      {{{"managebac_base_url", "http://127.0.0.1:1"}},
       "accounts.managebac.base_url",
       "http://127.0.0.1:1"},
      {{{"mail_email", "  me@school.test "}}, "accounts.mail.email", "me@school.test"},
      {{{"mail_imap_host", "imap.school.test"}}, "accounts.mail.imap_host", "imap.school.test"},
      {{{"edupage_subdomain", "other"}}, "accounts.edupage.subdomain", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(save(c.payload)["ok"], true);
    json value = on_disk();
    std::string path = c.field;
    // Walks the dotted path one key at a time. For "accounts.mail.email", the first dot is at 8,
    // so value becomes value["accounts"] and path becomes "mail.email". Next comes value["mail"]
    // with path "email". With no dot left, the final key is looked up below.
    for (std::size_t dot; (dot = path.find('.')) != std::string::npos; path.erase(0, dot + 1))
      value = value[path.substr(0, dot)];
    EXPECT_EQ(value[path], c.expected);
  }
}

TEST_F(SettingsMethodsTest, MailPasswordWithoutAddressStoresNothing) {
  open();
  // An empty save runs first, so whatever a save itself adds to the document is already in
  // `before`. Only the password's effect is then compared.
  EXPECT_EQ(save(json::object())["ok"], true);
  const json before = on_disk();
  // The save answers ok, yet the document is unchanged when no mail address was given.
  EXPECT_EQ(save({{"mail_password", "Web-Mail-Secret"}})["ok"], true);
  EXPECT_EQ(on_disk(), before);
}

// The three cases fail at successive checks: text that is not JSON, JSON that is not an object,
// and a field of the wrong type. The file stays byte-for-byte the same, and the old email still
// reads back.
TEST_F(SettingsMethodsTest, BadPayloadsChangeNothing) {
  open();
  const std::string before = read_file(paths::settings_path());
  struct Case {
    std::string payload;
    const char* error;
  };
  const Case cases[] = {
      {"{not json", "JSONDecodeError: 参数 payload_json 不是有效的 JSON 文本"},
      {"[1, 2]", "ValueError: 设置数据应为 JSON 对象"},
      {R"({"managebac_email": 5})", "TypeError: 设置项 managebac_email 应为文本"},
  };
  for (const Case& c : cases) {
    const json r = call("settings_save", {c.payload});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error);
  }
  EXPECT_EQ(read_file(paths::settings_path()), before);
  EXPECT_EQ(data("settings_get")["managebac_email"], kMbEmail);
}

TEST_F(SettingsMethodsTest, ConnectManageBac) {
  open();
  EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
  // The site forgets every session. The bridge is then rebuilt without a stored password, so it
  // can neither reuse its session nor log in again.
  site.expire_sessions();
  open(std::nullopt);
  const json r = call("connect_managebac");
  // login_required sits at the top level of the answer, not under `data`.
  EXPECT_EQ(r["login_required"], "managebac");
}

// The methods that reach EduPage and the mailbox, against the world of the
// home dashboard: all three test doubles on loopback.
class SettingsConnectionsTest : public testing::IsolatedTest, protected testing::BridgeCalls {
 protected:
  // `down` picks the services of the world that do not answer; the default leaves all of them up.
  void open(const testing::HomeDown& down = {}) {
    world.write_settings(down);
    // The desktop double is handed to the bridge, so open_external is recorded by it instead of
    // opening anything.
    api = assemble_bridge({&clock, desktop.desktop()});
  }
  json save(const json& payload) { return call("settings_save", json::array({payload.dump()})); }
  static json account(const char* platform) {
    return filestore::load_settings()["accounts"][platform];
  }

  // The world holds the three test doubles and writes settings that point at them.
  testing::HomeWorld world;
  ManualClock clock;
  testing::DesktopDouble desktop{env.home() / "Downloads"};
};

TEST_F(SettingsConnectionsTest, ConnectMethodsAndTheConnectionTest) {
  open();
  EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
  const json edupage = data("connect_edupage");
  EXPECT_GT(edupage["rooms"].get<int>(), 0);
  // Saturday has no plan, so only five days count.
  EXPECT_EQ(edupage["days"], 5);  // Monday to Friday have plans, Saturday none
  EXPECT_EQ(data("connect_mail")["unread"], world.unread());
  // connection_test answers one mark per service; a check mark means that service passed.
  EXPECT_EQ(data("connection_test"), (json{{"managebac", "✓"}, {"edupage", "✓"}, {"mail", "✓"}}));
}

TEST_F(SettingsConnectionsTest, MailThatCannotSendFailsTheTestsToo) {
  // Receiving works, the outgoing server does not answer: mail is not ✓.
  open({.sending = true});
  const json result = data("connection_test");
  EXPECT_EQ(result["managebac"], "✓");
  EXPECT_TRUE(result["mail"].get<std::string>().starts_with("✗ 收信正常，但发不出邮件："))
      << result.dump();
  // The mail card fails with the same sending message, without the leading cross.
  const json card = call("connect_mail");
  EXPECT_EQ(card["ok"], false);
  EXPECT_TRUE(card["error"].get<std::string>().starts_with("收信正常，但发不出邮件："))
      << card.dump();
  // The test logged in to the outgoing server and sent nothing.
  open();
  // Rebuilt with nothing down, the test passes. The scripted server shows the connection test
  // logged in to the outgoing server without sending any message.
  EXPECT_EQ(data("connection_test")["mail"], "✓");
  EXPECT_TRUE(world.imap->sent().empty());
}

TEST_F(SettingsConnectionsTest, WrongMailCodeFailsOnlyTheMailProbe) {
  open();
  EXPECT_EQ(data("connect_mail")["unread"], world.unread());
  // A new code typed in the settings: the count held from before is not
  // taken as proof that the new one works.
  EXPECT_EQ(save({{"mail_authcode", "Wrong-Code"}})["ok"], true);
  const json result = data("connection_test");
  EXPECT_EQ(result["managebac"], "✓");
  EXPECT_EQ(result["edupage"], "✓");
  // Only mail fails, with the IMAP login message; the other two services still pass.
  EXPECT_TRUE(result["mail"].get<std::string>().starts_with("✗ IMAP 连接/登录失败: "))
      << result.dump();
  EXPECT_EQ(call("connect_mail")["ok"], false);
}

TEST_F(SettingsConnectionsTest, MailCodeIsStoredWithoutBlanksAndConfiguresTheAccount) {
  open();
  // The email is trimmed at its ends only, while the code loses every blank inside it as well. "
  // Code -7x9\n" is stored as "Code-7x9".
  EXPECT_EQ(save({{"mail_email", " other@school.test "},
                  {"mail_authcode", " Code -7x9\n"},
                  {"mail_imap_host", "127.0.0.1"}})["ok"],
            true);
  const json mail = account("mail");
  EXPECT_EQ(mail["email"], "other@school.test");
  EXPECT_EQ(mail["authcode"], "Code-7x9");
}

TEST_F(SettingsConnectionsTest, EdupagePasswordLogsInBeforeItIsStored) {
  open();
  // An EduPage password is proven by a login before it is stored. A refused one answers an error
  // naming BadCredentials, and the stored password stays.
  const json refused = save({{"edupage_password", "wrong"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"].get<std::string>().find("BadCredentials") != std::string::npos, true)
      << refused.dump();
  EXPECT_EQ(account("edupage")["password"], "Tessaly-2025");
  EXPECT_EQ(save({{"edupage_password", "Tessaly-2025"}})["ok"], true);
}

TEST_F(SettingsConnectionsTest, OpenExternalOnlyForWebAddresses) {
  open();
  // Both are accepted: the scheme is http or https at the very start, and a space inside the path
  // is allowed.
  for (const char* url :
       {"https://school.managebac.cn/student/classes/1", "http://example.test/a b"}) {
    EXPECT_EQ(data("open_external", {url})["opened"], url);
  }
  // Refused: a leading space or dash, a scheme without its colon, other schemes, script URLs, file
  // URLs, and the empty string.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", " https://x.test",
                          "-https://x.test", "HTTPS//x", "ftp://x.test", ""}) {
    const json r = call("open_external", {url});
    EXPECT_EQ(r["ok"], false) << url;
    EXPECT_EQ(r["error"], "ValueError: 只允许打开 http(s) 链接") << url;
  }
  // The desktop double saw only the two accepted addresses, in the order they were opened.
  EXPECT_EQ(desktop.opened(),
            (std::vector<std::string>{"https://school.managebac.cn/student/classes/1",
                                      "http://example.test/a b"}));
}

}  // namespace
}  // namespace tessalykit
