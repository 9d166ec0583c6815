/*
 * Reads and writes the sync tokens in the secrets store. stored_tokens gathers the access, refresh
 * and legacy values, falling back from the new keys to the old ones, and can copy those fallbacks
 * forward. persist_tokens writes a VoraClient's current tokens, and clear_tokens wipes every key.
 * Each store call is wrapped, so a failing secrets call turns into an empty value or a warning and
 * never into an exception.
 */
#include "tessalykit/sync/token_store.h"

#include "tessalykit/logutil.h"
#include "tessalykit/secrets.h"
#include "tessalykit/sync/vora_client.h"

namespace tessalykit::sync {
namespace {

// Both a missing key and a throwing store come back as "", so callers cannot tell an absent token
// from an unreadable one.
std::string read_key(const char* key) {
  try {
    return secrets::get(key).value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

// Walks the dot-separated segments and rejects on the first empty one. "a.b.c" counts 3 and
// passes, "a..c" fails at the empty middle, "a.b" counts 2 and fails, and "" fails at once.
bool looks_like_jwt(std::string_view value) {
  std::size_t parts = 0, start = 0;
  while (true) {
    const auto dot = value.find('.', start);
    const std::string_view part =
        value.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

json stored_tokens(bool migrate) {
  const std::string legacy = read_key(LEGACY_TOKEN_KEY);
  std::string access = read_key(ACCESS_TOKEN_KEY);
  std::string refresh = read_key(REFRESH_TOKEN_KEY);
  bool write_access = false, write_refresh = false;
  // The legacy token is promoted only when the access key is empty and the legacy value is
  // JWT-shaped; an opaque legacy token stays under "legacy" only.
  if (access.empty() && looks_like_jwt(legacy)) {
    access = legacy;
    write_access = true;
  }
  if (refresh.empty()) {
    const std::string old = read_key(OLD_REFRESH_KEY);
    if (!old.empty()) {
      refresh = old;
      write_refresh = true;
    }
  }
  // The old keys are not deleted, so a failed copy leaves the next read able to fall back again.
  if (migrate && (write_access || write_refresh)) {
    try {
      if (write_access) secrets::set(ACCESS_TOKEN_KEY, access);
      if (write_refresh) secrets::set(REFRESH_TOKEN_KEY, refresh);
    } catch (const std::exception& e) {
      logutil::warn(std::string("vora 令牌迁移到新键失败（旧键仍然有效）：") + e.what());
    }
  }
  return json{{"access", access}, {"refresh", refresh}, {"legacy", legacy}};
}

void persist_tokens(const VoraClient& client) {
  const VoraClient::Tokens t = client.tokens();
  // A token equal to the legacy token is the legacy value carried as Bearer, not an access token,
  // so it is not written under the access key.
  const std::string access = t.token != t.legacy_token ? t.token : std::string();
  try {
    if (!access.empty()) secrets::set(ACCESS_TOKEN_KEY, access);
    if (!t.refresh_token.empty()) secrets::set(REFRESH_TOKEN_KEY, t.refresh_token);
    if (!t.legacy_token.empty()) secrets::set(LEGACY_TOKEN_KEY, t.legacy_token);
  } catch (const std::exception& e) {
    logutil::warn(std::string("vora 令牌保存失败（下次要重新登录）：") + e.what());
  }
}

void clear_tokens() {
  for (const char* key : {LEGACY_TOKEN_KEY, ACCESS_TOKEN_KEY, REFRESH_TOKEN_KEY, OLD_REFRESH_KEY}) {
    try {
      secrets::remove(key);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tessalykit::sync
