#pragma once
// The assistant's toolbox before its tools exist: the system prompt from the
// settings, an empty tool list, and every call answered as an unknown tool.

#include "tessalykit/app/agent/agent_neighbours.h"
#include "tessalykit/timeutil.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

class BareToolbox : public AgentToolbox {
 public:
  explicit BareToolbox(const Config& cfg, const Clock& clock = system_clock())
      : cfg_(cfg), clock_(clock) {}

  json tools() const override { return json::array(); }
  std::string system_prompt() const override;
  json dispatch(const std::string& name, const json& arguments, Proposer& proposer) override;

 private:
  const Config& cfg_;
  const Clock& clock_;
};

}  // namespace tessalykit::agent
