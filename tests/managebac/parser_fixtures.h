#pragma once
// The fixture pages as the parser tests read them: dates counted from Monday
// 14 December 2026, the reference day of every expected value.

#include <string>

#include "tests/fakes/managebac/fixtures.h"

namespace tessalykit::managebac::testing {

inline const Date kToday{2026, 12, 14};

inline std::string page(const char* name) {
  return tessalykit::testing::render_fixture(tessalykit::testing::managebac_fixture(name), kToday);
}

}  // namespace tessalykit::managebac::testing
