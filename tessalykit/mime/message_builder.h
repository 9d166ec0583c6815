#pragma once
// Building the plain-text messages the program sends: UTF-8 text in base64,
// the subject as RFC 2047 UTF-8 encoded words, From, To, Date (local time with
// its offset) and a fresh Message-ID, CRLF line ends throughout.

#include <string>

#include "tessalykit/timeutil.h"

namespace tessalykit::mime {

struct OutgoingText {
  std::string from;  // the sender's address
  std::string to;    // exactly one recipient address
  std::string subject;
  std::string body;
};

// The whole message. `from` and `to` must each be one plain address
// (is_single_address): ValueError("发件人地址不合法" / "收件人地址不合法")
// otherwise, so no header can carry a line break or a second recipient. Line
// breaks in the subject become blanks; invalid UTF-8 becomes U+FFFD.
std::string build_text_message(const OutgoingText& mail, const Clock& clock = system_clock());

}  // namespace tessalykit::mime
