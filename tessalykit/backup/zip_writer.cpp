/*
 * Builds a ZIP with libzip from files read into memory first. write_zip loads each readable file
 * with its modification time and opens the archive truncated. It adds every buffer as a deflated
 * entry with a UTF-8 name and that time, and zip_close writes it all out. Any libzip failure goes
 * through fail, which discards the archive and throws.
 */
#include "tessalykit/backup/zip_writer.h"

#include <zip.h>

#include <chrono>
#include <deque>
#include <stdexcept>

#include "tessalykit/filestore.h"

namespace tessalykit {
namespace {

// The error text is copied before zip_discard frees the archive that owns it; discarding means
// libzip never writes the archive.
[[noreturn]] void fail(zip_t* za, const std::string& what) {
  std::string reason = za ? zip_strerror(za) : "";
  if (za) zip_discard(za);
  throw std::runtime_error("zip: " + what + (reason.empty() ? "" : ": " + reason));
}

// A time that cannot be read becomes 0, the epoch, instead of failing the entry.
time_t modified(const fs::path& file) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}

}  // namespace

std::vector<std::string> write_zip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  // Read first, so that a file that cannot be read is left out rather than
  // failing the archive when libzip reads it at the end.
  struct Loaded {
    std::string name;
    std::string bytes;
    time_t mtime;
  };
  // A deque keeps each element at a fixed address while more are appended, so the buffer pointers
  // given to zip_source_buffer stay valid until zip_close reads them.
  std::deque<Loaded> loaded;
  for (const ZipEntry& entry : entries) {
    if (auto bytes = filestore::read_text(entry.file))
      loaded.push_back({entry.name, std::move(*bytes), modified(entry.file)});
  }
  std::vector<std::string> written;
  if (loaded.empty()) return written;

  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("zip: cannot create " + archive.string() + ": " + reason);
  }
  for (const Loaded& file : loaded) {
    // Flag 0 tells libzip not to free the buffer; the bytes stay owned by loaded.
    zip_source_t* source = zip_source_buffer(za, file.bytes.data(), file.bytes.size(), 0);
    if (source == nullptr) fail(za, "cannot add " + file.name);
    const zip_int64_t index = zip_file_add(za, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // After a failed zip_file_add the source still belongs to the caller, so it is freed here.
      zip_source_free(source);
      fail(za, "cannot add " + file.name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za, at, file.mtime, 0) != 0)
      fail(za, "cannot set up " + file.name);
    written.push_back(file.name);
  }
  // zip_close does the reading, compressing and writing; on failure the handle is still open, so
  // fail can read its error and discard it.
  if (zip_close(za) != 0) fail(za, "cannot write " + archive.string());
  return written;
}

}  // namespace tessalykit
