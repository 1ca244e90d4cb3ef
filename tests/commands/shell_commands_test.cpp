// The shell's own commands through the dispatcher, with a fake host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "fake_app_handle.hpp"
#include "korvanta/commands/shell_commands.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/util/text.hpp"
#include "temp_dir.hpp"

namespace korvanta::commands {
namespace {

using testing::FakeAppHandle;
using testing::TempDir;

class ShellCommandsTest : public ::testing::Test {
 protected:
  // Both switches are global to the process, so a value left by one test would reach the next.
  // They are set to known values here and put back in TearDown.
  void SetUp() override {
    host::SECRET_FILTER_ENABLED.store(false);
    host::SELECTION_POPUP_ENABLED.store(true);
    register_shell_commands(dispatcher, app, settings, writer);
  }
  void TearDown() override {
    host::SECRET_FILTER_ENABLED.store(false);
    host::SELECTION_POPUP_ENABLED.store(true);
  }

  // Sends a call and waits for its one reply (the switches answer from the writer).
  Reply call(const std::string& name, const char* args = "{}", const std::string& label = "main") {
    // The time limit turns a lost reply into a failed test instead of a hang. The empty Reply then
    // lets the caller's own checks run and fail as well.
    auto got = send(name, args, label);
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return Reply{};
    }
    return got.get();
  }
  std::future<Reply> send(const std::string& name, const char* args = "{}", const std::string& label = "main") {
    // The reply may come from the writer thread after this function has returned, so the closure
    // must own the promise. It is held by shared_ptr because std::function needs a copyable
    // closure and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Reply>>();
    dispatcher.dispatch(Call{label, name, json::Value::parse(args), [promise](Reply r) { promise->set_value(r); }});
    return promise->get_future();
  }
  std::filesystem::path file() const { return dir.path() / "local_settings.json"; }
  // Makes the settings file impossible to replace: a directory in its place.
  void block_writes() { std::filesystem::create_directories(file() / "blocker"); }

