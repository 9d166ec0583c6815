/*
 * The bridge frame. When assembling, it loads the settings, builds the services and the assistant
 * engine (with the given toolbox or a tool-less one), and registers every method. A call finds its
 * method by name, binds the positional arguments to the method's params, and turns the result or
 * any thrown error into a result map through one of three wrappers. The snapshot helpers forward
 * to the snapshot cache, and the host pointer is read and replaced under its own mutex.
 */
#include "tessalykit/app/api.h"

#include <stdexcept>

#include "tessalykit/app/agent/agent_engine.h"
#include "tessalykit/app/agent/bare_toolbox.h"
#include "tessalykit/app/agent/provider_model_call.h"
#include "tessalykit/app/agent/system_prompt.h"
#include "tessalykit/app/bridge_methods.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tessalykit/logutil.h"

namespace tessalykit {
namespace {

// The plain failure map {ok: false, error}.
json failure(std::string error) {
  return json{{"ok", false}, {"error", std::move(error)}};
}

}  // namespace

Api::Api(ApiOptions options) : options_(options), snapshots_(*options_.clock) {
  // Without assembly, cfg_, svc_ and agent_ stay null, no methods are registered, and the
  // accessors below throw std::logic_error.
  if (!options_.assemble) return;
  cfg_ = std::make_unique<Config>(Config::load());
  svc_ = std::make_unique<Services>(*cfg_, *options_.clock, options_.desktop);
  std::shared_ptr<agent::AgentToolbox> toolbox = options_.agent_toolbox;
  if (!toolbox) toolbox = std::make_shared<agent::BareToolbox>(*cfg_, *options_.clock);
  // The system prompt is read from the toolbox on each request through a callback that holds its
  // own shared pointer to the toolbox.
  auto model = std::make_shared<agent::ProviderModelCall>(
      *cfg_, [toolbox] { return toolbox->system_prompt(); });
  agent_ = std::make_unique<agent::AgentEngine>(
      *cfg_, agent::AgentNeighbours{.model = std::move(model), .toolbox = std::move(toolbox)},
      *options_.clock);
  register_bridge_methods(*this);
}

Api::~Api() {
  // Shutting down first ends a running model call of the engine before the members are destroyed.
  shutdown();
}

void Api::shutdown() {
  if (agent_) agent_->shutdown();
}

agent::AgentEngine& Api::agent() const {
  if (!agent_) throw std::logic_error("the bridge was built without its assistant");
  return *agent_;
}

Config& Api::cfg() const {
  if (!cfg_) throw std::logic_error("the bridge was built without its settings");
  return *cfg_;
}

Services& Api::svc() const {
  if (!svc_) throw std::logic_error("the bridge was built without its services");
  return *svc_;
}

void Api::save_cfg() const {
  cfg().save();
}

void Api::add(std::string name, std::vector<Param> params, Handler handler, Wrapper wrapper) {
  // The duplicate check is a linear scan of the methods registered so far.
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

// A linear search that returns the first method with this name, or null.
const Api::Method* Api::find(std::string_view name) const {
  for (const auto& [n, method] : methods_) {
    if (n == name) return &method;
  }
  return nullptr;
}

json Api::call(std::string_view method, std::string_view args_json) {
  json args = json::array();
  // Text made only of spaces, tabs, CR and LF counts as no arguments, an empty array.
  if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    try {
      args = json::parse(args_json);
    } catch (const json::parse_error&) {
      // Throwing inside wrap turns the parse failure into a result map through the same error
      // table as handler errors.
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
        // Binding runs inside wrap, so a bad argument list still gives the standard failure map.
        // The handler runs without a wrapper only once binding has succeeded, and its own map is
        // returned as it is.
        std::optional<Args> bound;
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
  // Reached only when the wrapper value matches none of the cases.
  return failure("内部错误");
}

json Api::wrap(const std::function<json()>& job) const {
  try {
    json result = job();
    // A map that already has "ok" (for example {ok: false, login_required}) passes through, so
    // results are never nested twice.
    if (result.is_object() && result.contains("ok")) return result;
    return json{{"ok", true}, {"data", std::move(result)}};
  } catch (const LoginRequiredError& e) {
    // The error's text is used as the platform's name, both under login_required and in the
    // message.
    const std::string platform = e.what();
    logutil::warn("LoginRequired: " + platform);
    return json{{"ok", false}, {"login_required", platform}, {"error", "需要重新登录 " + platform}};
  } catch (const TessalyError& e) {
    logutil::error(std::string("TessalyError: ") + e.what());
    return failure(e.what());
  } catch (...) {
    // Any other error is described by the text of the exception in flight and becomes a plain
    // failure.
    std::string text = current_error_text();
    logutil::error("bridge error: " + text);
    return failure(std::move(text));
  }
}

json Api::vora_call(const std::function<json()>& job) const {
  try {
    // Unlike wrap, any result goes under data, even a map that has "ok".
    return json{{"ok", true}, {"data", job()}};
  } catch (const VoraError& e) {
    logutil::warn("vora: " + e.code() + ": " + e.what());
    // The failure carries the VoraError's code next to its message.
    return json{{"ok", false}, {"error", e.what()}, {"code", e.code()}};
  } catch (...) {
    const std::string kind = current_kind_name();
    const std::string message = current_message();
    logutil::error("vora error: " + kind + ": " + message);
    return failure(kind + ": " + message);
  }
}

std::optional<json> Api::snap_get(const std::string& key, double ttl_seconds) const {
  return snapshots_.get(key, ttl_seconds);
}

void Api::snap_put(const std::string& key, json value) {
  snapshots_.put(key, std::move(value));
}

void Api::snap_drop(std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    snapshots_.drop(key);
}

void Api::snap_drop_prefix(std::string_view prefix) {
  snapshots_.drop_prefix(prefix);
}

json Api::cached(const std::string& key, double ttl_seconds, const std::function<json()>& work) {
  // A hit is moved out of the returned optional. When work throws, put is never reached, so
  // nothing is stored.
  if (auto hit = snapshots_.get(key, ttl_seconds)) return std::move(*hit);
  json value = work();
  snapshots_.put(key, value);
  return value;
}

void Api::push_event(const json& event) const {
  try {
    // The host is copied under the lock and pushed to outside it; any error from pushing is
    // swallowed.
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
  // Returning a copy of the shared pointer keeps the host alive while the caller uses it, even if
  // set_host replaces it meanwhile.
  return host_;
}

}  // namespace tessalykit
