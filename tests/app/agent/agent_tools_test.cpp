// The assistant's tools on the assembled bridge, against the test ManageBac
// site, the test EduPage site, the scripted IMAP server and the scripted model
// double: what each tool answers the model, refusals where values enter, the
// workspace's confinement, Word documents written and read back, grades only
// when the student allowed them, and proposals under the permission modes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tessalykit/app/assembly.h"
#include "tessalykit/app/bridge/api.h"
#include "tessalykit/config.h"
#include "tessalykit/filestore.h"
#include "tessalykit/paths.h"
#include "tests/app/support/bridge_calls.h"
#include "tests/app/support/home_world.h"
#include "tests/fakes/model/fake_model.h"
#include "tests/support/test_env.h"

namespace tessalykit {
namespace {

using fakes::ScriptRound;
namespace fs = std::filesystem;

// Each test calls `open` with its mode and grade setting, then drives tools through `run_tool`;
// the school doubles in `world` record what reached them.
class AgentToolsTest : public testing::IsolatedTest, public testing::BridgeCalls {
 protected:
  // The school's doubles, the model double as the active provider, a
  // workspace, and the mode and grade sharing asked for.
  void open(const std::string& mode = "confirm", bool grades = false) {
    // The school doubles' settings are written first, and the update then overlays only the ai and
    // agent sections, so both kinds of settings survive.
    world.write_settings();
    fs::create_directories(workspace());
    filestore::update_settings([&](json& doc) {
      // An empty active_model leaves the choice of model to the provider's own list.
      doc["ai"] = {{"providers", json::array({model.provider("测试模型", "openai", "sk-tools")})},
                   {"active_provider_id", fakes::FakeModel::kProviderId},
                   {"active_model", ""}};
      doc["agent"] = {
          {"workspace", workspace().string()}, {"mode", mode}, {"send_grades_to_llm", grades}};
    });
    // A fresh host and bridge on every `open` let a test reopen with other settings, as the grades
    // test does.
    host = std::make_shared<testing::RecordingHost>();
    api = assemble_bridge({&clock});
    api->set_host(host);
  }
  fs::path workspace() const { return env.root() / "ws"; }

