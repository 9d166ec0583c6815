/*
 * Wraps libzip around an in-memory buffer so a package can be bounded, read, changed and written
 * back out without touching disk. Opening first scans the raw bytes for the end record's entry
 * count, then lets libzip open a private copy with consistency checks, then totals the sizes the
 * entries declare; only after all three pass does read() inflate anything. put() keeps each new
 * part's bytes in parts_, because libzip only points at them until finish() closes the archive
 * into the kept source, which finish() then reads back as the result.
 */
#include "tessalykit/docx/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tessalykit::docx {
namespace {

const char* const kDamaged = "无法打开 Word 文档: 文件已损坏, 或不是 .docx 格式";

// Whole mebibytes, rounded down: 200ull << 20 gives "200 MB", and 1.5 MiB gives "1 MB".
std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// Reads n bytes at `at` as a little-endian integer, starting from the last byte: bytes 01 02 with
// n = 2 give 0x0201. The caller checks the bounds.
std::uint64_t little_endian(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The size test comes first, so a position within 4 bytes of the end is no match rather than a
// read past the buffer.
bool signature_at(std::string_view b, std::size_t at, std::uint32_t sig) {
  return at + 4 <= b.size() && little_endian(b, at, 4) == sig;
}

// The number of entries that the end record says the archive holds (its ZIP64
// form when the short field is saturated), or nothing when there is no end
// record: read before the archive is opened, so that a central directory of
// millions of entries is refused before anyone allocates for them.
std::optional<std::uint64_t> declared_entry_count(std::string_view b) {
  constexpr std::size_t kEndSize = 22;
  if (b.size() < kEndSize) return std::nullopt;
  // The end record may be followed by a comment of at most 0xFFFF bytes, so it starts no earlier
  // than size - 22 - 0xFFFF; the scan runs backward from the last place it can start, so the last
  // matching signature wins.
  const std::size_t lowest = b.size() > kEndSize + 0xFFFF ? b.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t pos = b.size() - kEndSize;; --pos) {
    if (signature_at(b, pos, 0x06054b50)) {
      // The larger of the two count fields is used, so a record that inflates only one of them
      // still meets the limit.
      std::uint64_t count = std::max(little_endian(b, pos + 8, 2), little_endian(b, pos + 10, 2));
      // A saturated count leads to the ZIP64 locator 20 bytes before the record, whose 8-byte
      // field at offset 8 gives where the ZIP64 end record lies; its two 8-byte counts replace the
      // short ones only when that record fits inside the buffer.
      if (count == 0xFFFF && pos >= 20 && signature_at(b, pos - 20, 0x07064b50)) {
        const std::uint64_t at = little_endian(b, pos - 20 + 8, 8);
        if (at + 56 <= b.size() && signature_at(b, static_cast<std::size_t>(at), 0x06064b50))
          count = std::max(little_endian(b, static_cast<std::size_t>(at) + 24, 8),
                           little_endian(b, static_cast<std::size_t>(at) + 32, 8));
      }
      return count;
    }
    // Tested after the signature check so position 0 is still examined and the unsigned counter
    // never wraps.
    if (pos == lowest) return std::nullopt;
  }
}

std::string too_big(std::uint64_t limit) {
  return "Word 文档解压后过大(超过 " + mib(limit) + "), 拒绝打开";
}

}  // namespace

// An empty, writable archive over a growable buffer; any failure here is reported as memory
// exhaustion.
ZipPackage::ZipPackage() {
  zip_error_t error;
  zip_error_init(&error);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (source_ != nullptr) archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive_ == nullptr) {
    if (source_ != nullptr) zip_source_free(source_);
    throw std::bad_alloc();
  }
  // An extra reference keeps the source alive after zip_close in finish(), which reads the written
  // archive back out of it.
  zip_source_keep(source_);
}

