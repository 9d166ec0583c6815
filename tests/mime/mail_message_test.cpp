/*
 * Parses sample .eml fixtures and hand-built messages with MailMessage::parse and checks which
 * part becomes the body, how header fields are decoded and listed, which parts count as
 * attachments or inline images, and that bare header blocks and attached messages parse too.
 * Fixtures come from the TQLL_TEST_FIXTURES folder; built messages are written with LF and passed
 * through crlf so they carry wire line endings. The tests share only these two helpers.
 */
#include "tessalykit/mime/mail_message.h"

#include <gtest/gtest.h>

#include "tessalykit/mime/header_text.h"
#include "tests/support/test_env.h"

namespace tessalykit::mime {
namespace {

// An empty read is reported as a failure naming the file, but parsing still goes on, so the test
// continues with an empty message instead of stopping.
MailMessage fixture(const std::string& name) {
  const std::string raw =
      testing::read_file(std::filesystem::path(TQLL_TEST_FIXTURES) / "mail" / name);
  EXPECT_FALSE(raw.empty()) << name;
  return MailMessage::parse(raw);
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb"; an existing CR is not checked for, so the
// input must use bare LF only.
std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each row names a fixture, a piece the chosen body must contain, whether that body is HTML, and a
// piece that must be absent.
TEST(MailMessage, BodyChoiceOnFixtures) {
  struct Case {
    const char* file;
    const char* contains;  // a piece of the chosen text
    bool is_html;
    const char* absent;  // a piece that must not be in it
  };
  const Case cases[] = {
      // Plain and HTML alternatives: the plain one, quoted-printable undone.
      {"INBOX/01-alternative.eml", "明天的数学课改到 302 教室，请带好练习册。", false, "<b>"},
      // An empty plain part before the HTML part: the HTML.
      {"INBOX/02-empty-text-before-html.eml", "<p>您借的《红楼梦》将于 3 月 10 日到期。</p>", true,
       ""},
      // GB2312-labelled GBK text; the undecodable last byte becomes U+FFFD.
      {"INBOX/03-gbk.eml", "运动会通知：朱镕基中学的同学请于周五下午集合。\r\n\xef\xbf\xbd", false,
       ""},
      // A text file sent as an attachment is not the body; the HTML is.
      {"INBOX/05-html-with-text-attachment.eml", "<p>See the attached notes.</p>", true, "notes,"},
      {"已发送/01-sent.eml", "收到，谢谢老师。", false, ""},
  };
  for (const auto& c : cases) {
    const auto message = fixture(c.file);
    EXPECT_NE(message.body().text.find(c.contains), std::string::npos)
        << c.file << ": " << message.body().text;
    EXPECT_EQ(message.body().is_html, c.is_html) << c.file;
    // An empty absent string has a zero first byte, so rows without a forbidden piece skip this
    // check.
    if (*c.absent) {
      EXPECT_EQ(message.body().text.find(c.absent), std::string::npos) << c.file;
    }
  }
}

// header_text matches names regardless of case, as "subject" shows; for a missing field it gives
// "" while raw_header gives an empty optional, so absent and blank stay distinguishable.
TEST(MailMessage, HeadersDecodedAddressesAndDate) {
  const auto message = fixture("INBOX/01-alternative.eml");
  EXPECT_EQ(message.header_text("subject"), "数学课调到 302 教室");
  EXPECT_EQ(message.header_text("From"), "王老师 <wang@school.test>");
  EXPECT_EQ(message.header_text("X-Missing"), "");
  EXPECT_FALSE(message.raw_header("X-Missing"));
  // The raw To value goes to parse_addresses, which decodes the encoded name itself and keeps its
  // comma inside the name.
  const auto to = parse_addresses(message.raw_header("To").value_or(""));
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[1].name, "李四, 班长");
  EXPECT_EQ(to[1].email, "li.si@school.test");
  const auto date = parse_date(message.raw_header("Date").value_or(""));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->format("%m-%d %H:%M"), "03-02 08:15");

