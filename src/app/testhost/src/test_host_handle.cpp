/*
 * Stands in for the desktop shell where there are no windows: it records emitted events, runs
 * posted closures on the event loop and keeps the exit code. One mutex guards the events and the
 * exit code, so they can be written and read from different threads. Window calls mostly answer
 * with the same "not found" failure.
 */
#include "korvanta/testhost/test_host_handle.hpp"

#include <asio/post.hpp>

namespace korvanta::testhost {
namespace {
constexpr std::size_t kMaxEvents = 1000;
Failure<std::string> not_found() { return fail("Window not found"); }
}  // namespace

Result<void> TestHostHandle::post_to_main(std::function<void()> fn) {
  // A closure queued on a stopped loop would not run, so the caller is told instead.
  if (loop_.stopped()) return fail("the event loop has ended");
  asio::post(loop_, [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      // A posted closure must not end the event loop.
    }
  });
  return {};
}

Result<void> TestHostHandle::emit(std::string_view event, std::string_view payload_json) {
  const std::lock_guard lock(mutex_);
  // At 1000 events the oldest is dropped before the new one is added, so the list never exceeds
  // the limit.
  if (events_.size() >= kMaxEvents) events_.erase(events_.begin());
  events_.push_back(EmittedEvent{std::string(event), std::string(payload_json)});
  return {};
}

void TestHostHandle::request_exit(int code) {
  {
    // The code is stored before the loop stops, so whoever waits on the loop finds it; a later
    // call overwrites it.
    const std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  loop_.stop();
}

bool TestHostHandle::window_exists(std::string_view) { return false; }
Result<bool> TestHostHandle::is_window_visible(std::string_view) { return not_found(); }
Result<void> TestHostHandle::show_window(std::string_view) { return not_found(); }
Result<void> TestHostHandle::hide_window(std::string_view) { return not_found(); }
Result<void> TestHostHandle::focus_window(std::string_view) { return not_found(); }
Result<void> TestHostHandle::destroy_window(std::string_view) { return not_found(); }
// Reports success without making anything, so window_exists() stays false afterwards.
Result<void> TestHostHandle::create_window(const host::WindowOptions&) { return {}; }
Result<void> TestHostHandle::set_window_size(std::string_view, double, double) { return not_found(); }
Result<void> TestHostHandle::set_window_position(std::string_view, double, double) { return not_found(); }
Result<void> TestHostHandle::set_always_on_top(std::string_view, bool) { return not_found(); }
Result<std::optional<host::Monitor>> TestHostHandle::primary_monitor(std::string_view) { return not_found(); }
void TestHostHandle::apply_rounded_corners(std::string_view) {}

// Returns a copy, so the caller can walk it while new events arrive.
std::vector<EmittedEvent> TestHostHandle::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> TestHostHandle::exit_code() const {
  const std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace korvanta::testhost
