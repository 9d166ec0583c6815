#pragma once
// The fixture pages as the parser tests read them: dates counted from Monday
// 14 December 2026, the reference day of every expected value.

#include <optional>
#include <string>

#include "tessalykit/managebac/due_dates.h"
#include "tests/fakes/managebac/fixtures.h"

namespace tessalykit::managebac::testing {

inline const Date kToday{2026, 12, 14};

inline std::string page(const char* name) {
  return tessalykit::testing::render_fixture(tessalykit::testing::managebac_fixture(name), kToday);
}

// A parsed time as the expected values write it, "-" for none.
inline std::string shown(const std::optional<LocalDateTime>& t) {
  return t ? iso_minutes(*t) : "-";
}

}  // namespace tessalykit::managebac::testing
