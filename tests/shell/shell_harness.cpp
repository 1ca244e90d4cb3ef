/*
 * Starts the test program and gives its cases ways to reach the running shell. main requires a
 * test display, moves the pointer out of the way, registers stub commands and passes RUN_ALL_TESTS
 * to run_beside_shell. Cases then block while posted tasks run on the event loop, using on_main
 * for native calls and in_page for page scripts; the polling and page-call helpers build on
 * in_page. These helpers depend on g_shell, which is set during command registration and must be
 * set before they are used.
 */
#include "shell_harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/images/image_commands.hpp"
#include "korvanta/commands/shell_commands.hpp"
#include "korvanta/settings/local_settings.hpp"
#include "korvanta/testing/shell_beside.hpp"

// Last: Xlib defines macros (None, Status, Bool) other headers would meet.
#include <X11/Xlib.h>

namespace korvanta::shell::testing {
namespace {

Shell* g_shell = nullptr;

// Guards g_fetches, because the get_my_entries handler can append while a case is reading.
std::mutex g_fetches_mutex;
std::vector<ListFetch> g_fetches;

void record_list_fetch(std::string_view window) {
  std::lock_guard lock(g_fetches_mutex);
  g_fetches.push_back({std::string(window), std::chrono::steady_clock::now()});
}

}  // namespace

std::vector<ListFetch> list_fetches() {
  std::lock_guard lock(g_fetches_mutex);
  return g_fetches;
}

// Filters a snapshot, so moving entries out leaves the recorded fetches intact and the lock is not
// held meanwhile. A fetch made exactly at since is included.
std::vector<ListFetch> list_fetches(const std::string& window, std::chrono::steady_clock::time_point since) {
  std::vector<ListFetch> out;
  for (auto& f : list_fetches()) {
    if (f.window == window && f.at >= since) out.push_back(std::move(f));
  }
  return out;
}

Shell& shell() { return *g_shell; }

void on_main(const std::function<void()>& fn) {
  // The task shares ownership of the promise, so one that runs after the wait has timed out still
  // has a promise to fulfil.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto posted = g_shell->post_to_main([fn, done] {
    fn();
    done->set_value();
  });
  ASSERT_TRUE(posted.ok()) << posted.error();
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready) << "the event loop did not run the task";
}

Result<json::Value> in_page(const std::string& label, const std::string& body) {
  auto result = std::make_shared<std::promise<Result<std::string>>>();
  auto future = result->get_future();
  auto posted = g_shell->post_to_main([label, body, result] {
    auto started = g_shell->evaluate_in_page(label, body, [result](Result<std::string> r) { result->set_value(r); });
    // A script that cannot start fulfils the promise here, so the caller gets that error at once
    // instead of waiting out kLimit.
    if (!started) result->set_value(started.failure());
  });
  if (!posted) return posted.failure();
  if (future.wait_for(kLimit) != std::future_status::ready) return fail("the page did not answer");
  auto text = future.get();
  if (!text) return text.failure();
  json::Value value = json::Value::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail("not JSON: " + *text);
  return value;
}

// Only the JSON value true ends the wait: 1, "true" and failed evaluations are retried, and the
// latest outcome is kept for the failure message. The deadline is checked between attempts, so an
// attempt begun at 59 s can itself wait up to 60 s and end near 119 s.
void wait_until_true(const std::string& label, const std::string& body) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto v = in_page(label, body);
    if (v && *v == json::Value(true)) return;
    last = v ? v->dump() : v.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "still not true in " << label << ": " << body << " (last: " << last << ")";
}

void wait_for_page(const std::string& label) {
  // The protocol test rules out a blank initial document, which can report complete before the
  // real page loads.
  wait_until_true(label,
                  "return location.protocol === 'korvanta:' && document.readyState === 'complete' && "
                  "!!document.querySelector('#root') && !document.querySelector('#root .kv-boot');");
}

