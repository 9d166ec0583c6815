#pragma once
// Removing a secret from text that is about to become an error message: a
// server may echo what it was sent, and a password must never reach the log or
// the screen that way.

#include <string>
#include <string_view>

namespace tessalykit::net {

// `text` with every occurrence of `secret` replaced by "***" (an empty secret
// changes nothing).
std::string redact(std::string text, std::string_view secret);

}  // namespace tessalykit::net
