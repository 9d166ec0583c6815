#pragma once
// Marshalling onto the GTK main loop: every window operation goes through here,
// so it is safe from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

namespace tessalykit::platform::gtk {

// Marks the calling thread as the one that runs the GTK main loop.
void set_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else queued on the
// main loop. Exceptions from `fn` are swallowed.
void post(std::function<void()> fn);

// Waits for `result` while the main loop keeps running: on the main thread by
// running loop iterations, elsewhere by waiting. False when `stopped` became
// true first (the loop has ended, nothing will answer).
template <typename T>
bool wait_on_loop(std::future<T>& result, const std::atomic<bool>& stopped);

// Dispatches what the main loop has pending, or pauses a millisecond.
void iterate_main_loop();

template <typename T>
bool wait_on_loop(std::future<T>& result, const std::atomic<bool>& stopped) {
  using namespace std::chrono_literals;
  if (on_main_thread()) {
    while (result.wait_for(0s) != std::future_status::ready) {
      if (stopped.load()) return false;
      iterate_main_loop();
    }
    return true;
  }
  while (result.wait_for(50ms) != std::future_status::ready) {
    if (stopped.load()) return false;
  }
  return true;
}

}  // namespace tessalykit::platform::gtk
