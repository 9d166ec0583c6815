#pragma once
// Access tokens of the reference server: JWTs signed with HMAC-SHA256 under a
// secret the server keeps in its database. A token names its account, its
// login session, when it was issued (milliseconds) and when it expires; the
// session is checked on every use, so revoking it ends its tokens at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit::syncserver {

struct AccessClaims {
  std::int64_t user_id = 0;
  std::int64_t session_id = 0;
  std::int64_t issued_ms = 0;
  std::int64_t expires = 0;  // Unix seconds
};

std::string issue_access_token(std::string_view secret, const AccessClaims& claims);
// The claims of a token whose signature verifies; absent for anything else.
// Expiry is the caller's to judge.
std::optional<AccessClaims> read_access_token(std::string_view secret, std::string_view token);

}  // namespace tessalykit::syncserver
