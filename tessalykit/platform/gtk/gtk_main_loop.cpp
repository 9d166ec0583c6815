#include "tessalykit/platform/gtk/gtk_main_loop.h"

#include <glib.h>

#include <memory>
#include <thread>

namespace tessalykit::platform::gtk {
namespace {

std::atomic<std::thread::id>& main_thread() {
  static std::atomic<std::thread::id> id{};
  return id;
}

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void set_main_thread() {
  main_thread() = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread().load() == std::this_thread::get_id();
}

void post(std::function<void()> fn) {
  if (on_main_thread()) {
    try {
      fn();
    } catch (...) {
    }
    return;
  }
  // An idle source always runs on the thread that iterates the default
  // context; g_main_context_invoke could run `fn` right here on a worker.
  auto holder = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, holder.release(), free_fn);
}

void iterate_main_loop() {
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

}  // namespace tessalykit::platform::gtk
