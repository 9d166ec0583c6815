// The workspace setting: names made safe, "~" expanded, folders remembered
// once, and the file manager opened through the desktop double.

#include "tessalykit/app/agent/workspaces.h"

#include <gtest/gtest.h>

#include "tessalykit/config.h"
#include "tessalykit/errors.h"
#include "tests/support/test_env.h"

namespace tessalykit::agent {
namespace {

// Slashes, backslashes, colons and the other characters of the second case become underscores and
// the result is trimmed. An empty or ".." result becomes "workspace", while "../.." stays one
// plain name.
TEST(WorkspaceFolderName, UnsafeCharactersBecomeUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"物理/实验:报告", "物理_实验_报告"},
      {R"(a\b*c?d"e<f>g|h)", "a_b_c_d_e_f_g_h"},
      {"  论文  ", "论文"},
      {"", "workspace"},
      {"   ", "workspace"},
      {"..", "workspace"},
      {"../..", ".._.."},  // slashes replaced: one plain name, no climbing
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(workspace_folder_name(name), expected) << name;
}

// The documents folder points into the test root. open records each target and returns open_works,
// so tests can see what was opened and make opening fail.
class WorkspacesTest : public tessalykit::testing::IsolatedTest {
 protected:
  platform::Desktop desktop() {
    platform::Desktop d;
    d.documents = [this] { return env.root() / "文档"; };
    d.open = [this](const std::string& target) {
      opened.push_back(target);
      return open_works;
    };
    return d;
  }
  std::vector<std::string> opened;
  bool open_works = true;
  Config cfg = Config::load();
  // ws is declared after opened and open_works, so both exist before anything that ws holds can
  // call the desktop's callbacks.
  Workspaces ws{cfg, desktop()};
};

// set expands "~" to the test home, drops a trailing slash, creates the folder and makes it
// current. Setting a folder that is already remembered adds no second entry.
TEST_F(WorkspacesTest, SetExpandsHomeCreatesAndRemembersOnce) {
  const std::string first = ws.set("~/作业");
  EXPECT_EQ(first, (env.home() / "作业").string());
  EXPECT_TRUE(fs::is_directory(first));
  const std::string second = ws.set((env.root() / "a" / "b").string() + "/");
  EXPECT_EQ(second, (env.root() / "a" / "b").string());
  ws.set("~/作业");
  EXPECT_EQ(ws.current(), first);
  EXPECT_EQ(ws.remembered(), (std::vector<std::string>{first, second}));
  // Saved: a fresh load sees it.
  EXPECT_EQ(Config::load().snapshot().agent_workspace, first);
  EXPECT_THROW(ws.set("  "), TessalyError);
}

// create builds the folder under the documents folder with the safe-name rule, so "期末/复习" becomes
// the single folder "期末_复习", and an empty name becomes "workspace".
TEST_F(WorkspacesTest, NewWorkspaceUnderDocuments) {
  const std::string folder = ws.create("期末/复习");
  EXPECT_EQ(folder, (env.root() / "文档" / "Tessaly Launcher Lite" / "期末_复习").string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ws.create(""), (env.root() / "文档" / "Tessaly Launcher Lite" / "workspace").string());
  EXPECT_EQ(ws.remembered().size(), 2u);
}

// With no workspace set, opening throws without calling the desktop. Once one is set, its path is
// passed to open and returned, and a false from open becomes TessalyError.
TEST_F(WorkspacesTest, FileManagerNeedsAWorkspace) {
  EXPECT_THROW(ws.open_in_file_manager(), TessalyError);
  EXPECT_TRUE(opened.empty());
  const std::string folder = ws.set((env.root() / "w").string());
  EXPECT_EQ(ws.open_in_file_manager(), folder);
  EXPECT_EQ(opened, (std::vector<std::string>{folder}));
  open_works = false;
  EXPECT_THROW(ws.open_in_file_manager(), TessalyError);
}

}  // namespace
}  // namespace tessalykit::agent
