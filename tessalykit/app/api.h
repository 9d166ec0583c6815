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

#include "tessalykit/app/bridge_args.h"
#include "tessalykit/app/snapshot_cache.h"
#include "tessalykit/json.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

class Config;
class Services;
namespace agent {
class AgentEngine;
class AgentToolbox;
}  // namespace agent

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
  const Clock* clock = &system_clock();
  // Build the whole bridge: load the settings of the data directory in force
  // (creating settings.yaml with defaults when it is missing), build the
  // services with them and register every domain's methods. Tests of the frame
  // itself turn this off and register their own methods.
  bool assemble = true;
  // Opening files with the system's programs and the user's folders, handed
  // to the services (tests give a double).
  platform::Desktop desktop;
  // The assistant's tools; null: the assistant without tools.
  std::shared_ptr<agent::AgentToolbox> agent_toolbox;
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
  void snap_drop(std::initializer_list<std::string_view> keys);
  void snap_drop_prefix(std::string_view prefix);
  // The cached payload under `key`, or the result of `work` (stored when it
  // returns; an error stores nothing).
  json cached(const std::string& key, double ttl_seconds, const std::function<json()>& work);

  // Pushes an event into the page; dropped silently without a host.
  void push_event(const json& event) const;
  // The host of the window (or browser mode); null before it exists.
  void set_host(std::shared_ptr<ApiHost> host);
  std::shared_ptr<ApiHost> host() const;

  const Clock& clock() const { return *options_.clock; }
  // Opening files and web addresses with the system's programs.
  const platform::Desktop& desktop() const { return options_.desktop; }

  // The one settings object, shared by reference with every service, and the
  // services. Only an assembled bridge has them (std::logic_error otherwise).
  Config& cfg() const;
  Services& svc() const;
  agent::AgentEngine& agent() const;
  // Writes the shared settings object's own fields to settings.yaml.
  void save_cfg() const;

  // The program is quitting: ends the assistant's running model call, so no
  // bridge call waits on a stream. Later chats fail at once.
  void shutdown();

 private:
  struct Method {
    std::vector<Param> params;
    Handler handler;
    Wrapper wrapper;
  };
  const Method* find(std::string_view name) const;

  ApiOptions options_;
  // Declared before the services, which hold a reference to it.
  std::unique_ptr<Config> cfg_;
  std::unique_ptr<Services> svc_;
  std::unique_ptr<agent::AgentEngine> agent_;
  std::vector<std::pair<std::string, Method>> methods_;
  SnapshotCache snapshots_;
  mutable std::mutex host_mutex_;
  std::shared_ptr<ApiHost> host_;
};

}  // namespace tessalykit
