#pragma once
// The cryptographic primitives of the sync protocol over OpenSSL 3: the secure
// random source, SHA-256 and HMAC, scrypt with an explicit memory limit,
// HKDF-SHA256, AES-256-GCM and X25519. Keys come and go as SecretBytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/sync/secret_bytes.h"

namespace tessalykit::sync::crypto {

inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;
inline constexpr std::size_t kX25519Bytes = 32;

std::string random_bytes(std::size_t n);
SecretBytes random_secret(std::size_t n);

std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// scrypt work factors. check() refuses, before any work, factors that are not
// a power of two or lie beyond what the protocol allows (N up to 2^15, r up to
// 8, p 1, memory up to the limit).
struct ScryptParams {
  std::uint64_t n = 32768;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  std::uint64_t maxmem = 64ull << 20;
  void check() const;
};

SecretBytes scrypt(std::string_view passphrase, std::string_view salt, const ScryptParams& params,
                   std::size_t length = 32);
SecretBytes hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                        std::size_t length = 32);

// AES-256-GCM: the output is the ciphertext followed by the 16-byte tag.
std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                         std::string_view aad);
// Throws InvalidTag when the tag does not verify, ValueError for a nonce or a
// key of the wrong length or an output shorter than the tag.
SecretBytes aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view output,
                         std::string_view aad);

struct X25519KeyPair {
  SecretBytes private_key;
  std::string public_key;
};
X25519KeyPair x25519_generate();
std::string x25519_public(const SecretBytes& private_key);
// The shared secret; a peer key of the wrong length or one that gives the
// all-zero secret (a low-order point) is refused with ValueError.
SecretBytes x25519_shared(const SecretBytes& private_key, std::string_view peer_public);

std::string hex_encode(std::string_view bytes);
// Upper and lower case accepted; absent for an odd length or a non-hex digit.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace tessalykit::sync::crypto
