#pragma once
// The vectors of the sync constructions (tests/fixtures/sync/vectors.json,
// made once by an independent implementation), and reading their hex fields.

#include <filesystem>
#include <string>

#include "tessalykit/json.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tests/support/test_env.h"

namespace tessalykit::sync::testing {

inline const json& vectors() {
  static const json v = tessalykit::testing::read_json_file(
      std::filesystem::path(TQLL_TEST_FIXTURES) / "sync" / "vectors.json");
  return v;
}

inline std::string unhex(const json& value) {
  return crypto::hex_decode(value.get<std::string>()).value();
}

}  // namespace tessalykit::sync::testing
