#pragma once
// Bytes that must not outlive their use: keys, passphrases, recovery codes.
// The buffer never grows after construction (so no copy is left behind by a
// reallocation) and is wiped with OPENSSL_cleanse when the value is dropped,
// moved from or reassigned.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tessalykit::sync {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(std::string_view bytes);
  ~SecretBytes();
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  // A plain copy, for the few places that must hand the bytes on (a text shown
  // to the student once). The caller owns wiping it.
  std::string copy_out() const { return std::string(view()); }

  // Constant-time comparison.
  bool operator==(const SecretBytes& other) const;

 private:
  void _wipe() noexcept;
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace tessalykit::sync
