#pragma once
// The encrypted request channel's constructions, shared by the client and the
// reference server: a sealed box to an X25519 public key, the request AAD, the
// request envelope that carries a call sealed under a fresh session key, and
// the answer envelope sealed under the same key.
//
//   sealed box  = ephemeral public key (32) | nonce (12) | AES-256-GCM output;
//                 key = HKDF-SHA256(X25519 secret, salt = epk | recipient pk,
//                 info = seal label), AAD = that salt
//   request AAD = request label | method | "|" | full path (no query)
//   request     = {"sealed_sk", "iv", "ct"}: ct seals the inner document
//                 {"m", "p", "q", "b", "ts", "nonce"} under the session key
//   answer      = {"iv", "ct"} under the same key and AAD

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tessalykit/json.h"
#include "tessalykit/sync/secret_bytes.h"

namespace tessalykit::sync {

inline constexpr std::size_t EPK_LEN = 32;
inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t SK_LEN = 32;
// The shortest sealed box: the key, the nonce and the tag.
inline constexpr std::size_t MIN_BOX_LEN = EPK_LEN + NONCE_LEN + 16;

std::string seal_box(std::string_view message, std::string_view recipient_public);
// The same with the ephemeral key and nonce given (known-answer tests only).
std::string seal_box_with(std::string_view message, std::string_view recipient_public,
                          const SecretBytes& ephemeral_private, std::string_view nonce);
// Refuses a box shorter than MIN_BOX_LEN with "密封盒长度不对"; InvalidTag when
// it does not open.
SecretBytes open_box(std::string_view box, const SecretBytes& recipient_private,
                     std::string_view recipient_public);

std::string env_aad(std::string_view method, std::string_view full_path);
SecretBytes new_session_key();

struct RequestEnvelope {
  json body;  // {"sealed_sk", "iv", "ct"}
  SecretBytes session_key;
};
// `payload` is the call's body or null; `query` the text after "?" or "".
RequestEnvelope make_envelope(std::string_view server_public, std::string_view method,
                              std::string_view full_path, const json& payload,
                              std::string_view query, std::int64_t now_unix);
// The plaintext of an answer envelope; ValueError for a malformed one,
// InvalidTag for one that does not open under this key, method and path.
SecretBytes open_envelope_response(const SecretBytes& session_key, std::string_view method,
                                   std::string_view full_path, const json& answer);

// The server's side.
struct OpenedRequest {
  SecretBytes session_key;
  json inner;  // {"m", "p", "q", "b", "ts", "nonce"}
};
OpenedRequest open_request_envelope(const SecretBytes& server_private,
                                    std::string_view server_public, std::string_view method,
                                    std::string_view full_path, const json& envelope);
json seal_answer(const SecretBytes& session_key, std::string_view method,
                 std::string_view full_path, std::string_view plaintext);

}  // namespace tessalykit::sync
