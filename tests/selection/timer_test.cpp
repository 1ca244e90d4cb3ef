// The popup's timer thread: order of due tasks, a task that throws, stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "korvanta/selection/timer.hpp"

namespace korvanta::selection {
namespace {

using namespace std::chrono_literals;

// Throws a standard exception and then a plain int, so a handler that catches only std::exception
// would not be enough. The delays are real time, and the 10 s wait only bounds a failing run.
TEST(ThreadTimer, ATaskThatThrowsIsReportedAndTheLaterOnesStillRun) {
  ThreadTimer timer;
  std::promise<std::vector<int>> done;
  auto ran = std::make_shared<std::vector<int>>();
  timer.schedule(0ms, [] { throw std::runtime_error("window gone"); });
  timer.schedule(5ms, [] { throw 7; });
  timer.schedule(10ms, [ran] { ran->push_back(1); });
  timer.schedule(20ms, [ran, &done] {
    ran->push_back(2);
    done.set_value(*ran);
  });
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the timer thread ended with the failing task";
  EXPECT_EQ(answer.get(), (std::vector<int>{1, 2}));
}

// The use count of held shows whether a queued task is still alive: one reference is the test's,
// the other the waiting task's copy.
TEST(ThreadTimer, StopJoinsDropsWhatWaitsAndRefusesMore) {
  auto held = std::make_shared<int>(0);
  ThreadTimer timer;
  std::promise<void> first;
  timer.schedule(0ms, [&first] { first.set_value(); });
  // An hour ahead, so it is still waiting when stop is called.
  timer.schedule(1h, [held] { ++*held; });
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(held.use_count(), 2);
  timer.stop();
  EXPECT_EQ(held.use_count(), 1) << "a dropped task still holds what it captured";
  // The refused task is destroyed with its copy of held, so the count stays at 1 and the value at
  // 0.
  timer.schedule(0ms, [held] { ++*held; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);
}

}  // namespace
}  // namespace korvanta::selection
