#pragma once
// Where the main window opens and what of its placement is kept. All values are logical pixels,
// the unit of the window service and of the display list alike.

#include <optional>
#include <vector>

namespace zt::app {

struct WindowPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowDimensions {
  WindowPosition position{};
  WindowSize size{};
  bool operator==(const WindowDimensions&) const = default;
};

// A display's work area (its full area where it reports none).
struct DisplayArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

inline constexpr WindowSize kMinimumWindowSize{400, 500};
inline constexpr WindowSize kLargeDefaultWindowSize{900, 600};
inline constexpr WindowSize kSmallDefaultWindowSize{400, 500};
// Primary displays at least this wide open the larger default window.
inline constexpr double kLargeDisplayWidth = 1200;

// The displays taken as one row side by side: the window (a point when no size is given) lies
// within the summed widths and the tallest height, from the smallest origin (at most 0) on.
bool isInScreenBounds(const std::vector<DisplayArea>& displays, WindowPosition position,
                      std::optional<WindowSize> size = std::nullopt);

// True when the rectangle shares some area with one display's work area.
bool intersectsSomeDisplay(const std::vector<DisplayArea>& displays,
                           const WindowDimensions& window);

// What start-up applies: a placement, or a size to centre on the screen.
struct StartPlacement {
  WindowSize size{};
  std::optional<WindowPosition> position{};  // absent: centre the window
  bool operator==(const StartPlacement&) const = default;
};

// The stored placement when it is to be restored, lies in the row of displays and overlaps a
// display's work area (a window in the gap between displays of different heights would open
// where no one can see it); else the default size for the primary display, centred.
StartPlacement chooseStartPlacement(bool saveWindowPlacement,
                                    const std::optional<WindowDimensions>& stored,
                                    const std::vector<DisplayArea>& displays,
                                    const DisplayArea& primary);

}  // namespace zt::app
