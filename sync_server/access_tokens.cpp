/*
 * Issues and checks HS256 JSON Web Tokens. The fixed header and the JSON claims are each
 * base64url-encoded and joined by a dot, and that text is signed with HMAC-SHA256 under the
 * secret. Reading recomputes the signature over everything before the last dot and compares it in
 * constant time before decoding any claims, so claims are parsed only from a correctly signed
 * token.
 */
#include "sync_server/access_tokens.h"

#include <openssl/crypto.h>

#include "tessalykit/json.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/internal/primitives.h"

namespace tessalykit::syncserver {
namespace {

// The header is never parsed when a token is read; it is covered only by the signature.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::string signature(std::string_view secret, std::string_view signed_part) {
  return sync::b64e(sync::crypto::hmac_sha256(secret, signed_part));
}

}  // namespace

std::string issue_access_token(std::string_view secret, const AccessClaims& c) {
  const json payload = {
      {"sub", c.user_id}, {"sid", c.session_id}, {"iat_ms", c.issued_ms}, {"exp", c.expires}};
  const std::string signed_part = sync::b64e(kHeader) + "." + sync::b64e(payload.dump());
  return signed_part + "." + signature(secret, signed_part);
}

std::optional<AccessClaims> read_access_token(std::string_view secret, std::string_view token) {
  const auto last = token.rfind('.');
  // Tokens longer than 4096 characters are refused before any HMAC work is done on them.
  if (token.size() > 4096 || last == std::string_view::npos) return std::nullopt;
  const std::string_view signed_part = token.substr(0, last);
  const std::string expected = signature(secret, signed_part);
  const std::string_view given = token.substr(last + 1);
  // The lengths are compared first because CRYPTO_memcmp compares a fixed number of bytes. The
  // comparison takes the same time whichever byte differs.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  // The payload is everything between the first and the last dot.
  const auto first = signed_part.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  try {
    const json payload = json::parse(sync::b64d(signed_part.substr(first + 1)));
    // A missing claim or one that is not an integer throws inside at or get. That exception, like
    // one from decoding or parsing, ends in absent.
    return AccessClaims{.user_id = payload.at("sub").get<std::int64_t>(),
                        .session_id = payload.at("sid").get<std::int64_t>(),
                        .issued_ms = payload.at("iat_ms").get<std::int64_t>(),
                        .expires = payload.at("exp").get<std::int64_t>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tessalykit::syncserver
