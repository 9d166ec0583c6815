#pragma once
// Writing a ZIP archive with deflate (libzip): each file under the name given,
// with its modification time.

#include <filesystem>
#include <string>
#include <vector>

namespace tessalykit {

namespace fs = std::filesystem;

struct ZipEntry {
  std::string name;  // the name inside the archive, with forward slashes
  fs::path file;
};

// Writes the archive at `archive` (replacing a file of that name). A file that
// cannot be read is left out. Returns the names written; when none could be
// read, no archive is written. Throws std::runtime_error when the archive
// cannot be written (nothing is left at `archive` then).
std::vector<std::string> write_zip(const fs::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace tessalykit
