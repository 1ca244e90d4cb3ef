// The start-up default of launch at login and the two commands, over a fake entry.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../commands/temp_dir.hpp"
#include "korvanta/autostart/autostart.hpp"

namespace korvanta::autostart {
namespace {

using testing::TempDir;

// In-memory launch entry whose flags a test sets to choose the state and the failures. A refused
// call leaves `on` as it was, so tests can check that a failure did not switch the entry off.
class FakeEntry final : public LaunchAtLogin {
 public:
  bool on = false;
  int enables = 0, disables = 0;
  bool fail_enable = false, fail_query = false, fail_update = false;
  bool stale = false;  // on, but starting what an earlier start wrote
  Result<void> enable() override {
    // Counted before the failure check, so refused attempts show up in the total as well.
    ++enables;
    if (fail_enable) return fail(std::string("entry refused"));
    on = true;
    return {};
  }
  Result<void> disable() override {
    ++disables;
    on = false;
    return {};
  }
  Result<bool> is_enabled() override {
    if (fail_query) return fail(std::string("cannot ask"));
    return on;
  }
  Result<bool> bring_up_to_date() override {
    if (fail_update) return fail(std::string("cannot write"));
    // False means nothing needed writing, which covers an entry that is off even when it is stale;
    // true means it was rewritten.
    if (!on || !stale) return false;
    stale = false;
    return true;
  }
};

struct Output {
  std::string out, err;
};

// Plays one program start and returns what it printed. Calling it again with the same entry and
// file plays the next start, since what carries over lives in those two.
Output run_defaults(FakeEntry& entry, const settings::LocalSettingsFile& file) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  apply_autostart_defaults(entry, file);
  Output o;
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

TEST(AutostartDefaultsTest, FirstStartEnablesRewritesAndSetsBothKeysThenStaysSilent) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  FakeEntry entry;
  auto first = run_defaults(entry, file);
  EXPECT_EQ(first.out, "🚀 Autostart enabled by default (first run)\n🔁 Autostart entry rewritten with launch flag\n");
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(entry.on);
  EXPECT_EQ(entry.disables, 0) << "the rewrite never switches the entry off first";
  EXPECT_TRUE(file.read_bool_setting(KEY_DEFAULTED, false));
  EXPECT_TRUE(file.read_bool_setting(KEY_MIGRATED, false));

  auto later = run_defaults(entry, file);
  EXPECT_EQ(later.out, "");
  EXPECT_EQ(later.err, "");
  // Both calls come from the first start, one for the default and one for the rewrite; the later
  // start adds none.
  EXPECT_EQ(entry.enables, 2);
}

TEST(AutostartDefaultsTest, OffStaysOffOnLaterStarts) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  FakeEntry entry;
  run_defaults(entry, file);
  // The keys written by the first start remain, so the default must not be applied again.
  entry.on = false;  // the user switched it off
  run_defaults(entry, file);
  EXPECT_FALSE(entry.on);
}

TEST(AutostartDefaultsTest, AFailedEnableIsRetriedNextStartAndTheEntryIsNotTouchedOff) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  FakeEntry entry;
  entry.fail_enable = true;
  auto first = run_defaults(entry, file);
  EXPECT_EQ(first.err, "Autostart default enable failed: entry refused\n");
  // The unset key is what makes the next start try again.
  EXPECT_FALSE(file.read_bool_setting(KEY_DEFAULTED, false));
  EXPECT_TRUE(file.read_bool_setting(KEY_MIGRATED, false)) << "off: nothing to rewrite";

  entry.fail_enable = false;
  auto second = run_defaults(entry, file);
  // Only the first of the two lines appears, because the failed start had already marked the
  // rewrite as done.
  EXPECT_EQ(second.out, "🚀 Autostart enabled by default (first run)\n");
  EXPECT_TRUE(entry.on);
}

TEST(AutostartDefaultsTest, AFailedRewriteLeavesTheEntryOnAndTheKeyUnset) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  // With the default already marked as applied, only the rewrite step is left to call enable().
  ASSERT_TRUE(file.write_bool_setting(KEY_DEFAULTED, true).ok());
  FakeEntry entry;
  entry.on = true;
  entry.fail_enable = true;
  auto r = run_defaults(entry, file);
  EXPECT_EQ(r.err, "Autostart re-register failed: entry refused\n");
  EXPECT_TRUE(entry.on) << "launch at login must not end up off";
  EXPECT_FALSE(file.read_bool_setting(KEY_MIGRATED, false));
}

