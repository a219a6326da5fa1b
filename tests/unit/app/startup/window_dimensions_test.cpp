/*
 * Pins when a saved window placement may be used again at start. One table checks whether a point
 * or a window lies within the combined displays, the other which size and position the start picks
 * from the setting, the stored value and the displays. The second check is stricter than the
 * first, as its gap case shows.
 */
#include "app/provider/ui/window_dimensions.h"

#include <gtest/gtest.h>

namespace zt::app {
namespace {

// Left, top, width and height, so the right edge is at 1920 and the bottom at 1040.
const DisplayArea kFullHd{0, 0, 1920, 1040};

struct BoundsCase {
  const char* name;
  std::vector<DisplayArea> displays;
  WindowPosition position;
  // Without a size just the point is tested: {1900, 1000} is inside, though a window there would
  // hardly fit.
  std::optional<WindowSize> size;
  bool inside;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.name;
}

class ScreenBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ScreenBoundsTest, TreatsDisplaysAsOneRow) {
  const BoundsCase& c = GetParam();
  EXPECT_EQ(isInScreenBounds(c.displays, c.position, c.size), c.inside);
}

// PastTheRightEdge ends at 1500 + 800 = 2300, beyond 1920. DisplayOnTheLeft starts at a negative
// x, which is valid because the second display covers -1920 to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenBoundsTest,
    ::testing::Values(BoundsCase{"Fits", {kFullHd}, {100, 100}, WindowSize{800, 600}, true},
                      BoundsCase{
                          "PastTheRightEdge", {kFullHd}, {1500, 100}, WindowSize{800, 600}, false},
                      BoundsCase{"PointWithoutSize", {kFullHd}, {1900, 1000}, std::nullopt, true},
                      BoundsCase{"PointOutside", {kFullHd}, {-5, 10}, std::nullopt, false},
                      BoundsCase{"DisplayOnTheLeft",
                                 {kFullHd, {-1920, 0, 1920, 1040}},
                                 {-1000, 100},
                                 WindowSize{800, 600},
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlacementCase {
  const char* name;
  bool savePlacement;
  std::optional<WindowDimensions> stored;
  std::vector<DisplayArea> displays;
  // An empty position means that the stored one was not used; the size is then the default for the
  // display.
  StartPlacement expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

class StartPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(StartPlacementTest, RestoresOnlyAVisiblePlacement) {
  const PlacementCase& c = GetParam();
  // The first display stands in for the primary one, so each case needs at least one: front() on
  // an empty vector is undefined.
  EXPECT_EQ(chooseStartPlacement(c.savePlacement, c.stored, c.displays, c.displays.front()),
            c.expected);
}

const WindowDimensions kStored{{100, 100}, {800, 600}};

// The default size depends on the primary display: 900 x 600 on 1920 x 1040, but 400 x 500 on 1100
// x 700. In the gap case the window ends at 2400 x 1200, within the row's 3200 x 1200, yet its top
// at 900 lies below the short display's 720, so it would not be visible.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartPlacementTest,
    ::testing::Values(
        PlacementCase{"Restored", true, kStored, {kFullHd}, {{800, 600}, WindowPosition{100, 100}}},
        PlacementCase{"SettingOff", false, kStored, {kFullHd}, {{900, 600}, std::nullopt}},
        PlacementCase{"NothingStored", true, std::nullopt, {kFullHd}, {{900, 600}, std::nullopt}},
        PlacementCase{"NoLongerFits",
                      true,
                      WindowDimensions{{1500, 100}, {800, 600}},
                      {kFullHd},
                      {{900, 600}, std::nullopt}},
        PlacementCase{"SmallPrimaryDisplay",
                      true,
                      std::nullopt,
                      {{0, 0, 1100, 700}},
                      {{400, 500}, std::nullopt}},
        // Inside the row of a tall and a short display, but in the gap below the short one.
        PlacementCase{"InTheGapBetweenDisplays",
                      true,
                      WindowDimensions{{2000, 900}, {400, 300}},
                      {{0, 0, 1920, 1200}, {1920, 0, 1280, 720}},
                      {{900, 600}, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt::app
