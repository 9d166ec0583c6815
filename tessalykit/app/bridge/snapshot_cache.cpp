/*
 * Keeps payloads in an ordered map under one mutex, each stamped with the clock's monotonic time.
 */
#include "tessalykit/app/bridge/snapshot_cache.h"

namespace tessalykit {

std::optional<json> SnapshotCache::get(const std::string& key, double ttl_seconds) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // With ttl 60 and stored_at 100, a read at 159.9 hits and one at 160 misses.
  if (clock_.monotonic() - it->second.stored_at < ttl_seconds) return it->second.value;
  return std::nullopt;
}

void SnapshotCache::put(const std::string& key, json value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{clock_.monotonic(), std::move(value)});
}

void SnapshotCache::drop(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
}

void SnapshotCache::drop_prefix(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  // Ordered keys keep every key with the prefix together from lower_bound on, so erasing stops at
  // the first that lacks it.
  for (auto it = entries_.lower_bound(prefix); it != entries_.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    it = entries_.erase(it);
  }
}

}  // namespace tessalykit
