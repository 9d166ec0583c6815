/*
 * Checks that the libsecret credential store answers a lookup with nothing when the session bus
 * address is empty or names a socket that does not exist. The test puts the caller's bus address
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tessalykit/platform/gtk/libsecret_store.h"
#include "tests/support/test_env.h"

namespace tessalykit::platform {
namespace {

TEST(LibsecretStore, AnswersNothingWithoutASessionBus) {
  tessalykit::testing::TestEnv env;  // a runtime folder without a bus socket
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string before setenv, since the pointer from getenv need not stay valid once the
  // variable changes.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  const LibsecretCredentialStore store(std::chrono::milliseconds(500));
  // Both addresses must give no answer rather than an error or a hang.
  for (const char* address : {"", "unix:path=/nonexistent/tqll-test-bus"}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    EXPECT_FALSE(store.lookup("tessalykit", "lumvi:token")) << address;
  }
  if (restore) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", restore->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tessalykit::platform
