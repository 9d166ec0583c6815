// The mailbox service against a real Dovecot (IMAP over TLS) and Postfix
// (SMTP over TLS, delivering into Dovecot), started by the test on free
// loopback ports.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/mime/message_builder.h"
#include "tessalykit/net/smtp_client.h"
#include "tests/app/support/mail_test_support.h"
#include "tests/net/mailserver/mail_server_test.h"

namespace tessalykit {
namespace {

namespace fs = std::filesystem;
using testing::MailAccount;

const MailAccount kStudent{"student@school.test", "Tq-授权码9"};
const MailAccount kTeacher{"wang@school.test", "teacher-code"};

class MailDovecotTest : public testing::MailServerTest {
 protected:
  // The service logged in as `account` (the data directory holds one account
  // at a time, as on a student's computer).
  MailService& as(const MailAccount& account, const std::string& code = "") {
    testing::write_mail_settings({account.address, testing::MailServers::host(),
                                  servers_->imap_port(), servers_->smtp_port(),
                                  servers_->ca_file().string(),
                                  code.empty() ? account.password : code});
    cfg = std::make_unique<Config>(Config::load());
    mail = std::make_unique<MailService>(*cfg, system_clock(), desktop.desktop());
    return *mail;
  }
  // The account's mail, waiting up to 20 s for `count` messages to arrive.
  json wait_for_mail(const MailAccount& account, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      json rows = as(account).list_mail();
      if (rows.size() >= count || std::chrono::steady_clock::now() > deadline) return rows;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  testing::DesktopDouble desktop{env.home() / "Downloads"};
  std::unique_ptr<Config> cfg;
  std::unique_ptr<MailService> mail;
};

TEST_F(MailDovecotTest, ListReadHarvestAndCount) {
  start({{kStudent, kTeacher}, fs::path(TQLL_TEST_FIXTURES) / "mail", false});
  MailService& m = as(kStudent);
  const json rows = m.list_mail();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["subject"], "Reminder to self");
  EXPECT_EQ(rows[0]["seen"], true);
  EXPECT_EQ(rows[5]["subject"], "数学课调到 302 教室");
  EXPECT_EQ(rows[4]["date"], "03-03 17:40");
  EXPECT_EQ(m.unread_count(), 5);  // listing marked nothing read

  const json first = m.read(rows[5]["uid"]);
  EXPECT_EQ(first["is_html"], false);
  EXPECT_NE(first["body"].get<std::string>().find("302 教室"), std::string::npos);
  const json gbk = m.read(rows[3]["uid"]);
  EXPECT_EQ(gbk["from"], "体育组 <sports@school.test>");
  EXPECT_NE(gbk["body"].get<std::string>().find("朱镕基中学"), std::string::npos);
  m.forget_unread_count();
  EXPECT_EQ(m.unread_count(), 3);
  EXPECT_EQ(m.list_mail(true).size(), 3u);

  const std::string saved = m.read_attachment(rows[2]["uid"], 0, "");
  EXPECT_EQ(saved, (desktop.downloads() / "作业要求.pdf").string());
  EXPECT_EQ(testing::read_file(saved).substr(0, 8), "%PDF-1.4");

  // The sent folder is found through the server's own LIST.
  const json contacts = m.contacts(Refresh::Force);
  ASSERT_EQ(contacts.size(), 7u);
  EXPECT_EQ(contacts[0], (json{{"name", "王老师"}, {"email", "wang@school.test"}, {"count", 2}}));
  EXPECT_EQ(contacts[1]["email"], "li.si@school.test");
  EXPECT_EQ(contacts[1]["count"], 2);
  EXPECT_EQ(m.unread_count(), 3);  // the harvest peeked

