// Writing tools under each permission mode, and the life of a proposal:
// confirmation within its time, expiry, a second confirmation, rejection.

#include <gtest/gtest.h>

#include <thread>

#include "tessalykit/app/agent/agent_modes.h"
#include "tessalykit/app/agent/proposal_table.h"
#include "tests/app/agent/agent_world.h"

namespace tessalykit::agent::testing {
namespace {

using fakes::ScriptRound;

// AgentWorld supplies the engine, the scripted model, the toolbox, the clock and the mode setter
// that every test here uses.
class ProposalsTest : public AgentWorld {
 protected:
  // One turn in which the model calls both writing tools, then answers.
  json write_turn(EventLog& log) {
    model.add_rounds({ScriptRound::calls({{"", "create_docx", R"({"path": "a.docx"})", 2},
                                          {"", "send_email", R"({"to": "li@school.cn"})", 2}}),
                      ScriptRound::reply({"好的"})});
    const json r = engine->chat("写个文档再发封邮件", log.sink());
    EXPECT_EQ(r["ok"], true) << r.dump();
    // The tool results the model saw, in call order.
    const auto requests = model.requests();
    json seen = json::array();
    // Reads the messages of the last request, the one sent after the tools ran, and parses each
    // tool message's content as JSON.
    for (const json& m : requests.back().body["messages"]) {
      if (m["role"] == "tool") seen.push_back(json::parse(m["content"].get<std::string>()));
    }
    // Keeps the last two tool results: index 0 belongs to create_docx and index 1 to send_email.
    return json(std::vector<json>(seen.end() - 2, seen.end()));
  }
};

// In each mode, each of the two tools is refused, turned into a proposal, or run at once;
// workspace_write runs the document tool but only proposes the mail.
TEST_F(ProposalsTest, AWriteToolInEachMode) {
  struct Case {
    const char* mode;
    const char* docx;   // what became of create_docx: refused, proposal, executed
    const char* email;  // ... of send_email
  };
  const std::vector<Case> cases = {
      {"readonly", "refused", "refused"},
      {"confirm", "proposal", "proposal"},
      {"workspace_write", "executed", "proposal"},
      {"full_access", "executed", "executed"},
      {"sudo", "proposal", "proposal"},  // an unknown mode counts as confirm
  };
  // The engine is built once, and only the mode changes from case to case.
  build();
  for (const Case& c : cases) {
    set_mode(c.mode);
    // Resetting the counter makes each case count only its own runs.
    toolbox->actions_run = 0;
    EventLog log;
    const json results = write_turn(log);
    int proposals = 0;
    for (int i = 0; i < 2; ++i) {
      const json& r = results[i];
      const std::string expected = i == 0 ? c.docx : c.email;
      const char* tool = i == 0 ? "create_docx" : "send_email";
      if (expected == "refused") {
        EXPECT_EQ(r, json({{"ok", false}, {"error", readonly_refusal(tool)}})) << c.mode;
      } else if (expected == "proposal") {
        ++proposals;
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["proposal"], true) << c.mode << " " << r.dump();
        EXPECT_TRUE(r["proposal_id"].get<std::string>().starts_with("p17409"));
      } else {
        EXPECT_EQ(r["executed"], true) << c.mode << " " << r.dump();
        EXPECT_EQ(r["result"], std::string("已完成 ") + tool);
      }
    }
    // Runs are the tools neither proposed nor refused: readonly gives 2-0-2=0, confirm 2-2-0=0,
    // workspace_write 2-1-0=1, full_access 2-0-0=2.
    EXPECT_EQ(toolbox->actions_run, 2 - proposals - (std::string(c.mode) == "readonly" ? 2 : 0))
        << c.mode;
    const auto types = log.types();
    // Each proposal also puts one proposal event into the log.
    EXPECT_EQ(std::count(types.begin(), types.end(), "proposal"), proposals) << c.mode;
    EXPECT_EQ(engine->list_proposals().size(), static_cast<std::size_t>(proposals)) << c.mode;
    engine->reset();  // proposals go with their conversation
    EXPECT_EQ(engine->list_proposals(), json::array());
  }
}

// A proposal lives 600 seconds: confirming at 599 runs it, while the second proposal is refused at
// 601.
TEST_F(ProposalsTest, ConfirmRunsOnceWithinItsTime) {
  build();
  EventLog log;
  write_turn(log);
  const json listed = engine->list_proposals();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["title"], "新建 Word: a.docx");
  EXPECT_EQ(listed[0]["detail"], "详情");
  // Proposals are listed in creation order, so the document's proposal comes first and carries
  // counter 1.
  const std::string docx = listed[0]["id"], email = listed[1]["id"];
  // "p" + Unix seconds + "-" + the counter.
  EXPECT_EQ(docx, "p" +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                         clock.now().time_since_epoch())
                                         .count()) +
                      "-1");
  EXPECT_TRUE(email.ends_with("-2"));

  clock.advance(599);
  EXPECT_EQ(engine->confirm(docx),
            json({{"ok", true}, {"result", "已完成 create_docx"}, {"title", "新建 Word: a.docx"}}));
  // The confirm ran the action once and returned its result together with the proposal's title.
  EXPECT_EQ(toolbox->actions_run, 1);
  // A second confirmation of the same proposal is refused and runs nothing.
  try {
    engine->confirm(docx);
    ADD_FAILURE() << "confirmed twice";
  } catch (const TessalyError& e) {
    EXPECT_EQ(std::string(e.what()), "提案 " + docx + " 不存在或已过期");
  }
  EXPECT_EQ(toolbox->actions_run, 1);

  clock.advance(2);  // the e-mail is now 601 seconds old
  // Expiry throws the same TessalyError as an unknown id and runs nothing.
  EXPECT_THROW(engine->confirm(email), TessalyError);
  EXPECT_EQ(toolbox->actions_run, 1);
  // The expired proposal is gone from the list after the failed confirm.
  EXPECT_EQ(engine->list_proposals(), json::array());
}

