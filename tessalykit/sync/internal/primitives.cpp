/*
 * Wraps OpenSSL 3 in functions that throw. An OpenSSL failure becomes std::runtime_error through
 * openssl_failed, an input of the wrong length or value becomes ValueError, and a GCM tag that
 * does not verify becomes InvalidTag. Both KDFs go through derive, which takes an algorithm
 * fetched once per process and an OSSL_PARAM list built on the stack that points into the caller's
 * buffers. Keys and derived bytes come back as SecretBytes, public values as std::string.
 */
#include "tessalykit/sync/internal/primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "tessalykit/errors.h"
#include "tessalykit/sync/crypto_error.h"

namespace tessalykit::sync::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

// Every OpenSSL call that reports failure ends here. The caller sees std::runtime_error naming the
// step, kept apart from the ValueError used for bad input.
[[noreturn]] void openssl_failed(const char* what) {
  throw std::runtime_error(std::string("OpenSSL ") + what + " failed");
}

// Reinterprets the view's chars as the unsigned bytes OpenSSL takes, without copying, so the
// pointer is valid only while the viewed data lives.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// OpenSSL's parameter API takes non-const pointers to data it only reads.
void* mutable_ptr(std::string_view s) {
  return const_cast<char*>(s.data());
}

// Fetching an algorithm is a look-up in OpenSSL's provider tables that costs
// more than sealing a small object, so each is fetched once per process.
// The fetched objects are immutable and safe to share between threads.
EVP_KDF* kdf_named(const char* algorithm) {
  static EVP_KDF* const scrypt = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
  static EVP_KDF* const hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  // Any name other than "SCRYPT" yields the HKDF object. A null from a failed fetch is returned as
  // is and refused by derive.
  return std::string_view(algorithm) == "SCRYPT" ? scrypt : hkdf;
}

const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Shared body of scrypt and hkdf_sha256. params must end with OSSL_PARAM_construct_end, and its
// pointers must stay valid during this call. The result is exactly length bytes, zero-filled until
// the KDF writes it, and the throw drops it if derivation fails.
SecretBytes derive(const char* algorithm, OSSL_PARAM* params, std::size_t length) {
  EVP_KDF* kdf = kdf_named(algorithm);
  if (!kdf) openssl_failed("KDF fetch");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
  if (!ctx) openssl_failed("KDF context");
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) openssl_failed(algorithm);
  return out;
}

// Both AES-GCM directions call this first, so OpenSSL never reads past a short key or nonce.
void check_key(std::string_view key, std::string_view nonce) {
  if (key.size() != 32) throw ValueError("AES-256-GCM 的密钥必须是 32 字节");
  if (nonce.size() != kGcmNonceBytes) throw ValueError("AES-GCM 的 nonce 必须是 12 字节");
}

// Wraps the 32 raw bytes as an X25519 key owned by the returned pointer. A wrong length is the
// caller's error (ValueError), while an OpenSSL refusal counts as an internal failure.
PkeyPtr private_key_of(const SecretBytes& private_key) {
  if (private_key.size() != kX25519Bytes) throw ValueError("X25519 私钥必须是 32 字节");
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                           private_key.size()),
              &EVP_PKEY_free);
  if (!key) openssl_failed("X25519 private key");
  return key;
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    openssl_failed("RAND_bytes");
  return out;
}

// Like random_bytes, but the bytes land in a SecretBytes and are wiped when dropped. An n of 0
// skips RAND_bytes and gives an empty value.
SecretBytes random_secret(std::size_t n) {
  SecretBytes out(n);
  if (n && RAND_bytes(out.data(), static_cast<int>(n)) != 1) openssl_failed("RAND_bytes");
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1)
    openssl_failed("SHA-256");
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  // The one-shot HMAC returns null on failure, hence the negated test rather than a comparison
  // with 1.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &len))
    openssl_failed("HMAC");
  return out;
}

void ScryptParams::check() const {
  // A power of two has one set bit, and n & (n - 1) clears it: 32768 passes, while 3 gives 3 & 2 =
  // 2 and is refused. An n below 2 fails outright.
  const bool power_of_two = n >= 2 && (n & (n - 1)) == 0;
  // 128·N·r·p is scrypt's memory need. With the defaults it is 128 × 32768 × 8 = 32 MiB, within
  // the 64 MiB cap, and the bounds on n and r keep the product far from overflow.
  const bool in_bounds = power_of_two && n <= 32768 && r >= 1 && r <= 8 && p == 1 &&
                         maxmem <= (64ull << 20) && 128ull * n * r * p <= maxmem;
  if (!in_bounds) {
    throw ValueError("scrypt 参数超出范围（N=" + std::to_string(n) + ", r=" + std::to_string(r) +
                     ", p=" + std::to_string(p) + "）");
  }
}

