// Placement and toggle of "main" and the window-event handlers, against a fake host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_app_handle.hpp"
#include "korvanta/commands/main_window.hpp"

namespace korvanta::commands {
namespace {

using testing::FakeAppHandle;

// The monitor is given as x, y, width, height and scale in physical pixels, while the expected x,
// y and height are logical ones.
struct PlacementCase {
  const char* name;
  host::Monitor monitor;
  double x, y, height;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, TopRightOfTheMonitorInLogicalPixels) {
  const auto& c = GetParam();
  FakeAppHandle app;
  // Starts hidden, so that the visibility check at the end proves placement showed the window.
  app.windows["main"].visible = false;
  app.monitor = std::optional<host::Monitor>{c.monitor};
  auto placed = position_main_window(app, "main", MAIN_WINDOW_HEIGHT);
  ASSERT_TRUE(placed.ok()) << placed.error();
  const auto& w = app.windows["main"];
  EXPECT_DOUBLE_EQ(w.x, c.x);
  EXPECT_DOUBLE_EQ(w.y, c.y);
  EXPECT_DOUBLE_EQ(w.width, 460);
  EXPECT_DOUBLE_EQ(w.height, c.height);
  EXPECT_TRUE(w.visible);
  // Kept on top, shown, focused, then rounded: in that order, after the move and size.
  EXPECT_EQ(app.log, (std::vector<std::string>{"move main", "size main", "on_top main", "show main", "focus main",
                                               "round main"}));
}

// The window is 460 wide and sits 20 from the right and top edges, so x is the logical right edge
// minus 480. At scale 1.5, 1920 becomes 1280 and x is 800. The second monitor starts at 1920 / 2 =
// 960 and is 1280 wide, giving x = 1760, and y is 100 / 2 + 20 = 70. Height is 560 at most: a 500
// high screen leaves 500 - 40 = 460, while 380 would leave 340 and is raised to 360.
INSTANTIATE_TEST_SUITE_P(
    Monitors, PlacementTest,
    ::testing::Values(PlacementCase{"full_hd", {0, 0, 1920, 1080, 1.0}, 1440, 20, 560},
                      PlacementCase{"scale_one_and_a_half", {0, 0, 1920, 1080, 1.5}, 800, 20, 560},
                      PlacementCase{"short_500", {0, 0, 800, 500, 1.0}, 320, 20, 460},
                      PlacementCase{"short_380_reaches_the_bottom", {0, 0, 800, 380, 1.0}, 320, 20, 360},
                      PlacementCase{"tiny_never_below_360", {0, 0, 800, 200, 1.0}, 320, 20, 360},
                      PlacementCase{"second_monitor_offset", {1920, 100, 2560, 1440, 2.0}, 960 + 1280 - 480, 70, 560},
                      PlacementCase{"scale_two", {0, 0, 3840, 2160, 2.0}, 1440, 20, 560}),
    [](const ::testing::TestParamInfo<PlacementCase>& p) { return std::string(p.param.name); });

// The map starts empty, so the window can only come from placement itself. The fake keeps the
// options it was created with, which is what the checks below read.
TEST(PositionMainWindowTest, RebuildsAMissingMainWithItsOptions) {
  FakeAppHandle app;
  app.monitor = std::optional<host::Monitor>{host::Monitor{0, 0, 1920, 1080, 1.0}};
  ASSERT_TRUE(position_main_window(app, "main", MAIN_WINDOW_HEIGHT).ok());
  ASSERT_TRUE(app.window_exists("main"));
  const auto& o = app.windows["main"].options;
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.min_height, 360);
  EXPECT_EQ(o.max_height, 640);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.resizable);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> failing;
  Result<std::optional<host::Monitor>> monitor;
  const char* label;
  std::string error;
};

// Each case breaks one step, and the error of that step has to come back unchanged. A label other
// than "main" is not rebuilt when it is missing; it fails with "Window not found".
TEST(PositionMainWindowTest, EachFailureIsReportedAndStopsTheRest) {
  const host::Monitor hd{0, 0, 1920, 1080, 1.0};
  const std::vector<FailureCase> cases = {
      {.name = "other label",
       .failing = {},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "gone",
       .error = "Window not found"},
      {.name = "no monitor",
       .failing = {},
       .monitor = std::optional<host::Monitor>{},
       .label = "main",
       .error = "No monitor"},
      {.name = "monitor query",
       .failing = {},
       .monitor = fail(std::string("no screen")),
       .label = "main",
       .error = "no screen"},
      {.name = "move",
       .failing = {"move"},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "main",
       .error = "move refused"},
      {.name = "size",
       .failing = {"size"},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "main",
       .error = "resize refused"},
      {.name = "on top",
       .failing = {"on_top"},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "main",
       .error = "on_top refused"},
      {.name = "show",
       .failing = {"show"},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "main",
       .error = "show refused"},
      {.name = "focus",
       .failing = {"focus"},
       .monitor = std::optional<host::Monitor>{hd},
       .label = "main",
       .error = "focus refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAppHandle app;
    // "main" exists in all cases, so no failure here comes from having to build it.
    app.windows["main"].visible = false;
    app.failing = c.failing;
    app.monitor = c.monitor;
    auto placed = position_main_window(app, c.label, MAIN_WINDOW_HEIGHT);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error(), c.error);
    // The log is empty when the very first step fails, and back() may not be called on an empty
    // vector, so empty() is tested first.
    EXPECT_TRUE(app.log.empty() || app.log.back() != "round main") << "rounded after a failure";
  }
}

