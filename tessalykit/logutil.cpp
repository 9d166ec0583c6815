/*
 * Writes timestamped lines to the diagnostic log and, before a plain entry, moves the file to a
 * single backup once it passes kRotateBytes. log() and its level shortcuts build one line each and
 * hand it to append_to. exc() instead appends a description of the exception being handled,
 * walking its nested causes. The public writers catch everything, so a failed write is silently
 * lost.
 */
#include "tessalykit/logutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>

#include "tessalykit/errors.h"
#include "tessalykit/paths.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::logutil {
namespace {

namespace fs = std::filesystem;

// The timestamp is local time; every line ends in exactly one newline.
std::string line_for(std::string_view level, std::string_view message) {
  std::string line = "[" + format_local(system_clock().now(), "%Y-%m-%d %H:%M:%S") + "] [";
  line.append(level);
  line.append("] ");
  line.append(message);
  line.push_back('\n');
  return line;
}

}  // namespace

void append_to(const std::string& file, const std::string& text) {
  // O_APPEND puts each write at the file's end even when other processes append too; O_CLOEXEC
  // keeps the descriptor out of child processes. If the file cannot be opened, nothing is written.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // After a partial write the loop resumes where it stopped; an error or a zero-length write
    // gives up and leaves the rest unwritten.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

namespace {

void describe(std::exception_ptr ptr, std::string& out, int depth) {
  // The depth limit stops the walk after nine levels of nesting, depths 0 to 8.
  if (!ptr || depth > 8) return;
  try {
    std::rethrow_exception(ptr);
  } catch (const std::exception& e) {
    out += "  " + kind_name(e) + ": " + e.what() + "\n";
    try {
      // This throws the inner exception only when e carries one; otherwise it does nothing and the
      // walk ends here.
      std::rethrow_if_nested(e);
    } catch (...) {
      describe(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    out += "  UnknownError\n";
  }
}

}  // namespace

void log(std::string_view message, std::string_view level) {
  try {
    const fs::path dir = paths::log_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path file = dir / "app.log";
    const auto size = fs::file_size(file, ec);
    // Size is checked before appending, so the file may grow past the limit by one line. The
    // rename replaces any earlier app.log.1, and a missing file sets ec and skips rotation.
    if (!ec && static_cast<long long>(size) > kRotateBytes) {
      fs::rename(file, dir / "app.log.1", ec);
    }
    append_to(file, line_for(level, message));
  } catch (...) {
  }
}

void warn(std::string_view message) {
  log(message, "WARN");
}
void error(std::string_view message) {
  log(message, "ERROR");
}

void exc(std::string_view message) {
  try {
    const fs::path dir = paths::log_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string text = line_for("ERROR", message);
    describe(std::current_exception(), text, 0);
    append_to(dir / "app.log", text);
  } catch (...) {
  }
}

std::string describe_exception(std::exception_ptr error) {
  std::string text;
  describe(error, text, 0);
  return text;
}

}  // namespace tessalykit::logutil