TEST(AutostartDefaultsTest, AFailedQueryMarksTheRewriteDone) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  ASSERT_TRUE(file.write_bool_setting(KEY_DEFAULTED, true).ok());
  FakeEntry entry;
  entry.fail_query = true;
  auto r = run_defaults(entry, file);
  // The failed query goes unreported, and the entry is not enabled blindly either.
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(file.read_bool_setting(KEY_MIGRATED, false));
  EXPECT_EQ(entry.enables, 0);
}

// The three flags set up the fake entry; the two texts are what that start must print.
struct LaterStartCase {
  const char* name;
  bool on, stale, fail_update;
  const char* out;
  const char* err;
};

// After the once-only steps, every start brings a stale entry that is on up to date.
TEST(AutostartDefaultsTest, LaterStartsBringAStaleEntryUpToDate) {
  const std::vector<LaterStartCase> cases = {
      {"on and stale", true, true, false, "🔁 Autostart entry brought up to date\n", ""},
      {"on and current", true, false, false, "", ""},
      {"switched off", false, true, false, "", ""},
      {"cannot be rewritten", true, true, true, "", "Autostart entry update failed: cannot write\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const settings::LocalSettingsFile file(dir.path());
    // Both once-only steps are marked done, so whatever happens next comes from the regular
    // update.
    ASSERT_TRUE(file.write_bool_setting(KEY_DEFAULTED, true).ok());
    ASSERT_TRUE(file.write_bool_setting(KEY_MIGRATED, true).ok());
    FakeEntry entry;
    entry.on = c.on;
    entry.stale = c.stale;
    entry.fail_update = c.fail_update;
    auto r = run_defaults(entry, file);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entry.on, c.on) << "never switched on or off";
    EXPECT_EQ(entry.enables + entry.disables, 0);
  }
}

// set_autostart answers from the file writer's thread; the test waits.
commands::Reply call(commands::Dispatcher& d, const std::string& name, json::Value args) {
  std::promise<commands::Reply> got;
  // The callback borrows the local promise, which stays alive because the next line blocks until a
  // reply arrives. A command that never answers would hang the test here.
  d.dispatch(commands::Call{"main", name, std::move(args), [&got](commands::Reply r) { got.set_value(r); }});
  return got.get_future().get();
}

TEST(AutostartCommandsTest, SetAnswersTheValueRecordsTheChangeAndGetReadsIt) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  FakeEntry entry;
  // Tasks handed to this runner each get a detached thread, so nothing runs on the test's own
  // thread through it.
  commands::Dispatcher d([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  util::SerialWorker writer;
  register_autostart_commands(d, entry, file, writer);
  EXPECT_EQ(d.kind_of("set_autostart"), commands::Kind::deferred) << "disk work leaves the event loop";

  auto on = call(d, "set_autostart", json::Value::parse(R"({"enabled":true})"));
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_EQ(on.text, "true");
  EXPECT_EQ(call(d, "get_autostart", json::Value::object()).text, "true");
  // Switching by command also records that a choice was made, under a key of its own.
  EXPECT_TRUE(file.read_bool_setting(KEY_INITIALIZED, false));

  auto off = call(d, "set_autostart", json::Value::parse(R"({"enabled":false})"));
  EXPECT_EQ(off.text, "false");
  EXPECT_EQ(call(d, "get_autostart", json::Value::object()).text, "false");

  // The entry is off by now, so the "false" below agrees with its state; what matters is that the
  // failed query still gives an ok reply.
  entry.fail_query = true;
  auto hidden = call(d, "get_autostart", json::Value::object());
  EXPECT_TRUE(hidden.ok);
  EXPECT_EQ(hidden.text, "false") << "an error reads as off";
}

TEST(AutostartCommandsTest, AFailureIsTheErrorTextAndLeavesTheSettingsAlone) {
  TempDir dir;
  const settings::LocalSettingsFile file(dir.path());
  FakeEntry entry;
  entry.fail_enable = true;
  commands::Dispatcher d([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  util::SerialWorker writer;
  register_autostart_commands(d, entry, file, writer);
  auto r = call(d, "set_autostart", json::Value::parse(R"({"enabled":true})"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "entry refused");
  // The key is written only when the switch succeeds, so a refused one leaves no trace in the
  // file.
  EXPECT_FALSE(file.read_bool_setting(KEY_INITIALIZED, false));
  auto missing = call(d, "set_autostart", json::Value::object());
  EXPECT_FALSE(missing.ok);
  // The one attempt is the refused call above; the call without an argument never reached the
  // entry.
  EXPECT_EQ(entry.enables, 1) << "a call without `enabled` changes nothing";
}

}  // namespace
}  // namespace korvanta::autostart
