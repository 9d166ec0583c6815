// The model's tool arguments where they enter: ids that must be digits, one
// mail address without line breaks, numbers and texts clamped to the bounds
// the tools state, and the tool list's shape.

#include <gtest/gtest.h>

#include <set>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/agent/tool_arguments.h"
#include "tessalykit/app/agent/tool_catalogue.h"
#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {
namespace {

// digits accepts a string or a number made only of ASCII digits, after trimming spaces. A sign, a
// separator, a control character, non-ASCII digits, an empty value or null are all refused.
TEST(ToolArguments, IdsMustBeDigits) {
  struct Case {
    json value;
    const char* accepted;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"12345", "12345"},
      {" 42 ", "42"},
      {678, "678"},
      {"12/../../admin", nullptr},
      {"1 OR 1", nullptr},
      {"12\r\nA1 LOGOUT", nullptr},
      {"-5", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
      {"１２", nullptr},  // full-width digits
      {std::string(21, '9'), nullptr},
  };
  for (const Case& c : cases) {
    const json args = {{"class_id", c.value}};
    if (c.accepted) {
      EXPECT_EQ(ToolArguments(args).digits("class_id"), c.accepted) << c.value;
    } else {
      EXPECT_THROW(ToolArguments(args).digits("class_id"), TessalyError) << c.value;
    }
  }
}

// mail_address accepts only a single bare address. Line breaks, a second address, a display name,
// a missing local part, a dotless domain, a doubled @ and a trailing dot are all refused.
TEST(ToolArguments, OneMailAddressWithoutLineBreaks) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"li.ming@school.cn", true},
      {"  li@school.cn ", true},
      {"li@school.cn\r\nBcc: all@school.cn", false},
      {"li@school.cn\nSubject: x", false},
      {"li@school.cn, wang@school.cn", false},
      {"li@school.cn;wang@school.cn", false},
      {"李明 <li@school.cn>", false},
      {"li", false},
      {"@school.cn", false},
      {"li@school", false},
      {"li@@school.cn", false},
      {"li@school.cn.", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const json args = {{"to", c.value}};
    if (c.accepted) {
      // An accepted address comes back trimmed.
      EXPECT_EQ(ToolArguments(args).mail_address("to"), text::strip(c.value)) << c.value;
    } else {
      EXPECT_THROW(ToolArguments(args).mail_address("to"), TessalyError) << c.value;
    }
  }
}

// integer(key, 1, 1, 14) clamps to 1..14 and truncates fractions: "7" gives 7, 2.9 gives 2, 1e300
// gives 14, -3 gives 1. A non-numeric text and true give 1.
TEST(ToolArguments, NumbersAreClampedToTheStatedBounds) {
  struct Case {
    json value;
    long long expected;
  };
  // days of get_timetable: 1 to 14, absent or 0 counts as 1.
  const std::vector<Case> cases = {
      {nullptr, 1}, {0, 1},   {5, 5},    {14, 14}, {15, 14},    {100000, 14},
      {-3, 1},      {"7", 7}, {"七", 1}, {2.9, 2}, {1e300, 14}, {true, 1},
  };
  for (const Case& c : cases) {
    json args = json::object();
    // Null leaves the key out entirely, which tests the absent case.
    if (!c.value.is_null()) args["days"] = c.value;
    EXPECT_EQ(ToolArguments(args).integer("days", 1, 1, 14), c.expected) << c.value;
  }
}

// text turns a number into its string and cuts to a character limit; required texts throw when
// missing or blank. text_list turns non-string items into strings, with objects as compact JSON.
TEST(ToolArguments, TextsListsAndFlags) {
  const json args = {{"class_name", std::string(100, 'a') + "数学"},
                     {"query", 7},
                     {"paragraphs", json::array({"一", 2, json::object({{"x", 1}}), "四"})},
                     {"private", "true"},
                     {"blank", "  "}};
  const ToolArguments a(args);
  // 102 characters are cut to 80, counted by text::length rather than by bytes.
  EXPECT_EQ(text::length(a.text("class_name", false, 80)), 80u);
  EXPECT_EQ(a.text("query"), "7");
  EXPECT_EQ(a.text("missing"), "");
  EXPECT_THROW(a.text("missing", true), TessalyError);
  EXPECT_THROW(a.text("blank", true), TessalyError);
  EXPECT_EQ(a.text_list("paragraphs"), (std::vector<std::string>{"一", "2", R"({"x":1})", "四"}));
  EXPECT_TRUE(a.text_list("missing").empty());
  // The string "true" counts as true, and a missing flag as false.
  EXPECT_TRUE(a.boolean("private"));
  EXPECT_FALSE(a.boolean("missing"));
  // Arguments that are no map at all read as absent.
  const json not_a_map = json::array({1, 2});
  // Arguments given as an array read as an empty map, so the default 14 comes back.
  EXPECT_EQ(ToolArguments(not_a_map).integer("days", 14, 1, 60), 14);
}

// The catalogue order is fixed. Each tool is a function whose object schema forbids extra keys and
// lists only required names that exist among its properties.
TEST(ToolCatalogue, NineteenToolsInOrderWithWriteToolsAsProposals) {
  const json tools = tool_catalogue();
  const std::vector<std::string> expected = {
      "get_timetable",      "get_ddl",         "get_class_tasks", "get_grades",
      "list_mail",          "read_mail",       "get_schedule",    "list_workspace",
      "read_docx",          "read_text_file",  "create_docx",     "append_to_docx",
      "add_schedule_event", "search_contacts", "send_email",      "submit_managebac_task",
      "list_discussions",   "read_discussion", "reply_discussion"};
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const json& fn = tools[i]["function"];
    EXPECT_EQ(tools[i]["type"], "function");
    EXPECT_EQ(fn["name"], expected[i]);
    const json& params = fn["parameters"];
    EXPECT_EQ(params["type"], "object");
    EXPECT_EQ(params["additionalProperties"], false);
    ASSERT_TRUE(params["required"].is_array()) << expected[i];
    for (const json& r : params["required"])
      EXPECT_TRUE(params["properties"].contains(r)) << expected[i] << " " << r;
    const std::string description = fn["description"];
    // A description starts with the proposal prefix exactly when write_level returns a level for
    // that tool, which ties the text the model reads to the permission check.
    EXPECT_EQ(description.rfind("提案: ", 0) == 0, write_level(expected[i]).has_value())
        << expected[i];
  }
}

}  // namespace
}  // namespace tessalykit::agent