  // Every field in the order written, MIME fields included.
  std::vector<std::string> names;
  for (const auto& h : message.headers())
    names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Return-Path", "From", "To", "Cc", "Subject", "Date",
                                             "Message-ID", "MIME-Version", "Content-Type"}));

  const auto gbk = fixture("INBOX/03-gbk.eml");
  EXPECT_EQ(gbk.header_text("Subject"), "运动会通知");
  EXPECT_EQ(gbk.header_text("From"), "体育组 <sports@school.test>");
}

TEST(MailMessage, AttachmentsWithEncodedNames) {
  const auto message = fixture("INBOX/04-attachments.eml");
  // The body is the plain text part alone; the three attachments follow in the order their parts
  // appear.
  EXPECT_EQ(message.body().text, "附件是作业要求和成绩单。\r\n");
  const auto& a = message.attachments();
  ASSERT_EQ(a.size(), 3u);
  // RFC 2047 inside a quoted parameter.
  EXPECT_EQ(a[0].filename, "作业要求.pdf");
  EXPECT_EQ(a[0].content_type, "application/pdf");
  // rfind with position 0 returning 0 is a starts-with test on the PDF data.
  EXPECT_EQ(a[0].data.rfind("%PDF-1.4\n", 0), 0u);
  EXPECT_EQ(a[0].data.size(), 60u);
  // RFC 2231 with continuations; binary bytes come back exactly.
  EXPECT_EQ(a[1].filename, "成绩单.xlsx");
  ASSERT_EQ(a[1].data.size(), 768u);
  // The expected bytes are 0, 1, ..., 255 repeated three times (768 = 3 * 256), so any byte
  // altered by transfer decoding fails at its own index.
  for (std::size_t i = 0; i < a[1].data.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(a[1].data[i]), i % 256) << i;
  }
  // A name on Content-Type alone, with no Content-Disposition, still counts.
  EXPECT_EQ(a[2].filename, "photo.png");
  EXPECT_EQ(a[2].data.size(), 48u);

  // A message holding only text alternatives yields no attachments.
  EXPECT_TRUE(fixture("INBOX/01-alternative.eml").attachments().empty());
}

// Each row gives raw mail, the start of the expected body, whether it is HTML, and the attachment
// names in order; a nameless attachment is listed as "unnamed".
TEST(MailMessage, BuiltCases) {
  struct Case {
    const char* name;
    std::string raw;
    std::string body;
    bool is_html;
    std::vector<std::string> attachment_names;
  };
  const Case cases[] = {
      {"html only inside multipart",
       crlf("Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/html\n\n"
            "<p>hi</p>\n--x--\n"),
       "<p>hi</p>",
       true,
       {}},
      {"empty plain part with the HTML after it",
       crlf("Content-Type: multipart/alternative; boundary=x\n\n--x\nContent-Type: text/plain\n\n"
            "\n--x\nContent-Type: text/html\n\n<p>late</p>\n--x--\n"),
       "<p>late</p>",
       true,
       {}},
      {"the first plain part wins, nested",
       crlf(
           "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative;"
           " boundary=i\n\n--i\nContent-Type: text/plain\n\nfirst\n--i\nContent-Type: text/html\n\n"
           "<p>x</p>\n--i--\n--o\nContent-Type: text/plain\n\nsecond\n--o--\n"),
       "first",
       false,
       {}},
      {"single part HTML",
       crlf("Content-Type: text/html; charset=utf-8\n\n<b>粗</b>\n"),
       "<b>粗</b>\r\n",
       true,
       {}},
      {"not MIME at all", "just words, no header line\n", "", false, {}},
      {"attachment without a name",
       crlf("Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nbody\n"
            "--x\nContent-Type: application/octet-stream\nContent-Disposition: attachment\n\nAAAA\n"
            "--x--\n"),
       "body",
       false,
       {"unnamed"}},
      {"attached message",
       crlf(
           "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nouter\n"
           "--x\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=\"fw.eml\""
           "\n\nSubject: inner\n\ninner text\n--x--\n"),
       "outer",
       false,
       {"fw.eml"}},
  };
  for (const auto& c : cases) {
    const auto message = MailMessage::parse(c.raw);
    EXPECT_EQ(message.body().is_html, c.is_html) << c.name;
    // Only a prefix is compared, so a trailing line break left before a boundary does not matter;
    // an empty expected body skips the text check, as for the row with no header line at all.
    if (!c.body.empty()) {
      EXPECT_EQ(message.body().text.rfind(c.body, 0), 0u) << c.name << ": " << message.body().text;
    }
    std::vector<std::string> names;
    for (const auto& a : message.attachments())
      names.push_back(a.filename);
    // Attachment names are compared as a whole list, so an extra or missing part fails even when
    // the body is right.
    EXPECT_EQ(names, c.attachment_names) << c.name;
  }
}

