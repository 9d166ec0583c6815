// Conversation files: saving beside what the sibling program wrote, reopening
// a conversation and extending it without losing its stored messages, titles,
// the list, names that are not plain file names, and new ids that never reuse
// a file.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tessalykit/app/agent/conversation_files.h"
#include "tessalykit/llm/history_compat.h"
#include "tessalykit/paths.h"
#include "tessalykit/text/unicode.h"
#include "tests/app/agent/agent_world.h"

namespace tessalykit::agent::testing {
namespace {

using tessalykit::testing::read_json_file;
using tessalykit::testing::write_file;

class ConversationFilesTest : public tessalykit::testing::IsolatedTest {
 protected:
  fs::path folder() const { return paths::agent_dir(); }
  // Writes the document as pretty-printed JSON under the name plus ".json", creating the agent
  // folder first because a fresh isolated test has none; this lays down files that
  // ConversationFiles did not write itself.
  void write_doc(const std::string& name, const json& doc) {
    fs::create_directories(folder());
    write_file(folder() / (name + ".json"), doc.dump(2));
  }
  ConversationFiles files;
};

// The stored file holds keys the saver never writes itself (version, pinned, model_hint). Saving
// must keep them in their places, rewrite title, history and app where they stand, and add
// updated_at after everything else.
TEST_F(ConversationFilesTest, SavingIntoTheSiblingsFileKeepsItsKeysAndPlaces) {
  write_doc("20250303-080500", {{"version", 7},
                                {"id", "20250303-080500"},
                                {"pinned", true},
                                {"title", "旧标题"},
                                {"history", json::array()},
                                {"app", "VI Vazirudo"},
                                {"model_hint", {{"name", "qwen"}}}});
  // The id names a file that already exists, so save writes into it and returns the same id
  // instead of choosing a new one.
  const auto saved = files.save("20250303-080500", {llm::Message::user("数学作业什么时候交"),
                                                    llm::Message::assistant("周五")});
  ASSERT_EQ(saved, "20250303-080500");
  const json doc = read_json_file(folder() / "20250303-080500.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items())
    keys.push_back(key);
  // updated_at was absent from the file, so it is appended after every existing key rather than
  // inserted among them.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "pinned", "title", "history", "app",
                                            "model_hint", "updated_at"}));
  EXPECT_EQ(doc["version"], 7);
  EXPECT_EQ(doc["pinned"], true);
  // app is overwritten with the program's own value even though the file held another one.
  EXPECT_EQ(doc["app"], "Tessaly Launcher Lite");
  // The old title is replaced by the first user message, which is short enough to be used whole.
  EXPECT_EQ(doc["title"], "数学作业什么时候交");
  EXPECT_EQ(doc["history"].size(), 2u);
}

// With no existing file the saver picks the key order itself, writes version last and sets it to
// 1.
TEST_F(ConversationFilesTest, ANewFileGetsItsKeysInOrder) {
  // The only user text is empty, so the file is still written but the title falls back to the
  // default.
  ASSERT_TRUE(files.save("a", {llm::Message::system("提示"), llm::Message::user("")}));
  const json doc = read_json_file(folder() / "a.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items())
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "history", "app", "updated_at", "version"}));
  EXPECT_EQ(doc["title"], "会话");  // no user text
  EXPECT_EQ(doc["version"], 1);
  // Nothing to save leaves no file.
  EXPECT_FALSE(files.save("empty", {}));
  // An empty message list makes save return a falsy value, and no file is created.
  EXPECT_FALSE(fs::exists(folder() / "empty.json"));
}

// The text is longer than 30 characters. The title is cut to 30 characters as counted by
// text::length, not 30 bytes, and rfind at position 0 shows it is an exact leading piece of the
// text.
TEST_F(ConversationFilesTest, TitleIsThirtyCharacters) {
  const std::string text =
      "请帮我把这篇关于光合作用的实验报告整理成一份结构清晰的提纲然后再写一个摘要";
  ASSERT_TRUE(files.save("t", {llm::Message::user(text)}));
  const std::string title = read_json_file(folder() / "t.json")["title"];
  EXPECT_EQ(text::length(title), 30u);
  EXPECT_EQ(text.rfind(title, 0), 0u);
}

