/*
 * Provides the process-wide console and clock behind their interfaces, and the base clipboard
 * wait, which detects no change itself.
 */
#include "korvanta/capture/ports.hpp"

#include <condition_variable>
#include <mutex>

#include "korvanta/util/console.hpp"

namespace korvanta::capture {
namespace {

class StandardConsole final : public Console {
 public:
  void out(std::string_view line) override { korvanta::console::out(line); }
  void err(std::string_view line) override { korvanta::console::err(line); }
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  UtcDateTime utc_now() override { return UtcDateTime::now(); }
  std::uint64_t unix_seconds() override {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
  }
};

}  // namespace

// The mutex and condition are local and the predicate stays false, so this only sleeps until the
// deadline or a stop request, and then reports no change.
bool Clipboard::wait_for_change(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  (void)wake.wait_until(lock, stop, deadline, [] { return false; });
  return false;
}

Console& standard_console() {
  // Built on the first call, and every caller shares the same object.
  static StandardConsole console;
  return console;
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace korvanta::capture
