#include "tessalykit/net/imap_utf7.h"

#include <gtest/gtest.h>

namespace tessalykit::net {
namespace {

TEST(ImapUtf7, DecodesLeniently) {
  struct Case {
    const char* wire;
    const char* decoded;
  };
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"&XfJT0ZAB-", "已发送"},
      {"Sent &- Archive", "Sent & Archive"},
      {"&ZeVnLIqe-", "日本語"},
      {"&2D3eAA-", "\xf0\x9f\x98\x80"},  // a surrogate pair (U+1F600)
      {"a&Jjr,Dw-b",
       "a\xe2\x98\xba\xef\xbc\x8f"
       "b"},                           // "," stands for "/"
      {"bad &*!-run", "bad &*!-run"},  // not base64: left as written
      {"odd &AA-", "odd &AA-"},        // half a UTF-16 unit: left as written
      {"lone &2D0-", "lone &2D0-"},    // an unpaired surrogate: left as written
      {"open &XfJT", "open &XfJT"},    // no closing "-": the rest as written
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imap_utf7_decode(c.wire), c.decoded) << c.wire;
  }
}

TEST(ImapUtf7, EncodesAndRoundTrips) {
  EXPECT_EQ(imap_utf7_encode("已发送"), "&XfJT0ZAB-");
  EXPECT_EQ(imap_utf7_encode("A&B"), "A&-B");
  EXPECT_EQ(imap_utf7_encode("INBOX"), "INBOX");
  for (const char* name : {"已发送", "草稿箱", "Sent Messages", "a&b/c", "\xf0\x9f\x98\x80 emoji",
                           "混合 mixed 名字"}) {
    EXPECT_EQ(imap_utf7_decode(imap_utf7_encode(name)), name) << name;
  }
}

}  // namespace
}  // namespace tessalykit::net