SecretBytes scrypt(std::string_view passphrase, std::string_view salt, const ScryptParams& params,
                   std::size_t length) {
  params.check();
  // The integers are copied into locals because each OSSL_PARAM stores a pointer to storage of
  // exactly the width its constructor names.
  std::uint64_t n = params.n, maxmem = params.maxmem;
  std::uint32_t r = params.r, p = params.p;
  OSSL_PARAM list[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, mutable_ptr(passphrase),
                                        passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_ptr(salt), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end()};
  return derive("SCRYPT", list, length);
}

SecretBytes hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                        std::size_t length) {
  // A writable array because the utf8 parameter takes a char*. A size of 0 lets OpenSSL measure
  // the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM list[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutable_ptr(key), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutable_ptr(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutable_ptr(info), info.size()),
      OSSL_PARAM_construct_end()};
  return derive("HKDF", list, length);
}

std::string aes_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                         std::string_view aad) {
  check_key(key, nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) openssl_failed("cipher context");
  // GCM is a stream mode, so the ciphertext is as long as the plaintext, and the 16-byte tag
  // follows it: a 5-byte plaintext gives 21 bytes.
  std::string out(plaintext.size() + kGcmTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, total = 0;
  if (EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), bytes(key), bytes(nonce), nullptr) != 1)
    openssl_failed("AES-GCM init");
  // AAD goes in through an update with a null output buffer. An empty AAD is skipped and
  // authenticates the same as none.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
    openssl_failed("AES-GCM aad");
  if (EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), static_cast<int>(plaintext.size())) !=
      1)
    openssl_failed("AES-GCM encrypt");
  total = len;
  // In GCM, Final writes no bytes, but it must run before the tag can be read; total then points
  // at the tag's slot.
  if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) openssl_failed("AES-GCM final");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, o + total) != 1)
    openssl_failed("AES-GCM tag");
  return out;
}

SecretBytes aes_gcm_open(std::string_view key, std::string_view nonce, std::string_view output,
                         std::string_view aad) {
  check_key(key, nonce);
  if (output.size() < kGcmTagBytes) throw ValueError("密文短于校验标签");
  // The last 16 bytes are the tag and the rest the ciphertext, so an output of exactly 16 bytes
  // opens to an empty plaintext.
  const std::string_view ciphertext = output.substr(0, output.size() - kGcmTagBytes);
  std::string tag(output.substr(ciphertext.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) openssl_failed("cipher context");
  SecretBytes plain(ciphertext.size());
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), bytes(key), bytes(nonce), nullptr) != 1)
    openssl_failed("AES-GCM init");
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
    openssl_failed("AES-GCM aad");
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1)
    openssl_failed("AES-GCM decrypt");
  // The expected tag must be set before Final, which compares it with the tag computed over the
  // AAD and the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) != 1)
    openssl_failed("AES-GCM tag");
  unsigned char final_block[16];
  // A mismatch shows only here, after plain was filled. The throw drops and wipes the decrypted
  // bytes, so they never reach the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), final_block, &len) != 1) throw InvalidTag();
  return plain;
}

X25519KeyPair x25519_generate() {
  return X25519KeyPair{.private_key = random_secret(kX25519Bytes), .public_key = {}};
}

std::string x25519_public(const SecretBytes& private_key) {
  const PkeyPtr key = private_key_of(private_key);
  std::string out(kX25519Bytes, '\0');
  // len carries the buffer size in and the written size out. Anything other than 32 counts as a
  // failure.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) !=
          1 ||
      len != kX25519Bytes)
    openssl_failed("X25519 public key");
  return out;
}

SecretBytes x25519_shared(const SecretBytes& private_key, std::string_view peer_public) {
  if (peer_public.size() != kX25519Bytes) throw ValueError("X25519 公钥必须是 32 字节");
  const PkeyPtr mine = private_key_of(private_key);
  PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peer_public), peer_public.size()),
      &EVP_PKEY_free);
  // A peer key that OpenSSL will not accept as X25519 is the caller's error, hence ValueError.
  if (!peer) throw ValueError("X25519 公钥无效");
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr), &EVP_PKEY_CTX_free);
  std::size_t len = kX25519Bytes;
  SecretBytes out(kX25519Bytes);
  // OpenSSL refuses a peer key that yields the all-zero secret.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != kX25519Bytes)
    throw ValueError("X25519 公钥无效");
  return out;
}

std::string hex_encode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    // The high nibble comes first, then the low: byte 0xA7 becomes "a7", always in lower case, at
    // twice the input's length.
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An odd count such as "abc" cannot pair into bytes.
  if (text.size() % 2) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each pair combines as hi·16 + lo: "4F" gives 4·16 + 15 = 79.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tessalykit::sync::crypto
