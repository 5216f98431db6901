/*
 * Checks the placement arithmetic, the rounding, the focus-loss guard and the click's decision
 * with tables of inputs and expected results. The placement cases run through place_panel alone,
 * with no desktop or monitor behind them. The guard's test passes its own clock readings, so it
 * needs no waiting, and its steps share one mark whose order of records matters.
 */
#include "app/tray/panel_placement.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app::tray {
namespace {
namespace tray_panel_placement_test {

// The cases fill this by position, so the order of the fields is part of every table row.
struct PlacementCase {
  std::string name;
  IconRect icon;
  double scale;
  std::optional<WorkArea> area;
  PanelPoint expected;
};

// A screen 1080 high less a bottom bar of 40: an icon at y = 1048 lies below the work area, yet
// counts as in its lower half.
const WorkArea kAboveBottomBar{0, 0, 1920, 1040};

TEST(PanelPlacement, ThePanelSitsBesideTheIconInsideTheWorkArea) {
  // In the first case x = 1700 + 12 - 170 = 1542 and y = 1048 - 440 - 8 = 600. On the short work
  // area the lower limit is 40 + 400 - 440 - 8 = -8, raised to the area's top, 40, which beats the
  // 48 below the icon. Without a work area half the height is still enormous, so the panel goes
  // below the icon: 1048 + 32 + 8 = 1088.
  const std::vector<PlacementCase> cases = {
      {"bottom bar: centred on the icon, 8 px above it",
       {1700, 1048, 24, 32},
       1.0,
       kAboveBottomBar,
       {1542, 600}},
      {"near the right edge: held at the right limit",
       {1890, 1048, 24, 32},
       1.0,
       kAboveBottomBar,
       {1572, 600}},
      {"near the left edge: held at the left limit",
       {2, 1048, 24, 32},
       1.0,
       kAboveBottomBar,
       {8, 600}},
      // 510 x 660 physical: x = 1712 - 255 = 1457 lies beyond 1920 - 510 - 8 = 1402, and
      // y = 1048 - 660 - 8 = 380.
      {"scale 1.5, physical icon", {1700, 1048, 24, 32}, 1.5, kAboveBottomBar, {1402, 380}},
      // The logical icon (1000, 700, 16, 16) is (1500, 1050, 24, 24) physical.
      {"scale 1.5, logical icon",
       {1000, 700, 16, 16, true},
       1.5,
       WorkArea{0, 0, 2880, 1560},
       {1257, 382}},
      {"top bar: 8 px below the icon",
       {1700, 0, 24, 40},
       1.0,
       WorkArea{0, 40, 1920, 1040},
       {1542, 48}},
      {"top bar on a short work area: the lower limit wins",
       {100, 0, 24, 40},
       1.0,
       WorkArea{0, 40, 1920, 400},
       {8, 40}},
      {"left bar in the upper half: below the icon",
       {0, 300, 40, 24},
       1.0,
       WorkArea{40, 0, 1880, 1080},
       {48, 332}},
      {"right bar in the lower half: above the icon",
       {1880, 900, 40, 24},
       1.0,
       WorkArea{0, 0, 1880, 1080},
       {1532, 452}},
      {"narrow work area: the left side plus 8",
       {150, 1048, 24, 32},
       1.0,
       WorkArea{100, 0, 300, 1040},
       {108, 600}},
      {"a second monitor to the right",
       {3600, 1048, 24, 32},
       1.0,
       WorkArea{1920, 0, 1920, 1040},
       {3442, 600}},
      {"no work area: the plane", {1700, 1048, 24, 32}, 1.0, std::nullopt, {1542, 1088}},
      {"scale that cannot be read counts as 1",
       {1700, 1048, 24, 32},
       std::numeric_limits<double>::quiet_NaN(),
       kAboveBottomBar,
       {1542, 600}},
  };
  for (const PlacementCase& c : cases) {
    // Names the failing row, since both expectations stand on the same lines for every case.
    SCOPED_TRACE(c.name);
    const PanelPoint at = place_panel(c.icon, c.scale, c.area);
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
  }
}

TEST(PanelPlacement, PixelsRoundHalfAwayFromZeroAndSaturate) {
  struct Case {
    double value;
    std::int32_t pixel;
  };
  // Infinity takes the saturating path like any value too large, while not a number has to be
  // caught before the comparisons, which are false for it.
  const std::vector<Case> cases = {
      {0.5, 1},
      {-0.5, -1},
      {1.49, 1},
      {-2.5, -3},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(to_pixel(c.value), c.pixel) << c.value;
}

TEST(PanelToggle, AClickWithin400MsOfTheFocusLossDoesNotReopen) {
  FocusLossMark mark;
  EXPECT_FALSE(mark.too_soon(0)) << "no focus loss yet";
  // The guard covers 10'000 up to but not including 10'400: 399 ms later is too soon, 400 ms later
  // is not.
  mark.record(10'000);
  struct Case {
    std::uint64_t at;
    bool too_soon;
  };
  const std::vector<Case> cases = {
      {10'000, true},  {10'399, true}, {10'400, false},
      {12'000, false}, {9'000, true},  // a reading before the mark counts as no time passed
  };
  for (const Case& c : cases) EXPECT_EQ(mark.too_soon(c.at), c.too_soon) << c.at;
  mark.record(20'000);
  EXPECT_TRUE(mark.too_soon(20'100)) << "the newest loss counts";
}

TEST(PanelToggle, TheClickShowsTheMainWindowHidesOrOpens) {
  struct Case {
    bool exists, visible, too_soon;
    ToggleStep step;
  };
  // A missing panel outranks the other two flags, and a visible one hides even within the guard
  // time; the guard decides only for a hidden panel.
  const std::vector<Case> cases = {
      {false, false, false, ToggleStep::ShowMainWindow},
      {false, true, true, ToggleStep::ShowMainWindow},
      {true, true, false, ToggleStep::HidePanel},
      {true, true, true, ToggleStep::HidePanel},
      {true, false, true, ToggleStep::StayHidden},
      {true, false, false, ToggleStep::OpenPanel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toggle_step(c.exists, c.visible, c.too_soon), c.step)
        << c.exists << c.visible << c.too_soon;
  }
}

}  // namespace tray_panel_placement_test
}  // namespace
}  // namespace app::tray