  // Members are built from top to bottom and destroyed in reverse. The settings take their path
  // from this folder, so it has to come first, and it is removed last.
  TempDir dir;
  FakeAppHandle app;
  settings::LocalSettingsFile settings{dir.path()};
  // Work handed to the pool fails the test, so each command must either answer at once or go
  // through the writer.
  Dispatcher dispatcher{[](std::function<void()>) { FAIL() << "a shell command went to the async pool"; }};
  util::SerialWorker writer;  // destroyed first: finishes its writes while the rest still exists
};

TEST_F(ShellCommandsTest, RegistersTheShellCommandsWithTheirKinds) {
  // Compared in order as well as content; the names are expected alphabetically.
  const std::vector<std::string> expected{
      "get_secret_filter", "get_selection_popup_enabled", "hide_window",         "open_tags_window", "resize_window",
      "send_test_event",   "set_selection_popup_enabled", "update_secret_filter"};
  EXPECT_EQ(dispatcher.names(), expected);
  for (const auto& n : expected) {
    // Only the two commands that save to disk are deferred, since saving can block; the others
    // answer inside dispatch.
    const bool writes = n == "update_secret_filter" || n == "set_selection_popup_enabled";
    EXPECT_EQ(dispatcher.kind_of(n), writes ? Kind::deferred : Kind::sync) << n;
  }
}

// A settings folder whose lock another program holds: the switches must not
// wait for it on the event loop (inside dispatch), and answer once it is free.
TEST_F(ShellCommandsTest, SwitchesDoNotWaitForTheFileOnTheEventLoop) {
  ASSERT_TRUE(settings.local_settings_path());  // creates the folder
  // An flock lock belongs to the open file description, not to the process. A second open of the
  // folder therefore conflicts with this one even in the same program, which lets the test play
  // the other program.
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const auto started = std::chrono::steady_clock::now();
  auto filter = send("update_secret_filter", R"({"filterSecrets":true})");
  auto popup = send("set_selection_popup_enabled", R"({"enabled":false})");
  // Taken before any waiting, so it covers the two dispatch calls alone. A save done inside
  // dispatch would hang there, as the lock is let go only further down.
  const auto in_dispatch = std::chrono::steady_clock::now() - started;
  // Not answered, nothing changed yet: the writes wait on the writer thread.
  EXPECT_EQ(filter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_LT(in_dispatch, std::chrono::seconds(1));
  EXPECT_FALSE(host::SECRET_FILTER_ENABLED.load());
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());

  ::close(held);
  // Closing the only descriptor has released the lock, so both queued saves can now go through,
  // and the flags change along with them.
  ASSERT_EQ(filter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(popup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(filter.get().text, "true");
  EXPECT_EQ(popup.get().text, "false");
  EXPECT_TRUE(host::SECRET_FILTER_ENABLED.load());
  EXPECT_FALSE(host::SELECTION_POPUP_ENABLED.load());
  EXPECT_TRUE(settings.read_filter_secrets());
}

// The loop alternates and ends on true (i = 39), then one more call sends false. The final value
// differs from the one before it, so saves done out of order could leave true behind.
TEST_F(ShellCommandsTest, TheNewestValueWinsOnDisk) {
  std::vector<std::future<Reply>> replies;
  replies.reserve(41);
  for (int i = 0; i < 40; ++i) {
    replies.push_back(send("update_secret_filter", i % 2 ? R"({"filterSecrets":true})" : R"({"filterSecrets":false})"));
  }
  replies.push_back(send("update_secret_filter", R"({"filterSecrets":false})"));
  // Waits for all 41 replies before reading the file, so no save is still under way.
  for (auto& r : replies) ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(replies.back().get().text, "false");
  EXPECT_FALSE(settings.read_filter_secrets());
  EXPECT_FALSE(host::SECRET_FILTER_ENABLED.load());
}

TEST_F(ShellCommandsTest, SecretFilterRoundTrip) {
  EXPECT_EQ(call("get_secret_filter").text, "false");
  // The extra "limit" key is accepted but not stored: the file below holds the one setting and
  // nothing else.
  auto r = call("update_secret_filter", R"({"filterSecrets":true,"limit":5})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "true");
  EXPECT_EQ(call("get_secret_filter").text, "true");
  EXPECT_TRUE(host::SECRET_FILTER_ENABLED.load());
  EXPECT_EQ(*text::read_file(file()), "{\n  \"filter_secrets\": true\n}");
  EXPECT_TRUE(settings.read_filter_secrets());
}

// The argument is spelled filterSecrets, while filter_secrets is the key used in the file. Sending
// the file's spelling counts as a missing argument and is refused before a file is created.
TEST_F(ShellCommandsTest, UpdateSecretFilterWithoutKeyChangesNothing) {
  auto r = call("update_secret_filter", R"({"filter_secrets":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text,
            "invalid args `filterSecrets` for command `update_secret_filter`: command update_secret_filter missing "
            "required key filterSecrets");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(host::SECRET_FILTER_ENABLED.load());
}

TEST_F(ShellCommandsTest, UpdateSecretFilterKeepsTheFlagWhenTheFileCannotBeWritten) {
  block_writes();
  // The flag may change only after the save succeeded, otherwise the running program and the file
  // would disagree after a restart. Just the start of the message is compared, as the rest depends
  // on the system error.
  auto r = call("update_secret_filter", R"({"filterSecrets":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Failed to write settings: ")) << r.text;
  EXPECT_FALSE(host::SECRET_FILTER_ENABLED.load());
}

TEST_F(ShellCommandsTest, UnresolvableConfigDirIsReported) {
  // No folder at all, as when the system cannot name one. The command must say so and leave the
  // popup switched on.
  const settings::LocalSettingsFile nowhere{std::nullopt};
  Dispatcher d([](std::function<void()>) {});
  register_shell_commands(d, app, nowhere, writer);
  std::promise<Reply> got;
  d.dispatch(Call{"main", "set_selection_popup_enabled", json::Value::parse(R"({"enabled":false})"),
                  [&](Reply r) { got.set_value(r); }});
  // Asking for the future after dispatch is fine even if the reply has already arrived, because
  // the promise keeps the value until then.
  auto reply = got.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reply.get().text, "Could not resolve app config dir");
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());
}

TEST_F(ShellCommandsTest, SelectionPopupOffHidesAVisiblePopup) {
  app.windows["selection_popup"].visible = true;
  EXPECT_EQ(call("get_selection_popup_enabled").text, "true");
  // Sent from "tags_window" to show that the switch is not reserved for the main window.
  auto r = call("set_selection_popup_enabled", R"({"enabled":false})", "tags_window");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "false");
  EXPECT_FALSE(host::SELECTION_POPUP_ENABLED.load());
  EXPECT_EQ(call("get_selection_popup_enabled").text, "false");
  // The hide is posted to the event loop, not done inside the command.
  EXPECT_TRUE(app.windows["selection_popup"].visible);
  app.run_posted();
  EXPECT_FALSE(app.windows["selection_popup"].visible);
  // The fallback passed here is true, so a false answer can only have come from the file.
  EXPECT_FALSE(settings.read_bool_setting("selection_popup_enabled", true));
}

TEST_F(ShellCommandsTest, SelectionPopupOnStoresWithoutTouchingWindows) {
  host::SELECTION_POPUP_ENABLED.store(false);
  // The flag was cleared first, so this is a real change from off to on. No closure is posted,
  // because only switching off has a popup to hide.
  auto r = call("set_selection_popup_enabled", R"({"enabled":true})");
  EXPECT_EQ(r.text, "true");
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());
  EXPECT_TRUE(app.posted.empty());
  EXPECT_TRUE(settings.read_bool_setting("selection_popup_enabled", false));
}

