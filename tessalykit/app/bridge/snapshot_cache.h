#pragma once
// The bridge's snapshot cache: payloads of successful calls by key, each with the
// monotonic time it was stored, so repeated views do not refetch slow pages.
// Entries are never evicted; an expired entry stays until it is overwritten or
// dropped. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class SnapshotCache {
 public:
  explicit SnapshotCache(const Clock& clock = system_clock()) : clock_(clock) {}

  // The stored value when it is younger than `ttl_seconds` (strictly).
  std::optional<json> get(const std::string& key, double ttl_seconds) const;
  void put(const std::string& key, json value);
  void drop(std::string_view key);
  void drop_prefix(std::string_view prefix);

 private:
  struct Entry {
    double stored_at;
    json value;
  };
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tessalykit
