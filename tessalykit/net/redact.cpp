/*
 * Masks a secret by replacing each occurrence left to right, resuming the search just past each
 * inserted "***".
 */
#include "tessalykit/net/redact.h"

namespace tessalykit::net {

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kMark = "***";
  for (std::size_t pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + kMark.size())) {
    text.replace(pos, secret.size(), kMark);
  }
  return text;
}

}  // namespace tessalykit::net
