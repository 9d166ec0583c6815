/*
 * Turns a model's tool call into work on the timetable, course, mail, schedule and workspace
 * services. dispatch sends any name with a write level to _write and every other name to _read.
 * _read answers at once. _write only checks the arguments and builds a title and detail text, then
 * hands the proposer a closure holding copies of the arguments that does the real write when it
 * runs. The workspace folder is read from the settings on each use, so a proposal kept for later
 * writes into whatever folder is set when it runs.
 */
#include "tessalykit/app/agent/agent_tools.h"

#include <utility>
#include <vector>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/agent/system_prompt.h"
#include "tessalykit/app/agent/tool_arguments.h"
#include "tessalykit/app/agent/tool_catalogue.h"
#include "tessalykit/app/courses/courses_service.h"
#include "tessalykit/app/mail/mail_service.h"
#include "tessalykit/app/timetable/edupage_service.h"
#include "tessalykit/app/timetable/schedule_service.h"
#include "tessalykit/config.h"
#include "tessalykit/docvalue.h"
#include "tessalykit/docx/docx_document.h"
#include "tessalykit/errors.h"
#include "tessalykit/html/serializer.h"
#include "tessalykit/logutil.h"
#include "tessalykit/text/unicode.h"

namespace tessalykit::agent {
namespace {

namespace fs = std::filesystem;

// Caps on what goes back to the model: tasks returned from one filter, classes whose discussions
// are fetched, topics returned, and contact hits asked of the mail search.
constexpr std::size_t kMaxClassTasks = 60;
constexpr std::size_t kMaxDiscussionClasses = 4;
constexpr std::size_t kMaxDiscussions = 40;
constexpr long long kContactHits = 8;

// A line feed goes between lines but not at the end: {"a","b"} gives "a\nb", and an empty list
// gives "".
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// A subject line is one line: line breaks would start new mail headers.
std::string one_line(std::string s) {
  // Each CR and LF becomes a space rather than being dropped, so "Hi\r\nthere" becomes "Hi  there"
  // and words never run together.
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// The reply as ManageBac's editor would post it: the text escaped, so the
// model's words can never become markup on the school's page, and each line
// feed a line break.
std::string reply_html(const std::string& body) {
  std::string out;
  // Escaping happens before the breaks are added, or the inserted <br> tags would be escaped too;
  // CR is skipped so "a\r\nb" gives a single "a<br>b".
  for (const char c : html::escape_text(body)) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

AgentTools::AgentTools(const Config& cfg, ToolServices services, const Clock& clock)
    : cfg_(cfg), svc_(services), clock_(clock) {}

json AgentTools::tools() const {
  return tool_catalogue();
}

std::string AgentTools::system_prompt() const {
  return agent::system_prompt(cfg_, clock_);
}

workspace::Workspace AgentTools::_workspace(std::string_view unset_message) const {
  // The folder comes from the settings at each call, so every tool and every deferred action sees
  // the folder set at that moment.
  const std::string folder = cfg_.read([](const ConfigValues& v) { return v.agent_workspace; });
  return workspace::Workspace(folder, unset_message);
}

json AgentTools::list_workspace(std::string_view subdir) const {
  const workspace::Workspace ws = _workspace(workspace::NOT_SET_SHORT);
  workspace::Listing listing = ws.list_files(subdir, MAX_LISTED_FILES);
  return {{"workspace", listing.workspace.string()}, {"files", std::move(listing.files)}};
}

json AgentTools::dispatch(const std::string& name, const json& arguments, Proposer& proposer) {
  // The write level alone decides the path, so a name handled in _write but unknown to write_level
  // would land in _read and be reported as an unknown tool.
  if (write_level(name)) return _write(name, arguments, proposer);
  return _read(name, arguments);
}

json AgentTools::_read(const std::string& name, const json& arguments) {
  const ToolArguments args(arguments);
  using B = ToolBounds;
  if (name == "get_timetable") {
    const long long days = args.integer("days", 1, 1, B::timetable_days);
    const Date today = Date::today(clock_);
    json out = json::array();
    // The list starts at today: days = 3 gives today, tomorrow and the day after, each with its
    // own lessons.
    for (long long i = 0; i < days; ++i) {
      const Date day = today.plus_days(static_cast<int>(i));
      out.push_back({{"day", day.iso()}, {"lessons", svc_.edupage.personal(day)}});
    }
    return {{"days", std::move(out)}};
  }
  if (name == "get_ddl") {
    const long long days = args.integer("days", 14, 1, B::ddl_days);
    return {{"deadlines", svc_.courses.deadlines(static_cast<int>(days))}};
  }
  if (name == "get_class_tasks") {
    const std::string wanted =
        text::casefold(text::strip(args.text("class_name", false, B::class_name_chars)));
    json tasks = json::array();
    std::size_t count = 0;
    // count covers every match while tasks stops at 60, so the model can tell how many were left
    // out: 75 matches give count 75 and 60 tasks.
    for (const json& task : svc_.courses.all_tasks()) {
      const std::string class_name = docvalue::scalar_text(task, "class_name");
      // A case-folded substring test; an empty class name skips the filter and keeps every task.
      if (!wanted.empty() && text::casefold(class_name).find(wanted) == std::string::npos) continue;
      ++count;
      if (tasks.size() < kMaxClassTasks) tasks.push_back(task);
    }
    return {{"count", count}, {"tasks", std::move(tasks)}};
  }
  if (name == "get_grades") {
    // Grades are sent only when the setting allows; otherwise the tool fails with a message the
    // model can pass on to the student.
    if (!cfg_.read([](const ConfigValues& v) { return v.send_grades_to_llm; }))
      throw TessalyError("用户未允许把成绩发给 AI(设置里可开启)");
    return {{"grades", svc_.courses.grades()}};
  }
  if (name == "list_mail") {
    const long long limit = args.integer("limit", 20, 1, B::mail_limit);
    return {{"mails", svc_.mail.list_mail(args.boolean("unseen_only"), limit)}};
  }
  if (name == "read_mail") return svc_.mail.read(args.digits("uid"));
  if (name == "search_contacts") {
    return {{"contacts",
             svc_.mail.contacts_search(args.text("query", false, B::query_chars), kContactHits)}};
  }
  if (name == "get_schedule") {
    return {{"events",
             svc_.schedule.list_range(args.text("day_from", true), args.text("day_to", true))}};
  }
  if (name == "list_workspace") return list_workspace(args.text("subdir", false, B::subdir_chars));
  if (name == "read_docx") {
    const std::string path = args.text("path", true);
    const workspace::Workspace ws = _workspace();
    const fs::path full = ws.resolve(path);
    std::vector<std::string> paragraphs =
        docx::read_paragraphs(ws.read_file(full, path, MAX_DOCX_BYTES));
    // Paragraphs past the cap are dropped without notice; the file read itself is already limited
    // to MAX_DOCX_BYTES.
    if (paragraphs.size() > MAX_DOCX_PARAGRAPHS) paragraphs.resize(MAX_DOCX_PARAGRAPHS);
    return {{"path", full.string()}, {"paragraphs", std::move(paragraphs)}};
  }
  if (name == "read_text_file") {
    const std::string path = args.text("path", true);
    const workspace::Workspace ws = _workspace();
    const fs::path full = ws.resolve(path);
    return {{"path", full.string()}, {"text", ws.read_text(full, path, MAX_TEXT_CHARS)}};
  }
  // An empty class name lists every class's topics, so the name is not
  // refused when blank.
  if (name == "list_discussions")
    return _list_discussions(args.text("class_name", false, B::class_name_chars));
  if (name == "read_discussion")
    return svc_.courses.discussion_detail(args.digits("class_id"), args.digits("discussion_id"));
  throw TessalyError("未知工具: " + name);
}

json AgentTools::_list_discussions(const std::string& class_name) {
  const std::string wanted = text::lower(text::strip(class_name));
  const json classes = svc_.courses.classes();
  std::vector<std::pair<std::string, std::string>> matches;
  // Classes are read as an object of id to name; any other shape gives no matches and the note
  // below.
  if (classes.is_object()) {
    for (const auto& [id, name_value] : classes.items()) {
      const std::string name = name_value.is_string() ? name_value.get<std::string>() : "";
      if (wanted.empty() || text::casefold(name).find(text::casefold(wanted)) != std::string::npos)
        matches.emplace_back(id, name);
    }
  }
  // With no match the answer carries count 0 and a note instead of a discussions list.
  if (matches.empty()) return {{"count", 0}, {"note", "没有匹配到包含 '" + wanted + "' 的课程"}};
  json all = json::array();
  // Only the first four matching classes are fetched, in the order the classes object lists them,
  // which bounds the requests made per call.
  for (std::size_t i = 0; i < matches.size() && i < kMaxDiscussionClasses; ++i) {
    const auto& [id, name] = matches[i];
    try {
      const json found = svc_.courses.class_discussions(id);
      // A class answer that is not a list, or an item that is not an object, is skipped rather
      // than failing the call.
      if (!found.is_array()) continue;
      for (json d : found) {
        if (!d.is_object()) continue;
        // Each topic carries its class id and name so the model can pass both to read_discussion
        // and reply_discussion.
        d["class_id"] = id;
        d["class_name"] = name;
        all.push_back(std::move(d));
      }
    } catch (const std::exception& e) {
      // One class that cannot be read leaves the others' topics standing.
      logutil::warn("Agent: 课程 " + id + " 的讨论读取失败: " + e.what());
    }
  }
  // count is taken before the trim, so 55 topics give count 55 with 40 listed.
  const std::size_t count = all.size();
  if (all.size() > kMaxDiscussions) all.erase(all.begin() + kMaxDiscussions, all.end());
  return {{"count", count}, {"discussions", std::move(all)}};
}

json AgentTools::_write(const std::string& name, const json& arguments, Proposer& proposer) {
  const ToolArguments args(arguments);
  // Dereferencing the optional holds because dispatch sends only names that have a write level.
  const WriteLevel level = *write_level(name);
  if (name == "create_docx") {
    const std::string path = args.text("path");
    const std::string title = args.text("title");
    const std::vector<std::string> paragraphs = args.text_list("paragraphs");
    std::vector<std::string> detail = {"标题: " + title,
                                       "段落数: " + std::to_string(paragraphs.size()), "---"};
    detail.insert(detail.end(), paragraphs.begin(), paragraphs.end());
    // Nothing is written here: the proposer runs the closure at once or keeps it for confirmation.
    // The closure captures this, so the AgentTools object must outlive every proposal it made.
    return proposer.propose(
        "新建 Word: " + path, joined_lines(detail),
        [this, path, title, paragraphs]() -> json {
          const workspace::Workspace ws = _workspace();
          // The path is resolved when the action runs, against the workspace set then, not the one
          // set when it was proposed.
          const fs::path full = ws.resolve_docx(path);
          // The time stamped into the new document is taken when the action runs, not when it was
          // proposed.
          ws.write_file(full, path, docx::create_document(title, paragraphs, clock_.now()));
          return "已创建 " + full.string();
        },
        level);
  }
  if (name == "append_to_docx") {
    const std::string path = args.text("path");
    const std::vector<std::string> paragraphs = args.text_list("paragraphs");
    std::vector<std::string> detail = {"追加 " + std::to_string(paragraphs.size()) + " 段", "---"};
    detail.insert(detail.end(), paragraphs.begin(), paragraphs.end());
    return proposer.propose(
        "追加 Word: " + path, joined_lines(detail),
        [this, path, paragraphs]() -> json {
          const workspace::Workspace ws = _workspace();
          const fs::path full = ws.resolve(path);
          // The existing document is read whole and written back whole with the new paragraphs
          // added at its end.
          const std::string before = ws.read_file(full, path, MAX_DOCX_BYTES);
          ws.write_file(full, path, docx::append_paragraphs(before, paragraphs));
          return "已追加 " + std::to_string(paragraphs.size()) + " 段到 " + full.string();
        },
        level);
  }
  if (name == "add_schedule_event") {
    const std::string day = args.text("day", true);
    const std::string title = args.text("title", true);
    const std::string time = args.text("time");
    const std::string note = args.text("note");
    return proposer.propose(
        "新增日程: " + title, day + " " + time + " " + note,
        [this, day, time, title, note]() -> json {
          const long long id = svc_.schedule.add(day, time, title, note);
          return "已添加日程 #" + std::to_string(id) + ": " + title;
        },
        level);
  }
  if (name == "send_email") {
    const std::string to = args.mail_address("to");
    // The subject is flattened before it goes into the proposal, so the student confirms exactly
    // the subject that is sent.
    const std::string subject = one_line(args.text("subject", true));
    const std::string body = args.text("body", true);
    return proposer.propose(
        "发邮件给 " + to, "主题: " + subject + "\n---\n" + body,
        [this, to, subject, body]() -> json {
          svc_.mail.send(to, subject, body);
          return "已发送给 " + to + ": " + subject;
        },
        level);
  }
  if (name == "submit_managebac_task") {
    const std::string class_id = args.digits("class_id");
    const std::string task_id = args.digits("task_id");
    const std::string file_path = args.text("file_path", true);
    return proposer.propose(
        "提交作业 " + task_id, "课程 " + class_id + " ← " + file_path,
        [this, class_id, task_id, file_path]() -> json {
          // The file is resolved in the workspace when the action runs, and the service's own
          // answer becomes the tool result.
          const fs::path full = _workspace().resolve(file_path);
          return svc_.courses.submit_task(class_id, task_id, full);
        },
        level);
  }
  if (name == "reply_discussion") {
    const std::string class_id = args.digits("class_id");
    const std::string discussion_id = args.digits("discussion_id");
    // The body is stripped and cut to the reply limit before the empty check, so a body of only
    // spaces is refused before any proposal exists.
    const std::string body = text::cut(text::strip(args.text("body")), ToolBounds::reply_chars);
    if (body.empty()) throw TessalyError("回复内容不能为空");
    const bool is_private = args.boolean("private");
    return proposer.propose(
        "回复讨论 " + discussion_id, "---\n" + body,
        [this, class_id, discussion_id, body, is_private]() -> json {
          // Only the posted copy is converted to HTML; the proposal detail shows the plain body
          // the student reads.
          svc_.courses.post_discussion_reply(class_id, discussion_id, reply_html(body), is_private);
          return "回复已发布";
        },
        level);
  }
  throw TessalyError("未知工具: " + name);
}

}  // namespace tessalykit::agent
