#pragma once
// The system prompt that frames a conversation: who the assistant is, the time,
// the student's subjects, the workspace, the permission mode and the rules
// that go with it. Built from the settings of the moment: at the first turn of
// a conversation, and for every request of the Anthropic protocol.

#include <string>

#include "tessalykit/timeutil.h"

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

std::string system_prompt(const Config& cfg, const Clock& clock = system_clock());

}  // namespace tessalykit::agent
