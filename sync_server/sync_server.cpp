/*
 * Serves the sync HTTP API: account registration and login with token renewal, device sessions,
 * and per-user storage of revisioned, encrypted objects, all kept in ServerStore. Each request
 * enters through _handle, which strips "/api/v1" and either parses a plain JSON body or opens a
 * sealed envelope with the channel's X25519 key and checks it against replay. Both kinds then go
 * to _dispatch, which counts the route, runs _route and turns an ApiError into a JSON error reply
 * and any other exception into a 500. _route sends the open auth endpoints through an address
 * limit and an account-name limit; every other endpoint passes _authenticate and a per-user limit
 * first. The route counters, injected conflicts and seen nonces are guarded by mutex_, the channel
 * key pair by key_mutex_, and the test toggles are read with load().
 */
#include "sync_server/sync_server.h"

#include <chrono>
#include <iostream>

#include "sync_server/access_tokens.h"
#include "sync_server/http_listener.h"
#include "sync_server/rate_limiter.h"
#include "sync_server/server_store.h"
#include "sync_server/slow_hash.h"
#include "tessalykit/errors.h"
#include "tessalykit/net/url.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/internal/primitives.h"
#include "tessalykit/sync/sealed_channel.h"
#include "tessalykit/sync/voracrypto.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::syncserver {

namespace crypto = sync::crypto;

// One request as the handlers see it, after the channel has been opened.
struct SyncServer::Call {
  std::string method;
  // Handlers decode this path themselves; only object names are percent-decoded.
  std::string path;   // below "/api/v1", without the query, still percent-encoded
  std::string query;  // without "?"
  json body;          // the request body (a map), or null
  // The text after "Bearer " in the Authorization header, or empty when there is none.
  std::string bearer;
  // The peer address, used as the key for the per-address rate limit.
  std::string remote;
  // Set by _authenticate.
  std::int64_t user_id = 0;
  // Stays 0 on the open endpoints, which never call _authenticate.
  std::int64_t session_id = 0;
};

