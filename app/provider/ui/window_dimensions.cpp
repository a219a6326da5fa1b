/*
 * Decides whether a stored window placement can be used again on the displays present now, and
 * falls back to a default size otherwise. A stored placement has to pass two tests: a coarse one
 * against all displays taken as one row, then one for real overlap with a single display. Nothing
 * is kept between calls.
 */
#include "app/provider/ui/window_dimensions.h"

#include <algorithm>

namespace zt::app {

bool isInScreenBounds(const std::vector<DisplayArea>& displays, WindowPosition position,
                      std::optional<WindowSize> size) {
  double totalWidth = 0;
  double maxHeight = 0;
  double left = 0;
  double top = 0;
  for (const DisplayArea& d : displays) {
    totalWidth += d.width;
    maxHeight = std::max(maxHeight, d.height);
    left = std::min(left, d.x);
    top = std::min(top, d.y);
  }
  const double width = size ? size->width : 0;
  const double height = size ? size->height : 0;
  return position.x >= left && position.x + width <= totalWidth && position.y >= top &&
         position.y + height <= maxHeight;
}

// Strict comparisons, so a window that only touches a display's edge does not count. Take displays
// of 2560x1440 at x 0 and 1280x800 at x 2560, and a 400x500 window at (2700, 850). It passes the
// row test (right 3100 of 3840, bottom 1350 of 1440), yet starts below the second display's 800
// and right of the first, so it is rejected here.
bool intersectsSomeDisplay(const std::vector<DisplayArea>& displays,
                           const WindowDimensions& window) {
  const double left = window.position.x;
  const double top = window.position.y;
  const double right = left + window.size.width;
  const double bottom = top + window.size.height;
  return std::any_of(displays.begin(), displays.end(), [&](const DisplayArea& d) {
    return left < d.x + d.width && right > d.x && top < d.y + d.height && bottom > d.y;
  });
}

// With no displays listed the overlap test fails, so the default size is used. A primary width of
// exactly 1200 already gives 900x600; 1199 gives 400x500.
StartPlacement chooseStartPlacement(bool saveWindowPlacement,
                                    const std::optional<WindowDimensions>& stored,
                                    const std::vector<DisplayArea>& displays,
                                    const DisplayArea& primary) {
  if (saveWindowPlacement && stored && isInScreenBounds(displays, stored->position, stored->size) &&
      intersectsSomeDisplay(displays, *stored)) {
    return {stored->size, stored->position};
  }
  return {primary.width >= kLargeDisplayWidth ? kLargeDefaultWindowSize : kSmallDefaultWindowSize,
          std::nullopt};
}

}  // namespace zt::app
