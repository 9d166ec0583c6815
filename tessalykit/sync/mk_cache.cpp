/*
 * Keeps derived master keys in a mutex-guarded map. Each entry is keyed by an HMAC tag of the
 * passphrase together with the salt and scrypt factors, and stamped with the injected clock's
 * monotonic time. get, put and stats purge expired entries under the lock before acting.
 */
#include "tessalykit/sync/mk_cache.h"

#include <algorithm>

#include "tessalykit/sync/internal/primitives.h"

namespace tessalykit::sync {

MkCache::MkCache(const Clock& clock) : clock_(clock), tag_key_(crypto::random_secret(32)) {}

MkCache::Key MkCache::key_for(std::string_view normalized_passphrase, std::string_view salt,
                              std::uint64_t n, std::uint32_t r, std::uint32_t p) const {
  // The salt and all three factors are part of the key, so one passphrase under other scrypt
  // settings never returns a key derived under different ones.
  return Key{.tag = crypto::hmac_sha256(tag_key_.view(), normalized_passphrase),
             .salt = std::string(salt),
             .n = n,
             .r = r,
             .p = p};
}

std::optional<SecretBytes> MkCache::get(const Key& key) {
  std::lock_guard lock(mutex_);
  _purge_expired();
  const auto it = entries_.find(key);
  if (it == entries_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  return it->second.mk;
}

void MkCache::put(const Key& key, SecretBytes mk) {
  std::lock_guard lock(mutex_);
  // A repeated key replaces the old entry and restarts its 300 seconds.
  entries_.insert_or_assign(key, Entry{.inserted = clock_.monotonic(), .mk = std::move(mk)});
  _purge_expired();
  // A linear scan for the earliest insertion, cheap at eight entries. The entry just put is the
  // newest, so it survives.
  while (entries_.size() > kMaxEntries) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.inserted < b.second.inserted; });
    entries_.erase(oldest);
  }
}

void MkCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

json MkCache::stats() {
  std::lock_guard lock(mutex_);
  _purge_expired();
  return json{{"hit", hits_}, {"miss", misses_}, {"size", entries_.size()}};
}

void MkCache::_purge_expired() {
  const double now = clock_.monotonic();
  // The test is strictly greater, so an entry exactly 300 seconds old is still served.
  std::erase_if(entries_,
                [&](const auto& item) { return now - item.second.inserted > kTtlSeconds; });
}

MkCache& mk_cache() {
  static MkCache cache;
  return cache;
}

}  // namespace tessalykit::sync
