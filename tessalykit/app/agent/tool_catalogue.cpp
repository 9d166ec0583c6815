/*
 * Builds the tool list sent to the model as function tools with JSON Schema parameters. The
 * helpers build each parameter. tool() wraps the parameters in an object schema that forbids
 * unlisted keys, and lists which keys are required. Limits come from ToolBounds; the description
 * texts repeat some of these limits in words, so a bound change needs both. The array order is the
 * order the model receives.
 */
#include "tessalykit/app/agent/tool_catalogue.h"

#include <string>
#include <vector>

namespace tessalykit::agent {
namespace {

json text_param(const std::string& description, std::size_t max_chars = 0) {
  json p = {{"type", "string"}, {"description", description}};
  // maxLength is emitted only when a limit is given; 0 means unlimited.
  if (max_chars) p["maxLength"] = max_chars;
  return p;
}

json integer_param(const std::string& description, long long low, long long high) {
  return {{"type", "integer"}, {"description", description}, {"minimum", low}, {"maximum", high}};
}

json boolean_param(const std::string& description) {
  return {{"type", "boolean"}, {"description", description}};
}

json text_list_param(const std::string& description) {
  return {{"type", "array"}, {"description", description}, {"items", {{"type", "string"}}}};
}

json tool(const std::string& name, const std::string& description, json properties,
          std::vector<std::string> required = {}) {
  // Lets a tool without parameters pass nullptr and still send an empty properties object, as
  // get_grades does.
  if (properties.is_null()) properties = json::object();
  return {{"type", "function"},
          {"function",
           {{"name", name},
            {"description", description},
            {"parameters",
             {{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}}}}}};
}

}  // namespace

json tool_catalogue() {
  using B = ToolBounds;
  json out = json::array();
  // days has no required mark, so the model may omit it and the reader's fallback applies.
  out.push_back(tool("get_timetable", "查询学生接下来 N 天的个人课表(按学生的选课生成)",
                     {{"days", integer_param("天数, 1 到 14, 默认 1", 1, B::timetable_days)}}));
  out.push_back(tool("get_ddl", "查询 ManageBac 接下来 N 天的截止日期和作业",
                     {{"days", integer_param("天数, 1 到 60, 默认 14", 1, B::ddl_days)}}));
  out.push_back(tool(
      "get_class_tasks", "查询某门课或全部课程的作业卡片, 包括已过截止日期的",
      {{"class_name", text_param("课程名称的一部分; 留空查询全部课程", B::class_name_chars)}}));
  // No parameters; whether grades may be shared is settled when the tool runs, and the system
  // prompt warns the model when sharing is off.
  out.push_back(tool("get_grades", "查询各科总评成绩(需用户在设置中允许共享成绩)", nullptr));
  out.push_back(
      tool("list_mail", "列出学校邮箱里的邮件",
           {{"unseen_only", boolean_param("只列出未读邮件")},
            {"limit", integer_param("最多列出几封, 1 到 50, 默认 20", 1, B::mail_limit)}}));
  // The uid is a string in the schema; the tool reads it as a digit-only id before it reaches the
  // mail server.
  out.push_back(tool("read_mail", "阅读一封邮件的正文",
                     {{"uid", text_param("邮件的 uid(list_mail 返回的数字)")}}, {"uid"}));
  // Both dates are required; their YYYY-MM-DD form is stated only in the descriptions, not
  // enforced by the schema.
  out.push_back(tool("get_schedule", "查询本地日程在一段日期内的安排, 日期写作 YYYY-MM-DD",
                     {{"day_from", text_param("开始日期 YYYY-MM-DD")},
                      {"day_to", text_param("结束日期 YYYY-MM-DD")}},
                     {"day_from", "day_to"}));
  out.push_back(
      tool("list_workspace", "列出 workspace 里的文件",
           {{"subdir", text_param("workspace 内的子文件夹; 留空列出全部", B::subdir_chars)}}));
  out.push_back(tool("read_docx", "读取 workspace 内 Word 文档的文字",
                     {{"path", text_param("workspace 内的相对路径")}}, {"path"}));
  out.push_back(tool("read_text_file", "读取 workspace 内文本文件(≤8000字符)",
                     {{"path", text_param("workspace 内的相对路径")}}, {"path"}));
  // Tools whose description starts with "提案" are the writes named in the system prompt's
  // permission rules, which turn them into proposals or run them directly.
  out.push_back(tool("create_docx", "提案: 在 workspace 新建 Word 文档",
                     {{"path", text_param("workspace 内的相对路径, 以 .docx 结尾")},
                      {"title", text_param("文档标题")},
                      {"paragraphs", text_list_param("正文段落, 每项一段")}},
                     {"path", "title", "paragraphs"}));
  out.push_back(tool("append_to_docx", "提案: 向 workspace 内 Word 文档追加段落",
                     {{"path", text_param("workspace 内已有 Word 文档的相对路径")},
                      {"paragraphs", text_list_param("要追加的段落, 每项一段")}},
                     {"path", "paragraphs"}));
  out.push_back(tool("add_schedule_event", "提案: 新增本地日程",
                     {{"day", text_param("日期 YYYY-MM-DD")},
                      {"title", text_param("日程标题")},
                      {"time", text_param("时间 HH:MM; 留空为全天")},
                      {"note", text_param("备注")}},
                     {"day", "title"}));
  // The description asks the model to resolve a name to an address here before it proposes
  // send_email.
  out.push_back(tool("search_contacts",
                     "在邮箱通讯录里按姓名或邮箱片段搜索联系人。用户提到人名要发邮件/给谁写信时, "
                     "先用本工具把名字变成邮箱地址",
                     {{"query", text_param("姓名或邮箱的一部分", B::query_chars)}}, {"query"}));
  // to is one full address; the argument reader rejects lists or display names.
  out.push_back(tool("send_email",
                     "提案: 用泰萨邮箱发邮件。to 必须是完整邮箱地址, 如果用户只说了名字, 先调用 "
                     "search_contacts 查到邮箱",
                     {{"to", text_param("收件人的完整邮箱地址(只能一个)")},
                      {"subject", text_param("邮件主题")},
                      {"body", text_param("邮件正文")}},
                     {"to", "subject", "body"}));
  // class_id and task_id are text in the schema, and each must be all digits when read.
  out.push_back(tool("submit_managebac_task", "提案: 把 workspace 里的文件提交到 ManageBac 作业",
                     {{"class_id", text_param("课程 id(数字)")},
                      {"task_id", text_param("作业 id(数字)")},
                      {"file_path", text_param("workspace 内要提交的文件的相对路径")}},
                     {"class_id", "task_id", "file_path"}));
  out.push_back(tool("list_discussions", "列出某门课的 ManageBac 讨论话题",
                     {{"class_name", text_param("课程名称的一部分", B::class_name_chars)}},
                     {"class_name"}));
  out.push_back(tool(
      "read_discussion", "阅读一篇 ManageBac 讨论的全文(主帖和全部评论)",
      {{"class_id", text_param("课程 id(数字)")}, {"discussion_id", text_param("讨论 id(数字)")}},
      {"class_id", "discussion_id"}));
  // body's maxLength comes from ToolBounds; private is optional and reads as false when absent.
  out.push_back(tool("reply_discussion", "提案: 以学生身份回复一篇 ManageBac 讨论",
                     {{"class_id", text_param("课程 id(数字)")},
                      {"discussion_id", text_param("讨论 id(数字)")},
                      {"body", text_param("回复内容, 最多 4000 字", B::reply_chars)},
                      {"private", boolean_param("只对老师可见")}},
                     {"class_id", "discussion_id", "body"}));
  return out;
}

}  // namespace tessalykit::agent
