// The runtime: start-up tasks on the I/O workers, command bodies on their own pool.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "korvanta/app/runtime.hpp"
#include "korvanta/testing/sanitizers.hpp"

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

// The program's end gives work still running a grace, then goes on without it:
// a body blocked on the network is let go (its thread ends on its own later,
// with nothing it needs destroyed under it), wherever it runs.
TEST(RuntimeTest, StopWithinLetsGoOfABodyStillRunningAfterTheGrace) {
  struct Case {
    const char* name;
    std::function<void(Runtime&, std::function<void()>)> start;
  };
  const Case cases[] = {
      {"a quick command body", [](Runtime& rt, std::function<void()> body) { rt.command_spawner()(std::move(body)); }},
      {"a slow command body",
       [](Runtime& rt, std::function<void()> body) { rt.slow_command_spawner()(std::move(body)); }},
      {"a start-up task", [](Runtime& rt, std::function<void()> body) { asio::post(rt.io(), std::move(body)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the body uses, by shared ownership: it outlives the runtime.
    struct Call {
      std::promise<void> started;
      std::promise<void> release;
      std::promise<void> finished;
    };
    auto call = std::make_shared<Call>();
    auto finished = call->finished.get_future();
    {
      Runtime rt(1, 1, 1);
      c.start(rt, [call] {
        call->started.set_value();
        (void)call->release.get_future().wait_for(std::chrono::seconds(20));  // a network call
        call->finished.set_value();
      });
      ASSERT_EQ(call->started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_FALSE(rt.stop_within(std::chrono::milliseconds(100)));
      EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "stop waited for the body";
    }  // destroyed while the body runs on
    call->release.set_value();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The let-go thread drops the body (and what it holds) once it is done.
    for (int i = 0; i < 200 && call.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(call.use_count(), 1);
  }
}

TEST(RuntimeTest, StopWithinAnswersTrueWhenNothingRuns) {
  Runtime rt(2, 1, 1);
  std::promise<void> done;
  rt.command_spawner()([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(rt.stop_within(std::chrono::seconds(5)));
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

// Builds a runtime with far more workers than the address space has room for
// stacks, and ends the process with 3 when that is reported as an exception.
[[noreturn]] void build_runtime_without_room() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 256u << 20;
  ::setrlimit(RLIMIT_AS, &limit);
  try {
    Runtime rt(100000, 1);
  } catch (const std::exception&) {
    std::_Exit(3);
  }
  std::_Exit(4);
}

// Threads that cannot all be started are a failure the program reports (and
// ends with its fatal code), not an abort from a destroyed running thread.
TEST(RuntimeDeathTest, AWorkerThatCannotStartIsAnError) {
  if (korvanta::testing::kUnderSanitizer) GTEST_SKIP() << "a 256 MiB address space cannot hold the sanitizer's shadow";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_runtime_without_room(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace korvanta::app
