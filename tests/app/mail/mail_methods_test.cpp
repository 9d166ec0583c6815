// The mailbox's bridge methods on an assembled bridge, against the scripted
// IMAP double: result maps, snapshot caching, the shared-summary fallback,
// opening saved attachments and the contact edits.

#include <gtest/gtest.h>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/mail/mail_contacts.h"
#include "tessalykit/app/services.h"
#include "tessalykit/paths.h"
#include "tessalykit/secrets.h"
#include "tests/app/support/mail_test_support.h"
#include "tests/fakes/imap/fake_imap_server.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using fakes::FakeImapOptions;
using fakes::FakeImapServer;
using testing::DesktopDouble;
using testing::kCode;
using testing::kStudent;
using testing::write_file;


class MailMethodsTest : public testing::IsolatedTest {
 protected:
  void SetUp() override {
    FakeImapOptions o;
    o.mailbox = fs::path(TQLL_TEST_FIXTURES) / "mail";
    o.password = kCode;
    fake = std::make_unique<FakeImapServer>(o);
  }
  // The bridge, built on settings for the double's account.
  Api& bridge(std::optional<std::string> code = kCode) {
    testing::write_mail_settings(
        {kStudent, FakeImapServer::host(), fake->port(), 0, fake->ca_file().string(), code});
    api = assemble_bridge({&clock, desktop.desktop()});
    return *api;
  }
  json data(const char* method, const std::string& args) {
    const json r = api->call(method, args);
    EXPECT_EQ(r["ok"], true) << method << " " << args << ": " << r.dump();
    return r.value("data", json());
  }
  std::vector<std::string> emails(const json& contacts) {
    std::vector<std::string> out;
    for (const auto& c : contacts)
      out.push_back(c["email"]);
    return out;
  }

  ManualClock clock{from_local(2026, 3, 9, 8, 0, 0)};
  DesktopDouble desktop{env.home() / "Downloads"};
  std::unique_ptr<FakeImapServer> fake;
  std::shared_ptr<Api> api;
};

TEST_F(MailMethodsTest, ListReadUnreadAndDownload) {
  bridge();
  const json list = data("mail_list", "[]");
  EXPECT_EQ(list["shared"], false);
  ASSERT_EQ(list["mails"].size(), 6u);
  EXPECT_EQ(list["mails"][0]["uid"], "6");

  // Cached per flag and limit for 45 seconds.
  EXPECT_EQ(data("mail_list", "[false, 30]"), list);
  EXPECT_EQ(fake->connections(), 1);
  EXPECT_EQ(data("mail_list", "[false, 2]")["mails"].size(), 2u);
  EXPECT_EQ(data("mail_list", "[true, 30]")["mails"].size(), 5u);
  EXPECT_EQ(fake->connections(), 3);
  clock.advance(45);
  data("mail_list", "[]");
  EXPECT_EQ(fake->connections(), 4);

  EXPECT_EQ(data("mail_read", R"(["3"])")["subject"], "运动会通知");
  EXPECT_EQ(data("mail_unread", "[]"), (json{{"count", 4}}));

  const json saved = data("mail_download_attachment", R"(["4", 1, "成绩/单.xlsx"])");
  const std::string path = (desktop.downloads() / "成绩_单.xlsx").string();
  EXPECT_EQ(saved, (json{{"path", path}}));
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{path});

  struct Case {
    const char* method;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"mail_read", R"(["1 OR 2"])", "邮件编号应为数字"},
      {"mail_read", "[7]", "TypeError: 参数 uid 应为文本"},
      {"mail_read", R"(["42"])", "邮件 42 不存在"},
      {"mail_download_attachment", R"(["4", 9, "x"])", "附件不存在"},
      {"mail_list", R"(["yes"])", "TypeError: 参数 unseen_only 应为布尔值"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api->call(c.method, c.args), (json{{"ok", false}, {"error", c.error}}))
        << c.method << " " << c.args;
  }
  EXPECT_EQ(desktop.opened().size(), 1u);
}

