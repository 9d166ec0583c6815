/*
 * Fits the first window size to the work area minus the frame, holding each side between the
 * minimum and the wanted size.
 */
#include "tessalykit/platform/window_size.h"

#include <algorithm>

namespace tessalykit::platform {

FirstSize first_window_size(WindowSize wanted, WindowSize minimum,
                            std::optional<WindowSize> work_area, WindowSize frame) {
  if (!work_area || work_area->width <= 0 || work_area->height <= 0) return {wanted, false};
  const int room_width = work_area->width - frame.width;
  const int room_height = work_area->height - frame.height;
  if (wanted.width <= room_width && wanted.height <= room_height) return {wanted, false};
  // For example, wanted 1340x860, minimum 1080x720, work area 1366x728 and frame 0x40 give room
  // 1366x688. The height is floored to 720 and the window is maximised.
  return {{std::max(minimum.width, std::min(wanted.width, room_width)),
           std::max(minimum.height, std::min(wanted.height, room_height))},
          true};
}

}  // namespace tessalykit::platform
