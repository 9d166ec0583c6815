#include "tessalykit/platform/app_scheme.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace tessalykit::platform {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  // Only `s` is lowered, so `prefix` must be given in lower case, as APP_ORIGIN and the http
  // prefixes are.
  return s.size() >= prefix.size() && lower_ascii(s.substr(0, prefix.size())) == prefix;
}

// The part of an app://ui address after the origin, or nothing when it is not
// one of ours ("app://ui.example/" and "app://uiX/" are not).
std::optional<std::string_view> after_origin(std::string_view uri) {
  if (!starts_with_nocase(uri, APP_ORIGIN)) return std::nullopt;
  std::string_view rest = uri.substr(APP_ORIGIN.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  return rest;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two more characters, so a "%2" at the end refuses the whole address.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

// True when `path` is `root` or lies below it (both canonical).
bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // Compares whole path components, not characters, so "/srv/ui" does not contain "/srv/uix".
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// A page of a custom scheme may get an opaque origin that 'self' does not
// match, so our own scheme is named as well ("app:" covers only this folder).
const char* const CONTENT_SECURITY_POLICY =
    "default-src 'self' app:; script-src 'self' app:; style-src 'self' app: 'unsafe-inline'; "
    "img-src 'self' app: data: blob:; font-src 'self' app: data:; "
    "media-src 'self' app: data: blob:; connect-src 'self' app:; frame-src 'self' app:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

std::string app_url(std::string_view page) {
  return std::string(APP_ORIGIN) + "/" + std::string(page);
}

bool is_app_url(std::string_view uri) {
  return after_origin(uri).has_value();
}

std::optional<fs::path> resolve_app_file(const fs::path& root, std::string_view uri) {
  auto rest = after_origin(uri);
  if (!rest) return std::nullopt;
  // The query and fragment are cut off before decoding, so an encoded "%3F" stays part of the file
  // name.
  std::string_view path = rest->substr(0, rest->find_first_of("?#"));
  const auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;

  fs::path candidate = root;
  std::size_t start = 0;
  // Splitting happens after decoding, so "%2f" acts as a separator and "%2e%2e" is caught as "..".
  // The `<=` lets the last segment be read, including an empty one after a trailing "/".
  while (start <= decoded->size()) {
    const std::size_t end = std::min(decoded->find('/', start), decoded->size());
    const std::string segment = decoded->substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") candidate /= segment;
    start = end + 1;
  }

  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical fails for a missing file and follows symlinks, so a link in the folder that points
  // elsewhere is caught by inside().
  fs::path real = fs::canonical(candidate, ec);
  if (ec || !inside(real_root, real)) return std::nullopt;
  if (fs::is_directory(real, ec)) {
    // index.html is resolved and checked again, because it may itself be a link leading out of the
    // folder.
    real = fs::canonical(real / "index.html", ec);
    if (ec || !inside(real_root, real)) return std::nullopt;
  }
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string mime_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain"},        {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".wasm", "application/wasm"},
  };
  // Matching ignores case, so "LOGO.PNG" gives image/png; a file with no extension or an unlisted
  // one gives application/octet-stream.
  const auto it = types.find(lower_ascii(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

Navigation decide_navigation(std::string_view uri, bool user_gesture) {
  if (is_app_url(uri)) return Navigation::Allow;
  const std::string lowered = lower_ascii(uri);
  if (lowered == "about:blank" || lowered == "about:srcdoc") return Navigation::Allow;
  // A web address goes to the browser only after a user gesture; one the page opens on its own is
  // refused, as is every other scheme such as file: or data:.
  if (starts_with_nocase(uri, "https://") || starts_with_nocase(uri, "http://"))
    return user_gesture ? Navigation::OpenExternal : Navigation::Refuse;
  return Navigation::Refuse;
}

}  // namespace tessalykit::platform
