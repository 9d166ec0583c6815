// The setup wizard's methods on the assembled bridge: the status of a fresh
// installation, the ManageBac step against the test site, the subject
// selection and the last step.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/timetable/personal_timetable.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tessalykit/storage.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/app/support/courses_site.h"
#include "tests/app/support/home_world.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::CoursesSiteTest;
using testing::kMbEmail;
using testing::kMbPassword;
using testing::read_file;

// BridgeCalls supplies the call and data helpers used below, over the `api` member.
class WizardMethodsTest : public CoursesSiteTest, protected testing::BridgeCalls {
 protected:
  // A fresh installation: no settings.yaml until the bridge writes it.
  void SetUp() override {
    CoursesSiteTest::SetUp();
    // Assembled in SetUp, so every test starts on a bridge that has saved nothing yet.
    api = assemble_bridge({&clock});
  }

  static json on_disk() { return filestore::load_settings(); }
};

TEST_F(WizardMethodsTest, StatusOfAFreshInstallation) {
  EXPECT_EQ(data("wizard_status"), (json{{"done", false},
                                         {"edupage_ready", false},
                                         {"managebac_ready", true},
                                         {"selected_count", 0},
                                         {"ai_ready", false}}));
}

TEST_F(WizardMethodsTest, ManageBacLoginStoresTheAccount) {
  // The address and email are trimmed at both ends, while the password is passed as it is.
  const json r =
      data("wizard_managebac_login", {"  " + base + " ", " " + std::string(kMbEmail), kMbPassword});
  EXPECT_EQ(r["base_url"], base);
  const json account = on_disk()["accounts"]["managebac"];
  EXPECT_EQ(account["base_url"], base);
  EXPECT_EQ(account["email"], kMbEmail);
  EXPECT_EQ(account["password"], kMbPassword);
  // A successful login also writes the session file under the site's host.
  EXPECT_TRUE(fs::exists(managebac_session_path(host())));
  // The held session is the new one: no second sign-in.
  const int logins = site.login_posts();
  EXPECT_GT(data("connect_managebac")["classes"].get<int>(), 0);
  EXPECT_EQ(site.login_posts(), logins);
}

TEST_F(WizardMethodsTest, RefusedManageBacLoginSavesNothing) {
  // Captured before any of the attempts and compared byte for byte after all three have run.
  const std::string before = read_file(paths::settings_path());
  struct Case {
    std::string address;
    std::string password;
  };
  // An address without a scheme gets https://, which the plain-HTTP test site
  // does not speak: that login fails like a refused one.
  const Case cases[] = {{base, "wrong"}, {host(), kMbPassword}, {"", kMbPassword}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const json r = call("wizard_managebac_login", {c.address, kMbEmail, c.password});
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r["error"].get<std::string>().empty());
  }
  EXPECT_EQ(read_file(paths::settings_path()), before);
  // The failed attempts leave the status as it was.
  EXPECT_EQ(data("wizard_status")["managebac_ready"], true);
}

TEST_F(WizardMethodsTest, SelectionIsTrimmedAndRepeatsDropped) {
  // Two timetable week snapshots, home and courses are all seeded. The selection should drop the
  // first three and keep courses.
  api->snap_put("tt|0", json{{"old", true}});
  api->snap_put("tt|-1", json{{"old", true}});
  api->snap_put("home", json{{"old", true}});
  api->snap_put("courses", json{{"old", true}});
  // Five entries. The second repeats the first once trimmed and is dropped. The third has a blank
  // subject and the fourth none, so both are dropped. The fifth keeps its subject, gets empty
  // teacher and group, and loses its unknown key.
  const json selection = json::array({
      json{{"subject", "History HL/SL2"}, {"teacher", "T1"}, {"group", "B"}},
      json{{"subject", "  History HL/SL2 "}, {"teacher", " T1"}, {"group", "B  "}},
      json{{"subject", " "}, {"teacher", "T2"}, {"group", "C"}},
      json{{"teacher", "T3"}},
      json{{"subject", "Physics HL"}, {"extra", 1}},
  });
  EXPECT_EQ(data("wizard_save_selection", {selection.dump()})["selected"], 2);
  EXPECT_EQ(on_disk()["lessons"],
            json::array({json{{"subject", "History HL/SL2"}, {"teacher", "T1"}, {"group", "B"}},
                         json{{"subject", "Physics HL"}, {"teacher", ""}, {"group", ""}}}));
  EXPECT_FALSE(api->snap_get("tt|0", 120));
  EXPECT_FALSE(api->snap_get("tt|-1", 120));
  EXPECT_FALSE(api->snap_get("home", 60));
  // The courses snapshot survives, since the selection does not concern it.
  EXPECT_TRUE(api->snap_get("courses", 60));
  EXPECT_EQ(data("wizard_status")["selected_count"], 2);

  // A text that is no list of maps keeps the earlier selection.
  struct Case {
    std::string text;
    const char* error;
  };
  // Each case fails at a different check: text that is not JSON, an object instead of a list, and
  // a list item that is not an object. None of them replaces the stored selection.
  const Case cases[] = {
      {"[{", "JSONDecodeError: 参数 selection_json 不是有效的 JSON 文本"},
      {R"({"subject": "Maths"})", "ValueError: 选课数据应为列表(JSON 数组)"},
      {R"(["Maths"])", "ValueError: 选课列表的每一项都应为对象"},
  };
  for (const Case& c : cases) {
    const json r = call("wizard_save_selection", {c.text});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], c.error);
  }
  EXPECT_EQ(on_disk()["lessons"].size(), 2u);
}

