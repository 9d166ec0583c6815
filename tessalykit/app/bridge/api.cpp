/*
 * The bridge frame without any domain: it registers named methods, and each call binds the
 * positional arguments and turns the result or the error into a result map through the Failure
 * type. It also keeps the snapshot cache, which the services clear through drop_stale, a host
 * pointer guarded by a mutex, and the stop callbacks that shutdown runs.
 */
#include "tessalykit/app/bridge/api.h"

#include <stdexcept>

#include "tessalykit/app/bridge/failure.h"
#include "tessalykit/errors.h"

namespace tessalykit {

// Only the frame is built; settings, services and methods are added by the caller.
Api::Api(ApiOptions options) : options_(options), snapshots_(*options_.clock) {}

Api::~Api() = default;

void Api::on_shutdown(std::function<void()> stop) {
  std::lock_guard lock(shutdown_mutex_);
  // Callbacks are kept in the order they are registered and later run in that order.
  on_shutdown_.push_back(std::move(stop));
}

void Api::shutdown() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(shutdown_mutex_);
    // Swapping the list out under the lock means each callback runs at most once, a second
    // shutdown runs nothing, and callbacks run without the lock held.
    stops.swap(on_shutdown_);
  }
  for (const auto& stop : stops) {
    try {
      stop();
    } catch (...) {
      // Quitting goes on whatever one stop does.
    }
  }
}

void Api::add(std::string name, std::vector<Param> params, Handler handler, Wrapper wrapper) {
  // The duplicate check is a linear scan, so registering is meant for start-up, before calls
  // begin.
  if (find(name) != nullptr) throw std::logic_error("bridge method registered twice: " + name);
  methods_.emplace_back(std::move(name), Method{std::move(params), std::move(handler), wrapper});
}

std::vector<std::string> Api::methods() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_)
    names.push_back(name);
  return names;
}

const Api::Method* Api::find(std::string_view name) const {
  for (const auto& [n, method] : methods_) {
    if (n == name) return &method;
  }
  return nullptr;
}

json Api::call(std::string_view method, std::string_view args_json) {
  json args = json::array();
  // Text made only of spaces, tabs, CR and LF means no arguments.
  if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    try {
      args = json::parse(args_json);
    } catch (const json::parse_error&) {
      // Throwing inside wrap gives the parse failure the same result map as any handler error.
      return wrap([]() -> json { throw NamedError("JSONDecodeError", "调用参数不是有效的 JSON"); });
    }
  }
  return call_with(method, args);
}

json Api::call_with(std::string_view method_name, const json& args) {
  try {
    const Method* method = find(method_name);
    if (method == nullptr) {
      const std::string name(method_name);
      return wrap([&]() -> json { throw NamedError("KeyError", "没有这个方法: " + name); });
    }
    // JSON null is treated like an empty argument array.
    const json& values = args.is_null() ? json::array() : args;
    switch (method->wrapper) {
      case Wrapper::Generic:
        return wrap([&] { return method->handler(Args::bind(method->params, values)); });
      case Wrapper::Vora:
        return vora_call([&] { return method->handler(Args::bind(method->params, values)); });
      case Wrapper::Own: {
        std::optional<Args> bound;
        // Binding runs inside wrap so that bad arguments give the standard failure map; the
        // handler itself runs unwrapped and its map is returned unchanged.
        json bad = wrap([&] {
          bound = Args::bind(method->params, values);
          return json();
        });
        if (!bound) return bad;
        return method->handler(*bound);
      }
    }
  } catch (...) {
    // A method of kind Own that let an error escape: answer like `wrap` would.
    return wrap([]() -> json { throw; });
  }
  // Reached only when the wrapper value matches no case.
  return Failure{Failure::Kind::Error, "内部错误"}.result();
}

json Api::wrap(const std::function<json()>& job) const {
  try {
    json result = job();
    // A map that already has "ok" passes through unchanged, so results are never nested twice.
    if (result.is_object() && result.contains("ok")) return result;
    return json{{"ok", true}, {"data", std::move(result)}};
  } catch (...) {
    // Failure::current classifies the exception in flight; it is logged and then becomes the
    // result map.
    const Failure failure = Failure::current();
    failure.log();
    return failure.result();
  }
}

json Api::vora_call(const std::function<json()>& job) const {
  try {
    return json{{"ok", true}, {"data", job()}};
  } catch (...) {
    // The sync classification differs from the generic one, and even a result map with "ok" goes
    // under data.
    const Failure failure = Failure::current_sync();
    failure.log();
    return failure.result();
  }
}

std::optional<json> Api::snap_get(const std::string& key, double ttl_seconds) const {
  return snapshots_.get(key, ttl_seconds);
}

void Api::snap_put(const std::string& key, json value) {
  snapshots_.put(key, std::move(value));
}

// The key carries its own time to live. When work throws, nothing is stored.
json Api::cached(const SnapshotKey& key, const std::function<json()>& work) {
  if (auto hit = snapshots_.get(key.key, key.ttl_seconds)) return std::move(*hit);
  json value = work();
  snapshots_.put(key.key, value);
  return value;
}

void Api::drop_stale(const Stale& stale) {
  // Exact keys are dropped first, then every key under each prefix.
  for (const std::string& key : stale.keys)
    snapshots_.drop(key);
  for (const std::string& prefix : stale.prefixes)
    snapshots_.drop_prefix(prefix);
}

void Api::push_event(const json& event) const {
  try {
    // The host is copied under the lock and pushed to outside it; push errors are swallowed.
    if (auto h = host()) h->push(event);
  } catch (...) {
  }
}

void Api::set_host(std::shared_ptr<ApiHost> host) {
  std::lock_guard lock(host_mutex_);
  host_ = std::move(host);
}

std::shared_ptr<ApiHost> Api::host() const {
  std::lock_guard lock(host_mutex_);
  // A copy of the shared pointer keeps the host alive for the caller even if it is replaced.
  return host_;
}

}  // namespace tessalykit
