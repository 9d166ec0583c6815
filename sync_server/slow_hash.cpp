/*
 * Hashes secrets with scrypt under a fresh random salt and checks a secret against a stored hash.
 * slow_hash writes the text "scrypt$logN$r$p$salt hex$hash hex"; slow_verify splits that text on
 * '$', parses and bounds the parameters, and hashes the secret again with them.
 */
#include "sync_server/slow_hash.h"

#include <openssl/crypto.h>

#include <charconv>
#include <vector>

#include "tessalykit/sync/internal/primitives.h"

namespace tessalykit::syncserver {
namespace {

namespace crypto = sync::crypto;

// 16 MiB per hash: slow for a guesser, quick enough for a login.
constexpr int kLogN = 14;
constexpr std::uint32_t kR = 8, kP = 1;

// Keeps empty pieces: "a$$b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Fails on empty text, on a sign and on any trailing character.
bool number(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string slow_hash(std::string_view secret) {
  const std::string salt = crypto::random_bytes(16);
  const crypto::ScryptParams params{.n = 1ull << kLogN, .r = kR, .p = kP};
  const sync::SecretBytes hash = crypto::scrypt(secret, salt, params, 32);
  return "scrypt$" + std::to_string(kLogN) + "$" + std::to_string(kR) + "$" + std::to_string(kP) +
         "$" + crypto::hex_encode(salt) + "$" + crypto::hex_encode(hash.view());
}

bool slow_verify(std::string_view secret, std::string_view stored) {
  const auto parts = split(stored, '$');
  std::uint64_t log_n = 0, r = 0, p = 0;
  // The bounds stop a stored text from asking for a huge cost, such as logN 40.
  if (parts.size() != 6 || parts[0] != "scrypt" || !number(parts[1], log_n) ||
      !number(parts[2], r) || !number(parts[3], p) || log_n > 20 || r > 64 || p > 64)
    return false;
  const auto salt = crypto::hex_decode(parts[4]);
  const auto expected = crypto::hex_decode(parts[5]);
  // A 16-byte salt is 32 hex digits; the hash must decode to the 32 bytes that slow_hash writes.
  if (!salt || !expected || expected->size() != 32) return false;
  const crypto::ScryptParams params{
      .n = 1ull << log_n, .r = static_cast<std::uint32_t>(r), .p = static_cast<std::uint32_t>(p)};
  try {
    // Parameters that check rejects make verification fail instead of throwing to the caller.
    params.check();
  } catch (const std::exception&) {
    return false;
  }
  const sync::SecretBytes hash = crypto::scrypt(secret, *salt, params, 32);
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(hash.data(), expected->data(), 32) == 0;
}

}  // namespace tessalykit::syncserver
