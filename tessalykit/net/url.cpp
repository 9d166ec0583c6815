/*
 * Web address helpers built on libcurl's CURLU handle. parse_url splits an absolute http or https
 * address into a lower-cased Url with the port always filled in. resolve_url sets the reference on
 * a handle that already holds the base and reads back the combined address, and same_origin
 * compares the parsed parts of two addresses. The encoders work byte by byte: they keep the RFC
 * 3986 unreserved characters and percent-encode every other byte in upper-case hex.
 */
#include "tessalykit/net/url.h"

#include <curl/curl.h>

#include <memory>

#include "tessalykit/text/unicode.h"

namespace tessalykit::net {
namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Absent when libcurl reports no such part (no query, for example) or fails; the string libcurl
// allocated is copied and then released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

int default_port(const std::string& scheme) {
  // parse_url lets only http and https through, so any scheme other than "https" gets 80.
  return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string Url::origin() const {
  std::string out =
      scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  CurlUrl u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Url url;
  url.scheme = text::lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  url.host = text::lower(part(u.get(), CURLUPART_HOST).value_or(""));
  if (url.host.empty()) return std::nullopt;
  // libcurl returns IPv6 hosts in brackets; they are removed so that `host` never carries them.
  if (url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']')
    url.host = url.host.substr(1, url.host.size() - 2);
  // CURLU_DEFAULT_PORT makes libcurl report the scheme's port when none is written, so the
  // fallback is used only when the lookup fails.
  const auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port ? std::stoi(*port) : default_port(url.scheme);
  url.path = part(u.get(), CURLUPART_PATH).value_or("/");
  url.query = part(u.get(), CURLUPART_QUERY).value_or("");
  url.fragment = part(u.get(), CURLUPART_FRAGMENT).value_or("");
  return url;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view ref) {
  CurlUrl u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string b(base);
  // Blanks around the reference are stripped first. Setting it on a handle that holds the base
  // resolves it against that base, and CURLU_NON_SUPPORT_SCHEME also accepts schemes libcurl does
  // not support.
  const std::string r(text::strip(ref));
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto ua = parse_url(a);
  const auto ub = parse_url(b);
  // Addresses that do not parse are never of the same origin, even when their texts are equal.
  return ua && ub && ua->scheme == ub->scheme && ua->host == ub->host && ua->port == ub->port;
}

namespace {
std::string encode(std::string_view s, bool space_as_plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high and low halves of the byte become two hex digits: a space without plus gives
      // "%20", and byte 0xE4 gives "%E4".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::string percent_encode(std::string_view s) {
  return encode(s, false);
}

std::string percent_decode(std::string_view s) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is, so "%zz" and a final "%4" stay
    // unchanged; '+' is never turned into a blank.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexval(s[i + 1]);
      const int lo = hexval(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    // Names and values are encoded alike, with blanks as '+': the pairs ("q", "a b") and ("x",
    // "1&2") give "q=a+b&x=1%262".
    out += encode(name, true) + "=" + encode(value, true);
  }
  return out;
}

}  // namespace tessalykit::net
