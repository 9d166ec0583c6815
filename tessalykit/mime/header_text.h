#pragma once
// Reading header values: encoded words (RFC 2047), address lists and dates.
// None of these fail on bad input: they give back what they can.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/timeutil.h"

namespace tessalykit::mime {

// A raw header value with its encoded words decoded into one UTF-8 text. Raw
// 8-bit text is read as UTF-8, else GB18030; what does not decode is shown as
// written or as U+FFFD.
std::string decode_header(std::string_view raw);

struct Address {
  std::string name;   // the display name, decoded; empty when there is none
  std::string email;  // the address as written
};

// The mailboxes of a raw address-list value (From, To, Cc), members of groups
// included, in order. Display names may be encoded words and may hold commas.
std::vector<Address> parse_addresses(std::string_view raw);

// A Date header's moment, with the wall time and the offset the sender wrote.
struct HeaderDate {
  SystemTime instant;
  int offset_seconds = 0;
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;

  // strftime of the sender's wall time ("%m-%d %H:%M" gives "03-05 09:05").
  std::string format(const char* pattern) const;
};

// The date of a Date header, or nothing when it does not parse.
std::optional<HeaderDate> parse_date(std::string_view raw);

// Whether `address` is one plain mailbox address, local part "@" domain: no
// blanks, line ends or control characters, none of the characters that
// separate or wrap addresses (<>(),;:"[]\), one "@", a non-empty local part
// and a domain with a dot between non-empty labels.
bool is_single_address(std::string_view address);

}  // namespace tessalykit::mime
