// The update schedule on a fake clock, and the same tasks on the runtime's real timers.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "korvanta/app/runtime.hpp"
#include "korvanta/app/update_tasks.hpp"
#include "korvanta/update/tasks.hpp"

namespace korvanta::update {
namespace {

using namespace std::chrono_literals;
using TimePoint = UpdateTaskPorts::TimePoint;

// Timers that fire only when the test moves the clock.
class FakeClock {
 public:
  // The returned ports hold a pointer to this clock, so it must outlive them. Delays and intervals
  // keep their defaults, which is what the schedule tests measure.
  UpdateTaskPorts ports(std::function<Result<void>()> check) {
    UpdateTaskPorts p;
    p.now = [this] { return now_; };
    // Nothing runs here; the callback waits in the map until advance_to() reaches its time. Timers
    // with equal times keep the order in which they were added.
    p.run_at = [this](TimePoint at, std::function<void()> fn) { timers_.emplace(at, std::move(fn)); };
    p.check = std::move(check);
    return p;
  }
  // Fires every timer due by `to`, in order, the clock reading each one's time.
  void advance_to(std::chrono::seconds since_start) {
    // Counted from the start, not from the current reading: advance_to(60s) after advance_to(59s)
    // moves one second.
    const TimePoint to = start_ + since_start;
    while (!timers_.empty() && timers_.begin()->first <= to) {
      // Taken out before it is called, because the callback may add its next timer to the same
      // map. The loop then picks that one up too if it is due by `to`.
      auto node = timers_.extract(timers_.begin());
      now_ = node.key();
      node.mapped()();
    }
    // A callback may have spent time beyond `to`; the clock is not pulled back then.
    now_ = std::max(now_, to);
  }
  std::chrono::seconds since_start() const { return std::chrono::duration_cast<std::chrono::seconds>(now_ - start_); }
  void spend(std::chrono::seconds s) { now_ += s; }
  std::size_t pending() const { return timers_.size(); }

 private:
  TimePoint start_ = TimePoint{} + 1000h;
  TimePoint now_ = start_;
  std::multimap<TimePoint, std::function<void()>> timers_;
};

// Standard error of the body, line by line.
std::vector<std::string> stderr_lines_of(const std::function<void()>& body) {
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();
  // Keeps the real standard error open so that it can be put back after the body.
  const int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  body();
  // Must come before descriptor 2 is restored, or buffered text would miss the temporary file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // Descriptor 2 shared its file offset with `tmp`, so after the writes it stands at the end.
  std::rewind(tmp);
  std::vector<std::string> lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, tmp)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  std::fclose(tmp);
  return lines;
}

TEST(UpdateSchedule, StartupTaskChecksOnceSixtySecondsAfterStartAndReportsItsFailure) {
  FakeClock clock;
  std::vector<std::chrono::seconds> checks;
  startup_update_task(clock.ports([&]() -> Result<void> {
    checks.push_back(clock.since_start());
    return fail("feed said no");
  }));

  clock.advance_to(59s);
  EXPECT_TRUE(checks.empty());
  const auto err = stderr_lines_of([&] { clock.advance_to(60s); });
  EXPECT_EQ(checks, std::vector<std::chrono::seconds>{60s});
  EXPECT_EQ(err, std::vector<std::string>{"Silent auto-update failed: feed said no"});

  // Thirty days on, a task that had set itself another timer would show a second check.
  clock.advance_to(std::chrono::hours(24 * 30));
  EXPECT_EQ(checks.size(), 1U) << "the start-up task ends after its check";
  EXPECT_EQ(clock.pending(), 0U);
}

TEST(UpdateSchedule, PeriodicTaskChecksEveryDayCountedFromStartAndSurvivesFailures) {
  FakeClock clock;
  std::vector<std::chrono::seconds> checks;
  periodic_update_task(clock.ports([&]() -> Result<void> {
    // Records the time before spending any. The first check ends at 86400 + 5000 = 91400 s, yet
    // the second is expected at 172800 s. The three runs cover a returned error, an exception and
    // a success.
    checks.push_back(clock.since_start());
    clock.spend(5000s);  // a slow check does not push the next one back
    if (checks.size() == 1) return fail("download broke off");
    if (checks.size() == 2) throw std::runtime_error("disk vanished");
    return {};
  }));

  clock.advance_to(86399s);
  EXPECT_TRUE(checks.empty());
  const auto err = stderr_lines_of([&] { clock.advance_to(3 * 86400s); });
  EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{86400s, 2 * 86400s, 3 * 86400s}));
  EXPECT_EQ(err, (std::vector<std::string>{"Periodic silent update failed: download broke off",
                                           "Periodic silent update failed: disk vanished"}));
  EXPECT_EQ(clock.pending(), 1U) << "the next day's check is waiting";
}

TEST(UpdateSchedule, BothTasksRunOnTheRuntimeTimers) {
  app::Runtime runtime(2, 1);
  std::atomic<int> startup_checks{0}, periodic_checks{0};
  const auto started = std::chrono::steady_clock::now();
  // Stays -1 if no check ever runs, which fails the comparison with 100 below.
  std::atomic<std::int64_t> first_startup_ms{-1};

  auto startup = app::update_task_ports(runtime.io(), [&]() -> Result<void> {
    first_startup_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ++startup_checks;
    return {};
  });
  startup.first_delay = 100ms;
  auto periodic = app::update_task_ports(runtime.io(), [&]() -> Result<void> {
    ++periodic_checks;
    return {};
  });
  periodic.interval = 50ms;

  startup_update_task(startup);
  periodic_update_task(periodic);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls until both counts are reached, about 200 ms at these settings; the 10 s deadline only
  // keeps a broken timer from hanging the test.
  while ((startup_checks < 1 || periodic_checks < 4) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The counters are declared after the runtime and so destroyed before it, while the checks hold
  // references to them; the runtime is stopped while they still exist.
  runtime.stop();
  EXPECT_EQ(startup_checks, 1);
  // Only a lower bound: a busy machine may run the check late, but it must not run early.
  EXPECT_GE(first_startup_ms, 100);
  EXPECT_GE(periodic_checks, 4);
}

}  // namespace
}  // namespace korvanta::update
