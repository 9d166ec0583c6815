#pragma once
// The bridge's host in browser mode: pushed events go to every open page as
// server-sent events, and there are no system dialogs, so every dialog answers
// "cancelled". Each page that listens holds a Subscription; events queue per
// subscription until the page's stream takes them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessalykit/app/bridge/api.h"

namespace tessalykit {

class BrowserHost : public ApiHost {
 public:
  // Events a page has not taken yet; older ones are dropped past this, so a
  // stalled page cannot make the program hold events without end.
  static constexpr std::size_t QUEUE_LIMIT = 1000;

  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // The events pushed since the last take, as JSON texts; waits up to
    // `timeout` for the first one. Empty after a timeout or once the host closed.
    std::vector<std::string> take(std::chrono::milliseconds timeout);

   private:
    friend class BrowserHost;
    Subscription(BrowserHost& host, std::list<std::deque<std::string>>::iterator queue)
        : host_(host), queue_(queue) {}
    BrowserHost& host_;
    std::list<std::deque<std::string>>::iterator queue_;
  };

  void push(const json& event) override;
  std::optional<std::string> pick_file(const std::string& title) override;
  std::optional<std::string> pick_folder(const std::string& title) override;

  // A new listener; nothing when the host is closed or `limit` pages listen.
  std::unique_ptr<Subscription> subscribe(std::size_t limit);
  std::size_t subscribers() const;
  // Wakes every waiting listener and refuses new ones (the server is stopping).
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::deque<std::string>> queues_;
  bool closed_ = false;
};

}  // namespace tessalykit
