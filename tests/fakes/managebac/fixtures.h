#pragma once
// The ManageBac fixture pages (tests/fixtures/managebac, compiled in) and their
// date placeholders: "{{+N|FORMAT}}" is the day N days after the anchor ("-N"
// before it) in FORMAT, whose fields are %b (Dec), %B (December), %a (Mon),
// %A (Monday), %e (day without padding), %d, %m and %Y.

#include <string>
#include <string_view>

#include "tessalykit/timeutil.h"

namespace tessalykit::testing {

// The page of that file name; throws std::out_of_range for an unknown one.
std::string_view managebac_fixture(std::string_view name);
// Every placeholder of the text replaced, the dates counted from `anchor`.
std::string render_fixture(std::string_view text, const Date& anchor);

}  // namespace tessalykit::testing
