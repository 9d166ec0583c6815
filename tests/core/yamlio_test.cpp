/*
 * Tests for `yamlio`: `parse` reads YAML into `json` using YAML 1.1 rules for plain scalars, and
 * `emit` writes `json` back as block-style YAML. `needs_quotes` marks the strings that would read
 * back as another type or lose white space. `emit` quotes those strings, so emit followed by parse
 * returns the same document.
 */
#include "tessalykit/yamlio.h"

#include <gtest/gtest.h>

namespace tessalykit::yamlio {
namespace {

// Booleans include `yes`, `no`, `on` and `off` in any case, but not `y`. `017` is octal, giving
// 15. `1:30` is base 60, giving 1 * 60 + 30 = 90. `1e5` has no dot and stays text, while `1.0e+3`
// becomes a float. Dates stay text, and an empty value is null.
TEST(Yaml, PlainScalarsResolveLikeAYaml11SafeLoader) {
  struct Case {
    const char* text;
    json expected;
  };
  const Case cases[] = {
      {"~", nullptr},     {"null", nullptr},  {"", nullptr},
      {"yes", true},      {"No", false},      {"ON", true},
      {"off", false},     {"True", true},     {"y", "y"},
      {"123", 123},       {"-17", -17},       {"0x1F", 31},
      {"017", 15},        {"1_000", 1000},    {"1:30", 90},
      {"1.5", 1.5},       {"1e5", "1e5"},     {"2024-01-01", "2024-01-01"},
      {"09:00", "09:00"}, {"+1", 1},          {"0b101", 5},
      {"数学", "数学"},   {"1.0e+3", 1000.0}, {"yes please", "yes please"},
  };
  for (const auto& c : cases) {
    // Each scalar is parsed as the value of the key `v` in a one-line mapping.
    const json doc = parse(std::string("v: ") + c.text + "\n");
    EXPECT_EQ(doc["v"], c.expected) << c.text;
  }
}

TEST(Yaml, QuotedAndTaggedScalarsStayText) {
  // A `!!int` tag turns even a quoted `'7'` into a number. The literal block keeps its inner and
  // final newlines.
  const json doc =
      parse("a: 'yes'\nb: \"123\"\nc: !!str 1.5\nd: !!int '7'\ne: |\n  line1\n  line2\n");
  EXPECT_EQ(doc["a"], "yes");
  EXPECT_EQ(doc["b"], "123");
  EXPECT_EQ(doc["c"], "1.5");
  EXPECT_EQ(doc["d"], 7);
  EXPECT_EQ(doc["e"], "line1\nline2\n");
  // An unknown tag and an unclosed flow list both make `parse` throw.
  EXPECT_THROW(parse("a: !!python/object:os.system x\n"), std::exception);
  EXPECT_THROW(parse("a: [1, 2\n"), std::exception);
}

TEST(Yaml, StringsThatLookLikeOtherTypesAreQuoted) {
  const char* risky[] = {
      "yes",   "No",     "on",   "OFF", "~",     "null",       "",
      "123",   "1.5",    "0x1F", "017", "12:30", "2024-01-01", "2024-01-01 10:00:00",
      " lead", "trail ", ".inf", "=",   "<<",    "true",       "1_000"};
  // Every risky string must be marked for quoting and must also come back unchanged from emit
  // followed by parse.
  for (const char* s : risky) {
    EXPECT_TRUE(needs_quotes(s)) << s;
    const json back = parse(emit(json{{"k", s}}));
    EXPECT_EQ(back["k"], s) << "round trip of '" << s << "'";
  }
  // These strings read back as text unquoted, matching how `parse` treats `09:00`, `1e5` and `y`.
  const char* safe[] = {"数学", "09:00", "hello world", "1e5", "y", "Math HL"};
  for (const char* s : safe)
    EXPECT_FALSE(needs_quotes(s)) << s;
}

TEST(Yaml, WritesBlockStyleInInsertionOrderWithChineseAsIs) {
  json doc = json::object();
  doc["version"] = 1;
  doc["wizard_done"] = false;
  doc["accounts"] = {{"edupage", {{"username", "学生"}, {"subdomain", "school"}}}};
  doc["lessons"] = json::array({{{"subject", "物理"}, {"group", "HL"}}});
  doc["empty_list"] = json::array();
  doc["ratio"] = 2.0;
  doc["nothing"] = nullptr;
  doc["multi"] = "第一行\n第二行";
  const std::string text = emit(doc);
  // No `{` means no flow mappings. The only `[` allowed is the empty list's `[]`.
  EXPECT_EQ(text.find('{'), std::string::npos) << text;
  EXPECT_LT(text.find("version"), text.find("wizard_done"));
  EXPECT_LT(text.find("wizard_done"), text.find("accounts"));
  EXPECT_NE(text.find("学生"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
  EXPECT_EQ(text.find('['), text.find("[]")) << text;  // no flow lists except the empty one
  const json back = parse(text);
  EXPECT_EQ(back, doc);
  // 2.0 must come back as a float, not the integer 2.
  EXPECT_TRUE(back["ratio"].is_number_float());
}

TEST(Yaml, KeysAreQuotedLikeValues) {
  // Keys that look like booleans, dates or times must also be quoted for the round trip to hold.
  const json doc = {{"yes", 1}, {"2024-01-01", "周一"}, {"12:30", "午饭"}};
  EXPECT_EQ(parse(emit(doc)), doc);
}

}  // namespace
}  // namespace tessalykit::yamlio
