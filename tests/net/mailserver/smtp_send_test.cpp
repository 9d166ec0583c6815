// Sending through a real Postfix (SMTP over TLS, logins checked by Dovecot)
// that delivers into Dovecot, and reading the mail back over IMAP.

#include <gtest/gtest.h>

#include <thread>

#include "tessalykit/mime/mail_message.h"
#include "tessalykit/mime/message_builder.h"
#include "tessalykit/net/imap_client.h"
#include "tessalykit/net/smtp_client.h"
#include "tests/net/mailserver/mail_server_test.h"

namespace tessalykit::net {
namespace {

// The same student password as in the Dovecot test, with bytes above 0x7f.
const testing::MailAccount kSender{"student@school.test", "Tq-授权码 9"};
const testing::MailAccount kRecipient{"wang@school.test", "teacher-pw"};

class SmtpSendTest : public testing::MailServerTest {
 protected:
  // Starts both accounts without fixture mail, so the teacher's inbox holds only what the test
  // sends.
  void SetUp() override { start({{kSender, kRecipient}, {}, true}); }
  SmtpClient client() const { return SmtpClient(smtp()); }
  // The teacher's inbox, waiting up to 20 s for `count` messages to arrive.
  std::vector<std::string> teacher_inbox(std::size_t count) const {
    // Each round opens a fresh IMAP session, logs in, selects INBOX and searches ALL, then logs
    // out.
    const ServerOptions o = imap();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      ImapClient reader(o);
      reader.login(kRecipient.address, kRecipient.password);
      reader.select("INBOX");
      const auto uids = reader.uid_search("ALL");
      // The loop returns once `count` messages are there or the deadline has passed. With count 0
      // it returns in the first round with whatever is present.
      if (uids.size() >= count || std::chrono::steady_clock::now() > deadline) {
        std::vector<std::string> out;
        // The fetch is skipped when the inbox is empty, so an empty result needs no uid_set.
        if (!uids.empty()) {
          for (const auto& f : reader.uid_fetch(uid_set(uids), "(BODY.PEEK[])")) {
            // Responses without a body are skipped, so the result can be shorter than the UID
            // list.
            if (f.body()) out.push_back(*f.body());
          }
        }
        reader.logout();
        return out;
      }
      reader.logout();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

TEST_F(SmtpSendTest, SentMailIsReadBackWithItsChineseSubject) {
  const std::string subject = "关于周五的数学作业（第 3 题）";
  const std::string body = "王老师您好：\n我的作业已经上传，请查收。\n学生 李明\n";
  // Login, password, sender and recipient, followed by a plain-text message built from the same
  // addresses.
  client().send({kSender.address, kSender.password, kSender.address, kRecipient.address},
                mime::build_text_message({kSender.address, kRecipient.address, subject, body}));

  const auto inbox = teacher_inbox(1);
  ASSERT_EQ(inbox.size(), 1u);
  const auto mail = mime::MailMessage::parse(inbox[0]);
  EXPECT_EQ(mail.header_text("Subject"), subject);
  EXPECT_EQ(mail.header_text("From"), kSender.address);
  // The body's line ends come back as CRLF, not as the "\n" that was written.
  EXPECT_EQ(mail.body().text, "王老师您好：\r\n我的作业已经上传，请查收。\r\n学生 李明\r\n");
  EXPECT_FALSE(mail.body().is_html);
}

TEST_F(SmtpSendTest, RefusalsFromTheRealServer) {
  const std::string message =
      mime::build_text_message({kSender.address, kRecipient.address, "x", "y"});
  try {
    // A wrong password must give SMTPAuthenticationError carrying the server's 535, and the
    // message must not repeat that password.
    client().send({kSender.address, "wrong-code", kSender.address, kRecipient.address}, message);
    ADD_FAILURE() << "wrong password accepted";
  } catch (const SmtpError& e) {
    EXPECT_EQ(e.kind(), "SMTPAuthenticationError");
    EXPECT_NE(std::string(e.what()).find("535"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong-code"), std::string::npos) << e.what();
  }
  try {
    // The real server refuses a recipient outside the test domain with 554.
    client().send({kSender.address, kSender.password, kSender.address, "someone@elsewhere.test"},
                  message);
    ADD_FAILURE() << "recipient outside the test domain accepted";
  } catch (const SmtpError& e) {
    EXPECT_EQ(e.kind(), "SMTPRecipientsRefused");
    EXPECT_NE(std::string(e.what()).find("554"), std::string::npos) << e.what();
  }
  // Checked right away, with count 0: neither refused send left a message in the teacher's inbox.
  EXPECT_TRUE(teacher_inbox(0).empty());
}

}  // namespace
}  // namespace tessalykit::net