TEST_F(MailMethodsTest, WithoutLoginTheListShowsTheSharedSummary) {
  bridge(std::nullopt);
  const json login_required = {
      {"ok", false}, {"login_required", "mail"}, {"error", "需要重新登录 mail"}};
  // Nothing shared yet: the login error.
  EXPECT_EQ(api->call("mail_list", "[]"), login_required);

  write_file(paths::root() / "School", R"({"kind": "tessaly-school", "version": 1,
      "mail": {"fetched_at": "2026-03-08T19:40:02+08:00", "unread": 1, "recent": [
        {"uid": "12", "from": "王老师 <wang@school.test>", "subject": "周五考试",
         "date": "03-08 18:00", "unread": true},
        {"uid": "11", "from": "Library", "subject": "还书", "date": "03-07 09:00",
         "unread": false}]}})");
  const json shared = data("mail_list", "[]");
  EXPECT_EQ(shared["shared"], true);
  EXPECT_EQ(shared["note"],
            "这是另一个程序上次同步到的邮箱摘要（只能看标题），读取于 "
            "2026-03-08T19:40:02+08:00。要读正文，请在本机登录邮箱。");
  EXPECT_EQ(shared["mails"], json::parse(R"([
      {"uid": "12", "from": "王老师 <wang@school.test>", "subject": "周五考试",
       "date": "03-08 18:00", "seen": false},
      {"uid": "11", "from": "Library", "subject": "还书", "date": "03-07 09:00",
       "seen": true}])"));
  // Unread mail only cannot come from the summary.
  EXPECT_EQ(api->call("mail_list", "[true, 30]"), login_required);
  EXPECT_EQ(fake->connections(), 0);

  // The fallback answer is cached like any other; after a login and 45
  // seconds the real mailbox is listed.
  secrets::set(std::string("mail_authcode:") + kStudent, kCode);
  EXPECT_EQ(data("mail_list", "[]")["shared"], true);
  clock.advance(45);
  EXPECT_EQ(data("mail_list", "[]")["shared"], false);

  // Without a time of the summary the note says nothing about it.
  write_file(paths::root() / "School", R"({"kind": "tessaly-school",
      "mail": {"recent": [{"uid": "1", "subject": "x"}]}})");
  secrets::remove(std::string("mail_authcode:") + kStudent);
  EXPECT_EQ(data("mail_list", "[false, 5]")["note"],
            "这是另一个程序上次同步到的邮箱摘要（只能看标题）。要读正文，请在本机登录邮箱。");
}

TEST_F(MailMethodsTest, ContactsAreCachedAndEditsDropTheCache) {
  bridge();
  const json first = data("mail_contacts", "[]");
  ASSERT_EQ(first["contacts"].size(), 7u);
  fake->add_message("INBOX", "From: New <new@school.test>\r\n\r\nx");
  EXPECT_EQ(data("mail_contacts", "[false]"), first);  // the bridge's snapshot
  // Forced: a new harvest, cached under its own key.
  EXPECT_EQ(data("mail_contacts", "[true]")["contacts"].size(), 8u);
  EXPECT_EQ(data("mail_contacts", "[]"), first);
  EXPECT_EQ(fake->connections(), 2);

  // An edit answers with the merged list and drops both snapshots.
  const json added = data("mail_contact_add", R"(["班主任", "Head@School.test"])");
  EXPECT_EQ(added["contacts"][0],
            (json{{"name", "班主任"}, {"email", "head@school.test"}, {"custom", true}}));
  EXPECT_EQ(data("mail_contacts", "[]")["contacts"].size(), 9u);
  const json updated =
      data("mail_contact_update", R"(["wang@school.test", "王老师（数学）", "wang@school.test"])");
  EXPECT_EQ(emails(updated["contacts"]).front(), "head@school.test");
  EXPECT_EQ(updated["contacts"][1]["name"], "王老师（数学）");
  EXPECT_EQ(updated["contacts"].size(), 9u);
  const json deleted = data("mail_contact_delete", R"(["office@school.test"])");
  EXPECT_EQ(deleted["contacts"].size(), 8u);
  // Every list after the forced harvest came from its cache.
  EXPECT_EQ(data("mail_contacts", "[]"), deleted);
  EXPECT_EQ(fake->connections(), 2);

  EXPECT_EQ(api->call("mail_contact_add", R"(["", "x@school"])"),
            (json{{"ok", false}, {"error", "邮箱地址不合法"}}));
  EXPECT_EQ(api->call("mail_contact_update", R"(["a@b.cn", " ", "x@school.test"])"),
            (json{{"ok", false}, {"error", "姓名不能为空"}}));
}

