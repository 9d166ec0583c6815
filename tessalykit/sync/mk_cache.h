#pragma once
// The cache of master keys: scrypt is slow on purpose, and a login derives the
// same key twice (the AuthHash and the unwrap under one salt), a retry once
// more. An entry lives 300 seconds on the monotonic clock; at most 8 are kept.
//
// The cache never holds a passphrase, not even as a plain hash: an entry is
// found by an HMAC of the normalised passphrase under a key drawn at random
// when the cache is made, which is useless outside this process. Expired
// entries are dropped at every look-up, insertion and count, not only when
// looked up themselves; master keys are wiped when dropped.

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/sync/secret_bytes.h"
#include "tessalykit/timeutil.h"

namespace tessalykit::sync {

class MkCache {
 public:
  static constexpr std::size_t kMaxEntries = 8;
  static constexpr double kTtlSeconds = 300;

  struct Key {
    std::string tag;  // HMAC of the normalised passphrase
    std::string salt;
    std::uint64_t n = 0;
    std::uint32_t r = 0, p = 0;
    auto operator<=>(const Key&) const = default;
  };

  explicit MkCache(const Clock& clock = system_clock());

  Key key_for(std::string_view normalized_passphrase, std::string_view salt, std::uint64_t n,
              std::uint32_t r, std::uint32_t p) const;
  // A hit counts as a hit; an absent or expired entry as a miss.
  std::optional<SecretBytes> get(const Key& key);
  // Stores the key, drops every expired entry, then the oldest past the limit.
  void put(const Key& key, SecretBytes mk);
  // Empties the cache; the counters stay.
  void clear();
  // {"hit", "miss", "size"}.
  json stats();

 private:
  struct Entry {
    double inserted;
    SecretBytes mk;
  };
  void _purge_expired();  // with the lock held

  const Clock& clock_;
  SecretBytes tag_key_;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
  long long hits_ = 0, misses_ = 0;
};

// The process's one cache, used by derive_mk.
MkCache& mk_cache();

}  // namespace tessalykit::sync
