/*
 * Checks a bounded event queue whose sends and receives report success or failure at once, and
 * whose descriptor tells a poller when something waits. The descriptor has to follow the queue's
 * contents through each send and receive.
 */
#include "korvanta/selection/channel.hpp"

#include <gtest/gtest.h>
#include <poll.h>

namespace korvanta::selection {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of zero makes poll look without waiting, so the answer is the state at this moment.
  return ::poll(&p, 1, 0) == 1;
}

TEST(SelectionChannel, KeepsTheFourOldestAndDropsTheNewestWhenFull) {
  SelectionChannel channel;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(channel.try_send({SelectionEventKind::ButtonDown, i, i, 0}));
  EXPECT_FALSE(channel.try_send({SelectionEventKind::Candidate, 99, 99, 0}));
  for (int i = 0; i < 4; ++i) {
    auto event = channel.try_receive();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->x, i);
  }
  EXPECT_FALSE(channel.try_receive());
  // Room again after the worker took them.
  EXPECT_TRUE(channel.try_send({SelectionEventKind::Candidate, 5, 5, 0}));
}

TEST(SelectionChannel, DescriptorIsReadableExactlyWhileEventsWait) {
  SelectionChannel channel;
  ASSERT_GE(channel.ready_fd(), 0);
  EXPECT_FALSE(readable(channel.ready_fd()));
  ASSERT_TRUE(channel.try_send({}));
  ASSERT_TRUE(channel.try_send({}));
  EXPECT_TRUE(readable(channel.ready_fd()));
  ASSERT_TRUE(channel.try_receive());
  // Two events were sent and one taken; the descriptor must not go quiet while the other still
  // waits.
  EXPECT_TRUE(readable(channel.ready_fd()));
  ASSERT_TRUE(channel.try_receive());
  EXPECT_FALSE(readable(channel.ready_fd()));
}

}  // namespace
}  // namespace korvanta::selection
