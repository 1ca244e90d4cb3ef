// The runtime: start-up tasks on the I/O workers, command bodies on their own pool.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "korvanta/app/runtime.hpp"

namespace korvanta::app {
namespace {

TEST(RuntimeTest, CommandTasksRunOffTheCallingThread) {
  Runtime rt(1, 2);
  std::promise<std::thread::id> ran_on;
  rt.command_spawner()([&] { ran_on.set_value(std::this_thread::get_id()); });
  auto f = ran_on.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(RuntimeTest, AThrowingTaskDoesNotStopTheWorkers) {
  Runtime rt(1, 1);
  asio::post(rt.io(), [] { throw std::runtime_error("task failed"); });
  std::promise<void> later;
  asio::post(rt.io(), [&] { later.set_value(); });
  ::testing::internal::CaptureStderr();
  const auto status = later.get_future().wait_for(std::chrono::seconds(10));
  rt.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_NE(err.find("task failed"), std::string::npos) << err;
}

TEST(RuntimeTest, TimersFire) {
  Runtime rt(2, 1);
  asio::steady_timer timer(rt.io(), std::chrono::milliseconds(20));
  std::promise<bool> fired;
  timer.async_wait([&](const asio::error_code& ec) { fired.set_value(!ec); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace korvanta::app
