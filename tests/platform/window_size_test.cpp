#include "tessalykit/platform/window_size.h"

#include <gtest/gtest.h>

namespace tessalykit::platform {
namespace {

TEST(FirstWindowSizeTest, FitsTheWorkAreaOfTheScreen) {
  const WindowSize wanted{1340, 860};
  const WindowSize minimum{1080, 720};
  struct Case {
    const char* screen;
    std::optional<WindowSize> work_area;
    FirstSize first;
  };
  const Case cases[] = {
      {"1920x1080 with a panel", WindowSize{1920, 1040}, {{1340, 860}, false}},
      {"exactly room for it", WindowSize{1340, 900}, {{1340, 860}, false}},
      // A laptop of 768 lines: the bottom of the sidebar must be on screen.
      {"1366x768 with a panel", WindowSize{1366, 736}, {{1340, 720}, true}},
      {"1366x768 without a panel", WindowSize{1366, 768}, {{1340, 728}, true}},
      {"1280x800", WindowSize{1280, 800}, {{1280, 760}, true}},
      // Smaller than the smallest layout: the minimum holds.
      {"1024x600", WindowSize{1024, 600}, {{1080, 720}, true}},
      {"unknown", std::nullopt, {{1340, 860}, false}},
      {"nonsense", WindowSize{0, -5}, {{1340, 860}, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_window_size(wanted, minimum, c.work_area), c.first) << c.screen;
}

}  // namespace
}  // namespace tessalykit::platform