// Switching the popup on while the program runs starts its threads, once the
// file holds the value; switching it off, or a save that failed, does not.
TEST_F(ShellCommandsTest, SelectionPopupTurnedOnStartsTheWatcher) {
  struct SwitchCase {
    const char* name;
    const char* args;
    bool writable;
    bool starts;
  };
  // In the first case the flag is already true from SetUp, and the start is still expected: it
  // follows from a saved "on", not from a change of the flag.
  const std::vector<SwitchCase> cases{{"on", R"({"enabled":true})", true, true},
                                {"off", R"({"enabled":false})", true, false},
                                {"on, not saved", R"({"enabled":true})", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    if (!c.writable) std::filesystem::create_directories(folder.path() / "local_settings.json" / "blocker");
    const settings::LocalSettingsFile file{folder.path()};
    util::SerialWorker disk;
    // Holds what the file said at the moment of each start. Comparing with {true} therefore checks
    // two things: exactly one start, and the value already on disk by then.
    std::vector<bool> saved_when_started;
    Dispatcher switches{[](std::function<void()>) { FAIL() << "a shell command went to the async pool"; }};
    register_shell_commands(switches, app, file, disk,
                            [&] { saved_when_started.push_back(file.read_bool_setting("selection_popup_enabled", false)); });
    std::promise<Reply> answered;
    switches.dispatch(Call{"main", "set_selection_popup_enabled", json::Value::parse(c.args),
                           [&answered](Reply r) { answered.set_value(r); }});
    auto reply = answered.get_future();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reply.get().ok, c.writable);
    // The reply may arrive before the start callback has run on the worker, so the worker is
    // stopped before the list is read.
    disk.stop();
    EXPECT_EQ(saved_when_started, c.starts ? std::vector<bool>{true} : std::vector<bool>{});
  }
  host::SELECTION_POPUP_ENABLED.store(true);
}

TEST_F(ShellCommandsTest, SelectionPopupSaveFailureKeepsThePopupReacting) {
  block_writes();
  auto r = call("set_selection_popup_enabled", R"({"enabled":false})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Failed to write settings: ")) << r.text;
  EXPECT_TRUE(host::SELECTION_POPUP_ENABLED.load());
  // Since the switch stays on after a failed save, the popup must not be hidden either, so nothing
  // may be queued.
  EXPECT_TRUE(app.posted.empty());
}

// A number is not taken as true or false, and the call is refused before the file is touched.
TEST_F(ShellCommandsTest, SelectionPopupRefusesNonBoolean) {
  auto r = call("set_selection_popup_enabled", R"({"enabled":1})");
  EXPECT_EQ(r.text,
            "invalid args `enabled` for command `set_selection_popup_enabled`: invalid type: integer `1`, expected a "
            "boolean");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ShellCommandsTest, SendTestEventEmitsAPlainString) {
  ::testing::internal::CaptureStdout();
  auto r = call("send_test_event", R"({"message":"hello"})");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(out, "Manual test event triggered: hello\n");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].first, "clipboard-update");
  // The payload is JSON text, so the quotes are part of it: the message hello travels as a quoted
  // string with the prefix inside the quotes.
  EXPECT_EQ(app.emitted[0].second, R"("MANUAL_TEST: hello")");
}

TEST_F(ShellCommandsTest, SendTestEventReportsARefusedEmission) {
  app.refuse_emit = true;
  ::testing::internal::CaptureStdout();
  // The host's error becomes the reply. Output is captured only to keep the command's printed line
  // out of the test output.
  auto r = call("send_test_event", R"({"message":"x"})");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "emit refused");
}

TEST_F(ShellCommandsTest, SendTestEventNeedsAMessage) {
  // A null is reported as a value of the wrong type, not as a missing key, and nothing is emitted.
  auto r = call("send_test_event", R"({"message":null})");
  EXPECT_EQ(r.text, "invalid args `message` for command `send_test_event`: invalid type: null, expected a string");
  EXPECT_TRUE(app.emitted.empty());
}

TEST_F(ShellCommandsTest, WindowCommandsThroughTheDispatcher) {
  // No window exists yet, so hiding and resizing have nothing to work on and still answer null.
  EXPECT_EQ(call("hide_window").text, "null");
  EXPECT_EQ(call("resize_window", R"({"height":500})").text, "null");
  // Digits inside quotes are not converted to a number; the call is refused with the offending
  // value in the message.
  EXPECT_EQ(call("resize_window", R"({"height":"500"})").text,
            "invalid args `height` for command `resize_window`: invalid type: string \"500\", expected f64");
  EXPECT_EQ(call("open_tags_window").text, "null");
  EXPECT_TRUE(app.window_exists("tags_window"));
}

}  // namespace
}  // namespace korvanta::commands
