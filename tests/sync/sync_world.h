#pragma once
// A reference sync server on loopback with its data in the test's folder, a
// clock the test moves, and clients made the way the program makes them
// (pinned keys and known accounts under ".sync" of the data directory).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sync_server/sync_server.h"
#include "tessalykit/sync/vora_client.h"
#include "tests/support/test_env.h"

namespace tessalykit::sync::testing {

namespace fs = std::filesystem;

// The VoraError that `f` raises; fails the test when it raises none.
template <typename F>
VoraError vora_error(F&& f) {
  try {
    f();
  } catch (const VoraError& e) {
    return e;
  }
  ADD_FAILURE() << "no VoraError";
  return VoraError("", "");
}

inline constexpr const char* kUser = "chen.lin";
inline constexpr const char* kPassword = "Tessaly-密码-2025";

class SyncWorld : public tessalykit::testing::IsolatedTest {
 protected:
  void SetUp() override { start_server(); }

  void start_server(syncserver::SyncServerOptions options = {}) {
    options.database = env.root() / "server" / "sync.db";
    options.clock = &clock;
    options.test_controls = true;
    server.reset();
    server = std::make_unique<syncserver::SyncServer>(options);
  }

  fs::path sync_dir() const { return env.data_dir() / ".sync"; }
  fs::path pin_dir() const { return sync_dir() / "pinned"; }

  std::unique_ptr<VoraClient> client(VoraClientOptions options = {}) {
    if (options.server.empty()) options.server = server->base_url() + "/";
    if (!options.pin_dir) options.pin_dir = pin_dir();
    if (!options.derived_accounts_file)
      options.derived_accounts_file = sync_dir() / "derived_accounts.json";
    options.clock = &clock;
    return std::make_unique<VoraClient>(std::move(options));
  }

  // Registers the account once; the material stays with the test.
  VoraClient::Registration register_user(VoraClient& c, const std::string& user = kUser) {
    return c.register_account(user, kPassword, "笔记本");
  }

  ManualClock clock;
  std::unique_ptr<syncserver::SyncServer> server;
};

}  // namespace tessalykit::sync::testing
