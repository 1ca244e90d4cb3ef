#pragma once
// The two update tasks of the running program: one check a minute after
// start, then one a day, counted from start (not from the previous check).
// Timers, clock and the check itself are ports, so tests run on a fake clock.
#include <chrono>
#include <functional>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

inline constexpr std::chrono::seconds UPDATE_CHECK_DELAY_SECS{60};
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL_SECS{86400};

struct UpdateTaskPorts {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  // Runs fn on a worker once the clock reaches `at`; returns at once.
  std::function<void(TimePoint at, std::function<void()> fn)> run_at;
  // One attempt (silent_update with the program's settings).
  std::function<Result<void>()> check;
  std::chrono::steady_clock::duration first_delay = UPDATE_CHECK_DELAY_SECS;
  std::chrono::steady_clock::duration interval = UPDATE_CHECK_INTERVAL_SECS;
};

// The start-up task's body: one check; a failure prints
// "Silent auto-update failed: {}" on standard error. True when it succeeded.
bool startup_update_once(const std::function<Result<void>()>& check);

// Waits first_delay, runs one check; a failure prints
// "Silent auto-update failed: {}" on standard error. Returns at once.
void startup_update_task(const UpdateTaskPorts& ports);

// Forever: at start + k * interval (k = 1, 2, ...) runs a check; a failure
// prints "Periodic silent update failed: {}" on standard error. Returns at once.
void periodic_update_task(const UpdateTaskPorts& ports);

}  // namespace korvanta::update
