/*
 * Owns a heap buffer of fixed size that is cleansed before release. Copies are deep, and a move
 * leaves the source empty.
 */
#include "tessalykit/sync/secret_bytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace tessalykit::sync {

SecretBytes::SecretBytes(std::size_t size)
    : data_(size ? std::make_unique<unsigned char[]>(size) : nullptr), size_(size) {}

SecretBytes::SecretBytes(std::string_view bytes) : SecretBytes(bytes.size()) {
  if (size_) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::~SecretBytes() {
  _wipe();
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // Builds the copy first, then move-assigns it, which wipes the old bytes before taking the new
  // ones.
  if (this != &other) *this = SecretBytes(other);
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  // The moved-from value keeps no pointer and reports size 0, so its later wipe does nothing.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    _wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  if (size_ != other.size_) return false;
  // CRYPTO_memcmp's running time does not depend on where the bytes differ.
  return size_ == 0 || CRYPTO_memcmp(data_.get(), other.data_.get(), size_) == 0;
}

void SecretBytes::_wipe() noexcept {
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace tessalykit::sync