ZipPackage::ZipPackage(std::string_view bytes, const Limits& limits) : limits_(limits) {
  if (bytes.size() > limits.max_package_bytes)
    throw DocxError("Word 文档过大(超过 " + mib(limits.max_package_bytes) + "), 不能打开");
  // Counted from the raw bytes before libzip builds its directory, so an archive declaring too
  // many entries costs no allocation for them.
  const auto declared = declared_entry_count(bytes);
  if (!declared) throw DocxError(kDamaged);
  if (*declared > limits.max_entries)
    throw DocxError("Word 文档包含的条目过多(" + std::to_string(*declared) + " 个), 拒绝打开");

  // libzip takes the copy over: writing the package back shares the unchanged
  // start of this buffer with the new one, and libzip frees them as it sees fit.
  void* copy = std::malloc(std::max<std::size_t>(bytes.size(), 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_error_t error;
  zip_error_init(&error);
  source_ = zip_source_buffer_create(copy, bytes.size(), 1, &error);
  // When no source was made, the copy is still ours to free; once it exists, freeing the source
  // frees the copy.
  if (source_ == nullptr) std::free(copy);
  if (source_ != nullptr) {
    archive_ = zip_open_from_source(source_, ZIP_CHECKCONS, &error);
    if (archive_ == nullptr) zip_source_free(source_);
  }
  zip_error_fini(&error);
  if (archive_ == nullptr) {
    // A constructor that throws runs no destructor; clearing the pointer leaves nothing pointing
    // at the freed source.
    source_ = nullptr;
    throw DocxError(kDamaged);
  }
  zip_source_keep(source_);
  // Both the archive and the kept source reference exist here, so they are released before the
  // error goes on.
  try {
    check_sizes();
  } catch (...) {
    zip_discard(archive_);
    zip_source_free(source_);
    throw;
  }
}

// The entry count as opened and the total that the entries declare, before
// any of them is inflated.
void ZipPackage::check_sizes() const {
  const Limits& limits = limits_;
  // The count as libzip opened it, checked again since it can differ from what the end record
  // declared.
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    throw DocxError("Word 文档包含的条目过多(" + std::to_string(count) + " 个), 拒绝打开");
  }
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0)
      throw DocxError(kDamaged);
    total += st.size;
    // The single-size test refuses one huge entry by itself, before the running total matters.
    if (st.size > limits.max_total_bytes || total > limits.max_total_bytes)
      throw DocxError(too_big(limits.max_total_bytes));
  }
}

ZipPackage::~ZipPackage() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (source_ != nullptr) zip_source_free(source_);
}

std::optional<std::string> ZipPackage::read(std::string_view name) const {
  // Names match case-insensitively, as in put().
  const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  const auto at = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  if (zip_stat_index(archive_, at, 0, &st) != 0) throw DocxError(kDamaged);
  // The declared size is checked before a buffer of that size is allocated.
  if (st.size > limits_.max_part_bytes) throw DocxError(too_big(limits_.max_part_bytes));

  zip_file_t* file = zip_fopen_index(archive_, at, 0);
  if (file == nullptr) throw DocxError(kDamaged);
  // Inflates into exactly the declared size; data that goes on past it, or
  // stops short of it, marks a damaged (or deliberately lying) entry.
  std::string out(static_cast<std::size_t>(st.size), '\0');
  std::size_t have = 0;
  bool ok = true;
  while (have < out.size()) {
    const zip_int64_t n = zip_fread(file, out.data() + have, out.size() - have);
    if (n <= 0) {
      ok = false;
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  if (ok) {
    char extra;
    // One more read must find the end; any further byte means the entry holds more than it
    // declared.
    ok = zip_fread(file, &extra, 1) == 0;
  }
  zip_fclose(file);
  if (!ok) throw DocxError(kDamaged);
  return out;
}

void ZipPackage::put(std::string_view name, std::string content) {
  // std::list keeps every earlier string at its address as new ones are added; the buffer source
  // does not own the bytes, which must live until zip_close reads them in finish().
  const std::string& data = parts_.emplace_back(std::move(content));
  zip_source_t* part = zip_source_buffer(archive_, data.data(), data.size(), 0);
  if (part == nullptr) throw DocxError("无法写出 Word 文档");
  const std::string key(name);
  zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
  if (index >= 0) {
    // A part of the same name in any case is replaced where it stands; otherwise a new entry with
    // a UTF-8 name is added.
    if (zip_file_replace(archive_, static_cast<zip_uint64_t>(index), part, 0) != 0) index = -1;
  } else {
    index = zip_file_add(archive_, key.c_str(), part, ZIP_FL_ENC_UTF_8);
  }
  if (index < 0) {
    // Neither add nor replace took the source, so it is freed here.
    zip_source_free(part);
    throw DocxError("无法写出 Word 文档");
  }
  zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

std::string ZipPackage::finish() {
  // On failure the archive is discarded and archive_ cleared so the destructor does not free it
  // again.
  if (zip_close(archive_) != 0) {
    const std::string reason = zip_strerror(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    throw DocxError("无法写出 Word 文档: " + reason);
  }
  archive_ = nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  // After the close the buffer source holds the whole new archive: its size from stat, its bytes
  // from one read.
  if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0)
    throw DocxError("无法写出 Word 文档");
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) throw DocxError("无法写出 Word 文档");
  return out;
}

std::string build_package(
    const std::initializer_list<std::pair<std::string_view, std::string_view>>& parts) {
  // Limits stay at their defaults here; parts are added in list order.
  ZipPackage package;
  for (const auto& [name, content] : parts)
    package.put(name, std::string(content));
  return package.finish();
}

}  // namespace tessalykit::docx
