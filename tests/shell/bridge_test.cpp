// The page bridge as pages meet it: invoke, errors, permissions, events.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <new>
#include <thread>

#include "korvanta/commands/window_commands.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

// The tests talk to a live page, so none starts before the main window's page is ready.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { wait_for_page("main"); }
};

TEST_F(Bridge, MainFindsTheBridgeWithItsLabel) {
  // The filter keeps the order of the list in the script, so the comparison below fails on a
  // missing member but not on the order in which the page defines them.
  auto v = in_page("main",
                   "const s = window.__SHELL__; return {shell: typeof s, label: "
                   "window.__SHELL_INTERNALS__.metadata.currentWindow.label, members: ['autostart', 'opener', "
                   "'updater', 'core', 'event'].filter(m => s && typeof s[m] === 'object')};");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["shell"], "object");
  EXPECT_EQ((*v)["label"], "main");
  EXPECT_EQ((*v)["members"], json::Value({"autostart", "opener", "updater", "core", "event"}));
}

TEST_F(Bridge, ThePageCannotRelabelItself) {
  // Tries both the label itself and the whole object around it. An assignment to a protected
  // property may throw or be silently ignored, so errors are swallowed and only the label read at
  // the end decides.
  auto v = in_page("main",
                   "try { window.__SHELL_INTERNALS__.metadata.currentWindow.label = 'x'; } catch (e) {}"
                   "try { window.__SHELL_INTERNALS__ = {metadata: {currentWindow: {label: 'x'}}}; } catch (e) {}"
                   "return window.__SHELL_INTERNALS__.metadata.currentWindow.label;");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, "main");
}

// One call and its expected answer. The arguments are JavaScript source rather than JSON, which is
// why they may use bare keys, single quotes and expressions.
struct CallCase {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  json::Value expected;  // the value, or the bare error text
};

// gtest finds this overload by its name and argument types and uses it to print the case in
// messages.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class Calls : public Bridge, public ::testing::WithParamInterface<CallCase> {};

TEST_P(Calls, AnswerAsTheCommandAnswers) {
  const CallCase& c = GetParam();
  json::Value r = call_from_page("main", c.command, c.args);
  // Checked before any member is looked up, so a malformed reply fails here with its full text.
  ASSERT_TRUE(r.is_object()) << r.dump();
  ASSERT_EQ(r["ok"], c.ok) << r.dump();
  if (c.ok) {
    EXPECT_EQ(r["value"], c.expected);
  } else {
    EXPECT_EQ(r["type"], "string") << "rejects with the bare text, not an Error";
    EXPECT_EQ(r["error"], c.expected);
  }
}

