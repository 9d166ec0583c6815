#pragma once
// The whole bridge, put together once per process: the settings of the data
// directory in force (settings.yaml is created with defaults when missing) or
// those given, the bridge frame, the services with their staleness hooked to
// its snapshot cache, and every subsystem's methods registered in the order of
// the method index. Building it does no network work.

#include <memory>
#include <optional>

#include "tessalykit/app/bridge/api.h"
#include "tessalykit/app/services.h"
#include "tessalykit/config.h"
#include "tessalykit/platform/desktop.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {

namespace agent {
class AgentService;
}
class QuickSearch;

struct AssemblyOptions {
  const Clock* clock = &system_clock();
  // Opening files and web addresses with the system's programs (tests give a
  // double).
  platform::Desktop desktop;
  // Settings to use instead of those of the data directory in force, which is
  // then neither read nor written at assembly (listing the methods needs no
  // data directory).
  std::optional<Config> settings;
};

class Assembly {
 public:
  explicit Assembly(AssemblyOptions options = {});
  ~Assembly();
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  Api& api() { return api_; }
  // The one settings object, shared by reference with every service.
  Config& cfg() { return *cfg_; }
  Services& svc() { return *svc_; }
  agent::AgentService& agent() { return *agent_; }

 private:
  AssemblyOptions options_;
  // Declared before the services, which hold references to them.
  std::unique_ptr<Config> cfg_;
  Api api_;
  std::unique_ptr<Services> svc_;
  // The assistant works through the services, so it goes before them.
  std::unique_ptr<agent::AgentService> agent_;
  // Reads the services' data and the assistant's conversations.
  std::unique_ptr<QuickSearch> search_;
};

// An assembled bridge for a host (the desktop window, browser mode,
// tessaly-cli): the Api keeps the whole assembly alive.
std::shared_ptr<Api> assemble_bridge(AssemblyOptions options = {});

}  // namespace tessalykit