namespace {

constexpr std::string_view kPrefix = "/api/v1";
// Counter key that each sealed request bumps once, on top of the counter for its inner route.
constexpr std::string_view kSealedRoute = "(sealed)";
// These limits count characters as text::length measures them, not bytes.
constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxUsernameChars = 64;
constexpr std::size_t kMaxDeviceChars = 100;

// An error answer raised by a handler.
struct ApiError {
  int status;
  std::string code;
  std::string message;
  // Merged at the top level of the error body, next to "ok" and "error".
  json extra = json::object();
};

[[noreturn]] void refuse(int status, std::string code, std::string message,
                         json extra = json::object()) {
  throw ApiError{status, std::move(code), std::move(message), std::move(extra)};
}

// For example, status 409 with extra {"current_revision":3} gives
// {"ok":false,"error":{"code":...,"message":...},"current_revision":3}.
SyncServer::Reply error_reply(const ApiError& e) {
  json body = {{"ok", false}, {"error", {{"code", e.code}, {"message", e.message}}}};
  body.update(e.extra);
  return SyncServer::Reply{e.status, std::move(body)};
}

SyncServer::Reply ok(json fields = json::object()) {
  json body = {{"ok", true}};
  body.update(fields);
  return SyncServer::Reply{200, std::move(body)};
}

// An array, number or null body reads as an empty map, so handlers report a missing field instead
// of failing on a type error.
const json& body_map(const SyncServer::Call& call) {
  static const json empty = json::object();
  return call.body.is_object() ? call.body : empty;
}

// A missing key and JSON null both count as absent; any type other than string is refused with
// 400.
std::optional<std::string> optional_text(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(400, "bad_request", std::string("字段 ") + key + " 必须是文本");
  return it->get<std::string>();
}

// An empty string counts as missing. The limit is in characters, so a 65-character username fails
// the check for 64.
std::string required_text(const json& body, const char* key, std::size_t max_chars) {
  auto value = optional_text(body, key);
  if (!value || value->empty()) refuse(400, "bad_request", std::string("缺少字段 ") + key);
  if (!text::is_valid_utf8(*value) || text::length(*value) > max_chars)
    refuse(400, "bad_request", std::string("字段 ") + key + " 过长或不是合法文本");
  return *value;
}

// Besides the length check, refuses any code point below 0x20 and DEL, so tabs and newlines are
// refused too.
void check_plain_text(const std::string& value, const char* what, std::size_t max_chars) {
  if (!text::is_valid_utf8(value) || text::length(value) > max_chars)
    refuse(400, "bad_request", std::string(what) + " 过长或不是合法文本");
  for (char32_t c : text::to_u32(value)) {
    if (c < 0x20 || c == 0x7F) refuse(400, "bad_request", std::string(what) + " 含控制字符");
  }
}

// The salt is capped at 64 characters, then has to decode through sync::decode_salt; the decoder's
// message goes into the 400.
std::string checked_salt(const json& body, const char* key) {
  const std::string value = required_text(body, key, 64);
  try {
    sync::decode_salt(value);
  } catch (const std::exception& e) {
    refuse(400, "bad_request", std::string(key) + "：" + e.what());
  }
  return value;
}

// A value that passes parse_envelope is still refused unless its length is exactly
// KEY_ENVELOPE_CHARS.
std::string checked_key_envelope(const json& body, const char* key) {
  const std::string value = required_text(body, key, sync::KEY_ENVELOPE_CHARS);
  try {
    sync::parse_envelope(value, sync::KEY_ENVELOPE_CHARS);
  } catch (const std::exception& e) {
    refuse(400, "bad_request", std::string(key) + "：" + e.what());
  }
  if (value.size() != sync::KEY_ENVELOPE_CHARS)
    refuse(400, "bad_request", std::string(key) + " 长度不对");
  return value;
}

// An absent, null or empty kdf_algo becomes sync::KDF_ALGO before the generation is checked.
std::string checked_generation(const json& body) {
  std::string value = optional_text(body, "kdf_algo").value_or("");
  if (value.empty()) value = std::string(sync::KDF_ALGO);
  try {
    sync::check_generation(value);
  } catch (const std::exception& e) {
    refuse(400, "bad_request", e.what());
  }
  return value;
}

// An absent key_mode means "password"; any value other than the two known modes is refused.
std::string checked_key_mode(const json& body) {
  const std::string value = optional_text(body, "key_mode").value_or("password");
  if (value != sync::KEY_MODE_PASSWORD && value != sync::KEY_MODE_SYNCPHRASE)
    refuse(400, "bad_request", "key_mode 只能是 password 或 syncphrase");
  return value;
}

// Needs the exact length and a string that hex-decodes; with length 64 that means 32 bytes.
bool is_hex(std::string_view text, std::size_t length) {
  return text.size() == length && crypto::hex_decode(text).has_value();
}

// The credential text a client proves itself with: its AuthHash or, for a
// first-generation account, its password; absent when the body has neither.
std::optional<std::string> credential_of(const json& body, const std::string& prefix) {
  // The prefix lets the same parsing read "old_auth_hash" or "new_password". When both fields are
  // present the AuthHash wins. Lowercasing makes the hex case irrelevant, and the "a:" or "p:" tag
  // keeps a hash and a password with the same text from matching each other's stored hash.
  if (auto hash = optional_text(body, (prefix + "auth_hash").c_str()); hash && !hash->empty()) {
    if (!is_hex(*hash, 64)) refuse(400, "bad_request", "AuthHash 必须是 64 位十六进制");
    return "a:" + text::lower(*hash);
  }
  if (auto password = optional_text(body, (prefix + "password").c_str());
      password && !password->empty()) {
    // This cap is in bytes, unlike the character limits elsewhere.
    if (password->size() > 1024) refuse(400, "bad_request", "密码过长");
    return "p:" + *password;
  }
  return std::nullopt;
}

std::string required_credential(const json& body, const std::string& prefix,
                                const std::string& generation) {
  auto credential = credential_of(body, prefix);
  if (!credential) refuse(400, "bad_request", "缺少登录凭据");
  // A second-generation account never logs in with its password.
  if (sync::uses_auth_hash(generation) && credential->starts_with("p:"))
    refuse(400, "bad_request", "这种账号只接受派生凭据（AuthHash），不收密码原文");
  return *credential;
}

// An absent or empty device name becomes a fixed default name, which goes through the same
// character checks.
std::string device_of(const json& body) {
  std::string device = optional_text(body, "device").value_or("");
  if (device.empty()) device = "未命名设备";
  check_plain_text(device, "设备名", kMaxDeviceChars);
  return device;
}

std::string username_of(const json& body) {
  const std::string name = required_text(body, "username", kMaxUsernameChars);
  check_plain_text(name, "用户名", kMaxUsernameChars);
  return name;
}

// Always UTC with a literal "+00:00" suffix; for example, 0 gives "1970-01-01T00:00:00+00:00".
std::string iso_utc(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return out;
}

std::string route_of(const std::string& method, const std::string& path) {
  if (path.starts_with("/sync/objects/"))
    return method == "POST" && path == "/sync/objects/batch" ? path : "/sync/objects/*";
  return path;
}

// Refresh tokens are stored only as this SHA-256 hex, and lookups hash the presented token the
// same way.
std::string hash_token(std::string_view token) {
  return crypto::hex_encode(crypto::sha256(token));
}

// A stand-in for the material of an account that does not exist, the same on
// every ask, so the answer does not tell which names have accounts.
json fake_material(const std::string& secret, const std::string& username) {
  // HMAC keyed by the persisted material secret, so the same name yields the same bytes on every
  // call and across restarts.
  const auto derived = [&](const char* what, std::size_t n) {
    return crypto::hmac_sha256(secret, std::string(what) + "|" + username).substr(0, n);
  };
  // Builds 64 bytes from two HMACs and splits them 12 and 48 around a ".", after the envelope
  // prefix, in the same shape as a stored envelope.
  const auto envelope = [&](const char* what) {
    const std::string bytes = crypto::hmac_sha256(secret, std::string(what) + "|a|" + username) +
                              crypto::hmac_sha256(secret, std::string(what) + "|b|" + username);
    return std::string(sync::ENVELOPE_PREFIX) + sync::b64e(bytes.substr(0, 12)) + "." +
           sync::b64e(bytes.substr(12, 48));
  };
  // Carries the same fields as the answer for a real account in _keymaterial, so the two answers
  // look alike.
  return json{{"kdf_algo", sync::KDF_ALGO},
              {"auth_salt", crypto::hex_encode(derived("auth", 16))},
              {"kdf_salt", crypto::hex_encode(derived("kdf", 16))},
              {"recovery_wrap", envelope("recovery")},
              {"recovery_salt", crypto::hex_encode(derived("recovery_salt", 16))},
              {"key_check", envelope("check")}};
}

}  // namespace