TEST_F(WizardMethodsTest, FinishMarksTheWizardDone) {
  // Finishing answers done and stores wizard_done in the file, and the status reflects it.
  EXPECT_EQ(data("wizard_finish"), (json{{"done", true}}));
  EXPECT_EQ(on_disk()["wizard_done"], true);
  EXPECT_EQ(data("wizard_status")["done"], true);
}

// The mailbox step against the scripted IMAP server of the dashboard's world.
class WizardMailTest : public testing::IsolatedTest {
 protected:
  void SetUp() override {
    world.write_settings();
    // The account as a new installation has it: no address, no secret.
    json doc = filestore::load_settings();
    // The address is blanked and the code removed, and an SMTP host is set so the test can check
    // that an empty field keeps it.
    doc["accounts"]["mail"]["email"] = "";
    doc["accounts"]["mail"].erase("authcode");
    doc["accounts"]["mail"]["smtp_host"] = "smtp.school.test";
    // Saved before the bridge is assembled, so the bridge reads this account.
    filestore::save_yaml(paths::settings_path(), doc);
    api = assemble_bridge({&clock});
  }
  // The wizard method takes five positional texts: email, password, code, IMAP host and SMTP host.
  // The last two default to empty here.
  json save(const std::string& email, const std::string& password, const std::string& code,
            const std::string& imap = "", const std::string& smtp = "") {
    return api->call("wizard_mail_save", json::array({email, password, code, imap, smtp}).dump());
  }
  static json mail_account() { return filestore::load_settings()["accounts"]["mail"]; }

  testing::HomeWorld world;
  ManualClock clock;
  std::shared_ptr<Api> api;
};

TEST_F(WizardMailTest, StoresTheAccountAndVerifiesIt) {
  api->snap_put("home", json{{"old", true}});
  // Everything is trimmed, and the code also loses its inner line break. A blank password is not
  // stored. An empty SMTP host keeps the stored one.
  const json r = save(" student@school.test ", "  ", " Code-\n7x9 ", " 127.0.0.1 ", "");
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The save logs in to the scripted IMAP server and answers verified together with the world's
  // unread count.
  EXPECT_EQ(r["data"], (json{{"verified", true}, {"unread", world.unread()}}));
  const json account = mail_account();
  EXPECT_EQ(account["email"], "student@school.test");
  EXPECT_EQ(account["authcode"], "Code-7x9");
  EXPECT_FALSE(account.contains("password"));  // a blank password stores nothing
  EXPECT_EQ(account["imap_host"], "127.0.0.1");
  EXPECT_EQ(account["smtp_host"], "smtp.school.test");  // an empty host keeps the setting
  EXPECT_FALSE(api->snap_get("home", 60));

  // Run again with nothing typed: the stored code verifies it, and the count
  // is read anew rather than taken from before.
  const int connections = world.imap->connections();
  EXPECT_EQ(save("student@school.test", "", "")["ok"], true);
  EXPECT_EQ(world.imap->connections(), connections + 1);
  EXPECT_EQ(mail_account()["authcode"], "Code-7x9");
}

TEST_F(WizardMailTest, RefusedLoginKeepsWhatWasStored) {
  // Unlike the settings page, a refused login here still stores the address, password and code as
  // typed.
  const json r = save("student@school.test", "Web-Password", "Wrong-Code");
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("IMAP 连接/登录失败: ")) << r.dump();
  // The error text never echoes the code that was typed.
  EXPECT_EQ(r["error"].get<std::string>().find("Wrong-Code"), std::string::npos);
  const json account = mail_account();
  EXPECT_EQ(account["email"], "student@school.test");
  EXPECT_EQ(account["password"], "Web-Password");
  EXPECT_EQ(account["authcode"], "Wrong-Code");

  // A blank address is refused before any login, with a ValueError.
  const json blank = save("  ", "x", "y");
  EXPECT_EQ(blank["ok"], false);
  EXPECT_EQ(blank["error"], "ValueError: 请填写邮箱地址");
}

