#pragma once
// Web addresses: parsing, resolving a link against the page it came from, and
// form encoding. Built on libcurl's URL parser, so the rules are the ones the
// HTTP session itself follows.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalykit::net {

struct Url {
  std::string scheme;  // lower case: "https"
  std::string host;    // lower case, without brackets for IPv6
  int port = 0;        // the explicit port, or the scheme's default
  std::string path;    // "/" at least
  std::string query;   // without "?"
  std::string fragment;

  // scheme://host[:port] with the port only when it is not the default.
  std::string origin() const;
};

// Absent for text that is not an absolute http(s) address.
std::optional<Url> parse_url(std::string_view text);
// `ref` resolved against `base` ("../x", "/y", "?q", "https://other/"); absent
// when either does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view ref);
// True when both addresses have the same scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

// Percent-encoding of one component (RFC 3986 unreserved characters kept).
std::string percent_encode(std::string_view text);
std::string percent_decode(std::string_view text);
// application/x-www-form-urlencoded, in the given order, blanks as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tessalykit::net
