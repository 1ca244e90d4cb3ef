/*
 * Checks who closes a file descriptor after moves, an explicit close or a release, how a wake-up
 * descriptor turns readable and quiet again, and what becomes of delayed work when its io_context
 * ends first.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <memory>

#include "korvanta/util/run_after.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::util {
namespace {

// The kernel reuses descriptor numbers, so the answer is meaningful only if nothing was opened
// since the close.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool readable(int fd) {
  // A timeout of 0 makes poll answer at once.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(UniqueFd, ClosesOnceWhereverItWasMoved) {
  int raw = -1;
  {
    UniqueFd outer;
    {
      UniqueFd inner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      raw = inner.get();
      ASSERT_TRUE(inner.valid());
      outer = std::move(inner);
      EXPECT_FALSE(inner.valid());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    }
    EXPECT_TRUE(is_open(raw)) << "the moved-from owner closed it";
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, CloseNowAnswersTheResultAndLeavesNothingToClose) {
  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(fd.close(), 0);
  UniqueFd released(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // After release the caller owns the descriptor: reset has nothing to close, and the test closes
  // it itself.
  const int kept = released.release();
  released.reset();
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

TEST(WakeFd, ReadableFromSignalUntilDrained) {
  WakeFd wake;
  ASSERT_GE(wake.fd(), 0);
  EXPECT_FALSE(readable(wake.fd()));
  wake.signal();
  wake.signal();
  EXPECT_TRUE(readable(wake.fd()));
  // One drain clears both signals.
  wake.drain();
  EXPECT_FALSE(readable(wake.fd()));
}

TEST(RunAfter, RunsOnceWhenDueAndDropsTheWorkWhenTheContextGoesFirst) {
  // The use count reveals whether the pending work still exists: one owner here, one in its
  // capture.
  auto held = std::make_shared<int>(0);
  int ran = 0;
  {
    asio::io_context io;
    run_after(io, std::chrono::milliseconds(1), [&ran] { ++ran; });
    run_after(io, std::chrono::hours(1), [held, &ran] { ran += 100; });
    // Waits for the first timer alone; the work due in an hour stays queued.
    io.run_one();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(held.use_count(), 2);
    io.stop();
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(held.use_count(), 1) << "the unrun work was not released with its context";
}

}  // namespace
}  // namespace korvanta::util
