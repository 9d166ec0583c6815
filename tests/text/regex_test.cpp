#include "tessalykit/text/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace tessalykit::text {
namespace {

TEST(Regex, UnicodeClassesAndGroups) {
  const Regex re(R"((?<day>\d{1,2})\s*月\s*(\d+)\s*日)");
  auto m = re.search("截止 12 月 5 日 上午");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str("day"), "12");
  EXPECT_EQ(m->str(2), "5");
  EXPECT_TRUE(Regex(R"(^\w+$)").full_match("数学abc"));
  EXPECT_TRUE(Regex("straße", Regex::kIgnoreCase).contains("STRASSE straße"));
}

TEST(Regex, FindAllReplaceSplit) {
  const Regex re(R"(\d+)");
  EXPECT_EQ(re.find_all("a1b22c333").size(), 3u);
  EXPECT_EQ(re.replace("a1b22", [](const Match& m) { return "<" + m.str() + ">"; }), "a<1>b<22>");
  EXPECT_EQ(Regex(R"(\s*,\s*)").split("a , b,c"), (std::vector<std::string>{"a", "b", "c"}));
  // An empty pattern steps over whole characters, never inside one.
  EXPECT_EQ(Regex("").find_all("汉字").size(), 3u);
}

TEST(Regex, FullMatchIsAnchoredAtBothEnds) {
  const Regex re(R"(managebac:\d+:(\d+))");
  EXPECT_TRUE(re.full_match("managebac:123:456"));
  EXPECT_FALSE(re.full_match("managebac:123:456x"));
  EXPECT_FALSE(re.full_match("xmanagebac:123:456"));
}

TEST(Regex, BadPatternsAndInvalidSubjects) {
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
  // Invalid UTF-8 in the subject is tolerated, not fatal.
  EXPECT_TRUE(
      Regex("b").contains("a\xff"
                          "b"));
  // A pathological backtracking pattern ends as "no match", never a crash.
  const std::string subject(40, 'a');
  EXPECT_FALSE(Regex("(a+)+b").contains(subject + "c"));
}

}  // namespace
}  // namespace tessalykit::text
