// hide_window, resize_window and open_tags_window against a fake host.
#include <gtest/gtest.h>

#include <limits>

#include "fake_app_handle.hpp"
#include "korvanta/commands/window_commands.hpp"

namespace korvanta::commands {
namespace {

using testing::FakeAppHandle;

TEST(HideWindowTest, HidesMainOnlyOnceTheLoopRunsThePostedClosure) {
  FakeAppHandle app;
  app.windows["main"].visible = true;
  ASSERT_TRUE(hide_window(app).ok());
  EXPECT_TRUE(app.windows["main"].visible);
  app.run_posted();
  EXPECT_FALSE(app.windows["main"].visible);
}

TEST(HideWindowTest, NoMainWindowIsNotAnError) {
  FakeAppHandle app;
  ASSERT_TRUE(hide_window(app).ok());
  app.run_posted();
  EXPECT_TRUE(app.log.empty());
}

TEST(HideWindowTest, ARefusedPostIsTheError) {
  FakeAppHandle app;
  app.refuse_post = true;
  auto r = hide_window(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "event loop closed");
}

struct ResizeCase {
  double requested;
  double expected;
};

class ResizeTable : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTable, ClampsTheHeightAndKeepsTheWidth) {
  FakeAppHandle app;
  app.windows["main"];
  ASSERT_TRUE(resize_window(app, GetParam().requested).ok());
  EXPECT_EQ(app.windows["main"].width, 460);
  EXPECT_EQ(app.windows["main"].height, GetParam().expected);
  EXPECT_EQ(app.log, (std::vector<std::string>{"size main", "round main"}));
}

INSTANTIATE_TEST_SUITE_P(Heights, ResizeTable,
                         ::testing::Values(ResizeCase{100, 360}, ResizeCase{1000, 640}, ResizeCase{500, 500},
                                           ResizeCase{360, 360}, ResizeCase{640, 640}, ResizeCase{-5, 360}, ResizeCase{-1, 360},
                                           ResizeCase{1e308, 640}, ResizeCase{-1e308, 360},
                                           ResizeCase{std::numeric_limits<double>::quiet_NaN(), 360}));

TEST(ResizeWindowTest, WithoutMainSucceedsAndDoesNothing) {
  FakeAppHandle app;
  ASSERT_TRUE(resize_window(app, 500).ok());
  EXPECT_TRUE(app.log.empty());
}

TEST(ResizeWindowTest, AFailedResizeIsReportedWithoutRounding) {
  FakeAppHandle app;
  app.windows["main"];
  app.fail_resize = true;
  auto r = resize_window(app, 500);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "resize refused");
  EXPECT_TRUE(app.log.empty());
}

TEST(OpenTagsWindowTest, BuildsTheSettingsWindowWhenThereIsNone) {
  FakeAppHandle app;
  ASSERT_TRUE(open_tags_window(app).ok());
  EXPECT_EQ(app.log, std::vector<std::string>{"create tags_window"});
  const auto& o = app.windows["tags_window"].options;
  EXPECT_EQ(o.url, "index.html#/settings");
  EXPECT_EQ(o.width, 350);
  EXPECT_EQ(o.height, 300);
  EXPECT_FALSE(o.min_width.has_value());
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.hide_on_focus_loss);
}

TEST(OpenTagsWindowTest, AVisibleSettingsWindowIsOnlyFocused) {
  FakeAppHandle app;
  app.windows["tags_window"].visible = true;
  ASSERT_TRUE(open_tags_window(app).ok());
  EXPECT_EQ(app.log, std::vector<std::string>{"focus tags_window"});
}

TEST(OpenTagsWindowTest, AHiddenSettingsWindowIsReplaced) {
  FakeAppHandle app;
  app.windows["tags_window"].visible = false;
  ASSERT_TRUE(open_tags_window(app).ok());
  EXPECT_EQ(app.log, (std::vector<std::string>{"destroy tags_window", "create tags_window"}));
  EXPECT_TRUE(app.windows["tags_window"].visible);
}

TEST(OpenTagsWindowTest, UnreadableVisibilityCountsAsHidden) {
  FakeAppHandle app;
  app.windows["tags_window"].visible = true;
  app.visibility_unreadable = true;
  ASSERT_TRUE(open_tags_window(app).ok());
  EXPECT_EQ(app.log, (std::vector<std::string>{"destroy tags_window", "create tags_window"}));
}

}  // namespace
}  // namespace korvanta::commands
