/*
 * Reads a password from the desktop secret service through libsecret, with a time limit. lookup
 * first checks that a session bus is already running. It then searches the generic schema by
 * service with a username attribute, and again with an account attribute if that finds nothing. A
 * Watchdog thread cancels the shared GCancellable when timeout_ runs out, which also skips the
 * second search.
 */
#include "tessalykit/platform/gtk/libsecret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessalykit::platform {
namespace {

// A bus that is already running; GLib would otherwise try to launch one.
bool session_bus_present() {
  // A non-empty bus address is enough; otherwise the file at $XDG_RUNTIME_DIR/bus must exist and
  // be a socket.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// With SECRET_SCHEMA_DONT_MATCH_NAME, items stored under other schema names still match by
// attributes alone.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

std::optional<std::string> lookup_by(GCancellable* cancel, const char* account_attribute,
                                     const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(generic_schema(), cancel, &error, "service", service.c_str(),
                                  account_attribute, account.c_str(), nullptr);
  // Any error, including a cancel by the watchdog, is treated as not found.
  if (error != nullptr) g_error_free(error);
  if (secret == nullptr) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  // An empty stored password counts as none.
  if (value.empty()) return std::nullopt;
  return value;
}

// Cancels a GCancellable when the time is up; joined when the lookup ends.
class Watchdog {
 public:
  // The thread waits up to timeout for done_ and cancels only when the wait runs out. thread_ is
  // declared last, so the mutex, condition variable and flag exist before the thread starts.
  Watchdog(GCancellable* cancel, std::chrono::milliseconds timeout)
      : thread_([this, cancel, timeout] {
          std::unique_lock lock(mutex_);
          if (!finished_.wait_for(lock, timeout, [this] { return done_; }))
            g_cancellable_cancel(cancel);
        }) {}
  // Setting done_ and joining means the thread never outlives the lookup or the cancellable it was
  // given.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

std::optional<std::string> LibsecretCredentialStore::lookup(const std::string& service,
                                                            const std::string& account) const {
  if (!session_bus_present()) return std::nullopt;
  GCancellable* cancel = g_cancellable_new();
  std::optional<std::string> found;
  {
    // The watchdog's scope closes before the cancellable is released, so a late cancel never
    // touches a freed object.
    Watchdog watchdog(cancel, timeout_);
    found = lookup_by(cancel, "username", service, account);
    if (!found && !g_cancellable_is_cancelled(cancel))
      found = lookup_by(cancel, "account", service, account);
  }
  g_object_unref(cancel);
  return found;
}

}  // namespace tessalykit::platform
