// The context thread: its stack size and how its failures come back.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "korvanta/app/big_stack_thread.hpp"

namespace korvanta::app {
namespace {

// Measures from inside the work, as only the new thread can tell its own stack size.
TEST(BigStackThreadTest, RunsTheWorkOnAThreadWithTheAskedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  auto r = run_on_big_stack([&] {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so this is the stack it really got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(other_thread);
  // With no size passed, the default must lie from 8 MiB up to, but not including, 9 MiB.
  EXPECT_GE(stack, 8u * 1024u * 1024u);
  EXPECT_LT(stack, 9u * 1024u * 1024u);
}

// An exception leaving a thread's function would end the process, so it has to come back as a
// result carrying its message.
TEST(BigStackThreadTest, AThrowingWorkIsReportedNotPropagated) {
  auto r = run_on_big_stack([] { throw std::runtime_error("bad constant"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BigStackFailure::work_threw);
  EXPECT_EQ(r.error().detail, "bad constant");
}

TEST(BigStackThreadTest, AnImpossibleStackIsAThreadCreationFailure) {
  auto r = run_on_big_stack([] {}, 1);  // below the minimum stack size
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BigStackFailure::thread_not_created);
}

}  // namespace
}  // namespace korvanta::app
