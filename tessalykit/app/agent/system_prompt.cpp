/*
 * Builds the system prompt as newline-joined lines from one settings snapshot and the clock.
 * rule_three picks the write rule that matches the effective permission mode, and a fifth rule is
 * added only when grades are not shared.
 */
#include "tessalykit/app/agent/system_prompt.h"

#include <cstdio>
#include <vector>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"

namespace tessalykit::agent {
namespace {

// "2025-03-03 周一 08:05".
std::string now_text(const Clock& clock) {
  // The day names start at Monday; % 7 keeps the index inside the seven entries.
  static const char* const kWeekdays[] = {"一", "二", "三", "四", "五", "六", "日"};
  const LocalParts p = local_parts(clock.now());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
  char time[8];
  // "HH:MM" needs six bytes with its terminator, which fits the eight-byte buffer.
  std::snprintf(time, sizeof time, "%02d:%02d", p.hour, p.minute);
  return std::string(buffer) + " 周" + kWeekdays[p.weekday % 7] + " " + time;
}

// Any mode other than the three named ones gets the default rule, under which every write is a
// proposal the user confirms.
std::string rule_three(const std::string& mode) {
  if (mode == "readonly") {
    return "3. 当前为只读模式: 一切写工具(create_docx/append_to_docx/add_schedule_event/"
           "send_email/submit_managebac_task/reply_discussion)都被禁用, 不要尝试调用; "
           "用户需要写操作时应提示他到 Agent 助手页切换权限模式.";
  }
  if (mode == "workspace_write") {
    return "3. 当前为工作区写入模式: create_docx/append_to_docx 会直接执行不必确认; "
           "add_schedule_event/send_email/submit_managebac_task/reply_discussion 仍走提案, "
           "请在提案前说明你要做什么.";
  }
  if (mode == "full_access") {
    return "3. 当前为完全访问模式: 所有写操作都会立即执行, 不再有确认弹窗. "
           "请先向用户说明你要做什么再执行, 谨慎操作.";
  }
  return "3. 所有写操作(create_docx/append_to_docx/add_schedule_event/send_email/"
         "submit_managebac_task/reply_discussion)都只是提案, 由用户确认后执行, "
         "请在提案前说明你要做什么.";
}

}  // namespace

std::string system_prompt(const Config& cfg, const Clock& clock) {
  // One snapshot keeps every line consistent even if the settings change while the prompt is
  // built.
  const ConfigValues v = cfg.snapshot();
  const std::string mode = effective_mode(v.agent_mode);
  std::string subjects;
  // Subjects are joined with the Chinese enumeration comma; no selected lessons give the
  // placeholder line.
  for (const json& lesson : v.selected_lessons) {
    if (!subjects.empty()) subjects += "、";
    subjects += docvalue::text_of(docvalue::member(lesson, "subject"));
  }
  std::vector<std::string> lines = {
      "你是 Tessaly Launcher Lite! 学习助手, 运行在学生自己的电脑上.",
      "当前时间: " + now_text(clock) + ".",
      "学生已选科目: " + (subjects.empty() ? std::string("(未选课)") : subjects) + ".",
      "工作目录(workspace): " + (v.agent_workspace.empty() ? "(未设置)" : v.agent_workspace),
      "当前权限模式: " + mode + ".",
      "规则:",
      "1. 需要课表/DDL/成绩/邮件/日程信息时, 先调用工具查询, 不要编造.",
      "2. 写作业时用 read_docx 查看已有文档, 用 create_docx / append_to_docx 产出草稿.",
      rule_three(mode),
      "4. 回答使用简体中文, 简洁直接.",
  };
  // Tells the model that get_grades will fail, so it does not keep retrying.
  if (!v.send_grades_to_llm)
    lines.push_back("5. 用户关闭了成绩共享: get_grades 会返回错误, 不要反复尝试.");
  // Joined with '\n' between lines, with no trailing newline.
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace tessalykit::agent