// With no clock in the options the system clock is used. The address limiter allows ten times the
// per-minute rate of the name and user limiter.
SyncServer::SyncServer(SyncServerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : system_clock()),
      store_(std::make_unique<ServerStore>(options_.database)),
      limiter_(std::make_unique<RateLimiter>(options_.rate_per_minute)),
      address_limiter_(std::make_unique<RateLimiter>(options_.rate_per_minute * 10)),
      encryption_(options_.encryption),
      delay_ms_(options_.delay_ms) {
  // The token signing secret, the material secret and the channel private key are read from the
  // store's meta table. Each call passes a generator for a random 32-byte hex value, so all three
  // keep their values across restarts as far as the store holds them.
  token_secret_ =
      store_->meta("token_secret", [] { return crypto::hex_encode(crypto::random_bytes(32)); });
  fake_secret_ =
      store_->meta("material_secret", [] { return crypto::hex_encode(crypto::random_bytes(32)); });
  const std::string key_hex =
      store_->meta("channel_key", [] { return crypto::hex_encode(crypto::random_bytes(32)); });
  // The public half is computed from the private key rather than stored.
  channel_private_ = sync::SecretBytes(*crypto::hex_decode(key_hex));
  channel_public_ = crypto::x25519_public(channel_private_);

  // Created last, after the keys and the store are in place, because its handler calls straight
  // into _handle.
  http_ = std::make_unique<HttpListener>(
      HttpListenerOptions{
          .host = options_.host, .port = options_.port, .max_body_bytes = options_.max_body_bytes},
      [this](const HttpCall& call) { return _handle(call); });
  port_ = http_->port();
}

SyncServer::~SyncServer() {
  stop();
}

void SyncServer::stop() {
  if (http_) http_->stop();
}

std::string SyncServer::base_url() const {
  return "http://" + options_.host + ":" + std::to_string(port_);
}

std::int64_t SyncServer::_now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
}

// ---- test controls ----------------------------------------------------------

void SyncServer::expire_access_tokens() {
  // Any access token issued at or before this millisecond now fails _authenticate, because it
  // checks issued_ms <= expire_before_ms_. Tokens issued later still work.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
          .count();
  expire_before_ms_ = now_ms;
}

void SyncServer::set_encryption(bool on) {
  encryption_ = on;
}

// The new key is persisted first and then swapped in under key_mutex_. Requests sealed to the old
// public key then fail to open and get bad_envelope.
void SyncServer::rotate_key() {
  sync::SecretBytes fresh = crypto::random_secret(32);
  store_->set_meta("channel_key", crypto::hex_encode(fresh.view()));
  std::lock_guard lock(key_mutex_);
  channel_public_ = crypto::x25519_public(fresh);
  channel_private_ = std::move(fresh);
}

// The next count PUTs of this object name get a 409 without reaching the store; see
// _conflict_injected.
void SyncServer::inject_conflicts(const std::string& name, int count) {
  std::lock_guard lock(mutex_);
  conflicts_[name] = count;
}

void SyncServer::set_delay_ms(int ms) {
  delay_ms_ = ms;
}

// Routes are named as route_of produces them, plus "(sealed)"; a route never hit reads 0.
int SyncServer::requests(std::string_view route) const {
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(route);
  return it == counters_.end() ? 0 : it->second;
}

std::string SyncServer::public_key() const {
  std::lock_guard lock(key_mutex_);
  return channel_public_;
}

void SyncServer::backup_to(const fs::path& target) {
  store_->backup_to(target);
}