// Contact edits without a working mail login: a stored edit answers success
// with the list built from the harvest stored last, whatever its age, or from
// the student's own entries alone; the mailbox is never asked. A refused edit
// changes nothing.
TEST_F(MailMethodsTest, ContactEditsNeedNoMailLogin) {
  const std::vector<mail_contacts::Contact> harvest = {{"李老师", "li@school.test", 5},
                                                       {"教务处", "office@school.test", 3}};
  struct Case {
    const char* what;
    std::optional<double> harvested_days_ago;  // nothing: no harvest stored
    std::optional<std::string> code;           // the mail login: wrong or none
  };
  const Case cases[] = {
      {"no harvest, wrong code", std::nullopt, "Wrong-Code"},
      {"week-old harvest, wrong code", 7, "Wrong-Code"},
      {"fresh harvest, no code", 0.1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(paths::root(), ec);
    bridge(c.code);
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    if (c.harvested_days_ago)
      mail_contacts::save_harvest(harvest, now - *c.harvested_days_ago * 86400);
    const json harvested = c.harvested_days_ago
                               ? json::array({harvest[0].to_json(), harvest[1].to_json()})
                               : json::array();

    json expected =
        json::array({{{"name", "班主任"}, {"email", "head@school.test"}, {"custom", true}}});
    for (const json& h : harvested)
      expected.push_back(h);
    EXPECT_EQ(data("mail_contact_add", R"(["班主任", "Head@School.test"])")["contacts"], expected);

    expected[0]["name"] = "班主任（王）";
    EXPECT_EQ(data("mail_contact_update",
                   R"(["head@school.test", "班主任（王）", "head@school.test"])")["contacts"],
              expected);

    // A harvested address taken away stays away.
    json after_delete = json::array({expected[0]});
    if (c.harvested_days_ago) after_delete.push_back(harvest[0].to_json());
    EXPECT_EQ(data("mail_contact_delete", R"(["office@school.test"])")["contacts"], after_delete);

    const std::string custom = testing::read_file(mail_contacts::custom_path());
    EXPECT_EQ(api->call("mail_contact_add", R"(["", "x@school"])"),
              (json{{"ok", false}, {"error", "邮箱地址不合法"}}));
    EXPECT_EQ(testing::read_file(mail_contacts::custom_path()), custom);
    EXPECT_EQ(fake->connections(), 0);
  }
}

TEST_F(MailMethodsTest, SendingChecksTheRecipientFirst) {
  bridge();
  // No SMTP server is needed to refuse these: nothing is sent.
  for (const char* to : {R"("wang@school.test, li@school.test")",
                         R"("wang@school.test\r\nBcc: all@school.test")", R"("")"}) {
    EXPECT_EQ(api->call("mail_send", std::string("[") + to + R"(, "s", "b"])"),
              (json{{"ok", false}, {"error", "ValueError: 收件人地址不合法"}}))
        << to;
  }
  bridge(std::nullopt);
  EXPECT_EQ(api->call("mail_send", R"(["wang@school.test", "s", "b"])")["login_required"], "mail");
}

}  // namespace
}  // namespace tessalykit