// No window exists, so placement has to build one, and the host's refusal is passed on as it is.
TEST(PositionMainWindowTest, ABuildFailureIsTheError) {
  FakeAppHandle app;
  app.failing = {"create"};
  auto placed = position_main_window(app, "main", MAIN_WINDOW_HEIGHT);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error(), "create refused");
}

// The log must hold this one line: any move, resize or focus on the way to hiding would show up in
// it.
TEST(ToggleMainWindowTest, AVisibleMainOnlyHides) {
  FakeAppHandle app;
  app.windows["main"].visible = true;
  toggle_main_window(app);
  EXPECT_FALSE(app.windows["main"].visible);
  EXPECT_EQ(app.log, std::vector<std::string>{"hide main"});
}

TEST(ToggleMainWindowTest, AHiddenMainIsPlacedAndShown) {
  FakeAppHandle app;
  app.windows["main"].visible = false;
  app.monitor = std::optional<host::Monitor>{host::Monitor{0, 0, 1920, 1080, 1.0}};
  toggle_main_window(app);
  EXPECT_TRUE(app.windows["main"].visible);
  EXPECT_DOUBLE_EQ(app.windows["main"].x, 1440);
}

// The window is really visible here, but reading that fails. Had the toggle treated it as visible,
// the first line would be "hide main"; a move shows that it went for placement instead.
TEST(ToggleMainWindowTest, UnreadableVisibilityCountsAsHidden) {
  FakeAppHandle app;
  app.windows["main"].visible = true;
  app.visibility_unreadable = true;
  app.monitor = std::optional<host::Monitor>{host::Monitor{0, 0, 1920, 1080, 1.0}};
  toggle_main_window(app);
  EXPECT_EQ(app.log.front(), "move main");
}

// A window that cannot be placed must still come up, or the user could not reach it. The log has
// no move, size or on_top line, because placement stopped at the missing monitor and the fallback
// did only the last three steps.
TEST(ToggleMainWindowTest, AFailedPlacementPrintsAndShowsInPlace) {
  FakeAppHandle app;
  app.windows["main"].visible = false;  // no monitor: placement fails
  ::testing::internal::CaptureStderr();
  toggle_main_window(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to position window: No monitor\n");
  EXPECT_TRUE(app.windows["main"].visible);
  EXPECT_EQ(app.log, (std::vector<std::string>{"show main", "focus main", "round main"}));
}

// The refused field is the handler's expected return value, which is true in the close cases: the
// window is hidden instead of closed.
struct EventCase {
  const char* label;
  host::WindowEvent event;
  bool refused;
  bool visible_after;
};

TEST(HandleWindowEventTest, CloseHidesFocusLossHidesPanelsAGrabHidesNothing) {
  using E = host::WindowEvent;
  const std::vector<EventCase> cases = {
      {.label = "main", .event = E::close_requested, .refused = true, .visible_after = false},
      {.label = "tags_window", .event = E::close_requested, .refused = true, .visible_after = false},
      {.label = "selection_popup", .event = E::close_requested, .refused = true, .visible_after = false},
      {.label = "main", .event = E::focus_lost, .refused = false, .visible_after = false},
      {.label = "tags_window", .event = E::focus_lost, .refused = false, .visible_after = false},
      {.label = "selection_popup", .event = E::focus_lost, .refused = false, .visible_after = true},
      {.label = "main", .event = E::focus_lost_to_grab, .refused = false, .visible_after = true},
      {.label = "tags_window", .event = E::focus_lost_to_grab, .refused = false, .visible_after = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " event " + std::to_string(static_cast<int>(c.event)));
    FakeAppHandle app;
    // A new fake with a visible window for each case, so a hidden window afterwards is the
    // handler's doing. The popup differs from the panels in staying up when focus is lost.
    app.windows[c.label].visible = true;
    EXPECT_EQ(handle_window_event(app, c.label, c.event), c.refused);
    EXPECT_EQ(app.windows[c.label].visible, c.visible_after);
  }
}

}  // namespace
}  // namespace korvanta::commands