// Argument errors must read the same from synchronous and asynchronous commands. 200 nested arrays
// exceed the limit of 128 levels, while 120 stay below it even with the object around them. A
// command that is not granted and one that is granted but not built give different messages. The
// lambda at the end turns each case's name into the test's name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Main, Calls,
    ::testing::Values(
        CallCase{"UnknownCommand", "nope", "{}", false, "Command nope not found"},
        CallCase{"SyncArgumentError", "resize_window", "{height: '10'}", false,
                 "invalid args `height` for command `resize_window`: invalid type: string \"10\", expected f64"},
        CallCase{"AsyncArgumentError", "test_echo_limit", "{limit: '10'}", false,
                 "invalid args `limit` for command `test_echo_limit`: invalid type: string \"10\", expected i64"},
        CallCase{"MissingArgument", "test_echo_limit", "{}", false,
                 "invalid args `limit` for command `test_echo_limit`: command test_echo_limit missing required key "
                 "limit"},
        CallCase{"AsyncValue", "test_echo_limit", "{limit: 10}", true, 10},
        CallCase{"DeeplyNestedArguments", "test_echo_limit",
                 "{limit: 1, deep: JSON.parse('['.repeat(200) + ']'.repeat(200))}", false,
                 "Arguments nest deeper than 128 levels"},
        CallCase{"NestedWithinTheLimit", "test_echo_limit",
                 "{limit: 2, deep: JSON.parse('['.repeat(120) + ']'.repeat(120))}", true, 2},
        CallCase{"SyncValue", "get_secret_filter", "{}", true, false},
        CallCase{"DeferredValue", "update_secret_filter", "{filterSecrets: false}", true, false},
        CallCase{"AppName", "plugin:app|name", "{}", true, "korvanta"},
        CallCase{"AppVersion", "plugin:app|version", "{}", true, "0.1.0"},
        CallCase{"OpenerOutsideItsScope", "plugin:opener|open_url", "{url: 'file:///etc/passwd'}", false,
                 "Not allowed to open url file:///etc/passwd"},
        CallCase{"WindowChangeNotGranted", "plugin:window|hide", "{}", false,
                 "Command plugin:window|hide not allowed by ACL"},
        CallCase{"AutostartNotGranted", "plugin:autostart|enable", "{}", false,
                 "Command plugin:autostart|enable not allowed by ACL"},
        CallCase{"ListenGrantedToMain", "plugin:event|listen", "{event: 'kv-probe', handler: 999}", true, 999},
        CallCase{"ShellVersion", "plugin:app|shell_version", "{}", true, "0.1.0"},
        CallCase{"AppIdentifier", "plugin:app|identifier", "{}", true, "com.velun.korvanta"},
        CallCase{"WindowTitle", "plugin:window|title", "{}", true, "Korvanta"},
        CallCase{"WindowIsAlwaysOnTop", "plugin:window|is_always_on_top", "{}", true, true},
        CallCase{"WindowIsDecorated", "plugin:window|is_decorated", "{}", true, false},
        CallCase{"UnlistenUnknownEvent", "plugin:event|unlisten", "{event: 'kv-none', eventId: 7}", true, nullptr},
        CallCase{"EmitToAnotherWindow", "plugin:event|emit_to", "{event: 'kv-probe', target: 'settings', payload: 1}",
                 true, nullptr},
        CallCase{"GrantedButNotBuilt", "plugin:window|theme", "{}", false,
                 "Command plugin:window|theme is not available in this shell"}),
    [](const ::testing::TestParamInfo<CallCase>& p) { return std::string(p.param.name); });

// Replies of async bodies come back from pool threads; the pool side must keep
// nothing of the page's reply (the harness's pool keeps each finished task a
// while, so a reference left there would be freed off the event loop and trip
// the thread checks).
TEST_F(Bridge, ManyAsyncRepliesAreAllFreedOnTheEventLoop) {
  auto v = in_page("main",
                   "const got = await Promise.all([...Array(20).keys()].map("
                   "i => window.__SHELL__.core.invoke('test_echo_limit', {limit: i})));"
                   "return got.reduce((a, b) => a + b, 0);");
  ASSERT_TRUE(v.ok()) << v.error();
  // The numbers 0 to 19 add up to 19 * 20 / 2 = 190. Promise.all rejects if a single call fails,
  // which would show up as an error in v.
  EXPECT_EQ(*v, 190);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pool threads let their tasks go
}

// A script's completion is a C callback: what its handler throws stays there.
TEST_F(Bridge, AThrowingScriptHandlerDoesNotEndTheShell) {
  // One round throws a standard exception and the other a plain int, which a handler catching only
  // std::exception would let through.
  for (const bool out_of_memory : {true, false}) {
    // Shared with the script's handler, which runs after the lambda that starts the script has
    // returned.
    auto finished = std::make_shared<std::promise<void>>();
    on_main([&] {
      auto started = shell().evaluate_in_page("main", "return 1;", [finished, out_of_memory](Result<std::string>) {
        // Has to come before the throw, since nothing after it in the handler runs.
        finished->set_value();
        if (out_of_memory) throw std::bad_alloc();
        throw 7;
      });
      ASSERT_TRUE(started.ok()) << started.error();
    });
    // Waits outside on_main, leaving the event loop free to deliver the completion, and for a
    // limited time so that a lost callback fails the test instead of hanging it.
    ASSERT_EQ(finished->get_future().wait_for(kLimit), std::future_status::ready);
  }
  // A second script that still answers proves that the event loop outlived the throw.
  auto still = in_page("main", "return 2;");
  ASSERT_TRUE(still.ok()) << still.error();
  EXPECT_EQ(*still, 2);
}

