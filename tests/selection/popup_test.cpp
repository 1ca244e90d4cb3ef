/*
 * Drives the popup controller with a fake app and a manual clock, all on the test's thread.
 * Delayed work needs two steps: advancing the timer fires the due task, which posts to the app,
 * and loop then runs what was posted. A check made between the two sees the old state. With
 * main_thread set, work runs directly and nothing is posted.
 */
#include "korvanta/selection/popup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_app_handle.hpp"
#include "fake_timer.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/testing/capture_output.hpp"

namespace korvanta::selection {
namespace {

using namespace std::chrono_literals;
using testing::FakeAppHandle;
using testing::FakeTimer;

// app and timer are declared before popup because it is built from them, and members are
// initialised in declaration order.
struct PopupFixture : ::testing::Test {
  FakeAppHandle app;
  FakeTimer timer;
  PopupController popup{app, timer};

  void SetUp() override { app.monitors = std::vector<host::Monitor>{{0, 0, 1920, 1080, 1.0}}; }
  // Runs what the worker posted, as the event loop would.
  void loop() { app.run_posted(); }
  bool visible() { return app.windows.at(POPUP_LABEL).visible; }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void create() {
    popup.ensure();
    loop();
    ASSERT_TRUE(app.window_exists(POPUP_LABEL));
  }
  // Creation fails: the fake refuses by already holding nothing and failing the post.
};

TEST_F(PopupFixture, PrecreationAfterTwoSecondsWithTheWindowsOptions) {
  popup.schedule_precreation();
  // One millisecond short of the 2 s delay; the next advance of 1 ms reaches it exactly.
  timer.advance(1999ms);
  loop();
  EXPECT_FALSE(app.window_exists(POPUP_LABEL));
  // Both steps sit inside the capture because the window is created, and the line printed, only
  // when the posted work runs.
  const auto lines = testing::stdout_lines_of([&] {
    timer.advance(1ms);
    loop();
  });
  ASSERT_TRUE(app.window_exists(POPUP_LABEL));
  EXPECT_EQ(lines, std::vector<std::string>{"[sel] popup window created"});
  const auto& o = app.windows.at(POPUP_LABEL).options;
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focus);
  EXPECT_FALSE(o.accept_focus);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.transparent);
  EXPECT_EQ(o.width, 34);
  EXPECT_EQ(o.max_height, 34);
  EXPECT_EQ(popup.create_attempts(), 1u);
  popup.ensure();  // exists: the counter does not move
  EXPECT_EQ(popup.create_attempts(), 1u);
}

// 1060 + 16 + 34 = 1110 would pass the bottom at 1080, so the popup goes above the point: 1060 -
// 16 - 34 = 1010.
TEST_F(PopupFixture, ShowingPlacesSizesShowsAndEmits) {
  create();
  popup.show_at(100, 1060);
  loop();
  const auto& w = app.windows.at(POPUP_LABEL);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.x, 112);
  EXPECT_EQ(w.y, 1010);
  EXPECT_EQ(w.width, 34);
  ASSERT_FALSE(app.emitted.empty());
  EXPECT_EQ(app.emitted.back(), (std::pair<std::string, std::string>{"selection-popup:show", "null"}));
  const auto& log = app.log;
  // Size and position come before the show.
  const auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  // An entry missing from the log is found at its end, so a missing size or move fails the
  // comparison as well.
  EXPECT_LT(at("size selection_popup"), at("show selection_popup"));
  EXPECT_LT(at("move selection_popup"), at("show selection_popup"));
}

// Placement is worked out in physical pixels and then divided by the scale, so the window keeps
// its logical edge of 34.
TEST_F(PopupFixture, ScaleTwoDoublesThePhysicalEdgeAndHalvesTheLogicalPosition) {
  create();
  app.scale_factor = 2.0;
  popup.show_at(100, 100);
  loop();
  const auto& w = app.windows.at(POPUP_LABEL);
  EXPECT_EQ(w.width, 34);  // logical: 68 physical
  EXPECT_EQ(w.x, 56);      // (100 + 12) / 2
  EXPECT_EQ(w.y, 58);      // (100 + 16) / 2
}

