#pragma once
// The reference sync server: every endpoint of "/api/v1" that the sync client
// speaks, over HTTP on one address, with its data in one SQLite file.
//
// - Accounts keep their key material; the login credential and the key-check
//   plaintext are kept only under a slow hash (slow_hash.h).
// - Logins are sessions: a short-lived access token (a signed JWT) and a
//   refresh token that rotates on every use. Presenting a used refresh token
//   again within a short grace window gets a new access token without a new
//   refresh token ("rotated": false); later, it counts as stolen and the whole
//   session is revoked.
// - Objects carry revisions; a write based on an old revision is refused as
//   "revision_conflict".
// - The encrypted channel: "/ping" announces an X25519 key; a request marked
//   "X-Vora-Enc: 1" is opened with it (checked for method, path, age and a
//   replayed nonce) and answered sealed under the caller's session key with a
//   fresh IV.
// - Limits: request bodies (413 past the limit) and requests per minute per
//   account or, before login, per account name and (ten times as many) per
//   caller address (429).
// - Test controls, only with `test_controls`: expiring every access token,
//   switching the channel off and on, a new channel key, conflicts injected
//   for an object name, a delay before every answer; as calls of this class
//   and over HTTP under "/api/v1/_test/".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tessalykit/json.h"
#include "tessalykit/sync/secret_bytes.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::syncserver {

namespace fs = std::filesystem;

class ServerStore;
class RateLimiter;
class HttpListener;
struct HttpCall;
struct HttpAnswer;

struct SyncServerOptions {
  fs::path database;  // the SQLite file; created owner-only when missing
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  bool encryption = true;
  bool test_controls = false;
  int delay_ms = 0;  // before every answer
  std::size_t max_body_bytes = 8u << 20;
  int rate_per_minute = 600;  // per account (and per caller before login); 0: no limit
  int access_ttl_seconds = 900;
  int refresh_ttl_seconds = 30 * 24 * 3600;
  int refresh_grace_seconds = 30;
  int replay_window_seconds = 300;  // sealed requests older or newer than this are refused
  const Clock* clock = nullptr;     // nullptr: the system clock
};

class SyncServer {
 public:
  // Opens the database and starts listening; throws when either fails.
  explicit SyncServer(SyncServerOptions options);
  ~SyncServer();
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  int port() const { return port_; }
  // "http://HOST:PORT".
  std::string base_url() const;
  void stop();

  // Test controls.
  void expire_access_tokens();
  void set_encryption(bool on);
  void rotate_key();
  void inject_conflicts(const std::string& name, int count);
  void set_delay_ms(int ms);

  // Requests handled per route ("/auth/refresh", "/sync/objects/*", ...);
  // "(sealed)" counts the requests that came through the encrypted channel.
  int requests(std::string_view route) const;
  std::string public_key() const;
  // A consistent copy of the database.
  void backup_to(const fs::path& target);

  struct Reply {
    int status = 200;
    json body;
  };
  struct Call;

 private:
  HttpAnswer _handle(const HttpCall& req);
  Reply _dispatch(Call& call);
  Reply _route(Call& call);
  Reply _test_control(Call& call);
  json _ping() const;
  std::int64_t _now() const;

  Reply _keymaterial(Call& call);
  Reply _register(Call& call);
  Reply _login(Call& call);
  Reply _refresh(Call& call);
  Reply _recover(Call& call);
  Reply _me(Call& call);
  Reply _logout(Call& call);
  Reply _password(Call& call);
  Reply _rewrap(Call& call);
  Reply _devices(Call& call);
  Reply _revoke(Call& call);
  Reply _manifest(Call& call);
  Reply _get_object(Call& call, const std::string& name);
  Reply _put_object(Call& call, const std::string& name);
  Reply _batch(Call& call);

  void _authenticate(Call& call);
  json _issue_tokens(std::int64_t user_id, std::int64_t session_id);
  bool _conflict_injected(const std::string& name);
  void _check_replay(const json& inner);

  SyncServerOptions options_;
  const Clock& clock_;
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<RateLimiter> limiter_;          // per account and account name
  std::unique_ptr<RateLimiter> address_limiter_;  // per caller address, before login
  std::unique_ptr<HttpListener> http_;
  int port_ = 0;
  std::string token_secret_;
  std::string fake_secret_;  // makes the material answer of unknown accounts

  mutable std::mutex key_mutex_;
  sync::SecretBytes channel_private_;
  std::string channel_public_;
  std::atomic<bool> encryption_;
  std::atomic<int> delay_ms_;
  std::atomic<std::int64_t> expire_before_ms_{0};

  mutable std::mutex mutex_;  // counters, injected conflicts, seen nonces
  std::map<std::string, int, std::less<>> counters_;
  std::map<std::string, int> conflicts_;
  std::map<std::string, std::int64_t> seen_nonces_;
  std::int64_t last_nonce_purge_ = 0;
};

}  // namespace tessalykit::syncserver
