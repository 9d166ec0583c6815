// Reading EduPage's week windows: the page ids of the timetable page, the form
// of a window and the cutting of the JSON out of the answer's script; and the
// account's class id from its login data.

#include "edupage/week_window.h"

#include <optional>
#include <utility>

#include "edupage/session.h"

#include <gtest/gtest.h>

namespace edupage {

using tessalykit::Date;
namespace {

// Only the first "gpid=...&gsh=..." is taken, and its gsh ends at the next double quote; the later
// "gpid=9" is ignored.
TEST(WeekWindow, PageIdsComeFromTheScript) {
  const auto ids = page_ids(
      "<script>\nvar ebUrl = \"/gcall?gpid=4121&gsh=5f2c09ab\";\nvar other = \"gpid=9&gsh=x\";");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->gpid, 4121);
  EXPECT_EQ(ids->gsh, "5f2c09ab");

  const char* unusable[] = {
      "<html>no timetable here</html>",
      "var u = \"/gcall?gsh=abc\";",            // no gpid
      "var u = \"/gcall?gpid=4121\";",          // gpid without "&", no gsh
      "var u = \"/gcall?gpid=41x1&gsh=abc\";",  // not a number
      "var u = \"/gcall?gpid=&gsh=abc\";",      // empty
      "var u = '/gcall?gpid=4121&gsh=abc';",    // gsh without a double quote after it
      "gpid=9223372036854775807&gsh=a\"",       // no next page id
  };
  for (const char* page : unusable)
    EXPECT_FALSE(page_ids(page)) << page;
}

// `dateto` is the anchor plus two days, crossing the year here: 2026-12-31 gives 2027-01-02. The
// constant fields are always the same.
TEST(WeekWindow, FormAsksForTheDaysAroundTheAnchor) {
  const net::Fields form =
      window_form(PageIds{4121, "5f2c09ab"}, "Student4711", *Date::parse("2026-12-31"));
  EXPECT_EQ(form, (net::Fields{{"gpid", "4122"},
                               {"gsh", "5f2c09ab"},
                               {"action", "loadData"},
                               {"user", "Student4711"},
                               {"changes", "{}"},
                               {"date", "2026-12-31"},
                               {"dateto", "2027-01-02"},
                               {"_LJSL", "4096"}}));
}

// The payload starts after the quoted user id and its comma and ends before the last ",[" of the
// answer, and it must parse as a JSON object. Markers inside the payload's texts do not end it
// early. A ",[" inside a text with no array after it gives nothing.
TEST(WeekWindow, PayloadIsCutBetweenTheUserMarkerAndTheLastArray) {
  const std::string user = "Student4711";
  struct Case {
    const char* what;
    std::string answer;
    std::optional<json> payload;
  };
  const Case cases[] = {
      {"plain",
       R"(ttday.loadDataCallback("Student4711",{"dates":{"2026-12-14":{"plan":[]}}},["ttday",4122]);)",
       json::parse(R"({"dates":{"2026-12-14":{"plan":[]}}})")},
      {"texts holding the markers",
       R"(cb("Student4711",{"dates":{},"note":"Student4711\",x ,[ y","ids":[[1],[2]]},["ttday",1]);)",
       json::parse(R"({"dates":{},"note":"Student4711\",x ,[ y","ids":[[1],[2]]})")},
      {"Chinese names", "cb(\"Student4711\",{\"dates\":{\"d\":{\"n\":\"语文\"}}},[1]);",
       json::parse(R"({"dates":{"d":{"n":"语文"}}})")},
      {"no user marker", R"(cb({"dates":{}},["ttday",1]);)", std::nullopt},
      {"another user", R"(cb("Student4712",{"dates":{}},["ttday",1]);)", std::nullopt},
      {"no closing array", R"(cb("Student4711",{"dates":{}});)", std::nullopt},
      {"array only before the marker", R"(x,[1]; cb("Student4711",{"dates":{}});)", std::nullopt},
      {"cut inside a text", R"(cb("Student4711",{"dates":{},"n":"a,[b"});)", std::nullopt},
      {"not an object", R"(cb("Student4711","text",["ttday",1]);)", std::nullopt},
      {"empty", "", std::nullopt},
      {"an error page", "<html><body>Chyba servera</body></html>", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_payload(c.answer, user), c.payload) << c.what;
  // An empty user id is refused even when the answer carries "".
  EXPECT_FALSE(window_payload(R"(cb("",{"dates":{}},[1]);)", ""));
}

// A string or number TriedaID wins over the groups, as -32 beats Trieda-45. Empty or "0" falls
// back to the first "Trieda-<digits>" group, negated, so "Trieda-7" gives -7. Group lists may be
// arrays or object keys, while other group forms, non-numeric ids and non-object data give
// nothing.
TEST(AccountClassId, FromTheClassFieldOrTheGroups) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {R"({"userrow": {"TriedaID": "-32"}, "userGroups": ["Trieda-45"]})", -32},
      {R"({"userrow": {"TriedaID": 12}})", 12},
      {R"({"userrow": {"TriedaID": ""}, "userGroups": {"Skupina-2": 1, "Trieda-45": 1}})", -45},
      {R"({"userrow": {"TriedaID": "0"}, "userGroups": ["Skupina-211", "Trieda-7"]})", -7},
      {R"({"userrow": {"TriedaID": "abc"}, "userGroups": []})", std::nullopt},
      {R"({"userrow": {}, "userGroups": ["Trieda-x", "xTrieda-5", "Trieda-5 ", 5]})", std::nullopt},
      {R"({"userGroups": "Trieda-3"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& [data, expected] : cases)
    EXPECT_EQ(account_class_id(json::parse(data)), expected) << data;
}

}  // namespace
}  // namespace edupage
