#pragma once
// Modified UTF-7 (RFC 3501, 5.1.3), the form in which IMAP servers name
// folders: "&XfJT0ZAB-" is "已发送".

#include <string>
#include <string_view>

namespace tessalykit::net {

// Decodes a folder name leniently: text outside "&...-" runs stays as it is,
// "&-" is "&", a run whose base64 (with "," for "/") does not decode to UTF-16
// is left as written, and an "&" without a closing "-" leaves the rest of the
// name as written. The result is valid UTF-8.
std::string imap_utf7_decode(std::string_view name);

// Encodes a UTF-8 folder name (invalid bytes count as U+FFFD).
std::string imap_utf7_encode(std::string_view utf8);

}  // namespace tessalykit::net
