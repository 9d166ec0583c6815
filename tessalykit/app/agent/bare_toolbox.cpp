/*
 * Builds the assistant's system prompt from the settings and clock, and rejects every tool call as
 * unknown, since it offers no tools.
 */
#include "tessalykit/app/agent/bare_toolbox.h"

#include "tessalykit/app/agent/system_prompt.h"
#include "tessalykit/errors.h"

namespace tessalykit::agent {

std::string BareToolbox::system_prompt() const {
  return agent::system_prompt(cfg_, clock_);
}

json BareToolbox::dispatch(const std::string& name, const json&, Proposer&) {
  throw TessalyError("未知工具: " + name);
}

}  // namespace tessalykit::agent
