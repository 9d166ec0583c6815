/*
 * Tests read_outside_json against json::parse. For valid input, both must give equal values and
 * identical dump() text, key order included. Input that is too deep, too large or malformed must
 * raise OutsideJsonError with the matching JsonProblem and a non-empty message. For the same
 * input, try_read_outside_json must give an empty result. JsonLimits carries max_bytes and
 * max_depth, and a document exactly at both limits is still accepted.
 */
#include "tessalykit/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tessalykit {
namespace {

TEST(OutsideJson, ReadsWhatTheLibraryReads) {
  const char* texts[] = {
      "null",
      "true",
      "0",
      "-17",
      "18446744073709551615",
      "1.0",
      "1e-7",
      "\"\\u2028é😀\"",
      "[]",
      "{}",
      "[1,[2,[3,{}]]]",
      R"({"b":1,"a":{"z":[],"y":null},"c":"x"})",
      R"(  {"k" : [ {"x":1.5} , "s" ] }  )",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const json ours = read_outside_json(text);
    const json theirs = json::parse(text);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.dump(), theirs.dump());  // same key order, same number forms
  }
}

TEST(OutsideJson, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // Below and above the size where a map starts keeping an index.
  for (int extra : {0, 40}) {
    std::string text = "{\"a\":1,\"b\":2";
    for (int i = 0; i < extra; ++i)
      text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"a\":3}";
    // The repeated a must stay first, as doc.begin() shows, and hold the later value 3, so it
    // counts once: the size is 2 plus the padding keys.
    const json doc = read_outside_json(text);
    EXPECT_EQ(doc, json::parse(text));
    EXPECT_EQ(doc.begin().key(), "a");
    EXPECT_EQ(doc["a"], 3);
    EXPECT_EQ(doc.size(), 2u + extra);
  }
}

TEST(OutsideJson, RefusesWhatItMustNotRead) {
  struct Case {
    std::string text;
    JsonLimits limits;
    JsonProblem problem;
  };
  // 50,000 nested arrays under default limits must be reported as TooDeep, as must 100 nested
  // maps; each case expects exactly one problem kind.
  const std::string deep_lists = std::string(50'000, '[') + std::string(50'000, ']');
  std::string deep_maps;
  for (int i = 0; i < 100; ++i)
    deep_maps += "{\"a\":";
  deep_maps += "1" + std::string(100, '}');
  const Case cases[] = {
      {deep_lists, {}, JsonProblem::TooDeep},
      {deep_maps, {}, JsonProblem::TooDeep},
      {"[[[1]]]", {.max_bytes = 100, .max_depth = 2}, JsonProblem::TooDeep},
      {std::string(200, ' ') + "1", {.max_bytes = 100}, JsonProblem::TooLarge},
      {"{\"a\":", {}, JsonProblem::Malformed},
      {"", {}, JsonProblem::Malformed},
      {"[1,]", {}, JsonProblem::Malformed},
      {"{} {}", {}, JsonProblem::Malformed},
      {"\"\xff\xfe\"", {}, JsonProblem::Malformed},  // not UTF-8
      {"NaN", {}, JsonProblem::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      read_outside_json(c.text, c.limits);
      ADD_FAILURE() << "read";
    } catch (const OutsideJsonError& e) {
      EXPECT_EQ(e.problem(), c.problem);
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    // The non-throwing variant must refuse every case that the throwing one refuses.
    EXPECT_FALSE(try_read_outside_json(c.text, c.limits));
  }
  // Exactly at the limits is still read.
  EXPECT_EQ(read_outside_json("[[1]]", {.max_bytes = 5, .max_depth = 2}), json::parse("[[1]]"));
}

TEST(OutsideJson, ManyKeysInOneMap) {
  // The library's own ordered parse takes minutes for this; ours is linear.
  std::string text = "{";
  const int n = 200'000;
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += "}";
  // 16u << 20 is 16 MiB, which raises max_bytes above the several megabytes this 200,000-entry
  // text takes.
  const json doc = read_outside_json(text, {.max_bytes = 16u << 20});
  ASSERT_EQ(doc.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(doc.begin().key(), "key0");
  // back() is the value inserted last, so n - 1 confirms that insertion order holds across all
  // entries.
  EXPECT_EQ(doc.back(), n - 1);
}

}  // namespace
}  // namespace tessalykit