// Each hit uses up one injected conflict, and the entry stays at 0 after that.
bool SyncServer::_conflict_injected(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = conflicts_.find(name);
  if (it == conflicts_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// ---- the HTTP layer and the channel ----------------------------------------

HttpAnswer SyncServer::_handle(const HttpCall& req) {
  // The test delay is applied to every request before anything else.
  if (const int delay = delay_ms_.load(); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  const auto question = req.target.find('?');
  // With no "?", substr(0, npos) keeps the whole target.
  const std::string raw_path = req.target.substr(0, question);
  const auto answer = [](const Reply& reply) {
    return HttpAnswer{.status = reply.status, .body = dump_compact(reply.body)};
  };
  // Paths outside the prefix get a 404 here, before _dispatch, so they are never counted.
  if (!raw_path.starts_with(kPrefix))
    return answer(error_reply(ApiError{404, "not_found", "没有这个接口"}));
  Call call{.method = req.method,
            .path = raw_path.substr(kPrefix.size()),
            .query = question == std::string::npos ? "" : req.target.substr(question + 1),
            .body = nullptr,
            .bearer = {},
            .remote = req.remote};
  // "Bearer " is 7 characters; any other scheme leaves bearer empty.
  if (const auto auth = req.header("authorization"); auth.starts_with("Bearer "))
    call.bearer = auth.substr(7);

  // Plain request: an empty body leaves body as null, which body_map treats as an empty map.
  if (req.header("x-vora-enc") != "1") {
    if (!req.body.empty()) {
      try {
        call.body = json::parse(req.body);
      } catch (const std::exception&) {
        return answer(error_reply(ApiError{400, "bad_json", "请求体不是合法的 JSON"}));
      }
    }
    return answer(_dispatch(call));
  }

  // A sealed request.
  if (!encryption_.load())
    return answer(error_reply(ApiError{400, "enc_unavailable", "服务器没有开启加密通道"}));
  sync::OpenedRequest opened;
  try {
    sync::SecretBytes private_key;
    std::string public_key;
    {
      std::lock_guard lock(key_mutex_);
      // Both halves are copied under one lock, so a concurrent rotate_key cannot pair a new
      // private key with an old public key.
      private_key = channel_private_;
      public_key = channel_public_;
    }
    opened = sync::open_request_envelope(private_key, public_key, req.method, raw_path,
                                         json::parse(req.body));
    const json& inner = opened.inner;
    // The envelope's own method and path must match the outer request, so an envelope cannot be
    // replayed against another endpoint.
    if (inner.value("m", "") != req.method || inner.value("p", "") != raw_path)
      throw std::runtime_error("信封里的方法或路径和请求不符");
    _check_replay(inner);
  } catch (const ApiError& e) {
    return answer(error_reply(e));
  } catch (const std::exception&) {
    return answer(
        error_reply(ApiError{400, "bad_envelope", "打不开请求信封（可能用了旧的服务器公钥）"}));
  }
  {
    std::lock_guard lock(mutex_);
    ++counters_[std::string(kSealedRoute)];
  }
  // opened is not const, so operator[] inserts null for a missing key. A missing "q" therefore
  // gives an empty query, and a missing "b" gives a null body.
  const json& q = opened.inner["q"];
  call.query = q.is_string() ? q.get<std::string>() : "";
  call.body = opened.inner["b"];
  const Reply reply = _dispatch(call);
  // The whole reply, errors included, is sealed with the session key that came with this request.
  return HttpAnswer{.status = reply.status,
                    .body = dump_compact(sync::seal_answer(opened.session_key, req.method, raw_path,
                                                           dump_compact(reply.body)))};
}

// Needs an integer "ts" in seconds and a "nonce" string of exactly 22 characters.
void SyncServer::_check_replay(const json& inner) {
  const auto ts = inner.find("ts");
  const auto nonce = inner.find("nonce");
  if (ts == inner.end() || !ts->is_number_integer() || nonce == inner.end() ||
      !nonce->is_string() || nonce->get_ref<const std::string&>().size() != 22)
    refuse(400, "bad_envelope", "请求信封缺少时间或随机数");
  const std::int64_t now = _now();
  const std::int64_t sent = ts->get<std::int64_t>();
  // With a window of 300 and now = 1000, ts is accepted from 700 to 1300.
  const int window = options_.replay_window_seconds;
  if (sent < now - window || sent > now + window)
    refuse(400, "stale_request", "请求的时间和服务器相差太多（请检查电脑时间）");
  std::lock_guard lock(mutex_);
  // Nonces older than twice the window can no longer pass the time check;
  // dropped once a second rather than at every request.
  if (now != last_nonce_purge_) {
    std::erase_if(seen_nonces_, [&](const auto& item) { return item.second < now - 2 * window; });
    last_nonce_purge_ = now;
  }
  // emplace returns false when the nonce is already stored, and that repeat is refused.
  if (!seen_nonces_.emplace(nonce->get<std::string>(), now).second)
    refuse(400, "replay", "重复的请求（疑似重放）");
}

SyncServer::Reply SyncServer::_dispatch(Call& call) {
  {
    std::lock_guard lock(mutex_);
    // Counted before routing, so refused and failing calls are counted too.
    ++counters_[route_of(call.method, call.path)];
  }
  try {
    return _route(call);
  } catch (const ApiError& e) {
    return error_reply(e);
  } catch (const std::exception& e) {
    // The message may hold nothing secret: no handler puts a request value in it.
    std::cerr << "tessaly-sync-server: " << call.method << " " << call.path << ": " << e.what()
              << std::endl;
    // The client gets only a generic message; the details go to stderr.
    return error_reply(ApiError{500, "server_error", "服务器内部错误"});
  }
}

SyncServer::Reply SyncServer::_route(Call& call) {
  const std::string& m = call.method;
  const std::string& p = call.path;
  // Test paths are matched before authentication, and _test_control refuses them unless
  // test_controls is on.
  if (p.starts_with("/_test/")) return _test_control(call);
  if (m == "GET" && p == "/ping") return Reply{200, _ping()};

  const bool open_endpoint =
      m == "POST" && (p == "/auth/keymaterial" || p == "/auth/register" || p == "/auth/login" ||
                      p == "/auth/refresh" || p == "/auth/recover");
  // The open endpoints are rate limited by address and, when the body carries a string username,
  // by that name.
  if (open_endpoint) {
    const double now = static_cast<double>(_now());
    // Many students may share one address (a school's network): the address
    // gets ten accounts' worth, each account name its own limit.
    if (!address_limiter_->allow(call.remote, now))
      refuse(429, "rate_limited", "请求太频繁，请稍后再试");
    const json& body = body_map(call);
    if (const auto name = body.find("username"); name != body.end() && name->is_string()) {
      if (!limiter_->allow("name:" + name->get<std::string>(), now))
        refuse(429, "rate_limited", "请求太频繁，请稍后再试");
    }
    if (p == "/auth/keymaterial") return _keymaterial(call);
    if (p == "/auth/register") return _register(call);
    if (p == "/auth/login") return _login(call);
    if (p == "/auth/refresh") return _refresh(call);
    // Of the open endpoints, only /auth/recover is left at this point.
    return _recover(call);
  }

  // _authenticate throws on failure, so no handler below runs without user_id and session_id set.
  _authenticate(call);
  if (!limiter_->allow("user:" + std::to_string(call.user_id), static_cast<double>(_now())))
    refuse(429, "rate_limited", "请求太频繁，请稍后再试");
  if (m == "GET" && p == "/auth/me") return _me(call);
  if (m == "POST" && p == "/auth/logout") return _logout(call);
  if (m == "POST" && p == "/auth/password") return _password(call);
  if (m == "POST" && p == "/auth/rewrap") return _rewrap(call);
  if (m == "GET" && p == "/auth/devices") return _devices(call);
  if (m == "POST" && p == "/auth/devices/revoke") return _revoke(call);
  if (m == "GET" && p == "/sync/manifest") return _manifest(call);
  if (m == "POST" && p == "/sync/objects/batch") return _batch(call);
  // Methods other than GET and PUT on an object path fall through to the 404 below.
  if (p.starts_with("/sync/objects/")) {
    // Decoding happens after routing, so "a%2Fb" addresses the object named "a/b".
    const std::string name =
        net::percent_decode(p.substr(std::string_view("/sync/objects/").size()));
    if (name.empty()) refuse(400, "bad_request", "对象名不能为空");
    check_plain_text(name, "对象名", kMaxNameChars);
    if (m == "GET") return _get_object(call, name);
    if (m == "PUT") return _put_object(call, name);
  }
  refuse(404, "not_found", "没有这个接口");
}

json SyncServer::_ping() const {
  json body = {{"ok", true},
               {"version", "1"},
               {"server_time", iso_utc(_now())},
               {"service_verify_enabled", false},
               {"limits",
                {{"max_body_bytes", options_.max_body_bytes},
                 {"rate_per_minute", options_.rate_per_minute},
                 {"access_ttl", options_.access_ttl_seconds},
                 {"refresh_ttl", options_.refresh_ttl_seconds}}},
               {"enc", encryption_.load() ? 1 : 0}};
  // The public key is published only while encryption is on.
  if (encryption_.load()) body["pk"] = sync::b64e(public_key());
  return body;
}

SyncServer::Reply SyncServer::_test_control(Call& call) {
  if (!options_.test_controls) refuse(404, "not_found", "没有这个接口");
  const json& body = body_map(call);
  if (call.path == "/_test/expire_tokens") {
    // Each switch reads its parameters from the body, with defaults when a key is missing: on =
    // true, count = 1, ms = 0.
    expire_access_tokens();
  } else if (call.path == "/_test/encryption") {
    set_encryption(body.value("on", true));
  } else if (call.path == "/_test/rotate_key") {
    rotate_key();
  } else if (call.path == "/_test/conflict") {
    inject_conflicts(body.value("name", ""), body.value("count", 1));
  } else if (call.path == "/_test/delay") {
    set_delay_ms(body.value("ms", 0));
  } else {
    refuse(404, "not_found", "没有这个测试开关");
  }
  return ok();
}

// ---- accounts and tokens ----------------------------------------------------

void SyncServer::_authenticate(Call& call) {
  if (call.bearer.empty()) refuse(401, "unauthorized", "请先登录");
  // read_access_token checks the token against token_secret_ and returns no claims when it does
  // not verify.
  const auto claims = read_access_token(token_secret_, call.bearer);
  if (!claims) refuse(401, "unauthorized", "登录凭据无效，请重新登录");
  // A token fails either by its own expiry in seconds or by the test cutoff set by
  // expire_access_tokens.
  if (claims->expires <= _now() || claims->issued_ms <= expire_before_ms_.load())
    refuse(401, "token_expired", "访问令牌已过期");
  const auto session = store_->session(claims->session_id);
  // A revoked session, or a session that belongs to another user, ends the token even before it
  // expires.
  if (!session || session->revoked || session->user_id != claims->user_id)
    refuse(401, "unauthorized", "这台设备的登录已被注销，请重新登录");
  // Updates last_seen, which _devices reports.
  store_->touch_session(session->id, _now());
  call.user_id = claims->user_id;
  call.session_id = claims->session_id;
}

json SyncServer::_issue_tokens(std::int64_t user_id, std::int64_t session_id) {
  const std::int64_t now = _now();
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
          .count();
  // The refresh token is 32 random bytes in base64url and is returned only once; the store keeps
  // its hash.
  const std::string refresh = sync::b64e(crypto::random_bytes(32));
  // The access token carries issued_ms so that the cutoff in _authenticate can end it early.
  store_->add_refresh(session_id, hash_token(refresh), now, now + options_.refresh_ttl_seconds);
  return json{{"access_token",
               issue_access_token(token_secret_,
                                  AccessClaims{.user_id = user_id,
                                               .session_id = session_id,
                                               .issued_ms = now_ms,
                                               .expires = now + options_.access_ttl_seconds})},
              {"refresh_token", refresh},
              {"token_type", "Bearer"},
              {"expires_in", options_.access_ttl_seconds}};
}

SyncServer::Reply SyncServer::_keymaterial(Call& call) {
  const std::string username = username_of(body_map(call));
  const auto user = store_->user_by_name(username);
  // An unknown name gets the same fields as a real account, so this endpoint does not reveal which
  // names exist.
  if (!user) return ok(fake_material(fake_secret_, username));
  return ok(json{{"kdf_algo", user->kdf_algo},
                 {"auth_salt", user->auth_salt},
                 {"kdf_salt", user->kdf_salt},
                 {"recovery_wrap", user->recovery_wrap},
                 {"recovery_salt", user->recovery_salt},
                 {"key_check", user->key_check}});
}

SyncServer::Reply SyncServer::_register(Call& call) {
  const json& body = body_map(call);
  const std::string username = username_of(body);
  // Only JSON true counts as agreement; "yes" or 1 is refused.
  if (body.value("agree", json(false)) != json(true))
    refuse(400, "must_agree", "注册前需要同意服务条款");
  UserRecord user{.username = username};
  user.kdf_algo = checked_generation(body);
  user.kdf_salt = checked_salt(body, "kdf_salt");
  // auth_salt may be left out only for a generation that does not use an AuthHash; once given, it
  // is checked either way.
  user.auth_salt = optional_text(body, "auth_salt").value_or("");
  if (!user.auth_salt.empty() || sync::uses_auth_hash(user.kdf_algo))
    user.auth_salt = checked_salt(body, "auth_salt");
  user.key_wrap = checked_key_envelope(body, "key_wrap");
  user.key_check = checked_key_envelope(body, "key_check");
  user.key_mode = checked_key_mode(body);
  user.recovery_salt = checked_salt(body, "recovery_salt");
  user.recovery_wrap = checked_key_envelope(body, "recovery_wrap");
  // The key-check plaintext is stored only as a slow hash of its lowercase form. check_proof later
  // compares the dek_proof against it.
  const std::string plain = required_text(body, "key_check_plain", 64);
  if (!is_hex(plain, 64)) refuse(400, "bad_request", "key_check_plain 必须是 64 位十六进制");
  const std::string credential = required_credential(body, "", user.kdf_algo);
  const std::string device = device_of(body);
  user.credential_hash = slow_hash(credential);
  user.proof_hash = slow_hash(text::lower(plain));
  std::pair<std::int64_t, std::int64_t> ids;
  try {
    // Returns the new user id and the id of the first session, which the token issue below uses.
    ids = store_->create_user(user, device, _now());
  } catch (const UsernameTaken&) {
    refuse(409, "username_taken", "这个用户名已经被注册了");
  }
  json answer = _issue_tokens(ids.first, ids.second);
  answer["user_id"] = ids.first;
  answer["username"] = username;
  return ok(std::move(answer));
}

SyncServer::Reply SyncServer::_login(Call& call) {
  const json& body = body_map(call);
  const std::string username = username_of(body);
  const auto credential = credential_of(body, "");
  if (!credential) refuse(400, "bad_request", "缺少登录凭据");
  const auto user = store_->user_by_name(username);
  // The same slow work for a name without an account, so timing tells nothing.
  const bool good =
      user ? slow_verify(*credential, user->credential_hash) : (slow_hash(*credential), false);
  if (!good) refuse(401, "bad_credentials", "用户名或密码不对");
  // user is set here, because good is false whenever no account was found.
  const std::int64_t session = store_->create_session(user->id, device_of(body), _now());
  json answer = _issue_tokens(user->id, session);
  answer.update(json{{"user_id", user->id},
                     {"username", user->username},
                     {"key_mode", user->key_mode},
                     {"kdf_algo", user->kdf_algo},
                     {"kdf_salt", user->kdf_salt},
                     {"key_wrap", user->key_wrap},
                     {"key_check", user->key_check}});
  return ok(std::move(answer));
}

SyncServer::Reply SyncServer::_refresh(Call& call) {
  // The token is capped at 200 characters before it is hashed and looked up.
  const std::string token = required_text(body_map(call), "refresh_token", 200);
  const auto record = store_->refresh_by_hash(hash_token(token));
  if (!record) refuse(401, "unauthorized", "续期凭据无效，请重新登录");
  const auto session = store_->session(record->session_id);
  if (!session || session->revoked) refuse(401, "unauthorized", "这次登录已失效，请重新登录");
  const std::int64_t now = _now();
  if (record->expires_at <= now) refuse(401, "refresh_expired", "续期凭据已过期，请重新登录");
  const auto access = [&](json extra) {
    json answer = _issue_tokens(session->user_id, session->id);
    answer.update(extra);
    return answer;
  };
  // An unused token is replaced with a fresh one. If rotate_refresh returns false, the code falls
  // through and re-reads the record below.
  if (!record->used_at) {
    const std::string next = sync::b64e(crypto::random_bytes(32));
    if (store_->rotate_refresh(record->id, session->id, hash_token(next), now,
                               now + options_.refresh_ttl_seconds)) {
      json answer = access(json{{"rotated", true}});
      answer["refresh_token"] = next;
      return ok(std::move(answer));
    }
  }
  // Used before: a second device of the same login racing, within the grace
  // window, gets a new access token only; later it is a stolen token.
  const auto used = store_->refresh_by_hash(hash_token(token));
  // With a grace of 10 and used_at = 100, a retry at now = 108 gets an access token only, while
  // one at 111 ends the session.
  if (used && used->used_at && now - *used->used_at <= options_.refresh_grace_seconds) {
    json answer = access(json{{"rotated", false}});
    // The refresh token made inside _issue_tokens is left out of the answer, so the caller keeps
    // the one it already holds.
    answer.erase("refresh_token");
    return ok(std::move(answer));
  }
  // The whole login (this session and every token it issued) ends.
  store_->revoke_session(session->user_id, session->id);
  refuse(401, "refresh_reused", "续期凭据已被使用过，这次登录已作废，请重新登录");
}

SyncServer::Reply SyncServer::_me(Call& call) {
  const auto user = store_->user_by_id(call.user_id);
  if (!user) refuse(401, "unauthorized", "账号不存在");
  return ok(json{{"user_id", user->id},
                 {"username", user->username},
                 {"key_wrap", user->key_wrap},
                 {"kdf_salt", user->kdf_salt},
                 {"key_check", user->key_check},
                 {"kdf_algo", user->kdf_algo},
                 {"auth_salt", user->auth_salt},
                 {"key_mode", user->key_mode}});
}

SyncServer::Reply SyncServer::_logout(Call& call) {
  store_->revoke_session(call.user_id, call.session_id);
  return ok();
}

namespace {

// Takes the material fields a body carries (each checked) into the record.
void take_material(const json& body, UserRecord& user, bool all_required) {
  // With all_required every field is read and checked, so a missing one refuses. Otherwise only
  // fields given non-empty are replaced. auth_salt is optional in both modes.
  const auto has = [&](const char* key) {
    return all_required || !optional_text(body, key).value_or("").empty();
  };
  if (has("kdf_algo")) user.kdf_algo = checked_generation(body);
  if (has("kdf_salt")) user.kdf_salt = checked_salt(body, "kdf_salt");
  if (!optional_text(body, "auth_salt").value_or("").empty())
    user.auth_salt = checked_salt(body, "auth_salt");
  if (has("key_wrap")) user.key_wrap = checked_key_envelope(body, "key_wrap");
  if (has("key_check")) user.key_check = checked_key_envelope(body, "key_check");
  if (has("key_mode")) user.key_mode = checked_key_mode(body);
}

void check_proof(const json& body, const UserRecord& user) {
  // Lowercased before the check to match the lowercase form hashed at registration.
  const std::string proof = text::lower(required_text(body, "dek_proof", 64));
  if (!is_hex(proof, 64) || !slow_verify(proof, user.proof_hash))
    refuse(403, "bad_proof", "数据密钥证明不对");
}

}  // namespace

SyncServer::Reply SyncServer::_password(Call& call) {
  const json& body = body_map(call);
  auto user = store_->user_by_id(call.user_id);
  if (!user) refuse(401, "unauthorized", "账号不存在");
  // Both the data-key proof and the old credential must pass before anything changes.
  check_proof(body, *user);
  const auto old_credential = credential_of(body, "old_");
  if (!old_credential || !slow_verify(*old_credential, user->credential_hash))
    refuse(401, "bad_credentials", "旧密码不对");
  take_material(body, *user, false);
  // The new credential is judged against kdf_algo after take_material, so a body that changes the
  // generation also sets which credential kind is accepted.
  user->credential_hash = slow_hash(required_credential(body, "new_", user->kdf_algo));
  store_->update_user(*user);
  return ok();
}

SyncServer::Reply SyncServer::_rewrap(Call& call) {
  const json& body = body_map(call);
  auto user = store_->user_by_id(call.user_id);
  if (!user) refuse(401, "unauthorized", "账号不存在");
  check_proof(body, *user);
  // A rewrap replaces all the material, and the new credential is read from the unprefixed keys.
  take_material(body, *user, true);
  user->credential_hash = slow_hash(required_credential(body, "", user->kdf_algo));
  store_->update_user(*user);
  return ok();
}

SyncServer::Reply SyncServer::_recover(Call& call) {
  const json& body = body_map(call);
  auto user = store_->user_by_name(username_of(body));
  if (!user) {
    // The same slow work for an unknown name, so the timing does not tell which names exist; the
    // refusal matches a wrong proof.
    slow_hash("no such account");
    refuse(403, "bad_proof", "数据密钥证明不对");
  }
  check_proof(body, *user);
  // All material must be given, as in a rewrap, and the new credential comes from the "new_" keys.
  take_material(body, *user, true);
  user->credential_hash = slow_hash(required_credential(body, "new_", user->kdf_algo));
  store_->update_user(*user);
  // A recovered account starts over: every old login ends.
  store_->revoke_sessions(user->id, std::nullopt);
  return ok();
}

SyncServer::Reply SyncServer::_devices(Call& call) {
  json sessions = json::array();
  std::map<std::string, json> devices;
  for (const auto& s : store_->sessions_of(call.user_id)) {
    sessions.push_back(json{{"id", s.id},
                            {"device", s.device},
                            {"created_at", iso_utc(s.created_at)},
                            {"last_seen", iso_utc(s.last_seen)},
                            {"current", s.id == call.session_id}});
    // Sessions are grouped by device name. std::map keeps the device list sorted by name.
    json& d = devices[s.device];
    if (d.is_null()) d = json{{"device", s.device}, {"sessions", 0}, {"last_seen", ""}};
    d["sessions"] = d["sessions"].get<int>() + 1;
    // The timestamps are fixed-width UTC strings, so comparing them as text gives the latest time.
    d["last_seen"] = std::max(d["last_seen"].get<std::string>(), iso_utc(s.last_seen));
  }
  json list = json::array();
  for (auto& [name, d] : devices)
    list.push_back(std::move(d));
  return ok(json{{"sessions", sessions},
                 {"devices", list},
                 {"access_ttl", options_.access_ttl_seconds},
                 {"refresh_ttl", options_.refresh_ttl_seconds}});
}

SyncServer::Reply SyncServer::_revoke(Call& call) {
  const json& body = body_map(call);
  int revoked = 0;
  bool any = false;
  // The three selectors can be combined, and revoked adds up the sessions each one ended.
  if (const auto id = body.find("session_id"); id != body.end() && id->is_number_integer()) {
    any = true;
    // False from revoke_session means no such session for this user, which gives a 404.
    if (!store_->revoke_session(call.user_id, id->get<std::int64_t>()))
      refuse(404, "not_found", "没有这台设备的登录");
    ++revoked;
  }
  if (body.value("all_except_current", json(false)) == json(true)) {
    any = true;
    revoked += store_->revoke_sessions(call.user_id, call.session_id);
  }
  if (body.value("all_tokens", json(false)) == json(true)) {
    any = true;
    revoked += store_->revoke_sessions(call.user_id, std::nullopt);
  }
  // This server issues no long-lived tokens, so a token id names nothing.
  if (body.contains("token_id")) refuse(404, "not_found", "这台服务器没有长期令牌");
  if (!any) refuse(400, "bad_request", "要指定注销哪一台设备");
  return ok(json{{"revoked", revoked}});
}

// ---- objects ----------------------------------------------------------------

SyncServer::Reply SyncServer::_manifest(Call& call) {
  json objects = json::array();
  // Deleted objects are listed too, with their deleted flag.
  for (const auto& o : store_->manifest(call.user_id)) {
    objects.push_back(json{{"name", o.name},
                           {"revision", o.revision},
                           {"deleted", o.deleted},
                           {"updated_at", iso_utc(o.updated_at)},
                           {"device", o.device}});
  }
  return ok(json{{"objects", objects}});
}

SyncServer::Reply SyncServer::_get_object(Call& call, const std::string& name) {
  const auto o = store_->object(call.user_id, name);
  if (!o) refuse(404, "not_found", "云端没有这个对象");
  return ok(json{{"name", o->name},
                 {"revision", o->revision},
                 {"deleted", o->deleted},
                 {"payload", o->payload},
                 {"device", o->device}});
}

namespace {

ObjectWrite write_of(const json& item, std::string name, std::size_t max_chars) {
  ObjectWrite w{.name = std::move(name)};
  const auto base = item.find("base_revision");
  // base_revision must be present as a non-negative integer; 0 is allowed.
  if (base == item.end() || !base->is_number_integer() || base->get<std::int64_t>() < 0)
    refuse(400, "bad_request", "base_revision 必须是非负整数");
  w.base_revision = base->get<std::int64_t>();
  // Only JSON true marks a deletion, and a deletion needs no payload. Otherwise the payload must
  // be an envelope of at most max_body_bytes characters.
  w.deleted = item.value("deleted", json(false)) == json(true);
  if (!w.deleted) {
    w.payload = required_text(item, "payload", max_chars);
    try {
      sync::parse_envelope(w.payload, max_chars);
    } catch (const std::exception& e) {
      refuse(400, "bad_request", std::string("payload：") + e.what());
    }
  }
  w.device = device_of(item);
  return w;
}

json conflict_extra(std::int64_t current) {
  return json{{"current_revision", current}};
}

}  // namespace

SyncServer::Reply SyncServer::_put_object(Call& call, const std::string& name) {
  const ObjectWrite w = write_of(body_map(call), name, options_.max_body_bytes);
  // An injected conflict answers with the stored revision plus 1 (or 1 for a new object) and
  // writes nothing.
  if (_conflict_injected(name)) {
    const auto current = store_->object(call.user_id, name);
    refuse(409, "revision_conflict", "版本冲突：云端的对象已经被别的设备改过",
           conflict_extra(current ? current->revision + 1 : 1));
  }
  // The store compares base_revision with the stored revision; on a mismatch it reports a
  // conflict, and the current revision goes into the 409.
  const PutResult r = store_->put_object(call.user_id, w, _now());
  if (r.conflict)
    refuse(409, "revision_conflict", "版本冲突：云端的对象已经被别的设备改过",
           conflict_extra(r.revision));
  return ok(json{{"name", name}, {"revision", r.revision}});
}

SyncServer::Reply SyncServer::_batch(Call& call) {
  const json& body = body_map(call);
  const auto items = body.find("objects");
  if (items == body.end() || !items->is_array()) refuse(400, "bad_request", "objects 必须是列表");
  std::vector<ObjectWrite> writes;
  // Every item is validated before anything is written, so one bad item refuses the whole batch
  // with 400 and nothing is stored.
  for (const auto& item : *items) {
    if (!item.is_object()) refuse(400, "bad_request", "objects 的每一项都必须是对象");
    const std::string name = required_text(item, "name", kMaxNameChars);
    check_plain_text(name, "对象名", kMaxNameChars);
    writes.push_back(write_of(item, name, options_.max_body_bytes));
  }
  // Results are read by index alongside writes. A conflict marks only its own item, and the batch
  // as a whole still answers 200.
  const auto results = store_->put_objects(call.user_id, writes, _now());
  json out = json::array();
  for (std::size_t i = 0; i < results.size(); ++i) {
    json r = {
        {"name", writes[i].name}, {"ok", !results[i].conflict}, {"revision", results[i].revision}};
    if (results[i].conflict) r["error"] = {{"code", "revision_conflict"}, {"message", "版本冲突"}};
    out.push_back(std::move(r));
  }
  return ok(json{{"results", out}});
}

}  // namespace tessalykit::syncserver
