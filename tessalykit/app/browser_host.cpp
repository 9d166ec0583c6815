/*
 * Fans each pushed event out to per-listener queues kept in a list under one mutex, with a
 * condition variable waking listeners blocked in take. A Subscription holds an iterator into that
 * list, which stays valid as other queues come and go, and erases its queue when destroyed, so it
 * must not outlive the host.
 */
#include "tessalykit/app/browser_host.h"

namespace tessalykit {

BrowserHost::Subscription::~Subscription() {
  std::lock_guard lock(host_.mutex_);
  host_.queues_.erase(queue_);
}

std::vector<std::string> BrowserHost::Subscription::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(host_.mutex_);
  // After close the wait returns at once, yet events already queued are still handed out.
  host_.changed_.wait_for(lock, timeout, [&] { return host_.closed_ || !queue_->empty(); });
  std::vector<std::string> events(std::make_move_iterator(queue_->begin()),
                                  std::make_move_iterator(queue_->end()));
  queue_->clear();
  return events;
}

void BrowserHost::push(const json& event) {
  try {
    // Serialised once for all listeners; the replace handler keeps invalid UTF-8 from throwing.
    std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
    {
      std::lock_guard lock(mutex_);
      for (auto& queue : queues_) {
        // With 1000 events waiting, a new push drops the oldest before adding.
        if (queue.size() >= QUEUE_LIMIT) queue.pop_front();
        queue.push_back(text);
      }
    }
    changed_.notify_all();
  } catch (...) {
    // A push never fails the method that made it.
  }
}

std::optional<std::string> BrowserHost::pick_file(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> BrowserHost::pick_folder(const std::string&) {
  return std::nullopt;
}

std::unique_ptr<BrowserHost::Subscription> BrowserHost::subscribe(std::size_t limit) {
  std::lock_guard lock(mutex_);
  if (closed_ || queues_.size() >= limit) return nullptr;
  queues_.emplace_back();
  return std::unique_ptr<Subscription>(new Subscription(*this, std::prev(queues_.end())));
}

std::size_t BrowserHost::subscribers() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

void BrowserHost::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool BrowserHost::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tessalykit
