// The IMAP client against a real Dovecot, started by the test on a free
// loopback port with the fixture mailbox.

#include <gtest/gtest.h>

#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/net/imap_utf7.h"
#include "tests/net/mailserver/mail_server_test.h"

namespace tessalykit::net {
namespace {

// A password with bytes above 0x7f travels as a literal; one with quotes and a
// backslash as a quoted string.
const testing::MailAccount kStudent{"student@school.test", "Tq-授权码 9"};
// The teacher's inbox in the fixture is empty, so this account only checks that login escapes the
// quote and backslash.
const testing::MailAccount kTeacher{"wang@school.test", "a\"b\\c d"};

class DovecotTest : public testing::MailServerTest {
 protected:
  void SetUp() override {
    // Two accounts plus the fixture mail directory; the base skips the test instead of starting
    // when the servers cannot run here.
    start({{kStudent, kTeacher}, std::filesystem::path(TQLL_TEST_FIXTURES) / "mail", false});
  }
  // The started servers' IMAP endpoint, with their CA file as the one trusted certificate.
  ServerOptions options() const { return imap(); }
};

TEST_F(DovecotTest, ReadsTheFixtureMailbox) {
  ImapClient client(options());
  client.login(kStudent.address, kStudent.password);

  std::vector<std::string> names;
  std::string sent_wire_name;
  // LIST returns names in modified UTF-7. They are decoded for comparison, and the wire form of
  // the sent folder is kept because examine later takes that form.
  for (const auto& entry : client.list()) {
    names.push_back(imap_utf7_decode(entry.name));
    if (names.back() == "已发送") sent_wire_name = entry.name;
  }
  // Sorted because the test does not rely on the order LIST returns.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "已发送"}));
  EXPECT_EQ(sent_wire_name, "&XfJT0ZAB-");

  const auto inbox = client.select("INBOX");
  EXPECT_EQ(inbox.exists, 6u);
  EXPECT_TRUE(inbox.uid_validity);
  const auto all = client.uid_search("ALL");
  ASSERT_EQ(all.size(), 6u);
  // The UIDs must come back in ascending order, since later steps index them by fixture position.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // One of the six fixture messages is already marked \Seen, the last one, as headers[5] shows
  // below.
  EXPECT_EQ(client.uid_search("UNSEEN").size(), 5u);

  // One batch of header fetches; subjects decode, in fixture order.
  const auto headers =
      client.uid_fetch(uid_set(all), "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT FROM DATE)])");
  // uid_set joins all six UIDs into one set, so a single command brings back one response per
  // message.
  ASSERT_EQ(headers.size(), 6u);
  std::vector<std::string> subjects;
  for (const auto& h : headers) {
    ASSERT_NE(h.body(), nullptr);
    // header_text decodes encoded words, giving the Chinese subjects as UTF-8.
    subjects.push_back(mime::MailMessage::parse(*h.body()).header_text("Subject"));
  }
  EXPECT_EQ(subjects,
            (std::vector<std::string>{"数学课调到 302 教室", "图书到期提醒", "运动会通知",
                                      "作业要求和成绩单", "Timetable change", "Reminder to self"}));
  EXPECT_TRUE(headers[5].has_flag("\\Seen"));
  EXPECT_FALSE(headers[0].has_flag("\\Seen"));
  const auto date = mime::parse_date(
      mime::MailMessage::parse(*headers[1].body()).raw_header("Date").value_or(""));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->format("%m-%d %H:%M"), "03-03 17:40");
  // Peeking left every message unread.
  EXPECT_EQ(client.uid_search("UNSEEN").size(), 5u);

  // The whole GBK message, then the attachments message.
  const auto gbk = client.uid_fetch(std::to_string(all[2]), "(BODY.PEEK[])");
  ASSERT_EQ(gbk.size(), 1u);
  EXPECT_NE(mime::MailMessage::parse(*gbk[0].body()).body().text.find("朱镕基中学"),
            std::string::npos);
  const auto with_files = client.uid_fetch(std::to_string(all[3]), "(BODY.PEEK[])");
  ASSERT_EQ(with_files.size(), 1u);
  const auto files = mime::MailMessage::parse(*with_files[0].body()).attachments();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].filename, "成绩单.xlsx");

  // Marking read on the server.
  client.uid_store(std::to_string(all[0]), "+FLAGS", "(\\Seen)");
  // "+FLAGS (\Seen)" adds the flag to the first message, so the unread count drops from 5 to 4.
  EXPECT_EQ(client.uid_search("UNSEEN").size(), 4u);

  // The sent folder, read-only, by its wire name.
  const auto sent = client.examine(sent_wire_name);
  EXPECT_EQ(sent.exists, 1u);
  EXPECT_TRUE(sent.read_only);
  // "1:*" covers every message in the folder that was just examined.
  const auto sent_mail = client.uid_fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (FROM TO CC)])");
  ASSERT_EQ(sent_mail.size(), 1u);
  const auto to = mime::parse_addresses(
      mime::MailMessage::parse(*sent_mail[0].body()).raw_header("To").value_or(""));
  ASSERT_EQ(to.size(), 1u);
  EXPECT_EQ(to[0].name, "王老师");
  client.logout();
}

TEST_F(DovecotTest, RefusalsAndQuotedPasswords) {
  ImapClient client(options());
  try {
    // A refused login raises ImapRefusal, with status NO and the server's AUTHENTICATIONFAILED
    // code in its message.
    client.login(kStudent.address, "wrong");
    ADD_FAILURE() << "wrong password accepted";
  } catch (const ImapRefusal& e) {
    EXPECT_EQ(e.status(), "NO");
    EXPECT_NE(std::string(e.what()).find("AUTHENTICATIONFAILED"), std::string::npos) << e.what();
  }
  // The same connection takes a second attempt.
  client.login(kStudent.address, kStudent.password);
  // A refused SELECT also throws, but it leaves the session usable for the SELECT that follows.
  EXPECT_THROW(client.select("No such folder"), ImapRefusal);
  EXPECT_EQ(client.select("INBOX").exists, 6u);
  client.logout();

  ImapClient teacher(options());
  EXPECT_NO_THROW(teacher.login(kTeacher.address, kTeacher.password));
  EXPECT_EQ(teacher.select("INBOX").exists, 0u);
  EXPECT_TRUE(teacher.uid_search("ALL").empty());
  teacher.logout();
}

TEST_F(DovecotTest, UntrustedCertificateIsRefused) {
  ServerOptions o = options();
  // With no CA file the server's certificate cannot be verified, so the constructor, which
  // connects, throws before any login.
  o.ca_file.clear();
  try {
    ImapClient client(o);
    ADD_FAILURE() << "connected without trusting the certificate";
  } catch (const NetworkError& e) {
    EXPECT_NE(std::string(e.what()).find("证书验证失败"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tessalykit::net