// Checks both sides of the limit: still visible at 4999 ms, hidden at 5000 ms.
TEST_F(PopupFixture, HidesFiveSecondsAfterTheShowing) {
  create();
  popup.show_at(100, 100);
  loop();
  timer.advance(4999ms);
  loop();
  EXPECT_TRUE(visible());
  timer.advance(1ms);
  loop();
  EXPECT_FALSE(visible());
}

// The first showing's task still fires at 5 s but is out of date by then and must change nothing.
// The second showing was made at 3 s, so its own task hides the popup at 8 s.
TEST_F(PopupFixture, TwoShowingsThreeSecondsApartHideFiveSecondsAfterTheSecond) {
  create();
  popup.show_at(100, 100);
  loop();
  timer.advance(3s);
  popup.show_at(300, 300);
  loop();
  timer.advance(2s);  // 5 s after the first
  loop();
  EXPECT_TRUE(visible());
  timer.advance(3s);  // 5 s after the second
  loop();
  EXPECT_FALSE(visible());
}

TEST_F(PopupFixture, AnOldAutoHideQueuedBehindANewerPresentDoesNotHideIt) {
  create();
  popup.show_at(100, 100);
  loop();
  // The first showing's timer fires and posts its hide; before the event loop
  // runs it, a new showing takes its generation and posts its present.
  timer.advance(5s);
  popup.show_at(300, 300);
  // The two posts are the old hide and the new present. The swap below indexes both, so the test
  // has to stop here if the count differs.
  ASSERT_EQ(app.posted.size(), 2u);
  // The hide was queued first but the present is newer: reorder to the worst case.
  std::swap(app.posted[0], app.posted[1]);
  loop();
  EXPECT_TRUE(visible());
  // The newer showing keeps its own auto-hide, so ignoring the old one does not leave the popup up
  // for good.
  timer.advance(5s);
  loop();
  EXPECT_FALSE(visible());
}

// The showing is not remembered: once the window has been created it stays hidden, and nothing is
// emitted.
TEST_F(PopupFixture, AShowingBeforeTheWindowExistsShowsNothingAndRequestsIt) {
  popup.show_at(100, 100);
  EXPECT_EQ(popup.create_attempts(), 1u);
  loop();
  EXPECT_TRUE(app.window_exists(POPUP_LABEL));
  EXPECT_FALSE(visible());
  EXPECT_TRUE(app.emitted.empty());
}

// The counter rises with each lost request, even beyond the limit. The sixth call can post again,
// yet no window appears, which shows that the controller has given up and not merely lost the
// request.
TEST_F(PopupFixture, ThreeFailedCreationsAreTheLast) {
  app.refuse_post = true;  // every creation request is lost
  for (int i = 0; i < 5; ++i) popup.show_at(100, 100);
  EXPECT_EQ(popup.create_attempts(), 5u);
  app.refuse_post = false;
  popup.show_at(100, 100);
  loop();
  EXPECT_FALSE(app.window_exists(POPUP_LABEL));
}

TEST_F(PopupFixture, OnTheEventLoopThreadWorkRunsAtOnce) {
  create();
  // From here the fake reports the caller as the event loop's thread, so each effect must be
  // visible without a call to loop.
  app.main_thread = true;
  popup.show_at(100, 100);
  EXPECT_TRUE(visible());
  hide_selection_popup(app);
  EXPECT_FALSE(visible());
  EXPECT_TRUE(app.posted.empty());
}

TEST_F(PopupFixture, SwitchingOffHidesAVisiblePopup) {
  create();
  popup.show_at(100, 100);
  loop();
  host::apply_selection_popup_enabled(app, false);
  loop();
  EXPECT_FALSE(visible());
  // Switching on again only allows later showings; it does not bring the hidden popup back. It
  // also restores the process-wide flag for the tests that follow.
  host::apply_selection_popup_enabled(app, true);
  loop();
  EXPECT_FALSE(visible());
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());
}

TEST_F(PopupFixture, SwitchingOffOnTheEventLoopHidesAtOnce) {
  create();
  popup.show_at(100, 100);
  loop();
  app.main_thread = true;
  host::apply_selection_popup_enabled(app, false);
  EXPECT_FALSE(visible());
  EXPECT_TRUE(app.posted.empty());
  // The flag is shared by the whole process, so it is put back for later tests.
  host::apply_selection_popup_enabled(app, true);
}

}  // namespace
}  // namespace korvanta::selection
