/*
 * Checks the header-text helpers against short literal inputs: decode_header turns encoded words
 * and raw legacy bytes into UTF-8, parse_addresses splits address lists, parse_date keeps the
 * sender's offset, is_single_address accepts one bare address, and decode_charset reads charset
 * labels loosely. Every test is table-driven or standalone, and none shares state with another.
 */
#include "tessalykit/mime/header_text.h"

#include <gtest/gtest.h>

#include "tessalykit/mime/charset.h"

namespace tessalykit::mime {
namespace {

// Each row pairs a raw header with the UTF-8 text decode_header must return; the B and Q rows
// cover both encodings, and in the Q row the underscore comes out as a space.
TEST(DecodeHeader, EncodedWordsAndRawText) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Plain subject", "Plain subject"},
      {"=?UTF-8?B?5pWw5a2m5L2c5Lia?=", "数学作业"},
      {"=?utf-8?Q?=E5=9B=BE=E4=B9=A6_ok?=", "图书 ok"},
      // Adjacent encoded words join without the blank between them.
      {"=?UTF-8?B?5pWw?= =?UTF-8?B?5a2m?=", "数学"},
      // Labelled GB2312 but holding a GBK-only character (镕).
      {"=?gb2312?B?1uzpRrv5?=", "朱镕基"},
      // Raw GBK bytes with no encoded word at all.
      {"\xd4\xcb\xb6\xaf\xbb\xe1 2026", "运动会 2026"},
      // A broken encoded word stays as written.
      {"=?utf-8?B?broken", "=?utf-8?B?broken"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_header(c.raw), c.expected) << c.raw;
  }
}

// The payload of this encoded word is not valid UTF-8, so the test only requires that no raw 0xFF
// byte reaches the output and that the text after the word survives.
TEST(DecodeHeader, UndecodableBytesGiveValidText) {
  const std::string out = decode_header("=?utf-8?B?/w==?= tail");
  EXPECT_NE(out.find("tail"), std::string::npos);
  for (const char c : out)
    EXPECT_NE(static_cast<unsigned char>(c), 0xffu);
}

// One input mixes an encoded name holding a comma, a quoted name with a comma, a group ended by a
// semicolon and a bare address; the group's members become separate entries and its label none,
// which makes five.
TEST(ParseAddresses, NamesWithCommasGroupsAndBareAddresses) {
  const auto list = parse_addresses(
      "=?UTF-8?B?5p2O5ZubLCDnj63plb8=?= <li.si@school.test>, \"Wang, Wu\" <wang@x.cn>,"
      " class: a@school.test, b@school.test;, bare@school.test");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].name, "李四, 班长");
  EXPECT_EQ(list[0].email, "li.si@school.test");
  EXPECT_EQ(list[1].name, "Wang, Wu");
  EXPECT_EQ(list[2].email, "a@school.test");
  EXPECT_EQ(list[3].email, "b@school.test");
  EXPECT_EQ(list[4].name, "");
  EXPECT_EQ(list[4].email, "bare@school.test");
  EXPECT_TRUE(parse_addresses("").empty());
}

// In the first row +0800 must give offset_seconds 8 * 3600 = 28800 and the wall time 08:15
// unchanged, not converted to the test machine's zone; the third row has no weekday.
TEST(ParseDate, KeepsTheSendersOwnOffset) {
  struct Case {
    const char* raw;
    const char* shown;  // "%m-%d %H:%M" in the header's own zone
    int offset;
    long long unix_seconds;
  };
  const Case cases[] = {
      {"Mon, 02 Mar 2026 08:15:00 +0800", "03-02 08:15", 8 * 3600, 1772410500},
      {"Tue, 03 Mar 2026 17:40:00 -0500", "03-03 17:40", -5 * 3600, 1772577600},
      {"5 Mar 2026 21:30:45 +0000", "03-05 21:30", 0, 1772746245},
  };
  for (const auto& c : cases) {
    const auto date = parse_date(c.raw);
    ASSERT_TRUE(date) << c.raw;
    EXPECT_EQ(date->format("%m-%d %H:%M"), c.shown) << c.raw;
    EXPECT_EQ(date->offset_seconds, c.offset) << c.raw;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(date->instant), c.unix_seconds) << c.raw;
  }
  // Text that is not a date, and the empty string, give an empty optional rather than a guessed
  // instant.
  EXPECT_FALSE(parse_date("next Tuesday"));
  EXPECT_FALSE(parse_date(""));
}

TEST(SingleAddress, AcceptsOnePlainAddressOnly) {
  for (const char* good : {"a@b.cn", "li.si+hw@mail.school.test", "x_y-z@sub.domain.org"}) {
    EXPECT_TRUE(is_single_address(good)) << good;
  }
  // Each bad entry would add a second recipient, a display name, a header line or whitespace, or
  // has a malformed at-sign or domain.
  for (const char* bad : {"", "plain", "@school.test", "a@school", "a@.cn", "a@b..cn", "a@b.cn.",
                          "a b@c.cn", "a@b.cn, c@d.cn", "a@b.cn;c@d.cn", "Name <a@b.cn>",
                          "a@b.cn\r\nBcc: x@y.cn", "a@@b.cn", "a@b@c.cn", "a\t@b.cn"}) {
    EXPECT_FALSE(is_single_address(bad)) << bad;
  }
}

TEST(DecodeCharset, LabelsAreReadLeniently) {
  struct Case {
    std::string bytes;
    const char* charset;
    const char* expected;
  };
  const Case cases[] = {
      {"\xd6\xec\xe9\x46", "gb2312", "朱镕"},  // GBK-only character under a GB2312 label
      {"\xd6\xec\xe9\x46", "\"GBK\"", "朱镕"},
      {"\x81\x30\x81\x30", "gb18030", "\xc2\x80"},  // a four-byte GB18030 sequence
      {"caf\xe9", "iso-8859-1", "café"},
      {"数学", "no-such-charset", "数学"},
      {"数学", "", "数学"},
  };
  // A quoted label, a GB2312 label over GBK-only bytes, and an unknown or empty label all still
  // decode; the last two keep UTF-8 input as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_charset(c.bytes, c.charset), c.expected) << c.charset;
  }
  // Bytes that do not decode become U+FFFD; the rest survives.
  EXPECT_EQ(decode_charset("\xd6\xec\xff", "gbk"), "朱\xef\xbf\xbd");
  EXPECT_EQ(decode_charset("ok\xff", "utf-8"), "ok\xef\xbf\xbd");
}

}  // namespace
}  // namespace tessalykit::mime
