#pragma once
// The page's origin: the front-end folder is served under app://ui/, only files
// inside that folder, each answer carrying a Content-Security-Policy that
// allows no remote script. Also the rule for where the page may navigate.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_ORIGIN = "app://ui";

// The address of a page of the front-end folder: "app://ui/index.html".
std::string app_url(std::string_view page);

// Everything from our own folder; no remote script, style, frame or connection.
// Inline styles are allowed (style attributes), inline scripts are not.
extern const char* const CONTENT_SECURITY_POLICY;

// The file an app:// address names inside `root`, or nothing when the address
// is not ours, leaves the folder (.., encoded .., a link pointing outside) or
// names no regular file. A folder address ("app://ui/") means its index.html.
std::optional<fs::path> resolve_app_file(const fs::path& root, std::string_view uri);

// The MIME type for a file name ("text/html; charset=utf-8", ...).
std::string mime_type_for(const fs::path& file);

// True for addresses of our own pages (app://ui/...).
bool is_app_url(std::string_view uri);

enum class Navigation {
  Allow,         // our own pages; about:blank and about:srcdoc frames
  OpenExternal,  // an http(s) link the student followed: the browser opens it
  Refuse,        // anything else
};
Navigation decide_navigation(std::string_view uri, bool user_gesture);

}  // namespace tessalykit::platform
