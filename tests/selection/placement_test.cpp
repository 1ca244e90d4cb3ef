/*
 * Checks where the popup lands for a given point, how long its edge is at different scales, and
 * which points count as inside the app's windows. The placement cases are rows of a table that one
 * parameterised test feeds to place_popup; the edge length and the point tests stand alone.
 */
#include "korvanta/selection/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvanta::selection {
namespace {

using Monitors = std::optional<std::vector<host::Monitor>>;
const Monitors kFullHd = std::vector<host::Monitor>{{0, 0, 1920, 1080, 1.0}};

// A row without monitors passes an absent list, which is different from a point that lies on none
// of the listed ones.
struct PlacementRow {
  std::string name;
  int x = 0, y = 0;
  int s = 34;
  Monitors monitors = std::nullopt;
  PopupPlace expected = {};
};

class Placement : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(Placement, PutsThePopupWhereExpected) {
  const auto& row = GetParam();
  EXPECT_EQ(place_popup(row.x, row.y, row.s, row.monitors), row.expected);
}

// The usual offset is 12 right and 16 down: 100,100 gives 112,116. At the right edge, 1920 - 34 -
// 4 = 1882 keeps a margin of 4. Near the bottom, 1060 + 16 + 34 = 1110 passes 1080, so the popup
// goes above: 1060 - 16 - 34 = 1010, or 993 with an edge of 51. With no monitor under the point
// the plain offset stands. On the 20 pixel monitor the far limit is negative, and the near margin
// of 4 wins.
INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    ::testing::Values(
        PlacementRow{.name = "below_right", .x = 100, .y = 100, .s = 34, .monitors = kFullHd, .expected = {112, 116}},
        PlacementRow{.name = "right_edge", .x = 1910, .y = 100, .s = 34, .monitors = kFullHd, .expected = {1882, 116}},
        PlacementRow{.name = "flips_above", .x = 100, .y = 1060, .s = 34, .monitors = kFullHd, .expected = {112, 1010}},
        PlacementRow{.name = "origin", .x = 0, .y = 0, .s = 34, .monitors = kFullHd, .expected = {12, 16}},
        PlacementRow{.name = "no_monitor_list",
                     .x = 1910,
                     .y = 1060,
                     .s = 34,
                     .monitors = std::nullopt,
                     .expected = {1922, 1076}},
        PlacementRow{
            .name = "point_on_no_monitor", .x = -50, .y = 2000, .s = 34, .monitors = kFullHd, .expected = {-38, 2016}},
        PlacementRow{.name = "right_edge_belongs_to_next_monitor",
                     .x = 1920,
                     .y = 100,
                     .s = 34,
                     .monitors = std::vector<host::Monitor>{{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}},
                     .expected = {1932, 116}},
        PlacementRow{.name = "x_equal_mx_plus_mw_is_outside",
                     .x = 1920,
                     .y = 100,
                     .s = 34,
                     .monitors = kFullHd,
                     .expected = {1932, 116}},
        PlacementRow{.name = "tiny_monitor_near_margins_win",
                     .x = 5,
                     .y = 5,
                     .s = 34,
                     .monitors = std::vector<host::Monitor>{{0, 0, 20, 20, 1.0}},
                     .expected = {4, 4}},
        PlacementRow{.name = "scale_1_5", .x = 100, .y = 1060, .s = 51, .monitors = kFullHd, .expected = {112, 993}}),
    [](const auto& row_info) { return row_info.param.name; });

// 34 * 1.25 is 42.5, so 43 tells this rounding from rounding to even, which would give 42. An
// absent scale counts as 1.
TEST(PopupEdge, ScalesAndRoundsHalvesAwayFromZero) {
  EXPECT_EQ(popup_edge_length(1.0), 34);
  EXPECT_EQ(popup_edge_length(1.25), 43);
  EXPECT_EQ(popup_edge_length(1.5), 51);
  EXPECT_EQ(popup_edge_length(2.0), 68);
  EXPECT_EQ(popup_edge_length(std::nullopt), 34);
}

// Both edges belong to the window: 100 + 34 = 134 is still inside and 135 is not. A monitor's far
// edge, in contrast, is outside it.
TEST(PointTests, EdgesAreInsideAndHiddenWindowsDoNotCount) {
  host::ScreenSnapshot screen;
  screen.windows = {{"main", false, 0, 0, 460, 580, 1.0}, {"selection_popup", true, 100, 100, 34, 34, 1.0}};
  EXPECT_TRUE(is_point_in_selection_popup(screen, 100, 100));
  EXPECT_TRUE(is_point_in_selection_popup(screen, 134, 134));
  EXPECT_FALSE(is_point_in_selection_popup(screen, 135, 134));
  EXPECT_FALSE(is_point_in_app_window(screen, 10, 10));  // main is hidden
  screen.windows[0].visible = true;
  EXPECT_TRUE(is_point_in_app_window(screen, 10, 10));
  screen.windows[1].visible = false;
  EXPECT_FALSE(is_point_in_selection_popup(screen, 110, 110));
  EXPECT_FALSE(is_point_in_selection_popup(host::ScreenSnapshot{}, 110, 110));
}

}  // namespace
}  // namespace korvanta::selection
