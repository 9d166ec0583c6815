#pragma once
// VoraClient: a thin client of the sync server's REST API under "/api/v1",
// JSON over HTTP, one method per endpoint and no business logic.
//
// Answers: success is a status below 400 whose body's `ok` is not false or
// empty (an answer without `ok` counts by its status); anything else raises
// VoraError with the body's error.code ("server_error" without one), its
// error.message ("服务端返回 {status}" without one), the status and the body.
// A transport failure raises "network" ("连接超时：{server}" /
// "连不上 vora 服务：{error}").
//
// Tokens: the client carries the access token (or the legacy token when the
// server gave none), the refresh token and the legacy token. A call answered
// 401 "token_expired" renews the access token once and is retried once; two
// threads that meet the same expired token make one "/auth/refresh" call, the
// later one retrying with the token the first one got. After every token
// change `on_tokens` is called (persist_tokens of token_store.h writes them to
// the credential store). Tokens never reach the log or an error text.
//
// Encrypted channel: before the first call other than "/ping" the client
// probes "/ping"; a server that offers its X25519 key (`enc` 1, `pk`) gets
// every later call sealed (sealed_channel.h), and the key is pinned per server
// in `pin_dir`. A pinned key that changes fails every sealed call with
// "server_key_changed". Once a key is pinned for the server, a probe that fails
// or says the channel is off fails the call with "e2e_unavailable" and the
// client reports its transport as refused; it never falls back to plain calls.
// Only a server never pinned may be spoken to in the clear. A plain answer to
// a sealed request counts only as an error, and an answer that reflects the
// request back is refused ("bad_envelope").
//
// Thread-safe: one client serves bridge calls and the sync timer at once.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/errors.h"
#include "tessalykit/json.h"
#include "tessalykit/sync/voracrypto.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::net {
class HttpSession;
}

namespace tessalykit::sync {

namespace fs = std::filesystem;

inline constexpr const char* API_PREFIX = "/api/v1";
inline constexpr double DEFAULT_TIMEOUT = 30;

class VoraClient;

struct VoraClientOptions {
  std::string server;  // base address; a trailing "/" is dropped
  std::optional<std::string> token;
  double timeout = DEFAULT_TIMEOUT;
  bool e2e = true;                  // the encrypted channel may be used
  std::optional<fs::path> pin_dir;  // pinned server keys (".sync/pinned"); absent: no pinning
  std::optional<std::string> refresh_token;
  std::function<void(VoraClient&)> on_tokens;
  // Accounts known to use the derived credential (".sync/derived_accounts.json");
  // absent: only what the caller says at login.
  std::optional<fs::path> derived_accounts_file;
  std::string ca_file;           // extra CA bundle for https servers; empty: the system's
  const Clock* clock = nullptr;  // nullptr: the system clock
};

// How calls travel now.
enum class Transport {
  Unprobed,   // no call besides "/ping" made yet
  Plain,      // the channel is switched off, or the server (never pinned) offers none
  Encrypted,  // every call sealed to the pinned key
  Refused,    // a pinned server no longer offers the channel: calls fail
};

// The target of revoke_device; at least one must be given.
struct RevokeTarget {
  std::optional<std::int64_t> session_id;
  bool all_except_current = false;
  std::optional<std::int64_t> token_id;
  bool all_tokens = false;
};

// The non-secret fields of key material as request bodies carry them.
json public_fields(const KeyMaterial& material);

class VoraClient {
 public:
  explicit VoraClient(VoraClientOptions options);
  ~VoraClient();
  VoraClient(const VoraClient&) = delete;
  VoraClient& operator=(const VoraClient&) = delete;

  const std::string& server() const { return server_; }
  double timeout() const { return timeout_; }

  struct Tokens {
    std::string token, refresh_token, legacy_token;
  };
  Tokens tokens() const;
  bool has_token() const;
  // Takes the tokens of a login or registration answer (an absent or empty
  // field never clears one), then notifies the owner.
  void absorb_tokens(const json& answer);
  void set_on_tokens(std::function<void(VoraClient&)> callback);

  // Endpoints.
  json ping();
  json keymaterial(std::string_view username);
  json key_material(std::string_view username) { return keymaterial(username); }
  struct Registration {
    json answer;
    KeyMaterial material;
  };
  Registration register_account(std::string_view username, std::string_view password,
                                std::string_view device,
                                std::optional<KeyMaterial> material = std::nullopt,
                                bool agree = true);
  struct LoginOptions {
    std::optional<json> public_material;  // else fetched with keymaterial
    bool known_derived = false;           // the caller knows the account uses the AuthHash
  };
  json login(std::string_view username, std::string_view password, std::string_view device,
             const LoginOptions& options);
  json login(std::string_view username, std::string_view password, std::string_view device) {
    return login(username, password, device, LoginOptions{});
  }
  json refresh_access();
  json me();
  json logout();
  // `material` holds the fields to change (public_fields, or a partial map);
  // the old credential uses the old salt and generation.
  json change_password(std::string_view old_password, std::string_view new_password,
                       std::string_view dek_proof, const json& material,
                       std::string_view old_auth_salt, std::string_view old_generation);
  json rewrap(std::string_view dek_proof, const json& material, std::string_view password,
              std::string_view auth_salt, std::string_view generation);
  json recover(std::string_view username, const json& material, std::string_view dek_proof,
               std::string_view new_password);
  json devices();
  json revoke_device(const RevokeTarget& target);
  json manifest();
  json get_object(std::string_view name);
  json put_object(std::string_view name, std::int64_t base_revision, std::string_view payload,
                  std::string_view device);
  json delete_object(std::string_view name, std::int64_t base_revision);
  json batch(const json& objects);

  // The channel.
  bool ensure_e2e();
  void trust_new_server_key();
  bool encrypted() const;
  Transport transport() const;
  bool e2e_enabled() const { return e2e_enabled_.load(); }

  // One call with the renewal rule (public for the engine's rare paths and tests).
  json request(std::string_view method, std::string_view path,
               const std::optional<json>& payload = std::nullopt,
               const std::optional<std::string>& token = std::nullopt,
               std::optional<double> timeout = std::nullopt);

 private:
  json _req_once(std::string_view method, std::string_view path, const std::optional<json>& payload,
                 const std::string& token, double timeout);
  json _plain_req(std::string_view method, std::string_view path,
                  const std::optional<json>& payload, const std::string& token, double timeout);
  json _enc_req(std::string_view method, std::string_view path, const std::optional<json>& payload,
                const std::string& token, double timeout, const std::string& server_pk);
  bool _should_refresh(const VoraError& error, std::string_view path) const;
  void _renew_for(const std::string& stale);
  void _notify_tokens();
  json _credential(std::string_view prefix, const json* material,
                   std::optional<std::string_view> password,
                   std::optional<std::string_view> auth_salt,
                   std::optional<std::string_view> generation) const;
  [[noreturn]] void _refuse_downgrade(const std::string& why);

  std::string server_;
  double timeout_;
  const Clock& clock_;
  std::unique_ptr<net::HttpSession> http_;
  std::optional<fs::path> pin_dir_;
  std::optional<fs::path> derived_file_;

  mutable std::recursive_mutex token_mutex_;
  std::recursive_mutex renew_mutex_;
  std::string token_, refresh_token_, legacy_token_;
  std::function<void(VoraClient&)> on_tokens_;

  std::atomic<bool> e2e_enabled_;
  mutable std::mutex
      channel_mutex_;  // guards server_pk_ and transport_ (never held on the network)
  std::optional<std::string> server_pk_;
  Transport transport_ = Transport::Unprobed;
};

}  // namespace tessalykit::sync
