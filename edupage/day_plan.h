#pragma once
// A day's "plan" as the site sends it (a list of entries; lesson cards have
// "type": "card") turned into lessons. See edupage/README.md for a card's fields.

#include <vector>

#include "edupage/directory.h"
#include "edupage/lesson.h"
#include "tessalykit/json.h"

namespace edupage {

// The lesson cards of the plan in order; other entries (events, breaks) and
// entries that are not objects are left out. Ids are resolved through `lookup`:
// unknown teacher, room and subject ids are left out, an unknown class keeps its
// id with an empty name. Raises ProtocolError when the plan is not a list.
std::vector<Lesson> parse_day_plan(const json& plan, const Lookup& lookup);

}  // namespace edupage
