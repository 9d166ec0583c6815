#pragma once
// The assistant's rules of permission: the permission modes, the write level of
// each tool that writes, and the limits of a chat turn and of a proposal.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessalykit {
class Config;
}

namespace tessalykit::agent {

// Model calls per chat turn at most.
inline constexpr int MAX_ROUNDS = 8;
// Seconds a proposal stays confirmable.
inline constexpr double PROPOSAL_TTL = 600;
// The permission modes, from the most careful to the most trusting.
inline constexpr std::array<std::string_view, 4> AGENT_MODES = {"readonly", "confirm",
                                                                "workspace_write", "full_access"};

// What a writing tool touches: files in the workspace, or the world outside
// (the schedule, mail, ManageBac).
enum class WriteLevel { Workspace, External };

// The level of a writing tool; nothing for a read tool.
std::optional<WriteLevel> write_level(std::string_view tool);

// The mode a setting stands for: the setting when it is one of AGENT_MODES,
// else "confirm".
std::string effective_mode(std::string_view setting);
// The mode in force now (read at every use, so a change applies at once).
std::string effective_mode(const Config& cfg);

// Whether a write of `level` runs at once in `mode` (else it becomes a
// proposal, or in readonly is refused before it gets that far).
bool runs_at_once(std::string_view mode, WriteLevel level);

// The tool result text of a write tool refused in readonly mode.
std::string readonly_refusal(std::string_view tool);

}  // namespace tessalykit::agent
