// The main of every test program: before any test runs, the whole process is
// moved into a temporary HOME and data directory, so a test that forgets its own
// isolation still never touches a real home folder.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto guard = std::make_unique<tessalykit::testing::TestEnv>();
  const int rc = RUN_ALL_TESTS();
  guard.reset();
  return rc;
}