  // A wrong code gets the authentication hint, without the code in it.
  try {
    as(kStudent, "Wrong-Code").unread_count();
    ADD_FAILURE() << "wrong code accepted";
  } catch (const TessalyError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("IMAP 连接/登录失败: [AUTHENTICATIONFAILED]", 0), 0u) << message;
    EXPECT_NE(message.find("。认证失败: "), std::string::npos) << message;
    EXPECT_EQ(message.find("Wrong-Code"), std::string::npos) << message;
  }
}

TEST_F(MailDovecotTest, SentMailIsReadBackWithItsChineseSubject) {
  start({{kStudent, kTeacher}, {}, true});
  const std::string subject = "关于周五的数学作业（第 3 题）";
  const std::string body = "王老师您好：\n我的作业已经上传，请查收。\n学生 李明\n";

  // The student's count is cached before the teacher's mail arrives.
  MailService& student = as(kStudent);
  EXPECT_EQ(student.unread_count(), 0);
  net::SmtpClient(smtp()).send(
      {kTeacher.address, kTeacher.password, kTeacher.address, kStudent.address},
      mime::build_text_message({kTeacher.address, kStudent.address, "收到", "好的。"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (student.list_mail().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(student.unread_count(), 0);

  student.send(" wang@school.test ", subject, body);
  // Sending forgot the cached count, so the mail that arrived is counted.
  EXPECT_EQ(student.unread_count(), 1);

  const json inbox = wait_for_mail(kTeacher, 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["subject"], subject);
  EXPECT_EQ(inbox[0]["from"], kStudent.address);
  const json read = mail->read(inbox[0]["uid"]);  // as the teacher
  EXPECT_EQ(read["subject"], subject);
  EXPECT_EQ(read["to"], kTeacher.address);
  std::string text = read["body"];
  std::erase(text, '\r');
  EXPECT_EQ(text, body);
  EXPECT_EQ(read["is_html"], false);

  // Through the bridge: the recipient is trimmed, the unread count and the
  // home dashboard's snapshot are dropped.
  as(kStudent);
  ManualClock clock{from_local(2026, 3, 9, 8, 0, 0)};
  Assembly assembly({&clock, desktop.desktop()});
  Api& api = assembly.api();
  EXPECT_EQ(api.call("mail_unread", "[]")["data"]["count"], 1);
  api.cached({"home", 60}, [] { return json{{"stale", true}}; });
  EXPECT_EQ(api.call("mail_send", R"([" wang@school.test ", "第二封", "好"])"),
            (json{{"ok", true}, {"data", {{"sent", true}}}}));
  EXPECT_EQ(api.cached({"home", 60}, [] { return json{{"stale", false}}; })["stale"], false);
  EXPECT_EQ(wait_for_mail(kTeacher, 2).at(0)["subject"], "第二封");

  // The SMTP server's refusal reaches the caller without the code in it.
  try {
    as(kStudent, "Wrong-Code").send(kTeacher.address, "x", "y");
    ADD_FAILURE() << "wrong code accepted";
  } catch (const net::SmtpError& e) {
    EXPECT_EQ(e.kind(), "SMTPAuthenticationError");
    EXPECT_EQ(std::string(e.what()).find("Wrong-Code"), std::string::npos) << e.what();
  }
}

TEST_F(MailDovecotTest, OlderPagesAndTheServersSearchWithoutACharset) {
  start({{kStudent, kTeacher}, fs::path(TQLL_TEST_FIXTURES) / "mail", true});
  MailService& m = as(kStudent);
  const json newest = m.list_mail(false, 2);
  ASSERT_EQ(newest.size(), 2u);
  // The page after the newest two, then the last one.
  const json page = m.list_page(false, newest[1]["uid"], 3);
  ASSERT_EQ(page["mails"].size(), 3u);
  EXPECT_EQ(page["more"], true);
  EXPECT_EQ(page["mails"][0]["subject"], "作业要求和成绩单");
  const json last = m.list_page(false, page["mails"][2]["uid"], 3);
  ASSERT_EQ(last["mails"].size(), 1u);
  EXPECT_EQ(last["more"], false);
  EXPECT_EQ(last["mails"][0]["subject"], "数学课调到 302 教室");

  // Dovecot searches decoded headers and text for ASCII and UTF-8 words
  // alike, though no charset is named.
  struct Case {
    const char* query;
    const char* subject;
  };
  const Case cases[] = {{"Library", "图书到期提醒"},
                        {"运动会", "运动会通知"},
                        {"红楼梦", "图书到期提醒"},
                        {"zhang.san", "作业要求和成绩单"}};
  for (const Case& c : cases) {
    const json found = m.search_mail(c.query);
    ASSERT_EQ(found["mails"].size(), 1u) << c.query;
    EXPECT_EQ(found["mails"][0]["subject"], c.subject) << c.query;
  }
  EXPECT_EQ(m.unread_count(), 5);  // searching and paging read nothing

  // The sending check logs in to Postfix and sends nothing; a wrong code is
  // refused there too.
  m.verify_sending();
  const std::string refused = [&] {
    try {
      as(kStudent, "Wrong-Code").verify_sending();
    } catch (const TessalyError& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  EXPECT_EQ(refused.rfind("收信正常，但发不出邮件：", 0), 0u) << refused;
  EXPECT_EQ(refused.find("Wrong-Code"), std::string::npos) << refused;
}

}  // namespace
}  // namespace tessalykit
