#pragma once
// The key hierarchy and sealed objects of the sync protocol:
//
//   passphrase -> MK (scrypt) -> KEK -> unwraps the DEK (32 random bytes per
//   account) -> one object key per object name (HKDF-SHA256) -> AES-256-GCM
//   envelope "VORA1.<nonce>.<ciphertext+tag>" of the object.
//
// Object keys depend only on the DEK and the name, so a new passphrase re-wraps
// the DEK once and leaves every stored object as it is; a recovery code wraps
// the same DEK a second time. Every byte produced here must equal what any
// other client of the protocol produces from the same inputs.
//
// Nothing here touches the network or files. Malformed input is refused with a
// ValueError whose Chinese text the student may see, and always before any
// slow derivation; an envelope that does not authenticate raises InvalidTag,
// which callers turn into their own message. Keys come back as SecretBytes,
// wiped when dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/sync/base64url.h"
#include "tessalykit/sync/secret_bytes.h"

namespace tessalykit::sync {

inline constexpr std::string_view ENVELOPE_PREFIX = "VORA1.";
// First generation: KEK = MK and login sends the plain password.
inline constexpr std::string_view KDF_ALGO_V1 = "scrypt-n15-r8-p1";
// Second generation: KEK and AuthHash derived from MK; login sends only the AuthHash.
inline constexpr std::string_view KDF_ALGO_V2 = "scrypt-hkdf-v2";
inline constexpr std::string_view KDF_ALGO = KDF_ALGO_V2;
inline constexpr std::uint64_t SCRYPT_N = 32768;
inline constexpr std::uint32_t SCRYPT_R = 8;
inline constexpr std::uint32_t SCRYPT_P = 1;
inline constexpr std::uint64_t SCRYPT_MAXMEM = 64ull << 20;
inline constexpr std::size_t DEK_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::string_view RECOVERY_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t RECOVERY_CHARS = 24;
// Longest envelope accepted for opening; a longer text is refused unread.
inline constexpr std::size_t MAX_ENVELOPE_CHARS = 32u << 20;
// Length of the envelope of a 32-byte plaintext (a DEK wrap, a key check).
inline constexpr std::size_t KEY_ENVELOPE_CHARS = 87;

inline constexpr std::string_view KEY_MODE_PASSWORD = "password";
inline constexpr std::string_view KEY_MODE_SYNCPHRASE = "syncphrase";

// NFKC, then the characters that ECMAScript's trim removes taken off both ends,
// as UTF-8 bytes. Case and inner characters stay.
SecretBytes normalize_passphrase(std::string_view passphrase);
// 32 lower-case hex characters of 16 random bytes.
std::string new_salt();
// The 16 bytes of a salt, refused unless it is hex of exactly 16 bytes.
std::string decode_salt(std::string_view salt);

std::string aad_identity(std::string_view username);
std::string aad_object(std::int64_t user_id, std::string_view name);

// True unless the generation is the first; an empty one is the default.
bool uses_auth_hash(std::string_view generation = KDF_ALGO);
// Refuses an identifier that is neither generation: "不认识的 KDF：{algo}".
void check_generation(std::string_view generation);

SecretBytes derive_mk(std::string_view passphrase, std::string_view salt);
SecretBytes derive_kek(std::string_view passphrase, std::string_view salt,
                       std::string_view generation = KDF_ALGO);
SecretBytes derive_auth_hash(std::string_view password, std::string_view auth_salt,
                             std::string_view generation = KDF_ALGO);
// The only passphrase-derived value ever sent to the server.
std::string auth_hash_hex(std::string_view password, std::string_view auth_salt,
                          std::string_view generation = KDF_ALGO);
SecretBytes derive_object_key(const SecretBytes& dek, std::string_view name);

// The two decoded parts of an envelope, checked for form only: the prefix, one
// dot, strict base64url, a 12-byte nonce, an output at least as long as the
// tag, and a text no longer than `max_chars`.
struct EnvelopeParts {
  std::string nonce;
  std::string output;
};
EnvelopeParts parse_envelope(std::string_view envelope, std::size_t max_chars = MAX_ENVELOPE_CHARS);

std::string seal(std::string_view key, std::string_view plaintext, std::string_view aad);
// The same with a nonce of the caller's (known-answer tests only).
std::string seal_with_nonce(std::string_view key, std::string_view nonce,
                            std::string_view plaintext, std::string_view aad);
SecretBytes unseal(std::string_view key, std::string_view envelope, std::string_view aad);

std::string seal_object(const SecretBytes& dek, std::int64_t user_id, std::string_view name,
                        std::string_view plaintext);
SecretBytes unseal_object(const SecretBytes& dek, std::int64_t user_id, std::string_view name,
                          std::string_view envelope);

std::string wrap_dek(const SecretBytes& dek, std::string_view passphrase, std::string_view kdf_salt,
                     std::string_view username, std::string_view generation = KDF_ALGO);
SecretBytes unwrap_dek(std::string_view envelope, std::string_view passphrase,
                       std::string_view kdf_salt, std::string_view username,
                       std::string_view generation = KDF_ALGO);

std::string new_key_check_plain();
std::string make_key_check(const SecretBytes& dek, std::string_view username,
                           std::string_view key_check_plain_hex);
// The key-check plaintext as lower-case hex: what the server takes as proof
// that this client holds the DEK.
std::string prove_dek(const SecretBytes& dek, std::string_view username,
                      std::string_view key_check);
bool check_dek(const SecretBytes& dek, std::string_view username, std::string_view key_check);

// 24 symbols of RECOVERY_ALPHABET in six groups of four joined by "-".
SecretBytes new_recovery_code();
// NFKC, upper case, then only ASCII 0-9 and A-Z kept in order.
SecretBytes normalize_recovery_code(std::string_view code);
std::string wrap_dek_with_recovery(const SecretBytes& dek, std::string_view recovery_code,
                                   std::string_view recovery_salt, std::string_view username,
                                   std::string_view generation = KDF_ALGO);
SecretBytes unwrap_dek_with_recovery(std::string_view envelope, std::string_view recovery_code,
                                     std::string_view recovery_salt, std::string_view username,
                                     std::string_view generation = KDF_ALGO);

// An account's keys. `dek`, `recovery_code` and `key_check_plain` are secrets
// of this machine (the last is sent once, at registration).
struct KeyMaterial {
  SecretBytes dek;
  SecretBytes recovery_code;  // display form, 29 characters
  std::string kdf_algo;
  std::string kdf_salt;       // new on every re-wrap
  std::string auth_salt;      // fixed at registration
  std::string recovery_salt;  // new on every build
  std::string key_wrap;
  std::string recovery_wrap;
  std::string key_check;
  SecretBytes key_check_plain;  // 64 hex characters
  std::string key_mode;
  std::optional<std::string> auth_hash;  // 64 hex; second generation only
};

struct MaterialOptions {
  std::string_view key_mode = KEY_MODE_PASSWORD;
  std::optional<std::string_view> recovery_code;    // else a new one
  std::optional<std::string_view> key_check_plain;  // else a new one
  std::string_view generation = KDF_ALGO;
  std::optional<std::string_view> auth_salt;        // else a new salt
  std::optional<std::string_view> auth_passphrase;  // else the wrapping passphrase
};

KeyMaterial material_from_dek(const SecretBytes& dek, std::string_view username,
                              std::string_view passphrase, const MaterialOptions& options = {});
KeyMaterial new_material(std::string_view username, std::string_view passphrase,
                         std::string_view key_mode = KEY_MODE_PASSWORD,
                         std::string_view generation = KDF_ALGO);
KeyMaterial rewrap(const SecretBytes& dek, std::string_view username, std::string_view passphrase,
                   const MaterialOptions& options = {});

void clear_mk_cache();
json mk_cache_stats();

// Runs the whole chain locally; eight booleans, all true on a sound build.
json selfcheck();

}  // namespace tessalykit::sync