json::Value call_from_page(const std::string& label, const std::string& command, const std::string& args_js) {
  // The command is dumped as JSON to become a quoted JavaScript string, while args_js is inserted
  // as source: resize_window with {height: 500} becomes invoke("resize_window", {height: 500}). An
  // undefined result turns into null because JSON would drop the value member.
  auto v = in_page(label, "try { const value = await window.__SHELL__.core.invoke(" + json::dump(json::Value(command)) +
                              ", " + args_js +
                              "); return {ok: true, value: value === undefined ? null : value}; }"
                              " catch (e) { return {ok: false, error: e, type: typeof e}; }");
  EXPECT_TRUE(v.ok()) << (v ? "" : v.error());
  return v ? *v : json::Value();
}

namespace {

// The test display has no window manager: the window under the pointer holds
// the keyboard focus whenever no window was given it, and loses it as windows
// map, unmap or move under the pointer. Main and the settings window hide when
// they lose the focus, so a pointer another program left where they appear (the
// top left corner) hides them at random. It rests in the far corner instead.
void park_pointer_away_from_windows(const char* display) {
  Display* d = XOpenDisplay(display);
  if (d == nullptr) return;
  const int screen = DefaultScreen(d);
  // With no source window the pointer moves wherever it was. Coordinates start at 0, so a 1280 by
  // 720 screen gives 1279,719.
  XWarpPointer(d, None, RootWindow(d, screen), 0, 0, 0, 0, DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace korvanta::shell::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing needs neither a display nor a shell, so it works where KORVANTA_TEST_DISPLAY is unset.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  const char* display = std::getenv("KORVANTA_TEST_DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr,
                 "KORVANTA_TEST_DISPLAY is not set: the shell tests need the Xvfb display that "
                 "scripts/with-services.sh starts (scripts/services/40-xvfb.sh)\n");
    return 1;
  }
  // Set once, before any library reads the environment.
  setenv("DISPLAY", display, 1);
  korvanta::shell::testing::park_pointer_away_from_windows(display);

  // Filled in during registration, when the home directory is first known, but held here so the
  // object outlives that callback.
  std::unique_ptr<const korvanta::settings::LocalSettingsFile> settings;
  korvanta::testing::ShellBeside run;
  run.register_commands = [&settings](korvanta::shell::Shell& shell, korvanta::commands::Dispatcher& dispatcher,
                                      const std::filesystem::path& home) {
    korvanta::shell::testing::g_shell = &shell;
    settings = std::make_unique<const korvanta::settings::LocalSettingsFile>(home / "config");
    korvanta::commands::register_shell_commands(dispatcher, shell, *settings);
    // Answers with limit as a 64-bit integer, or with the failure from reading it, so a page can
    // observe argument conversion.
    dispatcher.add("test_echo_limit", korvanta::commands::Kind::async,
                   [](const korvanta::commands::CallContext& call) -> korvanta::commands::BodyResult {
                     auto limit = call.arguments().i64("limit");
                     if (!limit) return limit.failure();
                     return korvanta::commands::ok_json(korvanta::json::Value(*limit));
                   });
    // A session for any signed-in page, and a clip list that records its fetches.
    dispatcher.add("login_user", korvanta::commands::Kind::sync,
                   [](const korvanta::commands::CallContext&) -> korvanta::commands::BodyResult {
                     return korvanta::commands::ok_json(
                         korvanta::json::Value{{"organization_id", "org_shell_tests"}, {"email", "shell@example.org"}});
                   });
    dispatcher.add("get_my_entries", korvanta::commands::Kind::sync,
                   [](const korvanta::commands::CallContext& call) -> korvanta::commands::BodyResult {
                     korvanta::shell::testing::record_list_fetch(call.window_label);
                     return korvanta::commands::ok_json(korvanta::json::Value::array());
                   });
    // The image commands without a clipboard: the page only asks for addresses here.
    korvanta::images::register_image_commands(dispatcher, korvanta::images::real_image_ports(nullptr));
  };
  run.cases = [](korvanta::shell::Shell&) { return RUN_ALL_TESTS(); };
  return korvanta::testing::run_beside_shell(run);
}
