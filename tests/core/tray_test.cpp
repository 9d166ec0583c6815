/*
 * Tests the tray icon against FakeTrayBackend and FakeTrayWindow. create_tray builds the menu and
 * shows it through the backend, and picking items or activating the icon either runs the quit and
 * show callbacks or makes calls on the window. The fixture's make passes callbacks that log to
 * actions, so tests compare actions with window.calls() to see which path ran. Further cases cover
 * image choice in tray_image, a null tray when the backend is unavailable, and the order of icon
 * candidate paths.
 */
#include "tessalykit/tray.h"

#include <gtest/gtest.h>

#include "tests/support/fake_tray.h"

namespace tessalykit {
namespace {

using testing::FakeTrayBackend;
using testing::FakeTrayWindow;
using Calls = std::vector<std::string>;

class TrayTest : public ::testing::Test {
 protected:
  FakeTrayBackend backend;
  FakeTrayWindow window;
  Calls actions;
  // Passing false gives a null show callback, which covers the case where the tray must show the
  // window itself.
  std::unique_ptr<TrayIcon> make(bool with_on_show = true) {
    return create_tray(
        backend, window, [this] { actions.push_back("quit"); },
        with_on_show ? std::function<void()>([this] { actions.push_back("on_show"); }) : nullptr,
        {"/nowhere/ui/logo.png"});
  }
};

TEST_F(TrayTest, MenuInOrderWithTheDefaultFirst) {
  ASSERT_TRUE(make());
  const auto& content = *backend.shown;
  EXPECT_EQ(content.id, "tessaly-launcher-lite");
  EXPECT_EQ(content.tooltip, "Tessaly Launcher Lite");
  Calls labels;
  for (const auto& item : content.menu)
    labels.push_back(item.separator() ? "---" : item.label);
  EXPECT_EQ(labels, (Calls{"打开主界面", "---", "🏠 首页", "📅 我的课表", "🗓️ 我的日程",
                           "📚 我的课程", "✉️ 泰萨邮箱", "🌿 澜栖", "🤖 Agent 助手",
                           "⚙️ 设置", "---", "退出"}));
  // Only the first item, the open entry, is the default action.
  EXPECT_TRUE(content.menu.front().is_default);
  for (std::size_t i = 1; i < content.menu.size(); ++i)
    EXPECT_FALSE(content.menu[i].is_default) << i;
}

TEST_F(TrayTest, QuickViewRevealsThenSwitchesTheView) {
  ASSERT_TRUE(make());
  // Picking a view runs on_show, then a script call switches the view; the window's own show is
  // not called because on_show is given.
  ASSERT_TRUE(backend.pick("📅 我的课表"));
  EXPECT_EQ(actions, (Calls{"on_show"}));
  EXPECT_EQ(window.calls(), (Calls{"script show('timetable')"}));
  ASSERT_TRUE(backend.pick("⚙️ 设置"));
  EXPECT_EQ(window.calls().back(), "script show('settings')");
}

TEST_F(TrayTest, RevealShowsTheWindowItselfWithoutAShowAction) {
  ASSERT_TRUE(make(false));
  ASSERT_TRUE(backend.activate());
  ASSERT_TRUE(backend.pick("🏠 首页"));
  // Without on_show, both the activate and the view pick call the window's show, and the pick then
  // adds the script call.
  EXPECT_EQ(window.calls(), (Calls{"show", "show", "script show('home')"}));
  EXPECT_TRUE(actions.empty());
}

TEST_F(TrayTest, OpenAndQuit) {
  ASSERT_TRUE(make());
  ASSERT_TRUE(backend.activate());
  ASSERT_TRUE(backend.pick("打开主界面"));
  ASSERT_TRUE(backend.pick("退出"));
  // Activating and the open item both go through on_show, and quit runs its callback; none of them
  // touches the window.
  EXPECT_EQ(actions, (Calls{"on_show", "on_show", "quit"}));
  EXPECT_TRUE(window.calls().empty());
}

TEST_F(TrayTest, AFailingShowActionStillSwitchesTheView) {
  // on_show throws here, but the exception does not escape the pick, and the view switch still
  // happens.
  auto tray = create_tray(
      backend, window, [] {}, [] { throw std::runtime_error("window gone"); }, {});
  ASSERT_TRUE(tray);
  EXPECT_NO_THROW(backend.pick("🤖 Agent 助手"));
  EXPECT_EQ(window.calls(), (Calls{"script show('agent')"}));
}

TEST_F(TrayTest, IconImageIsTheFirstThatLoadsElseTheGreenSquare) {
  const RgbaImage logo{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The first candidate has no image and the second loads, so its pixels are the ones used.
  backend.images["/b/ui/logo.png"] = logo;
  EXPECT_EQ(tray_image(backend, {"/a/ui/logo.png", "/b/ui/logo.png"}).pixels, logo.pixels);

  // When no candidate loads, the fallback is 64 by 64 RGBA at 4 bytes per pixel, with every pixel
  // holding the same value.
  const RgbaImage plain = tray_image(backend, {"/a/ui/logo.png"});
  EXPECT_EQ(plain.width, 64);
  EXPECT_EQ(plain.height, 64);
  ASSERT_EQ(plain.pixels.size(), 64u * 64u * 4u);
  for (std::size_t i = 0; i < plain.pixels.size(); i += 4) {
    ASSERT_EQ(plain.pixels[i], 31);
    ASSERT_EQ(plain.pixels[i + 1], 90);
    ASSERT_EQ(plain.pixels[i + 2], 70);
    ASSERT_EQ(plain.pixels[i + 3], 255);
  }
}

TEST_F(TrayTest, NoTrayWithoutAHost) {
  // When the backend reports no tray host, create_tray returns null instead of a tray.
  backend.available = false;
  EXPECT_EQ(make(), nullptr);
}

TEST(TrayCandidates, BesideTheExecutableThenTheWorkingDirectory) {
  // Exactly two candidates: first a path whose grandparent is the executable's directory, then
  // ui/logo.png under the working directory.
  const auto candidates = tray_icon_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[1], fs::current_path() / "ui" / "logo.png");
  EXPECT_EQ(candidates[0].parent_path().parent_path(),
            fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace tessalykit