#ifdef KORVANTA_THREAD_CHECKS
TEST(EventLoopCheckDeathTest, AWindowCallOffTheEventLoopAborts) {
  // The threadsafe style runs the child as a fresh start of the test program instead of a bare
  // fork, which is unreliable in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)shell().hide_window("main"), "hide_window ran off the event-loop thread");
}
#endif

TEST_F(Bridge, EventPayloadsArriveAsDataNeverAsScript) {
  auto listening = in_page("main",
                           "window.__got = undefined; await window.__SHELL__.event.listen('kv-test', "
                           "e => { window.__got = e.payload; }); return true;");
  ASSERT_TRUE(listening.ok()) << listening.error();
  // Pasted into a script as source, this text would close the string or the script element and set
  // __pwned. It must arrive as an ordinary string, with the number beside it unchanged.
  const json::Value payload = {
      {"text", "\"); window.__pwned = true; //</script><script>window.__pwned = true</script>"}, {"n", 7}};
  auto emitted = shell().emit("kv-test", json::dump(payload));
  ASSERT_TRUE(emitted.ok()) << emitted.error();
  // Emitting does not wait for the page, so the test polls until the listener has stored
  // something.
  wait_until_true("main", "return window.__got !== undefined;");
  auto got = in_page("main", "return {got: window.__got, pwned: window.__pwned === true};");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["got"], payload);
  EXPECT_EQ((*got)["pwned"], false);
}

TEST_F(Bridge, AfterUnlistenTheEventNoLongerArrives) {
  // Results are kept on window because each in_page call runs its own script, whose local
  // constants are gone by the next one; the stop function is needed later.
  auto setup = in_page("main",
                       "window.__seen = []; const stop = await window.__SHELL__.event.listen('kv-once', "
                       "e => window.__seen.push(e.payload));"
                       "await window.__SHELL__.event.listen('kv-marker', e => window.__seen.push(e.payload));"
                       "window.__stop = stop; return true;");
  ASSERT_TRUE(setup.ok()) << setup.error();
  ASSERT_TRUE(shell().emit("kv-once", "1").ok());
  // The first event has to arrive before listening stops; otherwise a listener that never worked
  // would pass as well.
  wait_until_true("main", "return window.__seen.length === 1;");
  auto stopped = in_page("main", "await window.__stop(); return true;");
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  // Events reach a page in order, so the marker arrives after anything sent before it.
  ASSERT_TRUE(shell().emit("kv-once", "2").ok());
  ASSERT_TRUE(shell().emit("kv-marker", "3").ok());
  wait_until_true("main", "return window.__seen.includes(3);");
  auto seen = in_page("main", "return window.__seen;");
  ASSERT_TRUE(seen.ok()) << seen.error();
  // Value 2 was sent after the stop and before marker 3, so its absence means it was not delivered
  // rather than merely late.
  EXPECT_EQ(*seen, json::Value({1, 3}));
}

// For tests that need a window besides the main one.
class OtherWindows : public Bridge {
 protected:
  // Creates the window only if none with that label exists, since one opened by an earlier test
  // may still be there, and returns once its page is ready.
  static void open(const host::WindowOptions& options) {
    on_main([options] {
      if (!shell().window_exists(options.label)) {
        auto made = shell().create_window(options);
        ASSERT_TRUE(made.ok()) << made.error();
      }
    });
    wait_for_page(options.label);
  }
};

