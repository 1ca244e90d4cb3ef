#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "korvanta/util/serial_worker.hpp"

namespace korvanta::util {
namespace {

// The program's end: whatever was asked for is done, in order, before stop() returns.
TEST(SerialWorker, StopRunsEveryQueuedTaskInOrderAndLaterOnesRunOnTheCaller) {
  SerialWorker worker;
  std::vector<int> done;  // written by one thread at a time: the worker, then this one
  for (int i = 0; i < 5; ++i) {
    worker.post([&done, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.push_back(i);
    });
  }
  worker.stop();
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  worker.post([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller);
  worker.stop();
}

}  // namespace
}  // namespace korvanta::util
