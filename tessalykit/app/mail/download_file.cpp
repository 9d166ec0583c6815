/*
 * Saves downloaded bytes under a new file in a folder. safe_name reduces any name to valid UTF-8
 * without control or reserved characters, runs of dots, or leading and trailing dots and spaces,
 * within kMaxNameBytes bytes, with a fallback name when nothing is left. save_new creates the
 * folder, then tries the name and its numbered variants " (1)", " (2)" and so on with an exclusive
 * create. It writes the bytes and removes the new file if writing or closing fails.
 */
#include "tessalykit/app/mail/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tessalykit/errors.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::download_file {
namespace {

// File systems count names in bytes (255 at most); leave room for " (99)".
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionChars = 16;
constexpr int kMaxNumbered = 9999;

bool forbidden(char32_t c) {
  // Rejects C0 control characters, DEL, C1 control characters and the characters Windows reserves
  // in file names.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||
         std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// Repeats until nothing changes, because stripping spaces can expose dots and the reverse: " .a. "
// becomes ".a." and then "a".
std::string trim_ends(std::string name) {
  for (;;) {
    std::string trimmed = text::strip(name);
    const std::size_t first = trimmed.find_first_not_of('.');
    const std::size_t last = trimmed.find_last_not_of('.');
    trimmed = first == std::string::npos ? "" : trimmed.substr(first, last - first + 1);
    if (trimmed == name) return name;
    name = std::move(trimmed);
  }
}

// `stem` cut by characters until stem + extension fit in the byte limit.
std::string fit(const std::string& stem, const std::string& extension) {
  // Cuts by whole characters, so a multi-byte UTF-8 sequence is never split at the byte limit.
  std::string out;
  for (const char32_t c : text::to_u32(stem)) {
    std::string next = out;
    text::append_utf8(next, c);
    if (next.size() + extension.size() > kMaxNameBytes) break;
    out = std::move(next);
  }
  return out + extension;
}

std::pair<std::string, std::string> split_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot (".bashrc") or a tail longer than kMaxExtensionChars characters counts as part
  // of the stem, not as an extension.
  if (dot == std::string::npos || dot == 0 || text::length(name.substr(dot)) > kMaxExtensionChars)
    return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string reduce(std::string_view raw) {
  std::u32string out;
  for (const char32_t c : text::to_u32(text::to_valid_utf8(raw))) {
    // The check looks at the output, so any run of dots collapses to one: "a...b" becomes "a.b".
    if (c == U'.' && !out.empty() && out.back() == U'.') continue;
    out.push_back(forbidden(c) ? U'_' : c);
  }
  std::string name = trim_ends(text::from_u32(out));
  if (name.size() <= kMaxNameBytes) return name;
  auto [stem, extension] = split_extension(name);
  if (extension.size() >= kMaxNameBytes) extension.clear();
  return trim_ends(fit(stem, extension));
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw OSError(what + " " + path.string() + ": " + std::strerror(error));
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as EIO, so the loop cannot spin without progress.
    if (n <= 0) fail("无法写入文件", path, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string safe_name(std::string_view name, std::string_view fallback) {
  std::string safe = reduce(name);
  if (safe.empty()) safe = reduce(fallback);
  return safe.empty() ? "unnamed" : safe;
}

fs::path save_new(const fs::path& folder, std::string_view name, std::string_view bytes,
                  std::string_view fallback) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) fail("无法创建文件夹", folder, ec.value());
  const std::string safe = safe_name(name, fallback);
  const auto [stem, extension] = split_extension(safe);
  // n = 0 tries the plain name. Each numbered name is refitted, so the suffix stays within the
  // byte limit: if "report.pdf" exists, the next try is "report (1).pdf".
  for (int n = 0; n <= kMaxNumbered; ++n) {
    const fs::path path =
        folder / (n == 0 ? safe : fit(stem, " (" + std::to_string(n) + ")" + extension));
    // O_EXCL: an existing file (or a link planted under the name) is never
    // opened, so nothing outside the folder can be written through it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // Only an existing name moves on to the next number; any other open error fails at once.
      if (errno == EEXIST) continue;
      fail("无法创建文件", path, errno);
    }
    // closed marks that close was already attempted, so the descriptor is never closed twice. On
    // any failure the partly written file is unlinked and the error is rethrown.
    bool closed = false;
    try {
      write_all(fd, bytes, path);
      closed = true;
      if (::close(fd) != 0) fail("无法写入文件", path, errno);
    } catch (...) {
      if (!closed) ::close(fd);
      ::unlink(path.c_str());
      throw;
    }
    return path;
  }
  throw OSError("文件夹里同名文件太多: " + (folder / safe).string());
}

}  // namespace tessalykit::download_file
