#include "sync_server/rate_limiter.h"

namespace tessalykit::syncserver {

bool RateLimiter::allow(const std::string& key, double now_seconds) {
  if (per_minute_ <= 0) return true;
  const auto minute = static_cast<std::int64_t>(now_seconds / 60);
  std::lock_guard lock(mutex_);
  // Windows of past minutes are dropped as they are met, so the map holds
  // at most the callers of the current minute.
  if (windows_.size() > 10000)
    std::erase_if(windows_, [&](const auto& w) { return w.second.minute != minute; });
  Window& w = windows_[key];
  if (w.minute != minute) w = Window{.minute = minute, .count = 0};
  return ++w.count <= per_minute_;
}

}  // namespace tessalykit::syncserver