TEST_F(ProposalsTest, RejectAndAFailingActionBothEndTheProposal) {
  build();
  EventLog log;
  write_turn(log);
  const json listed = engine->list_proposals();
  // reject answers ok for the listed id and for an unknown one alike.
  EXPECT_EQ(engine->reject(listed[0]["id"]), json({{"ok", true}}));
  EXPECT_EQ(engine->reject("p0-99"), json({{"ok", true}}));  // unknown: no error
  EXPECT_EQ(engine->list_proposals().size(), 1u);

  // The failing action's OSError reaches the caller, yet the proposal is still removed and cannot
  // be confirmed again.
  toolbox->fail_actions = true;
  EXPECT_THROW(engine->confirm(listed[1]["id"]), OSError);
  EXPECT_EQ(engine->list_proposals(), json::array());
  // The counter never starts again, not even in a new conversation.
  engine->reset();
  toolbox->fail_actions = false;
  write_turn(log);
  // Counter values 1 and 2 were already used by this engine, so after reset the next proposal ends
  // in -3.
  EXPECT_TRUE(engine->list_proposals()[0]["id"].get<std::string>().ends_with("-3"));
}

// Eight threads race on one id. Exactly one takes the proposal, the other seven get TessalyError,
// and the action runs once.
TEST_F(ProposalsTest, ConfirmingAtOnceFromManyThreadsRunsTheActionOnce) {
  build();
  EventLog log;
  write_turn(log);
  const std::string id = engine->list_proposals()[0]["id"];
  std::atomic<int> confirmed{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      try {
        engine->confirm(id);
        ++confirmed;
      } catch (const TessalyError&) {
        ++refused;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(toolbox->actions_run, 1);
}

// The id is built from the last argument, while expiry counts from the fourth: 1000 + 600 = 1600
// is still live, and 1600.5 is not.
TEST(ProposalTable, ExpiresStrictlyAfterItsTime) {
  ProposalTable table;
  const auto noop = []() -> json { return nullptr; };
  const std::string id = table.add("t", "d", noop, 1000.0, 1740000000);
  EXPECT_EQ(id, "p1740000000-1");
  EXPECT_EQ(table.list(1600.0).size(), 1u);  // exactly 600 seconds: still live
  EXPECT_FALSE(table.take(id, 1600.5).has_value());
  // clear empties the table but keeps the counter, so the next id ends in -2.
  table.clear();
  EXPECT_EQ(table.add("t", "d", noop, 2000.0, 1740000001), "p1740000001-2");
}

}  // namespace
}  // namespace tessalykit::agent::testing
