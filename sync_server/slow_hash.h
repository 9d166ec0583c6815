#pragma once
// The server's slow hash for what a client proves itself with (the login
// credential, the key-check plaintext): scrypt with a random salt per value,
// stored as "scrypt$<log2 N>$<r>$<p>$<salt hex>$<hash hex>". Verification
// refuses stored work factors beyond the protocol's bounds before hashing, and
// compares in constant time.

#include <string>
#include <string_view>

namespace tessalykit::syncserver {

std::string slow_hash(std::string_view secret);
bool slow_verify(std::string_view secret, std::string_view stored);

}  // namespace tessalykit::syncserver