// A new data directory through the wizard's EduPage steps to a personal
// timetable, against the test EduPage site.
class WizardEdupageTest : public testing::IsolatedTest, protected testing::BridgeCalls {
 protected:
  void SetUp() override {
    // Only where the school's site is: no account yet.
    filestore::save_yaml(paths::settings_path(),
                         json{{"advanced", {{"edupage_origin", site.origin()}}}});
    api = assemble_bridge({&clock});
    // The recording host captures the events the bridge pushes, such as subject loading progress.
    host = std::make_shared<testing::RecordingHost>();
    api->set_host(host);
  }
  // Unlike BridgeCalls, this checks only that the answer is ok and returns its `data`.
  json data(const char* method, const json& args = json::array()) {
    const json r = api->call(method, args.dump());
    EXPECT_EQ(r["ok"], true) << method << ": " << r.dump();
    return r.value("data", json());
  }

  // `site` is constructed before SetUp runs, so its origin is known when the settings are written.
  fakes::FakeEdupage site;
  ManualClock clock;
  std::shared_ptr<testing::RecordingHost> host;
};

TEST_F(WizardEdupageTest, FromANewDataDirectoryToAPersonalTimetable) {
  EXPECT_EQ(data("wizard_status")["edupage_ready"], false);
  // Username, password and subdomain are trimmed. The answer echoes the cleaned subdomain.
  EXPECT_EQ(data("wizard_edupage_login", {" chen.lin ", "Tessaly-2025", " tessaly "}),
            (json{{"subdomain", "tessaly"}}));
  const json account = filestore::load_settings()["accounts"]["edupage"];
  EXPECT_EQ(account["username"], "chen.lin");
  EXPECT_EQ(account["subdomain"], "tessaly");
  EXPECT_EQ(account["password"], "Tessaly-2025");
  EXPECT_EQ(data("wizard_status")["edupage_ready"], true);

  // Loading the options reports progress through the host, and the first event is attempt 1 of 2.
  const json options = data("wizard_subject_options");
  ASSERT_FALSE(options.empty());
  ASSERT_FALSE(host->events.empty());
  EXPECT_EQ(host->events[0]["type"], "subjects_progress");
  EXPECT_EQ(host->events[0]["attempt"], 1);
  EXPECT_EQ(host->events[0]["total"], 2);

  // One option of each subject that offers groups.
  json picked = json::array();
  std::vector<json> chosen;
  for (const json& entry : options) {
    const json& option = entry["groups"][0];
    if (option["group"].get<std::string>().empty() || option["teacher"] == timetable::NO_TEACHER)
      continue;
    picked.push_back(json{{"subject", option["subject"]},
                          {"teacher", option["teacher"]},
                          {"group", option["group"]}});
    chosen.push_back(option);
  }
  ASSERT_FALSE(chosen.empty());
  // Every picked entry is distinct and complete, so all of them are kept.
  EXPECT_EQ(data("wizard_save_selection", {picked.dump()})["selected"], picked.size());
  EXPECT_EQ(data("wizard_finish")["done"], true);

  // The week now holds the chosen groups' lessons, and no other group's.
  const json week = data("timetable_week", {0})["week"];
  std::set<std::pair<std::string, std::string>> seen;  // (subject, group)
  // Every day must load without error. Lessons without a group are not checked.
  for (const json& day : week) {
    EXPECT_EQ(day["error"], "") << day.dump();
    for (const json& lesson : day["lessons"]) {
      const std::string group = lesson["group"];
      if (group.empty()) continue;
      seen.emplace(lesson["subject"], group);
      // A grouped lesson must match a chosen option by group and by subject family. Comparing
      // families lets the lesson's subject text differ from the option's while still counting as
      // the same subject.
      bool picked_group = false;
      for (const json& option : chosen) {
        picked_group |= option["group"] == group &&
                        timetable::subject_family(option["subject"].get<std::string>()) ==
                            timetable::subject_family(lesson["subject"].get<std::string>());
      }
      EXPECT_TRUE(picked_group) << lesson.dump();
    }
  }
  // Each chosen (subject, group) pair appears in the week under exactly that subject text at least
  // once.
  for (const json& option : chosen) {
    EXPECT_EQ(seen.count({option["subject"], option["group"]}), 1u) << option.dump();
  }
}

TEST_F(WizardEdupageTest, RefusedLoginSavesNothing) {
  const std::string before = testing::read_file(paths::settings_path());
  const json r = api->call("wizard_edupage_login", R"(["chen.lin", "wrong", "tessaly"])");
  EXPECT_EQ(r["ok"], false);
  // A refused login answers the site's BadCredentials message and leaves the settings file
  // byte-for-byte unchanged.
  EXPECT_EQ(r["error"], "BadCredentials: 账号或密码错误(BadCredentials)");
  EXPECT_EQ(testing::read_file(paths::settings_path()), before);
}

}  // namespace
}  // namespace tessalykit
