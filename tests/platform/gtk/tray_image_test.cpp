/*
 * Checks the tray's image handling. PNG save and load must round-trip RGBA pixels exactly, and
 * broken files, missing files and wrongly sized pixel buffers are refused. tray_image takes the
 * first candidate file that loads and gives a 64 by 64 image; with none loadable it returns a
 * plain tile whose first pixel is 31, 90, 70, 255. Without a session bus, no status-notifier host
 * is found and the backend shows no icon.
 */
#include <gtest/gtest.h>

#include "tessalykit/platform/gtk/appindicator_tray.h"
#include "tests/support/test_env.h"

namespace tessalykit::platform {
namespace {

TEST(TrayImage, PngRoundTripAndBrokenFiles) {
  testing::TempDir tmp;
  RgbaImage image{3, 2, {}};
  // Six pixels for a 3 by 2 image, four bytes each, with varied red and alpha so a channel swap or
  // lost alpha would show in the comparison.
  for (int i = 0; i < 6; ++i)
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(i * 40), 90, 70,
                                             static_cast<std::uint8_t>(255 - i)});
  ASSERT_TRUE(save_png(image, tmp.path() / "a.png"));
  const auto loaded = load_rgba_image(tmp.path() / "a.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  EXPECT_EQ(loaded->pixels, image.pixels);

  testing::write_file(tmp.path() / "broken.png", "\x89PNG not really");
  EXPECT_FALSE(load_rgba_image(tmp.path() / "broken.png"));
  EXPECT_FALSE(load_rgba_image(tmp.path() / "missing.png"));
  // Three bytes cannot fill 2 by 2 pixels, which need 16, so saving must fail.
  EXPECT_FALSE(save_png(RgbaImage{2, 2, {1, 2, 3}}, tmp.path() / "bad.png"));
}

TEST(TrayImage, ShippedLogoLoadsAsRgbaAndFallbackIsGreen) {
  AppIndicatorTrayBackend backend;
  const fs::path logo = fs::path(TQLL_SOURCE_DIR) / "ui" / "logo.png";
  // The first candidate does not exist, so this also checks that tray_image moves on to the next
  // one.
  const RgbaImage image = tray_image(backend, {"/nowhere/logo.png", logo});
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.pixels.size(), 64u * 64u * 4u);
  // The centre of the mark's stem is light, the corner of the tile green.
  const auto at = [&](int x, int y) { return &image.pixels[(y * 64 + x) * 4]; };
  EXPECT_GT(at(32, 40)[0], 200);
  EXPECT_EQ(at(8, 40)[0], 31);
  EXPECT_EQ(at(8, 40)[1], 90);

  const RgbaImage plain = tray_image(backend, {"/nowhere/logo.png"});
  EXPECT_EQ(plain.width, 64);
  EXPECT_EQ(std::vector<std::uint8_t>(plain.pixels.begin(), plain.pixels.begin() + 4),
            (std::vector<std::uint8_t>{31, 90, 70, 255}));
}

TEST(StatusNotifier, NoBusMeansNoTray) {
  testing::TestEnv env;  // XDG_RUNTIME_DIR without a bus socket
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(status_notifier_host_present());
  AppIndicatorTrayBackend backend;
  // nullptr means nothing was shown; the image is a valid 1 by 1 buffer, so only the missing bus
  // is left to cause it.
  EXPECT_EQ(backend.show(TrayIconContent{"id", "tip", RgbaImage{1, 1, {1, 2, 3, 4}}, {}}), nullptr);
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

}  // namespace
}  // namespace tessalykit::platform
