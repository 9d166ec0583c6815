#pragma once
// EduPage's week windows: the timetable page "/dashboard/eb.php?mode=ttday"
// names a page id (gpid) and a hash (gsh); a POST to "/gcall" with them answers
// a script whose argument holds three days of lesson cards centred on the
// asked date (see edupage/README.md). These helpers read the page, build the
// form and cut the JSON out of the answer; `Session::week_days` does the
// requests.

#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/timeutil.h"

namespace edupage {

using tessalykit::json;

// The timetable page and the call that answers a window.
inline constexpr const char* TIMETABLE_PAGE = "/dashboard/eb.php?mode=ttday";
inline constexpr const char* WINDOW_CALL = "/gcall";

// What the timetable page hands to its script.
struct PageIds {
  long long gpid = 0;
  std::string gsh;
};

// The text after the first "gpid=" up to the next "&" (a whole number) and the
// text after the first "gsh=" up to the next double quote. Absent when either
// is missing or the gpid is no number.
std::optional<PageIds> page_ids(std::string_view page);

// The form of one window around `anchor`, fields in the order the site wants:
// gpid (the page's plus one), gsh, action, user, changes, date, dateto (the
// anchor plus two days; the site ignores it), _LJSL.
tessalykit::net::Fields window_form(const PageIds& ids, std::string_view user_id,
                                    const tessalykit::Date& anchor);

// The JSON between the first `{user_id}",` and the last `,[` of the answer;
// absent when either marker is missing, they overlap, or the text between them
// is not a JSON object.
std::optional<json> window_payload(std::string_view answer, std::string_view user_id);

}  // namespace edupage
