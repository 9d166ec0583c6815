/*
 * Builds outgoing plain-text mail with build_text_message and reads it back with MailMessage and
 * parse_date, checking that the result is 7-bit text with CRLF line ends whose fields decode to
 * the input. It also checks that recipients and senders able to add header lines are refused,
 * while line breaks in a subject are folded into spaces. A ManualClock fixes the Date header so it
 * can be compared exactly.
 */
#include "tessalykit/mime/message_builder.h"

#include <gtest/gtest.h>

#include "tessalykit/errors.h"
#include "tessalykit/mime/header_text.h"
#include "tessalykit/mime/mail_message.h"

namespace tessalykit::mime {
namespace {

TEST(BuildTextMessage, RoundTripsThroughTheReader) {
  // The same instant as the first ParseDate case; the Date header must round-trip to exactly this
  // time point.
  ManualClock clock(std::chrono::system_clock::from_time_t(1772410500));
  const std::string raw =
      build_text_message({"student@school.test", "wang@school.test", "关于明天的作业 (Homework)",
                          "老师好：\n作业已交。\n"},
                         clock);

  // Every line ends in CRLF, and no line is bare 8-bit: the whole message is ASCII.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A byte at or above 0x80 fails, so the non-ASCII subject and body must arrive encoded, as an
    // encoded word and as base64.
    ASSERT_LT(static_cast<unsigned char>(raw[i]), 0x80u) << i;
    if (raw[i] == '\n') {
      ASSERT_EQ(raw[i - 1], '\r') << i;
    }
  }
  const auto message = MailMessage::parse(raw);
  EXPECT_EQ(message.header_text("Subject"), "关于明天的作业 (Homework)");
  // The raw subject must hold an encoded-word marker, which shows the decoded match did not come
  // from raw UTF-8 passing through.
  EXPECT_NE(message.raw_header("Subject").value_or("").find("=?"), std::string::npos);
  EXPECT_EQ(message.raw_header("From").value_or(""), "student@school.test");
  EXPECT_EQ(message.raw_header("To").value_or(""), "wang@school.test");
  // The body's LF line ends come back as CRLF after the base64 round trip.
  EXPECT_EQ(message.body().text, "老师好：\r\n作业已交。\r\n");
  EXPECT_FALSE(message.body().is_html);
  EXPECT_NE(message.raw_header("Content-Type").value_or("").find("charset=utf-8"),
            std::string::npos);
  EXPECT_EQ(message.raw_header("Content-Transfer-Encoding").value_or(""), "base64");
  const auto id = message.raw_header("Message-Id");
  ASSERT_TRUE(id);
  EXPECT_NE(id->find("@school.test>"), std::string::npos);
  const auto date = parse_date(message.raw_header("Date").value_or(""));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->instant, clock.now());
}

// Every refused recipient must raise ValueError with the same fixed message; the bad sender is
// only checked for the error type.
TEST(BuildTextMessage, RefusesWhatCouldInjectHeaders) {
  const OutgoingText good{"student@school.test", "wang@school.test", "s", "b"};
  for (const char* to : {"wang@school.test\r\nBcc: all@school.test", "a@b.cn, c@d.cn",
                         "王老师 <wang@school.test>", ""}) {
    OutgoingText mail = good;
    mail.to = to;
    try {
      build_text_message(mail);
      ADD_FAILURE() << "accepted " << to;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "收件人地址不合法");
    }
  }
  OutgoingText bad_from = good;
  bad_from.from = "student@school.test\nX-Evil: 1";
  EXPECT_THROW(build_text_message(bad_from), ValueError);

  // A subject pasted with line breaks stays one header.
  OutgoingText pasted = good;
  // CRLF and a bare LF each become one space, so the pasted Bcc text stays inside the subject and
  // no Bcc field appears.
  pasted.subject = "第一行\r\nBcc: all@school.test\n第二行";
  const auto message = MailMessage::parse(build_text_message(pasted));
  EXPECT_EQ(message.header_text("Subject"), "第一行 Bcc: all@school.test 第二行");
  EXPECT_FALSE(message.raw_header("Bcc"));
}

}  // namespace
}  // namespace tessalykit::mime
