#pragma once
// Surgery on the bytes of a ZIP archive, to make the damaged and lying archives
// that no ZIP writer would produce.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessalykit::docx::testing {

inline std::uint32_t read_le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline void write_le(std::string& b, std::size_t at, int n, std::uint32_t v) {
  for (int i = 0; i < n; ++i, v >>= 8)
    b[at + i] = static_cast<char>(v & 0xFF);
}

// Offset of the record with `signature` whose file name is `name`; the name
// sits at `name_offset` within such a record.
inline std::size_t find_record(const std::string& b, std::uint32_t signature,
                               std::size_t name_offset, std::string_view name) {
  for (std::size_t at = 0; at + name_offset + name.size() <= b.size(); ++at) {
    if (read_le(b, at, 4) == signature && b.compare(at + name_offset, name.size(), name) == 0)
      return at;
  }
  throw std::runtime_error("no record for " + std::string(name));
}

// Where the stored (compressed) data of an entry begins.
inline std::size_t data_offset(const std::string& b, std::string_view name) {
  const std::size_t local = find_record(b, 0x04034b50, 30, name);
  return local + 30 + read_le(b, local + 26, 2) + read_le(b, local + 28, 2);
}

// Sets the uncompressed size that both headers of an entry declare.
inline void declare_size(std::string& b, std::string_view name, std::uint32_t size) {
  write_le(b, find_record(b, 0x04034b50, 30, name) + 22, 4, size);
  write_le(b, find_record(b, 0x02014b50, 46, name) + 24, 4, size);
}

// Sets the entry count of the end record.
inline void declare_entry_count(std::string& b, std::uint16_t count) {
  for (std::size_t at = b.size() - 22;; --at) {
    if (read_le(b, at, 4) == 0x06054b50) {
      write_le(b, at + 8, 2, count);
      write_le(b, at + 10, 2, count);
      return;
    }
    if (at == 0) throw std::runtime_error("no end record");
  }
}

}  // namespace tessalykit::docx::testing
