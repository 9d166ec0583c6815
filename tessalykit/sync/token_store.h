#pragma once
// Where the sync tokens are kept: the credential store (settings.yaml, owner
// only, section secrets_extra) under four keys that the sibling program reads
// and writes by the same rules. Token values never reach the log.
//
//   vora:access_token   the access token (a JWT), the preferred Bearer
//   vora:refresh_token  the refresh token; single use, rotated by the server
//   vora:token          the legacy long-lived token (never an access token
//                       unless it is JWT-shaped)
//   vora:refresh        a refresh token under an older key: read, never written

#include <string>
#include <string_view>

#include "tessalykit/json.h"

namespace tessalykit::sync {

class VoraClient;

inline constexpr const char* ACCESS_TOKEN_KEY = "vora:access_token";
inline constexpr const char* REFRESH_TOKEN_KEY = "vora:refresh_token";
inline constexpr const char* LEGACY_TOKEN_KEY = "vora:token";
inline constexpr const char* OLD_REFRESH_KEY = "vora:refresh";

// Three non-empty parts separated by dots.
bool looks_like_jwt(std::string_view value);

// {"access", "refresh", "legacy"} ("" where missing). A JWT-shaped legacy
// token stands in for a missing access token and an old-key refresh token for
// a missing one; with `migrate` they are copied to the new keys (the old keys
// stay; a failure is logged as a warning).
json stored_tokens(bool migrate = true);
// Writes the client's tokens, each only when non-empty; deletes nothing. A
// failure is logged as a warning.
void persist_tokens(const VoraClient& client);
// Deletes all four keys, each on its own, ignoring failures.
void clear_tokens();

}  // namespace tessalykit::sync
