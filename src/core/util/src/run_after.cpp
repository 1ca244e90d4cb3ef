/*
 * Runs a function once at a given time, or after a delay, on a thread that runs the io_context.
 */
#include "korvanta/util/run_after.hpp"

#include <asio/steady_timer.hpp>
#include <memory>

namespace korvanta::util {

void run_at(asio::io_context& io, std::chrono::steady_clock::time_point at, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(io, at);
  // The handler holds the timer itself; otherwise it would be destroyed on return, which cancels
  // the wait. A cancelled wait does not run the work.
  timer->async_wait([timer, work = std::move(work)](const asio::error_code& ec) {
    if (!ec) work();
  });
}

void run_after(asio::io_context& io, std::chrono::steady_clock::duration delay, std::function<void()> work) {
  run_at(io, std::chrono::steady_clock::now() + delay, std::move(work));
}

}  // namespace korvanta::util
