/*
 * Checks that the text helpers count, cut, trim, fold and normalise by Unicode characters rather
 * than bytes. Malformed UTF-8 is either replaced or counted one byte at a time, never failing.
 */
#include "tessalykit/text/unicode.h"

#include <gtest/gtest.h>

namespace tessalykit::text {
namespace {

TEST(Unicode, LengthAndCutCountCharactersNotBytes) {
  EXPECT_EQ(length("数学补课"), 4u);
  EXPECT_EQ(cut("数学补课", 2), "数学");
  // The emoji is one character of four bytes, so cutting to three keeps it whole.
  EXPECT_EQ(cut("ab😀cd", 3), "ab😀");
  EXPECT_EQ(cut("abc", 10), "abc");
  // A broken sequence counts as one character per byte and is never split further.
  EXPECT_EQ(length("a\xE6\x95"), 3u);
}

TEST(Unicode, WhiteSpaceIsUnicodeAware) {
  struct Case {
    const char* in;
    const char* stripped;
    const char* collapsed;
  };
  // strip trims only the ends and collapse_spaces also merges inner runs into one space.
  // Ideographic and no-break spaces and the control bytes count as white space.
  const Case cases[] = {
      {"  a  b  ", "a  b", "a b"},
      {"\u3000数学\u00a0 课\u3000", "数学\u00a0 课", "数学 课"},
      {"\t\n", "", ""},
      {"\x1c"
       "x\x1f",
       "x", "x"},
      {"a\u200bb", "a\u200bb", "a\u200bb"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip(c.in), c.stripped) << c.in;
    EXPECT_EQ(collapse_spaces(c.in), c.collapsed) << c.in;
  }
  // Spaces are collapsed first, then the text is cut to seven characters, spaces included.
  EXPECT_EQ(clean("  物理   HL  实验课 ", 7), "物理 HL 实");
}

TEST(Unicode, InvalidBytesAreReplaced) {
  EXPECT_FALSE(
      is_valid_utf8("a\xff"
                    "b"));
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_TRUE(is_valid_utf8("正常\uFFFD"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

TEST(Unicode, CaseAndCompatibilityForms) {
  EXPECT_EQ(lower("ÄBC Straße"), "äbc straße");
  // Unlike lower, casefold expands the sharp s to two letters.
  EXPECT_EQ(casefold("Straße"), "strasse");
  EXPECT_EQ(nfkc("ＡＢＣ１２３"), "ABC123");
  EXPECT_EQ(from_u32(to_u32("汉字😀")), "汉字😀");
}

}  // namespace
}  // namespace tessalykit::text
