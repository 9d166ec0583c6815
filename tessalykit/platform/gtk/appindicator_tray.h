#pragma once
// The tray backend on Linux: Ayatana AppIndicator, used only when a
// status-notifier host is present on the session bus at run time (most
// desktops have one; plain X sessions and Xvfb do not). Images are decoded
// with GdkPixbuf.

#include "tessalykit/tray.h"

namespace tessalykit::platform {

// True when the session bus has a StatusNotifierWatcher with a registered host.
// Never starts a bus: without DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus
// the answer is false.
bool status_notifier_host_present();

// Decodes an image file into RGBA (an alpha channel added when missing).
std::optional<RgbaImage> load_rgba_image(const fs::path& file);

// Writes an RGBA image as a PNG file; false on failure.
bool save_png(const RgbaImage& image, const fs::path& file);

class AppIndicatorTrayBackend : public TrayBackend {
 public:
  std::optional<RgbaImage> load_image(const fs::path& file) override;
  // Call on the GTK main thread (the menu lives on its loop).
  std::unique_ptr<TrayIcon> show(TrayIconContent content) override;
};

}  // namespace tessalykit::platform