  // One turn in which the model calls `tool` with `arguments`, then answers;
  // returns the tool result the model was sent.
  json run_tool(const std::string& tool, const json& arguments) {
    // Two rounds make one turn: first the model asks for the tool, then, once the tool's result
    // has been sent back, it answers in text.
    model.add_rounds(
        {ScriptRound::calls({{"", tool, arguments.dump(), 2}}), ScriptRound::reply({"好的"})});
    const json r = call("agent_chat", json::array({"请用工具 " + tool}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    // Requests pile up over a test, so the latest one is the request that carried this tool's
    // result as its final message.
    const auto requests = model.requests();
    const json& messages = requests.back().body["messages"];
    const json& last = messages.back();
    EXPECT_EQ(last["role"], "tool");
    // The tool message's content is a JSON string; it is parsed here so that the checks can read
    // `ok`, `error` and the answer's keys.
    return json::parse(last["content"].get<std::string>());
  }

  testing::HomeWorld world;
  fakes::FakeModel model;
  ManualClock clock;
  std::shared_ptr<testing::RecordingHost> host;
};

TEST_F(AgentToolsTest, ReadToolsAnswerFromTheServices) {
  // Default `open`: confirm mode, grades not shared.
  open();
  testing::write_file(workspace() / "笔记.txt", "第一行\n第二行");
  // A file inside .git; the later `list_workspace` check shows that it is left out of the listing.
  testing::write_file(workspace() / ".git" / "config", "x");
  struct Case {
    const char* tool;
    json arguments;
    const char* key;    // present in a successful answer
    const char* error;  // a refusal's text, or nullptr
  };
  // Each case checks only `ok` and either one answer key or the exact refusal text: 500 days of
  // deadlines still succeed, "1:*" is not a numeric id, a missing day_to is named, a climb into a
  // sibling folder is refused, and an unmatched class gets a note instead of a list.
  const std::vector<Case> cases = {
      {"get_timetable", {{"days", 2}}, "days", nullptr},
      {"get_ddl", {{"days", 500}}, "deadlines", nullptr},
      {"get_class_tasks", json::object(), "tasks", nullptr},
      {"get_grades", json::object(), nullptr, "用户未允许把成绩发给 AI(设置里可开启)"},
      {"list_mail", {{"limit", 3}}, "mails", nullptr},
      {"read_mail", {{"uid", "1"}}, "subject", nullptr},
      {"read_mail", {{"uid", "1:*"}}, nullptr, "uid 必须是数字 id"},
      {"search_contacts", {{"query", "school"}}, "contacts", nullptr},
      {"get_schedule", {{"day_from", "2025-01-01"}, {"day_to", "2025-12-31"}}, "events", nullptr},
      {"get_schedule", {{"day_from", "2025-01-01"}}, nullptr, "缺少参数: day_to"},
      {"list_workspace", json::object(), "files", nullptr},
      {"read_text_file", {{"path", "笔记.txt"}}, "text", nullptr},
      {"read_text_file", {{"path", "../ws2/x.txt"}}, nullptr, "路径越出 workspace: ../ws2/x.txt"},
      {"list_discussions", {{"class_name", "  PHYSICS "}}, "discussions", nullptr},
      {"list_discussions", {{"class_name", "化学"}}, "note", nullptr},
      {"list_discussions", {{"class_name", "  "}}, "discussions", nullptr},
      {"read_discussion",
       {{"class_id", "10003"}, {"discussion_id", "30001/../x"}},
       nullptr,
       "discussion_id 必须是数字 id"},
      {"no_such_tool", json::object(), nullptr, "未知工具: no_such_tool"},
  };
  // Every case is a separate chat turn in the same conversation, with both of its model rounds
  // queued just before it.
  for (const Case& c : cases) {
    const json result = run_tool(c.tool, c.arguments);
    if (c.error) {
      EXPECT_EQ(result["ok"], false) << c.tool << " " << result.dump();
      EXPECT_EQ(result.value("error", ""), c.error) << c.tool;
    } else {
      EXPECT_EQ(result["ok"], true) << c.tool << " " << result.dump();
      EXPECT_TRUE(result.contains(c.key)) << c.tool << " " << result.dump();
    }
  }
  // Details worth a look.
  const json days = run_tool("get_timetable", {{"days", 0}});
  EXPECT_EQ(days["days"].size(), 1u);
  EXPECT_EQ(days["days"][0]["day"], Date::today(clock).iso());
  EXPECT_EQ(run_tool("list_mail", {{"limit", 3}})["mails"].size(), 3u);
  EXPECT_EQ(run_tool("list_workspace", json::object())["files"], json::array({"笔记.txt"}));
  EXPECT_EQ(run_tool("read_text_file", {{"path", "笔记.txt"}})["text"], "第一行\n第二行");
  // Lowercase "physics" finds the class named "Physics HL", so matching ignores case and needs
  // only part of the name.
  const json discussions = run_tool("list_discussions", {{"class_name", "physics"}});
  ASSERT_GT(discussions["count"].get<int>(), 0) << discussions.dump();
  EXPECT_EQ(discussions["discussions"][0]["class_id"], "10003");
  EXPECT_EQ(discussions["discussions"][0]["class_name"], "Physics HL");
  // A listed topic reads back whole through read_discussion.
  const json& topic = discussions["discussions"][0];
  const json thread = run_tool("read_discussion",
                               {{"class_id", topic["class_id"]}, {"discussion_id", topic["id"]}});
  EXPECT_EQ(thread["ok"], true) << thread.dump();
  EXPECT_EQ(thread["discussion_id"], topic["id"]);
  EXPECT_EQ(thread["class_id"], "10003");
  EXPECT_EQ(run_tool("list_discussions", {{"class_name", "化学"}})["note"],
            "没有匹配到包含 '化学' 的课程");
}

TEST_F(AgentToolsTest, GradesReachTheModelOnlyWhenAllowed) {
  // Each pass reopens with the flag and resets the conversation, so that the system prompt is
  // rebuilt for that setting.
  for (const bool allowed : {false, true}) {
    open("confirm", allowed);
    call("agent_reset");
    const json result = run_tool("get_grades", json::object());
    EXPECT_EQ(result["ok"], allowed) << result.dump();
    const std::string system = model.requests().back().body["messages"][0]["content"];
    // The system prompt carries the notice that grade sharing is off exactly when grades are not
    // allowed.
    EXPECT_EQ(system.find("用户关闭了成绩共享") == std::string::npos, allowed);
    if (allowed) {
      EXPECT_TRUE(result["grades"].is_object()) << result.dump();
    }
  }
}

TEST_F(AgentToolsTest, WordDocumentsAreWrittenInsideTheWorkspaceOnly) {
  // In workspace_write mode, workspace-level writes run at once instead of becoming proposals,
  // which is why the answers carry "executed".
  open("workspace_write");
  // The folder 物理 does not exist yet, and this write does not create it.
  const json created = run_tool(
      "create_docx",
      {{"path", "物理/报告.txt"}, {"title", "实验报告"}, {"paragraphs", {"目的", "步骤"}}});
  fs::create_directories(workspace() / "物理");
  // The folder was missing: the write failed and said so.
  EXPECT_EQ(created["ok"], false) << created.dump();
  const json again = run_tool(
      "create_docx",
      {{"path", "物理/报告.txt"}, {"title", "实验报告"}, {"paragraphs", {"目的", "步骤"}}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["executed"], true);
  // The .txt extension that was asked for is stored as .docx.
  EXPECT_TRUE(fs::exists(workspace() / "物理" / "报告.docx"));
  EXPECT_EQ(
      run_tool("append_to_docx", {{"path", "物理/报告.docx"}, {"paragraphs", {"结论"}}})["ok"],
      true);
  // The title comes back as the first paragraph, followed by the paragraphs of both writes in
  // order.
  EXPECT_EQ(run_tool("read_docx", {{"path", "物理/报告.docx"}})["paragraphs"],
            json::array({"实验报告", "目的", "步骤", "结论"}));

  // An empty path, a climb out and an absolute path are each refused with the workspace error, and
  // nothing is created beside ws.
  for (const char* path : {"", "../ws2/a.docx", "/etc/a.docx"}) {
    const json refused = run_tool("create_docx", {{"path", path}, {"title", "t"}});
    EXPECT_EQ(refused["ok"], false) << path;
    EXPECT_NE(refused.value("error", "").find("路径越出 workspace"), std::string::npos) << path;
  }
  EXPECT_FALSE(fs::exists(env.root() / "ws2"));
  EXPECT_FALSE(fs::exists(env.root() / "ws.docx"));
}

TEST_F(AgentToolsTest, ATaskSubmissionUploadsTheWorkspaceFileOnly) {
  // In full_access mode, the external submission runs directly and reports that it was executed.
  open("full_access");
  // The explicit length keeps exactly ten bytes, control bytes included, so the uploaded content
  // can be compared byte for byte.
  testing::write_file(workspace() / "IA 初稿.docx", std::string("PK\x03\x04 draft", 10));
  const json done =
      run_tool("submit_managebac_task",
               {{"class_id", "10001"}, {"task_id", "50001"}, {"file_path", "IA 初稿.docx"}});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["executed"], true);
  auto uploads = world.managebac.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].file_name, "IA 初稿.docx");
  EXPECT_EQ(uploads[0].file_content, std::string("PK\x03\x04 draft", 10));

