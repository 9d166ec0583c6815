/*
 * Maps each writing tool to what it touches and turns any mode setting outside the known list into
 * "confirm". It also decides whether a write of a given level runs without a proposal in a given
 * mode, and gives the text the model receives in place of a result when readonly refuses a write.
 */
#include "tessalykit/app/agent/agent_modes.h"

#include <algorithm>

#include "tessalykit/config.h"

namespace tessalykit::agent {

std::optional<WriteLevel> write_level(std::string_view tool) {
  if (tool == "create_docx" || tool == "append_to_docx") return WriteLevel::Workspace;
  if (tool == "add_schedule_event" || tool == "send_email" || tool == "submit_managebac_task" ||
      tool == "reply_discussion")
    return WriteLevel::External;
  return std::nullopt;
}

std::string effective_mode(std::string_view setting) {
  const bool known =
      std::find(AGENT_MODES.begin(), AGENT_MODES.end(), setting) != AGENT_MODES.end();
  // An empty or misspelt setting such as "full" yields "confirm".
  return std::string(known ? setting : "confirm");
}

std::string effective_mode(const Config& cfg) {
  return effective_mode(cfg.read([](const ConfigValues& v) { return v.agent_mode; }));
}

bool runs_at_once(std::string_view mode, WriteLevel level) {
  // In "confirm" nothing runs at once; "workspace_write" lets a document write through but keeps
  // an email as a proposal.
  return mode == "full_access" || (mode == "workspace_write" && level == WriteLevel::Workspace);
}

std::string readonly_refusal(std::string_view tool) {
  return "当前 Agent 为只读模式, 无法执行写操作(" + std::string(tool) +
         ")。请告诉用户: 到 Agent 助手页把权限模式切换为「操作前确认/工作区写入/完全访问」后再试。";
}

}  // namespace tessalykit::agent
