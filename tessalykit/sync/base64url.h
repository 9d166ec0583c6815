#pragma once
// base64url as the sync protocol writes it everywhere: the URL-safe alphabet of
// RFC 4648 without "=" padding. Decoding is strict; it refuses, in this order,
// a value that is not text, a character outside the alphabet (so "=", "+",
// "/", blanks and line breaks), a length of remainder 1 modulo 4, and a text
// that is not the canonical encoding of its bytes (non-zero trailing bits).
// Every refusal is a ValueError (TypeError for a non-text value) whose text the
// student may see.

#include <string>
#include <string_view>

#include "tessalykit/json.h"

namespace tessalykit::sync {

std::string b64e(std::string_view bytes);
std::string b64d(std::string_view text);
// The same for a value read from JSON.
std::string b64d_value(const json& value);

// Characters of the encoding of n bytes.
constexpr std::size_t b64_length(std::size_t n) {
  return n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0);
}

}  // namespace tessalykit::sync