// A header block without body: the folded Cc line must come back joined, its CRLF and leading
// space reduced to one space.
TEST(MailMessage, HeaderBlockAndAttachedMessageBytes) {
  // What a header fetch returns: the fields and a blank line, no body.
  const auto block = MailMessage::parse(
      "Subject: =?UTF-8?B?5pWw5a2m?=\r\nFrom: a@b.cn\r\nCc: x@y.cn,\r\n z@w.cn\r\n\r\n");
  EXPECT_EQ(block.header_text("Subject"), "数学");
  // The lowercase name finds the Cc field too, and the raw value is the unfolded line.
  EXPECT_EQ(block.raw_header("cc").value_or(""), "x@y.cn, z@w.cn");
  EXPECT_EQ(block.body().text, "");

  // The attachment's data holds the inner message's own bytes, so parsing that data a second time
  // recovers its Subject.
  const auto message = MailMessage::parse(
      crlf("Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: message/rfc822\n"
           "Content-Disposition: attachment; filename=\"fw.eml\"\n\nSubject: inner\n\ninner text\n"
           "--x--\n"));
  ASSERT_EQ(message.attachments().size(), 1u);
  const auto inner = MailMessage::parse(message.attachments()[0].data);
  EXPECT_EQ(inner.header_text("Subject"), "inner");
}

// An HTML body with the pictures it shows by Content-ID: a logo without a
// file name, a named photo (also an attachment), an SVG and a picture without
// an id. ("iVBORw0KGgo=" is the PNG signature in base64.)
TEST(MailMessage, InlineImagesByContentId) {
  const auto message = MailMessage::parse(
      crlf("Content-Type: multipart/related; boundary=r\n\n"
           "--r\nContent-Type: text/html; charset=utf-8\n\n"
           "<p><img src=\"cid:logo@school\"><img src=\"cid:photo\"></p>\n"
           "--r\nContent-Type: image/png\nContent-ID: <logo@school>\nContent-Disposition: inline\n"
           "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"
           "--r\nContent-Type: image/JPEG; name=\"photo.jpg\"\nContent-ID: <photo>\n\nJPEGDATA\n"
           "--r\nContent-Type: image/svg+xml\nContent-ID: <drawing>\n\n<svg/>\n"
           "--r\nContent-Type: image/gif\n\nGIF89a\n"
           "--r--\n"));
  EXPECT_TRUE(message.body().is_html);
  const auto& images = message.inline_images();
  // The GIF has no Content-ID and is left out, so three images remain in part order.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].content_id, "logo@school");
  EXPECT_EQ(images[0].content_type, "image/png");
  EXPECT_EQ(images[0].data, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(images[1].content_id, "photo");
  // The type is lowercased: the part's image/JPEG comes back as image/jpeg.
  EXPECT_EQ(images[1].content_type, "image/jpeg");
  EXPECT_EQ(images[2].content_type, "image/svg+xml");
  // The named photo is an attachment as well; the logo is not.
  ASSERT_EQ(message.attachments().size(), 1u);
  EXPECT_EQ(message.attachments()[0].filename, "photo.jpg");

  // data_url puts "data:", the type and ";base64," before the base64 of the data; empty data
  // leaves just that prefix.
  EXPECT_EQ(data_url(images[0].content_type, images[0].data), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(data_url("image/gif", ""), "data:image/gif;base64,");
}

}  // namespace
}  // namespace tessalykit::mime
