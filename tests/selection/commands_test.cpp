/*
 * Runs the popup's copy and dismiss commands against a fake application and checks the reply, the
 * clipboard and whether the popup is visible. A test stores a captured text, calls a command by
 * name through the dispatcher and looks at what the fake recorded. The captured text is shared by
 * the whole process and is taken out by a copy, so each test starts by emptying it.
 */
#include "korvanta/selection/commands.hpp"

#include <gtest/gtest.h>

#include "fake_app_handle.hpp"
#include "korvanta/selection/captured_selection.hpp"
#include "korvanta/selection/placement.hpp"

namespace korvanta::selection {
namespace {

struct CommandsFixture : ::testing::Test {
  testing::FakeAppHandle app;
  // Runs each job in place of queueing it, so a command has finished when dispatch returns.
  commands::Dispatcher dispatcher{[](std::function<void()> f) { f(); }};

  void SetUp() override {
    (void)take_captured_selection();
    register_selection_commands(dispatcher, app);
    app.main_thread = true;  // commands run on the event loop
    host::WindowOptions popup;
    popup.label = POPUP_LABEL;
    ASSERT_TRUE(app.create_window(popup));
  }
  commands::Reply call(const std::string& name) {
    commands::Reply reply;
    // The callback writes to a local by reference, which works because the reply comes before
    // call() returns.
    dispatcher.dispatch({"selection_popup", name, json::Value::object(), [&](commands::Reply r) { reply = r; }});
    return reply;
  }
  bool visible() { return app.windows.at(POPUP_LABEL).visible; }
};

TEST_F(CommandsFixture, CopyWritesExactlyTheTextHidesBeforeReplyingAndConsumesIt) {
  store_captured_selection("  two words \n");
  const auto reply = call("copy_selection_text");
  EXPECT_TRUE(reply.ok);
  // The reply is JSON, so it has quotes and an escaped newline, while the clipboard gets the plain
  // text with its spaces and line end.
  EXPECT_EQ(reply.text, "\"  two words \\n\"");
  EXPECT_EQ(app.clipboard, std::vector<std::string>{"  two words \n"});
  EXPECT_FALSE(visible());
  EXPECT_TRUE(app.posted.empty());  // hidden at once, not queued
  const auto again = call("copy_selection_text");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "Nothing captured to copy");
}

TEST_F(CommandsFixture, NothingCapturedLeavesThePopupVisible) {
  const auto reply = call("copy_selection_text");
  EXPECT_EQ(reply.text, "Nothing captured to copy");
  EXPECT_TRUE(visible());
  EXPECT_TRUE(app.clipboard.empty());
}

TEST_F(CommandsFixture, ClipboardFailureLosesTheTextAndLeavesThePopup) {
  store_captured_selection("text");
  app.clipboard_error = "another program holds the clipboard";
  const auto reply = call("copy_selection_text");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Could not write to clipboard: another program holds the clipboard");
  EXPECT_TRUE(visible());
  app.clipboard_error.reset();
  // The failed copy had already taken the text, so a second try finds nothing even though the
  // clipboard works again.
  EXPECT_EQ(call("copy_selection_text").text, "Nothing captured to copy");
}

TEST_F(CommandsFixture, DismissRepliesNullVisibleOrNotOrMissing) {
  EXPECT_EQ(call("dismiss_selection_popup").text, "null");
  EXPECT_FALSE(visible());
  EXPECT_EQ(call("dismiss_selection_popup").text, "null");
  // A popup window that no longer exists still counts as dismissed.
  ASSERT_TRUE(app.destroy_window(POPUP_LABEL));
  const auto reply = call("dismiss_selection_popup");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
}

}  // namespace
}  // namespace korvanta::selection
