#pragma once
// The main window's first size on the screen it opens on. The window wants
// its default size (1340 by 860); on a smaller screen that would put its
// bottom (the settings entry of the sidebar) below the screen's edge, so the
// first size is made to fit the monitor's work area (the screen without its
// panels), title bar included, and such a window opens maximised. The minimum
// size stays the floor: the views are laid out for nothing smaller.

#include <optional>

namespace tessalykit::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// What the window manager adds around the page (title bar, borders).
inline constexpr WindowSize kWindowFrame{0, 40};

struct FirstSize {
  WindowSize size;        // of the page area
  bool maximize = false;  // the wanted size did not fit the work area
  bool operator==(const FirstSize&) const = default;
};

// `wanted` where it fits `work_area` with `frame` around it; else each side cut
// to what fits, never below `minimum`, and maximised. Without a known work
// area: `wanted`.
FirstSize first_window_size(WindowSize wanted, WindowSize minimum,
                            std::optional<WindowSize> work_area, WindowSize frame = kWindowFrame);

}  // namespace tessalykit::platform
