/*
 * Implements the sync client. Every endpoint method builds a JSON body and calls request, which
 * makes one attempt through _req_once. On a 401 "token_expired" outside the auth paths it renews
 * once through _renew_for and refresh_access, then retries once. _req_once takes the sealed path
 * once ensure_e2e has probed "/ping" and stored the server key, and the plain path otherwise; both
 * end in checked, which turns a failing status or a falsy `ok` into VoraError. token_mutex_ guards
 * the tokens, channel_mutex_ guards the channel state, and renew_mutex_ serialises renewals.
 */
#include "tessalykit/sync/vora_client.h"

#include <chrono>

#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"
#include "tessalykit/net/http_session.h"
#include "tessalykit/net/url.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/derived_accounts.h"
#include "tessalykit/sync/pin_store.h"
#include "tessalykit/sync/sealed_channel.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::sync {
namespace {

// Compared with the path minus its query. A token_expired on any of these goes straight back to
// the caller, so a failing "/auth/refresh" can never trigger another refresh.
constexpr std::string_view kNoRefreshPaths[] = {
    "/ping",          "/auth/refresh",     "/auth/login",
    "/auth/register", "/auth/keymaterial", "/auth/recover"};

constexpr const char* kKeyChanged =
    "服务器的加密公钥和本机记住的不一样！可能是服务器重装过，也可能是有人在中间冒充。"
    "确认无误后再重新信任（设置页有入口）。";
constexpr const char* kChannelGone =
    "这台服务器以前和本机用加密通道通信，现在却不再提供加密：可能有人在中间冒充，"
    "也可能是服务器的设置被改过。为了安全，这次请求没有发出。确认无误后再重新信任（设置页有入口）"
    "。";

// Cuts at the first '?'. With no '?', find gives npos and the whole path is kept.
std::string_view without_query(std::string_view path) {
  return path.substr(0, path.find('?'));
}

// Python's truthiness of the `ok` field: false, null, 0, "" and empty
// containers count as not ok.
bool falsy(const json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  // The comparison is done as a double, so 0 and 0.0 both count as not ok.
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}

json decode_body(const net::HttpResponse& response) {
  // The type is lowercased and searched for "json", so "application/json; charset=utf-8" is
  // parsed. Any other type yields an empty object, and success is then decided by the status
  // alone.
  const std::string type = text::lower(response.header("Content-Type").value_or(""));
  if (type.find("json") == std::string::npos) return json::object();
  json body = json::parse(response.body);  // a declared JSON body that does not parse fails
  // An array or scalar body becomes an empty object, so callers can always look fields up.
  return body.is_object() ? body : json::object();
}

// A missing key and a non-string value both give "", so a numeric error code reads as absent.
std::string text_of(const json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json checked(long status, json body) {
  const auto ok = body.find("ok");
  // An absent `ok` defers to the status. 200 with {} succeeds, 200 with {"ok": 0} fails, and 500
  // fails whatever `ok` says.
  const bool success = status < 400 && (ok == body.end() || !falsy(*ok));
  if (success) return body;
  json error = body.contains("error") && body["error"].is_object() ? body["error"] : json::object();
  std::string code = text_of(error, "code");
  std::string message = text_of(error, "message");
  if (code.empty()) code = "server_error";
  // For example, a 503 with an empty body throws code "server_error" with the status text, status
  // 503 and the body {}.
  if (message.empty()) message = "服务端返回 " + std::to_string(status);
  throw VoraError(code, message, static_cast<int>(status), std::move(body));
}

bool integer_one(const json& v) {
  // Only a JSON integer counts, so 1.0 or "1" in `enc` is not an offer.
  return (v.is_number_integer() || v.is_number_unsigned()) && v.get<std::int64_t>() == 1;
}

}  // namespace

json public_fields(const KeyMaterial& m) {
  json out = {{"kdf_algo", m.kdf_algo},   {"kdf_salt", m.kdf_salt},
              {"auth_salt", m.auth_salt}, {"recovery_salt", m.recovery_salt},
              {"key_wrap", m.key_wrap},   {"recovery_wrap", m.recovery_wrap},
              {"key_check", m.key_check}, {"key_mode", m.key_mode}};
  // auth_hash appears only when the material carries one, and _credential then prefers it over
  // hashing the password.
  if (m.auth_hash) out["auth_hash"] = *m.auth_hash;
  return out;
}

// When options.clock is given, clock_ refers to that object itself, so it must outlive the client.
VoraClient::VoraClient(VoraClientOptions options)
    : server_(std::move(options.server)),
      timeout_(options.timeout),
      clock_(options.clock ? *options.clock : system_clock()),
      http_(std::make_unique<net::HttpSession>(net::HttpOptions{.ca_file = options.ca_file})),
      pin_dir_(std::move(options.pin_dir)),
      derived_file_(std::move(options.derived_accounts_file)),
      token_(options.token.value_or("")),
      refresh_token_(options.refresh_token.value_or("")),
      on_tokens_(std::move(options.on_tokens)),
      e2e_enabled_(options.e2e) {
  while (!server_.empty() && server_.back() == '/')
    server_.pop_back();
  // Switched off by the caller: every call goes plain, and nothing is probed.
  if (!options.e2e) transport_ = Transport::Plain;
}

VoraClient::~VoraClient() = default;

VoraClient::Tokens VoraClient::tokens() const {
  // Returns copies taken under the lock, so a caller never sees a half-updated set.
  std::lock_guard lock(token_mutex_);
  return Tokens{token_, refresh_token_, legacy_token_};
}

bool VoraClient::has_token() const {
  std::lock_guard lock(token_mutex_);
  return !token_.empty();
}

void VoraClient::set_on_tokens(std::function<void(VoraClient&)> callback) {
  std::lock_guard lock(token_mutex_);
  on_tokens_ = std::move(callback);
}

void VoraClient::absorb_tokens(const json& answer) {
  if (!answer.is_object()) return;
  {
    std::lock_guard lock(token_mutex_);
    const std::string access = text_of(answer, "access_token");
    const std::string legacy = text_of(answer, "token");
    const std::string refresh = text_of(answer, "refresh_token");
    // access_token wins for the Bearer. {"token":"L"} sets both token_ and legacy_token_ to L,
    // while {"access_token":"A","token":"L"} sets token_ to A and legacy_token_ to L.
    if (!access.empty()) {
      token_ = access;
    } else if (!legacy.empty()) {
      token_ = legacy;
    }
    if (!legacy.empty()) legacy_token_ = legacy;
    if (!refresh.empty()) refresh_token_ = refresh;
  }
  // Runs after the lock scope has closed.
  _notify_tokens();
}

void VoraClient::_notify_tokens() {
  // The callback is copied under the lock and run without it, so other threads can use the token
  // state while the owner saves.
  std::function<void(VoraClient&)> callback;
  {
    std::lock_guard lock(token_mutex_);
    callback = on_tokens_;
  }
  if (!callback) return;
  try {
    callback(*this);
  } catch (const std::exception& e) {
    logutil::warn(std::string("vora 令牌保存回调失败（下次可能要重新登录）：") + e.what());
  }
}

// ---- one call -------------------------------------------------------------

json VoraClient::request(std::string_view method, std::string_view path,
                         const std::optional<json>& payload,
                         const std::optional<std::string>& token, std::optional<double> timeout) {
  const double t = timeout.value_or(timeout_);
  // An explicit token, even "", overrides the stored one. Endpoints pass std::string() to send no
  // Authorization header.
  const std::string used = token ? *token : tokens().token;
  try {
    return _req_once(method, path, payload, used, t);
  } catch (const VoraError& e) {
    if (!_should_refresh(e, path)) throw;
  }
  // The token used in the failed attempt is passed along, so _renew_for can tell whether another
  // thread already replaced it.
  _renew_for(used);
  // The retry always uses the stored token, even when the first attempt used an explicit one. A
  // second failure propagates with no further renewal.
  return _req_once(method, path, payload, tokens().token, t);
}

bool VoraClient::_should_refresh(const VoraError& error, std::string_view path) const {
  if (error.status() != 401 || error.code() != "token_expired") return false;
  const std::string_view bare = without_query(path);
  for (std::string_view p : kNoRefreshPaths)
    if (bare == p) return false;
  std::lock_guard lock(token_mutex_);
  // Renewal needs a current token and a refresh token that is not blank; without them the original
  // 401 reaches the caller.
  return !token_.empty() && !text::strip(refresh_token_).empty();
}

void VoraClient::_renew_for(const std::string& stale) {
  // The second of two threads with the same expired token waits here. It then finds token_
  // changed, returns without refreshing, and its caller retries with the first thread's token.
  std::lock_guard renew(renew_mutex_);
  {
    std::lock_guard lock(token_mutex_);
    // When token_ or stale is empty, the check is skipped and a refresh is made.
    if (!token_.empty() && !stale.empty() && token_ != stale) return;  // renewed meanwhile
  }
  refresh_access();
}

json VoraClient::_req_once(std::string_view method, std::string_view path,
                           const std::optional<json>& payload, const std::string& token,
                           double timeout) {
  // "/ping" bypasses the channel because it is the probe itself. ensure_e2e may throw
  // "server_key_changed" or "e2e_unavailable", and that fails this call.
  if (without_query(path) != "/ping" && e2e_enabled_.load() && ensure_e2e()) {
    std::string pk;
    {
      std::lock_guard lock(channel_mutex_);
      if (server_pk_) pk = *server_pk_;
    }
    if (!pk.empty()) return _enc_req(method, path, payload, token, timeout, pk);
  }
  return _plain_req(method, path, payload, token, timeout);
}

namespace {

// Every transport failure becomes VoraError "network". A timeout names the server, and any other
// failure carries the exception text.
net::HttpResponse send_or_fail(net::HttpSession& http, const net::HttpRequest& request,
                               const std::string& server) {
  try {
    return http.send(request);
  } catch (const net::TimeoutError&) {
    throw VoraError("network", "连接超时：" + server);
  } catch (const std::exception& e) {
    throw VoraError("network", std::string("连不上 vora 服务：") + e.what());
  }
}

net::Fields headers_for(const std::string& token) {
  // With an empty token no Authorization header is added, which is how the ping, login, register
  // and refresh calls go out.
  net::Fields headers = {{"Accept", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return headers;
}

}  // namespace

json VoraClient::_plain_req(std::string_view method, std::string_view path,
                            const std::optional<json>& payload, const std::string& token,
                            double timeout) {
  net::HttpRequest request{.method = std::string(method),
                           .url = server_ + API_PREFIX + std::string(path),
                           .headers = headers_for(token),
                           .timeout_seconds = timeout,
                           .redirects = net::Redirects::None};
  if (payload) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_compact(*payload);
  }
  const net::HttpResponse response = send_or_fail(*http_, request, server_);
  return checked(response.status, decode_body(response));
}

json VoraClient::_enc_req(std::string_view method, std::string_view path,
                          const std::optional<json>& payload, const std::string& token,
                          double timeout, const std::string& server_pk) {
  const auto question = path.find('?');
  const std::string_view bare = path.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
  // The URL carries no query. The query travels only inside the sealed envelope, next to the
  // method, the prefixed path and the time.
  const std::string full_path = std::string(API_PREFIX) + std::string(bare);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  // The time is whole seconds since the epoch from clock_. An absent payload is sealed as JSON
  // null.
  RequestEnvelope envelope =
      make_envelope(server_pk, method, full_path, payload.value_or(json(nullptr)), query, now);

  net::HttpRequest request{.method = std::string(method),
                           .url = server_ + full_path,
                           .headers = headers_for(token),
                           .timeout_seconds = timeout,
                           .redirects = net::Redirects::None};
  request.headers.emplace_back("X-Vora-Enc", "1");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(envelope.body);
  const net::HttpResponse response = send_or_fail(*http_, request, server_);
  const int status = static_cast<int>(response.status);
  json answer = decode_body(response);

  // Without iv and ct, checked throws the server's own error. If checked instead reports success,
  // the plain answer is still refused with bad_envelope, and the parsed body is attached.
  if (!answer.contains("iv") || !answer.contains("ct")) {
    // Only an error may come back in the clear (one the server raised before
    // it could open the envelope); a plain success would bypass the channel.
    json result = checked(response.status, std::move(answer));
    throw VoraError("bad_envelope", "服务器对加密请求回了明文答复，已拒绝（可能有人在中间篡改）",
                    status, std::move(result));
  }
  // A reply whose iv or ct equals the request's is refused before any decryption is tried.
  if (answer["iv"] == envelope.body["iv"] || answer["ct"] == envelope.body["ct"]) {
    throw VoraError("bad_envelope",
                    "服务器回复的信封解不开：回复和请求用了同一个 iv（疑似把请求原样反射回来）",
                    status);
  }
  json body;
  try {
    // Opened with the session key from make_envelope and bound to the same method and prefixed
    // path.
    const SecretBytes plain =
        open_envelope_response(envelope.session_key, method, full_path, answer);
    body = json::parse(plain.view());
  } catch (const std::exception& e) {
    // A failure while opening or parsing becomes bad_envelope with the HTTP status, and the reply
    // is not attached.
    throw VoraError("bad_envelope", std::string("服务器回复的信封解不开：") + e.what(), status);
  }
  // The outer HTTP status is judged together with the decrypted body; a non-object body becomes
  // {}.
  return checked(response.status, body.is_object() ? std::move(body) : json::object());
}

// ---- the channel ----------------------------------------------------------

bool VoraClient::ensure_e2e() {
  if (!e2e_enabled_.load()) return false;
  {
    std::lock_guard lock(channel_mutex_);
    // Fast path: once a key is held, no further probe is made.
    if (server_pk_) return true;
  }
  // Without pin_dir nothing is pinned, so every server is treated as never pinned.
  const std::optional<PinStore> pins =
      pin_dir_ ? std::optional<PinStore>(PinStore(*pin_dir_)) : std::nullopt;
  const std::optional<std::string> pinned = pins ? pins->read(server_) : std::nullopt;
  // Marks the transport Refused, then throws.
  const auto refuse = [&]() {
    {
      std::lock_guard lock(channel_mutex_);
      transport_ = Transport::Refused;
    }
    throw VoraError("e2e_unavailable", kChannelGone);
  };
  // Clears e2e_enabled_, so later calls neither probe again nor take the sealed path.
  const auto switch_off = [&]() {
    e2e_enabled_ = false;
    std::lock_guard lock(channel_mutex_);
    transport_ = Transport::Plain;
    return false;
  };

  json answer;
  try {
    answer = _plain_req("GET", "/ping", std::nullopt, "", timeout_);
  } catch (const VoraError& e) {
    // A server never pinned falls back to plain on any probe failure. For a pinned server, a
    // network error is rethrown as is and leaves the transport unchanged, while any other failure
    // refuses.
    if (!pinned) return switch_off();
    if (e.code() == "network") throw;  // no answer at all: the usual network error
    refuse();
  } catch (const std::exception&) {
    if (!pinned) return switch_off();
    refuse();
  }

  std::string key;
  // An offer needs `enc` to be the integer 1 and `pk` to be a non-empty string.
  const bool offered = integer_one(answer.value("enc", json())) && answer.contains("pk") &&
                       answer["pk"].is_string() &&
                       !answer["pk"].get_ref<const std::string&>().empty();
  if (offered) {
    try {
      // A `pk` that fails to decode is handled like no offer.
      key = b64d_value(answer["pk"]);
    } catch (const std::exception&) {
      key.clear();
    }
  }
  // A decoded key of the wrong length, or no offer at all, leads to plain for an unpinned server
  // and to refusal for a pinned one.
  if (key.size() != EPK_LEN) {
    if (!pinned) return switch_off();
    refuse();
  }
  // A changed key throws before server_pk_ is set, so every later call probes again and fails
  // again until trust_new_server_key.
  if (pinned && *pinned != key) throw VoraError("server_key_changed", kKeyChanged);
  // First contact pins the key. A pin store with no entry for this server also pins here.
  if (pins && !pinned) pins->write(server_, key);  // a failure to pin is ignored
  std::lock_guard lock(channel_mutex_);
  server_pk_ = key;
  transport_ = Transport::Encrypted;
  return true;
}

void VoraClient::trust_new_server_key() {
  // Removes the pin, so the next probe treats the server as new and pins whatever key it offers.
  if (pin_dir_) PinStore(*pin_dir_).remove(server_);
  std::lock_guard lock(channel_mutex_);
  server_pk_.reset();
  transport_ = Transport::Unprobed;
}

bool VoraClient::encrypted() const {
  std::lock_guard lock(channel_mutex_);
  return server_pk_.has_value();
}

Transport VoraClient::transport() const {
  std::lock_guard lock(channel_mutex_);
  return transport_;
}

// ---- credentials ----------------------------------------------------------

json VoraClient::_credential(std::string_view prefix, const json* material,
                             std::optional<std::string_view> password,
                             std::optional<std::string_view> auth_salt,
                             std::optional<std::string_view> generation) const {
  const std::string p(prefix);
  // Precedence: an auth_hash from the material, then a locally derived hash when the generation
  // uses one, then the plain password, then {}. With prefix "new_", the field becomes
  // new_auth_hash or new_password.
  if (material && material->is_object()) {
    const std::string hash = text_of(*material, "auth_hash");
    if (!hash.empty()) return json{{p + "auth_hash", hash}};
  }
  if (password && auth_salt && generation && uses_auth_hash(*generation)) {
    return json{{p + "auth_hash", auth_hash_hex(*password, *auth_salt, *generation)}};
  }
  if (password) return json{{p + "password", std::string(*password)}};
  return json::object();
}

void VoraClient::_refuse_downgrade(const std::string& why) {
  throw VoraError("kdf_downgrade",
                  "这个账号用的是派生凭据（从不发送密码原文），服务端却" + why +
                      "。为了不把密码原文发出去，登录已中止：可能有人在中间冒充服务器。");
}

// ---- endpoints ------------------------------------------------------------

json VoraClient::ping() {
  return request("GET", "/ping", std::nullopt, std::string());
}

json VoraClient::keymaterial(std::string_view username) {
  return request("POST", "/auth/keymaterial", json{{"username", username}}, std::string());
}

VoraClient::Registration VoraClient::register_account(std::string_view username,
                                                      std::string_view password,
                                                      std::string_view device,
                                                      std::optional<KeyMaterial> material,
                                                      bool agree) {
  // Fresh key material is generated from the username and password when none is passed.
  KeyMaterial m = material ? std::move(*material) : new_material(username, password);
  const json fields = public_fields(m);
  json body = {{"username", username},
               {"agree", agree},
               {"device", device},
               {"kdf_algo", m.kdf_algo},
               {"kdf_salt", m.kdf_salt},
               {"auth_salt", m.auth_salt},
               {"key_wrap", m.key_wrap},
               {"key_mode", m.key_mode},
               {"key_check", m.key_check},
               {"key_check_plain", m.key_check_plain.view()},
               {"recovery_salt", m.recovery_salt},
               {"recovery_wrap", m.recovery_wrap}};
  // The body's own fields are set first, then the credential fields are merged in by update.
  body.update(_credential("", &fields, password, m.auth_salt, m.kdf_algo));
  json answer = request("POST", "/auth/register", body, std::string());
  absorb_tokens(answer);
  // Records the account as derived, so later logins refuse a downgrade to the plain password.
  if (derived_file_ && uses_auth_hash(m.kdf_algo))
    DerivedAccounts(*derived_file_).remember(server_, username);
  return Registration{std::move(answer), std::move(m)};
}

json VoraClient::login(std::string_view username, std::string_view password,
                       std::string_view device, const LoginOptions& options) {
  // The material comes from an unauthenticated keymaterial call unless the caller supplies it.
  const json material = options.public_material ? *options.public_material : keymaterial(username);
  const bool known = options.known_derived ||
                     (derived_file_ && DerivedAccounts(*derived_file_).knows(server_, username));
  // A missing generation means the second one: the plain password goes out
  // only for an account whose material names the first generation itself.
  std::string generation = text_of(material, "kdf_algo");
  const bool named = !generation.empty();
  if (!named) generation = std::string(KDF_ALGO_V2);
  std::string auth_salt = text_of(material, "auth_salt");
  // A missing auth_salt falls back to kdf_salt.
  if (auth_salt.empty()) auth_salt = text_of(material, "kdf_salt");
  check_generation(generation);
  // For example, a known derived account whose material names KDF_ALGO_V1 is refused here, before
  // any password is sent.
  if (known && generation == KDF_ALGO_V1) _refuse_downgrade("说它是只能发密码原文的旧账号");
  if (known && !named) _refuse_downgrade("没有说明它的密钥派生方式");
  if (uses_auth_hash(generation) && auth_salt.empty()) {
    if (known) _refuse_downgrade("没有给出它的盐");
    throw VoraError("bad_response", "服务端给的密钥材料缺少盐，无法登录");
  }
  json body = {{"username", username}, {"device", device}};
  // nullptr material means the hash is always computed locally, never copied from the server's
  // answer.
  body.update(_credential("", nullptr, password, auth_salt, generation));
  json answer = request("POST", "/auth/login", body, std::string());
  absorb_tokens(answer);
  if (derived_file_ && uses_auth_hash(generation))
    DerivedAccounts(*derived_file_).remember(server_, username);
  return answer;
}

json VoraClient::refresh_access() {
  std::string refresh;
  {
    std::lock_guard lock(token_mutex_);
    // Surrounding whitespace is stripped, so a blank stored value counts as no refresh token.
    refresh = text::strip(refresh_token_);
  }
  if (refresh.empty()) throw VoraError("no_refresh_token", "本机没有保存续期凭据，请重新登录");
  json answer;
  try {
    // One attempt, never retried: a refresh token is single use.
    answer = _req_once("POST", "/auth/refresh", json{{"refresh_token", refresh}}, "", timeout_);
  } catch (const VoraError& e) {
    // A non-401 error, such as a network failure or a 5xx, is rethrown unchanged, and the refresh
    // token is kept.
    if (e.status() != 401) throw;
    const std::string message = e.what();
    // A 401 whose message says the refresh token was already used becomes "session_revoked"; any
    // other 401 becomes "relogin_required". Both keep the status and the payload.
    if (message.find("已被使用过") != std::string::npos) {
      throw VoraError("session_revoked",
                      "这次登录已被服务端作废（续期凭据被判定为重复使用），需要重新登录",
                      e.status(), e.payload());
    }
    throw VoraError("relogin_required", "续期被拒绝：" + message + "（需要重新登录）", e.status(),
                    e.payload());
  }
  {
    std::lock_guard lock(token_mutex_);
    const std::string access = text_of(answer, "access_token");
    const std::string rotated = text_of(answer, "refresh_token");
    // Only the access and refresh tokens change; an empty field never clears one, and
    // legacy_token_ is untouched.
    if (!access.empty()) token_ = access;
    if (!rotated.empty()) refresh_token_ = rotated;
  }
  _notify_tokens();
  return answer;
}

json VoraClient::me() {
  return request("GET", "/auth/me");
}

json VoraClient::logout() {
  // The local tokens are cleared only after the server call returns. A throwing call leaves them
  // in place, and no on_tokens notification follows the clear.
  json answer = request("POST", "/auth/logout", json::object());
  {
    std::lock_guard lock(token_mutex_);
    token_.clear();
    refresh_token_.clear();
    legacy_token_.clear();
  }
  return answer;
}

json VoraClient::change_password(std::string_view old_password, std::string_view new_password,
                                 std::string_view dek_proof, const json& material,
                                 std::string_view old_auth_salt, std::string_view old_generation) {
  json body = {{"dek_proof", dek_proof}};
  // The old credential is always computed from the old password, salt and generation, never from
  // material.
  body.update(_credential("old_", nullptr, old_password, old_auth_salt, old_generation));
  std::string new_salt_text = text_of(material, "auth_salt");
  // The new salt and generation fall back to the old ones, while an auth_hash inside material
  // still takes precedence.
  if (new_salt_text.empty()) new_salt_text = std::string(old_auth_salt);
  std::string new_generation = text_of(material, "kdf_algo");
  if (new_generation.empty()) new_generation = std::string(old_generation);
  body.update(_credential("new_", &material, new_password, new_salt_text, new_generation));
  // Only non-empty fields are copied, so a partial material map changes only what it names.
  for (const char* key :
       {"kdf_algo", "kdf_salt", "auth_salt", "key_wrap", "key_check", "key_mode"}) {
    const std::string value = text_of(material, key);
    if (!value.empty()) body[key] = value;
  }
  return request("POST", "/auth/password", body);
}

json VoraClient::rewrap(std::string_view dek_proof, const json& material, std::string_view password,
                        std::string_view auth_salt, std::string_view generation) {
  // Unlike change_password, every field is sent, an empty one as "".
  json body = {{"dek_proof", dek_proof},
               {"kdf_algo", text_of(material, "kdf_algo")},
               {"kdf_salt", text_of(material, "kdf_salt")},
               {"auth_salt", text_of(material, "auth_salt")},
               {"key_wrap", text_of(material, "key_wrap")},
               {"key_check", text_of(material, "key_check")},
               {"key_mode", text_of(material, "key_mode")}};
  body.update(_credential("", &material, password, auth_salt, generation));
  return request("POST", "/auth/rewrap", body);
}

json VoraClient::recover(std::string_view username, const json& material,
                         std::string_view dek_proof, std::string_view new_password) {
  json body = {{"username", username},
               {"kdf_algo", text_of(material, "kdf_algo")},
               {"kdf_salt", text_of(material, "kdf_salt")},
               {"auth_salt", text_of(material, "auth_salt")},
               {"key_wrap", text_of(material, "key_wrap")},
               {"key_check", text_of(material, "key_check")},
               {"key_mode", text_of(material, "key_mode")},
               {"dek_proof", dek_proof}};
  const std::string salt = text_of(material, "auth_salt");
  const std::string generation = text_of(material, "kdf_algo");
  // An empty salt becomes nullopt, so the credential falls back to the plain password unless
  // material carries an auth_hash. A missing generation defaults to KDF_ALGO.
  body.update(_credential("new_", &material, new_password,
                          salt.empty() ? std::nullopt : std::optional<std::string_view>(salt),
                          generation.empty() ? KDF_ALGO : std::string_view(generation)));
  return request("POST", "/auth/recover", body, std::string());
}

json VoraClient::devices() {
  return request("GET", "/auth/devices");
}

json VoraClient::revoke_device(const RevokeTarget& target) {
  json body = json::object();
  if (target.session_id) body["session_id"] = *target.session_id;
  if (target.all_except_current) body["all_except_current"] = true;
  if (target.token_id) body["token_id"] = *target.token_id;
  if (target.all_tokens) body["all_tokens"] = true;
  // Several targets may be combined; an empty target is rejected before anything is sent.
  if (body.empty()) throw VoraError("bad_request", "要指定注销哪一台设备");
  return request("POST", "/auth/devices/revoke", body);
}

json VoraClient::manifest() {
  return request("GET", "/sync/manifest");
}

json VoraClient::get_object(std::string_view name) {
  return request("GET", "/sync/objects/" + net::percent_encode(name));
}

json VoraClient::put_object(std::string_view name, std::int64_t base_revision,
                            std::string_view payload, std::string_view device) {
  json answer =
      request("PUT", "/sync/objects/" + net::percent_encode(name),
              json{{"base_revision", base_revision}, {"payload", payload}, {"device", device}});
  const auto revision = answer.find("revision");
  // Requires an integer `revision`, so an answer of {"ok": true} alone throws with status 0.
  if (revision == answer.end() || !revision->is_number_integer()) {
    // Taking this for success would record a revision the server never gave.
    throw VoraError("bad_response", "服务端确认了上传，却没有给出新的版本号", 0, answer);
  }
  return answer;
}

json VoraClient::delete_object(std::string_view name, std::int64_t base_revision) {
  // A deletion is a PUT with `deleted` set, and its answer is not checked for a revision.
  return request("PUT", "/sync/objects/" + net::percent_encode(name),
                 json{{"base_revision", base_revision}, {"deleted", true}});
}

json VoraClient::batch(const json& objects) {
  // The list is sent unchanged under the "objects" key.
  return request("POST", "/sync/objects/batch", json{{"objects", objects}});
}

}  // namespace tessalykit::sync
