#pragma once
// The assistant's hands: the system prompt, the nineteen tools and their
// dispatch against the same service functions the pages call, so a write by
// the assistant checks the same rules and drops the same snapshots. File tools
// are confined to the workspace folder; writing tools hand a deferred action
// to the engine's proposer, which runs it at once or keeps it for the
// student's confirmation as the permission mode decides.

#include <string>
#include <string_view>

#include "tessalykit/app/agent/agent_neighbours.h"
#include "tessalykit/json.h"
#include "tessalykit/timeutil.h"
#include "tessalykit/workspace_path.h"

namespace tessalykit {
class Config;
class CoursesService;
class EdupageService;
class MailService;
class ScheduleService;
}  // namespace tessalykit

namespace tessalykit::agent {

// The services the tools work through.
struct ToolServices {
  EdupageService& edupage;
  CoursesService& courses;
  MailService& mail;
  ScheduleService& schedule;
};

// Limits of the file tools.
inline constexpr std::size_t MAX_LISTED_FILES = 200;
inline constexpr std::size_t MAX_DOCX_PARAGRAPHS = 200;
inline constexpr std::size_t MAX_TEXT_CHARS = 8000;
inline constexpr std::uint64_t MAX_DOCX_BYTES = 50ull << 20;

class AgentTools : public AgentToolbox {
 public:
  AgentTools(const Config& cfg, ToolServices services, const Clock& clock = system_clock());

  json tools() const override;
  std::string system_prompt() const override;
  // Answers the tool's map or throws; "未知工具: {name}" for an unknown name.
  json dispatch(const std::string& name, const json& arguments, Proposer& proposer) override;

  // The workspace's files under `subdir`: {workspace, files}. Also the page's
  // file pane.
  json list_workspace(std::string_view subdir) const;

 private:
  workspace::Workspace _workspace(std::string_view unset_message = workspace::NOT_SET) const;
  json _read(const std::string& name, const json& arguments);
  json _write(const std::string& name, const json& arguments, Proposer& proposer);
  json _list_discussions(const std::string& class_name);

  const Config& cfg_;
  ToolServices svc_;
  const Clock& clock_;
};

}  // namespace tessalykit::agent
