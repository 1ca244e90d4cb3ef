#pragma once
// Runs the test cases beside a real shell: the shell owns the main thread and
// its event loop, the cases run on a second thread and reach the loop by posting.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "korvanta/shell/shell.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::shell::testing {

Shell& shell();

// Runs fn on the event-loop thread and waits for it.
void on_main(const std::function<void()>& fn);

// Runs an async function body in the window's page and answers its JSON value.
Result<json::Value> in_page(const std::string& label, const std::string& body);

// Repeats the body until it answers true (or fails the test after a generous limit).
void wait_until_true(const std::string& label, const std::string& body);
// Until the page has mounted its root component.
void wait_for_page(const std::string& label);

// A page call whose outcome comes back as {ok, value | error, type}.
json::Value call_from_page(const std::string& label, const std::string& command, const std::string& args_js);

inline constexpr auto kLimit = std::chrono::seconds(60);

// The clip list's fetches as the native side received them: the harness answers
// `get_my_entries` with an empty list and `login_user` with a fixed session, so
// a page signed in at the identity stand-in shows the clip list.
struct ListFetch {
  std::string window;
  std::chrono::steady_clock::time_point at;
};
std::vector<ListFetch> list_fetches();
// Those made by one window since a moment.
std::vector<ListFetch> list_fetches(const std::string& window, std::chrono::steady_clock::time_point since);

}  // namespace korvanta::shell::testing
