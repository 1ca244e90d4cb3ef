/*
 * Schedules update checks through the caller's clock and timer ports: one after a delay at
 * startup, and an endless chain at a fixed interval. Both go through one wrapper that turns
 * failures and exceptions into a console line.
 */
#include "korvanta/update/tasks.hpp"

#include <exception>
#include <memory>
#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::update {
namespace {

// A check that throws is reported like one that fails, so the daily chain never breaks.
bool run_check(const std::function<Result<void>()>& check, const char* failure_prefix) {
  std::string error;
  try {
    auto result = check();
    if (result) return true;
    error = std::move(result).error();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  console::err(failure_prefix + error);
  return false;
}

void schedule_periodic(std::shared_ptr<const UpdateTaskPorts> ports, UpdateTaskPorts::TimePoint start,
                       long long round) {
  // Counted from the fixed start so that delays do not add up: with a 24-hour interval, round 3 is
  // due at 72 hours however late round 2 ran.
  const auto at = start + ports->interval * round;
  ports->run_at(at, [ports, start, round] {
    run_check(ports->check, "Periodic silent update failed: ");
    // The next round is queued only after this check has returned, so rounds of one chain do not
    // overlap.
    schedule_periodic(ports, start, round + 1);
  });
}

}  // namespace

bool startup_update_once(const std::function<Result<void>()>& check) {
  return run_check(check, "Silent auto-update failed: ");
}

void startup_update_task(const UpdateTaskPorts& ports) {
  // The queued callback shares this copy, so the caller's ports object may be gone when it runs.
  auto shared = std::make_shared<const UpdateTaskPorts>(ports);
  shared->run_at(shared->now() + shared->first_delay, [shared] { startup_update_once(shared->check); });
}

void periodic_update_task(const UpdateTaskPorts& ports) {
  auto shared = std::make_shared<const UpdateTaskPorts>(ports);
  schedule_periodic(shared, shared->now(), 1);
}

}  // namespace korvanta::update
