#pragma once
// A ZIP package held in memory (a Word document is one): its parts read with
// hard bounds, parts replaced or added, and the whole written back out as
// bytes. Parts that are not touched are copied as they are stored, never
// inflated, so rewriting a document full of pictures costs no decompression.
//
// Archives that would decompress past the limits are refused before anything
// is inflated: the entry count (from the end record, before the archive is
// even opened) and the total of the sizes the entries declare; a part is
// inflated into a buffer of its declared size and refused if it holds more.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessalykit/errors.h"

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace tessalykit::docx {

struct Limits {
  // The package file itself (it is held in memory whole).
  std::uint64_t max_package_bytes = 200ull << 20;
  std::uint64_t max_entries = 10000;
  // The sum of the uncompressed sizes that the entries declare.
  std::uint64_t max_total_bytes = 1ull << 30;
  // One part that is inflated and parsed (the document's text).
  std::uint64_t max_part_bytes = 64ull << 20;
};

// A damaged, foreign or oversized package; the message is for the student.
class DocxError : public TessalyError {
 public:
  using TessalyError::TessalyError;
};

class ZipPackage {
 public:
  // A new, empty package.
  ZipPackage();
  // Opens the package held in `bytes` (copied). Throws DocxError when it is no
  // ZIP archive, is damaged, or exceeds `limits`.
  ZipPackage(std::string_view bytes, const Limits& limits);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // The inflated content of a part (name without a leading "/"), or nothing
  // when the package has no such part. Throws DocxError when the part is
  // larger than the limit or its data is damaged.
  std::optional<std::string> read(std::string_view name) const;

  // Replaces a part or adds it (deflated).
  void put(std::string_view name, std::string content);

  // The package as bytes with every change; the package is closed afterwards.
  std::string finish();

 private:
  void check_sizes() const;

  std::list<std::string> parts_;  // content of put() parts, alive until finish()
  Limits limits_;
  zip_source_t* source_ = nullptr;  // the memory the archive lives in
  zip_t* archive_ = nullptr;
};

// Builds a new package from parts in the given order (all deflated).
std::string build_package(
    const std::initializer_list<std::pair<std::string_view, std::string_view>>& parts);

}  // namespace tessalykit::docx
