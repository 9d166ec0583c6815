#pragma once
// Requests per minute per key (an account, or the address of a caller that has
// not logged in): a fixed one-minute window per key. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tessalykit::syncserver {

class RateLimiter {
 public:
  explicit RateLimiter(int per_minute) : per_minute_(per_minute) {}
  // Counts the request; false when the key is over its limit this minute.
  // A limit of 0 or less allows everything.
  bool allow(const std::string& key, double now_seconds);

 private:
  struct Window {
    std::int64_t minute = 0;
    int count = 0;
  };
  int per_minute_;
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

}  // namespace tessalykit::syncserver