TEST_F(OtherWindows, TagsWindowMayNotListenButMayCallOwnCommands) {
  open(commands::tags_window_options());
  auto label = in_page("tags_window", "return window.__SHELL_INTERNALS__.metadata.currentWindow.label;");
  ASSERT_TRUE(label.ok()) << label.error();
  EXPECT_EQ(*label, "tags_window");
  auto members = in_page("tags_window",
                         "const s = window.__SHELL__; return ['autostart', 'opener', 'updater']"
                         ".filter(m => s && typeof s[m] === 'object');");
  ASSERT_TRUE(members.ok()) << members.error();
  EXPECT_EQ(*members, json::Value({"autostart", "opener", "updater"}));

  // The same command is granted to the main window in the cases above, so the refusal depends on
  // which window calls.
  json::Value listen = call_from_page("tags_window", "plugin:event|listen", "{event: 'clipboard-update', handler: 1}");
  EXPECT_EQ(listen["ok"], false);
  EXPECT_EQ(listen["type"], "string");
  EXPECT_EQ(listen["error"], "Command plugin:event|listen not allowed by ACL");

  json::Value drag = call_from_page("tags_window", "plugin:window|start_dragging", "{}");
  EXPECT_EQ(drag["error"], "Command plugin:window|start_dragging not allowed by ACL");

  // The setting's value may be either, so only its type is checked.
  json::Value own = call_from_page("tags_window", "get_selection_popup_enabled", "{}");
  EXPECT_EQ(own["ok"], true) << own.dump();
  EXPECT_TRUE(own["value"].is_boolean()) << own.dump();
}

TEST_F(OtherWindows, TheSettingsWindowOpensAtTheSettingsRoute) {
  // The window may be left from an earlier test. The navigation entry still gives the address
  // first loaded, even if the route has changed since.
  open(commands::tags_window_options());
  // The address the window loaded: signed out, the page soon sends itself on to
  // its sign-in route, so what it shows now depends on how far it got.
  auto where = in_page("tags_window", "return new URL(performance.getEntriesByType('navigation')[0].name).hash;");
  ASSERT_TRUE(where.ok()) << where.error();
  EXPECT_EQ(*where, "#/settings");
}

// The page's open_tags_window: a visible settings window is only brought to the
// front (what its page holds survives); one that was hidden opens a fresh page.
TEST_F(OtherWindows, OpeningTheVisibleSettingsWindowKeepsItsPageAHiddenOneStartsAnew) {
  // Starts without a settings window, so that the first call has to create one and no old page or
  // marker is involved.
  on_main([] {
    if (shell().window_exists("tags_window")) {
      ASSERT_TRUE(shell().destroy_window("tags_window").ok());
    }
  });
  auto first = call_from_page("main", "open_tags_window", "{}");
  ASSERT_EQ(first["ok"], true) << first.dump();
  wait_for_page("tags_window");
  // A variable on window is lost when the page is loaded anew, so the marker tells a kept page
  // from a fresh one.
  ASSERT_TRUE(in_page("tags_window", "window.__marker = 'kept'; return true;").ok());

  auto again = call_from_page("main", "open_tags_window", "{}");
  ASSERT_EQ(again["ok"], true) << again.dump();
  // Window calls belong on the event-loop thread, so visibility is asked through on_main, as
  // creating and hiding are.
  on_main([] {
    auto visible = shell().is_window_visible("tags_window");
    EXPECT_TRUE(visible.ok() && *visible);
  });
  wait_for_page("tags_window");
  auto marker = in_page("tags_window", "return window.__marker ?? null;");
  ASSERT_TRUE(marker.ok()) << marker.error();
  EXPECT_EQ(*marker, "kept") << "opening a visible settings window reloaded its page";

  // Hiding leaves the window in existence, so the next open meets a hidden window, not a missing
  // one.
  on_main([] { ASSERT_TRUE(shell().hide_window("tags_window").ok()); });
  auto reopened = call_from_page("main", "open_tags_window", "{}");
  ASSERT_EQ(reopened["ok"], true) << reopened.dump();
  wait_for_page("tags_window");
  on_main([] {
    auto visible = shell().is_window_visible("tags_window");
    EXPECT_TRUE(visible.ok() && *visible);
  });
  auto fresh = in_page("tags_window", "return [window.__marker ?? null, location.hash];");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_TRUE((*fresh)[0].is_null()) << "the hidden settings window came back with its old page: " << fresh->dump();
  // Opened at the settings route; nobody is signed in here, so the page may
  // already have sent itself on to its sign-in screen.
  const auto hash = (*fresh)[1].get<std::string>();
  EXPECT_TRUE(hash == "#/settings" || hash == "#/login") << hash;
}

}  // namespace
}  // namespace korvanta::shell::testing