  // A real file just outside ws, so the refusal comes from the path check and not from a missing
  // file.
  testing::write_file(env.root() / "outside.docx", "x");
  const json refused =
      run_tool("submit_managebac_task",
               {{"class_id", "10001"}, {"task_id", "50001"}, {"file_path", "../outside.docx"}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  // The count is still one, so the refused call uploaded nothing.
  EXPECT_EQ(world.managebac.uploads().size(), 1u);
}

TEST_F(AgentToolsTest, ProposalsShowTheWholeTextAndActOnlyWhenConfirmed) {
  open("confirm");
  // 600 characters, more than 500, followed by markup and a line break, to show the proposal's
  // detail keeps everything.
  const std::string body = std::string(600, 'a') + "<b>粗体</b>\n第二行";
  json r = run_tool("reply_discussion",
                    {{"class_id", "10003"}, {"discussion_id", "30001"}, {"body", "  " + body}});
  ASSERT_EQ(r["proposal"], true) << r.dump();
  EXPECT_EQ(r["title"], "回复讨论 30001");
  EXPECT_EQ(r["detail"], "---\n" + body);  // all of it, not 500 characters
  // Nothing is posted while the proposal waits for confirmation.
  EXPECT_TRUE(world.managebac.replies().empty());
  const json confirmed = call("agent_confirm", json::array({r["proposal_id"]}));
  EXPECT_EQ(confirmed["ok"], true) << confirmed.dump();
  EXPECT_EQ(confirmed["result"], "回复已发布");
  const auto replies = world.managebac.replies();
  ASSERT_EQ(replies.size(), 1u);
  // On posting, the angle brackets become entities and the line break becomes <br>, after the 600
  // plain characters.
  EXPECT_EQ(replies[0].body, std::string(600, 'a') + "&lt;b&gt;粗体&lt;/b&gt;<br>第二行");

  // A blank reply makes no proposal; a recipient with a line break none either.
  EXPECT_EQ(run_tool("reply_discussion",
                     {{"class_id", "10003"}, {"discussion_id", "30001"}, {"body", "  \n "}})
                .value("error", ""),
            "回复内容不能为空");
  // A CR LF inside the recipient would add a header line, and the tool refuses it.
  EXPECT_EQ(run_tool("send_email", {{"to", "a@school.test\r\nBcc: b@school.test"},
                                    {"subject", "s"},
                                    {"body", "b"}})["ok"],
            false);
  // Neither refusal left a pending proposal, and the confirmed reply is no longer listed.
  EXPECT_EQ(data("agent_proposals")["proposals"].size(), 0u);

  // A schedule entry: proposed, rejected (nothing), proposed again, confirmed.
  const json args = {{"day", "2025-03-04"}, {"time", "19:00"}, {"title", "复习物理"}};
  r = run_tool("add_schedule_event", args);
  // Rejecting drops the proposal without running its action, so the day stays empty.
  call("agent_reject", json::array({r["proposal_id"]}));
  EXPECT_EQ(data("schedule_range", {"2025-03-04", "2025-03-04"})["events"].size(), 0u);
  r = run_tool("add_schedule_event", args);
  const json added = call("agent_confirm", json::array({r["proposal_id"]}));
  EXPECT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(data("schedule_range", {"2025-03-04", "2025-03-04"})["events"][0]["title"], "复习物理");

  // Outside the workspace: still a proposal, refused when confirmed.
  r = run_tool("create_docx", {{"path", "../escape.docx"}, {"title", "t"}});
  ASSERT_EQ(r["proposal"], true);
  const json refused = call("agent_confirm", json::array({r["proposal_id"]}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused.value("error", "").find("路径越出 workspace: ../escape.docx"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(env.root() / "escape.docx"));
}

}  // namespace
}  // namespace tessalykit
