#pragma once
// The bridge: the one object the front-end reaches. Every host (the desktop
// window, browser mode, tessaly-cli, tests) calls `call(method, args_json)` and
// gets a result map back:
//   {ok: true, data: payload}            success
//   {ok: false, error: text, ...}        failure; `login_required` names the
//                                        platform of an expired session, `code`
//                                        is a sync failure's reason
//   {cancelled: true}                    the student closed a system dialog
// Nothing a page sends can make `call` throw. Calls may run on many threads at
// once; methods are registered while the bridge is built, before the first call.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalykit/app/bridge/bridge_args.h"
#include "tessalykit/app/bridge/snapshot_cache.h"
#include "tessalykit/app/bridge/snapshot_keys.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

// What a host offers the bridge: pushed events and system dialogs. A host
// without a window drops events and answers every dialog as cancelled.
class ApiHost {
 public:
  virtual ~ApiHost() = default;
  // Delivers an event ({type: ..., ...}) to the page; never throws.
  virtual void push(const json& event) = 0;
  // A file chosen for opening, or nothing when cancelled.
  virtual std::optional<std::string> pick_file(const std::string& title) = 0;
  // A folder, or nothing when cancelled.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
};

struct ApiOptions {
  // The snapshot cache's clock (monotonic time).
  const Clock* clock = &system_clock();
};

class Api {
 public:
  // How a method's work becomes a result map.
  enum class Wrapper {
    Generic,  // `wrap`: results under `data`, errors by the error table
    Vora,     // `vora_call`: sync methods, errors carry `code`
    Own,      // the method returns its own result map (dialog methods run
              // `wrap` themselves after the student's choice)
  };
  using Handler = std::function<json(const Args&)>;

  explicit Api(ApiOptions options = {});
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // Registers a method. Throws std::logic_error for a duplicate name.
  void add(std::string name, std::vector<Param> params, Handler handler,
           Wrapper wrapper = Wrapper::Generic);
  std::vector<std::string> methods() const;

  // The one entry point of every host. `args_json` is a JSON array of the
  // positional arguments (empty text means none).
  json call(std::string_view method, std::string_view args_json);
  // The same with the arguments already parsed (a JSON array).
  json call_with(std::string_view method, const json& args);

  // The generic wrapper: runs the job and turns its result or error into a
  // result map (a map with `ok` passes through unchanged).
  json wrap(const std::function<json()>& job) const;
  // The sync wrapper: always `data`, VoraError gives `code`.
  json vora_call(const std::function<json()>& job) const;

  // Snapshot cache of slow payloads.
  std::optional<json> snap_get(const std::string& key, double ttl_seconds) const;
  void snap_put(const std::string& key, json value);
  // The cached payload under `key` while it is fresh, else the result of
  // `work` (stored when it returns; an error stores nothing).
  json cached(const SnapshotKey& key, const std::function<json()>& work);
  // Drops what a change made stale. Services get this as their DropStale.
  void drop_stale(const Stale& stale);

  // Pushes an event into the page; dropped silently without a host.
  void push_event(const json& event) const;
  // The host of the window (or browser mode); null before it exists.
  void set_host(std::shared_ptr<ApiHost> host);
  std::shared_ptr<ApiHost> host() const;

  const Clock& clock() const { return *options_.clock; }

  // Work to end when the program quits (a model stream still running), so no
  // bridge call keeps its thread; registered by the assembly.
  void on_shutdown(std::function<void()> stop);
  // Runs every registered stop once; later calls do nothing.
  void shutdown();

 private:
  struct Method {
    std::vector<Param> params;
    Handler handler;
    Wrapper wrapper;
  };
  const Method* find(std::string_view name) const;

  ApiOptions options_;
  std::vector<std::pair<std::string, Method>> methods_;
  SnapshotCache snapshots_;
  mutable std::mutex host_mutex_;
  std::shared_ptr<ApiHost> host_;
  std::mutex shutdown_mutex_;
  std::vector<std::function<void()>> on_shutdown_;
};

}  // namespace tessalykit