// The stored history mixes entries the chat cannot replay: a tool result, an assistant item whose
// content is a list and carries an extra key, and a bare string. Loading must give back a usable
// history, and saving must write the original entries back unchanged.
TEST_F(ConversationFilesTest, ReopenedConversationIsExtendedWithoutLosingStoredMessages) {
  const json stored = json::array(
      {{{"role", "system"}, {"content", "旧提示"}},
       {{"role", "user"}, {"content", "查一下作业"}},
       {{"role", "assistant"},
        {"content", ""},
        {"tool_calls", json::array({{{"id", "c1"}, {"name", "get_ddl"}, {"arguments", "{}"}}})}},
       {{"role", "tool"},
        {"tool_call_id", "c1"},
        {"name", "get_ddl"},
        {"content", "{\"ok\":true}"}},
       {{"role", "assistant"},
        {"content", json::array({{{"type", "text"}, {"text", "块"}}})},
        {"x_sibling", 1}},
       {{"role", "assistant"}, {"content", "周五交"}},
       "not a message"});
  write_doc("s1", {{"id", "s1"}, {"title", "查一下作业"}, {"history", stored}});

  const OpenedConversation opened = files.load("s1");
  EXPECT_EQ(opened.title, "查一下作业");
  ASSERT_EQ(opened.history.size(), 5u);  // tool message and the text item dropped
  // The assistant turn with tool calls and the one with list content both come back with
  // llm::COMPAT_HINT as their text, so 7 stored entries load as 5 messages.
  EXPECT_EQ(opened.history[2].content, llm::COMPAT_HINT);
  EXPECT_EQ(opened.history[3].content, llm::COMPAT_HINT);
  EXPECT_EQ(opened.history[4].content, "周五交");

  // The five loaded messages plus two new ones are saved. The saver must write the seven original
  // entries in place of the five, so 7 + 2 = 9 entries come out.
  std::vector<llm::Message> extended = opened.history;
  extended.push_back(llm::Message::user("谢谢"));
  extended.push_back(llm::Message::assistant("不客气"));
  ASSERT_TRUE(files.save("s1", extended));
  const json written = read_json_file(folder() / "s1.json")["history"];
  ASSERT_EQ(written.size(), stored.size() + 2);
  // Every stored entry, including the bare string and the x_sibling key, must come back equal as
  // JSON.
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(written[i], stored[i]) << i;
  EXPECT_EQ(written[stored.size()]["content"], "谢谢");
  EXPECT_EQ(written[stored.size() + 1]["content"], "不客气");

  // Saved again unchanged (a new conversation is started): still lossless.
  ASSERT_TRUE(files.save("s1", extended));
  // A second save of the same list must not append the two new messages again.
  EXPECT_EQ(read_json_file(folder() / "s1.json")["history"], written);
}

// Empty and dot ids, ids with either kind of slash, a missing file and an unparsable file all
// throw TessalyError.
TEST_F(ConversationFilesTest, OpeningRefusesWhatIsNotAConversationFile) {
  write_file(folder() / "damaged.json", "{\"id\": ");
  // A valid file one level above the folder gives "../outside" a real target, so the throw shows
  // that the id itself is refused.
  write_file(folder().parent_path() / "outside.json", R"({"history": []})");
  for (const std::string id : {"", ".", "..", "../outside", "a/b", "a\\b", "missing", "damaged"}) {
    EXPECT_THROW(files.load(id), TessalyError) << id;
  }
  // A file that parses but whose history is not an array loads with an empty history instead of
  // throwing.
  write_doc("good", {{"history", "not a list"}});
  EXPECT_TRUE(files.load("good").history.empty());
}

// Forty files with modification times one second apart, c0 the oldest and c39 the newest; even
// numbers carry an id and multiples of three carry a title.
TEST_F(ConversationFilesTest, ListShowsTheThirtyNewestConversations) {
  fs::create_directories(folder());
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 40; ++i) {
    const fs::path path = folder() / ("c" + std::to_string(i) + ".json");
    json doc = {{"history", json::array()}};
    if (i % 2 == 0) doc["id"] = "id" + std::to_string(i);
    if (i % 3 == 0) doc["title"] = "标题" + std::to_string(i);
    write_file(path, doc.dump());
    // Setting the times explicitly makes the order independent of how quickly the files were
    // written.
    fs::last_write_time(path, base + std::chrono::seconds(i));
  }
  // Unparsable JSON, a top-level array and a non-.json file must all be left out, or the count and
  // the order would shift.
  write_file(folder() / "broken.json", "[1, 2");
  write_file(folder() / "list.json", "[1, 2]");
  write_file(folder() / "notes.txt", "{}");

  const json list = files.list();
  // Only the 30 newest are kept, c39 down to c10.
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0]["id"], "c39");  // newest first; no id in the file: the file name
  EXPECT_EQ(list[0]["title"], "标题39");
  // c38 has an id (38 is even) but no title (38 is not a multiple of three), so it shows id38 with
  // the default title.
  EXPECT_EQ(list[1]["id"], "id38");
  EXPECT_EQ(list[1]["title"], "会话");
  // The 30th entry is c10, which is even and so shows its id.
  EXPECT_EQ(list[29]["id"], "id10");
  // updated is a number, and c39 is one second newer than c38.
  EXPECT_GT(list[0]["updated"].get<double>(), list[1]["updated"].get<double>());
}

// Three chats within one second of the manual clock would all get the same time-based id. The
// second and third must receive the -2 and -3 suffixes instead of overwriting the first file.
TEST_F(ConversationFilesTest, NewConversationsInOneSecondNeverShareAFile) {
  auto store = std::make_shared<ConversationFiles>();
  ManualClock clock{from_local(2025, 3, 3, 8, 5, 0)};
  Config cfg;
  // The model answers with one text and no tool calls, so each chat stores exactly one user
  // message and one assistant message.
  struct NoModel : ModelCall {
    llm::ModelAnswer call(const std::vector<llm::Message>&, const json&,
                          const llm::DeltaCallback&) override {
      return {"好", {}};
    }
  };
  AgentEngine engine(cfg, {.model = std::make_shared<NoModel>(), .store = store}, clock);
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    engine.chat("你好");
    ids.insert(engine.session_id());
    // reset starts a new conversation, so the next chat needs a fresh id while the clock still
    // reads 08:05:00.
    engine.reset();
  }
  EXPECT_EQ(ids,
            (std::set<std::string>{"20250303-080500", "20250303-080500-2", "20250303-080500-3"}));
  // Each file holds only its own two messages, so no conversation was written into another's file.
  for (const std::string& id : ids)
    EXPECT_EQ(read_json_file(folder() / (id + ".json"))["history"].size(), 2u) << id;
}

}  // namespace
}  // namespace tessalykit::agent::testing
