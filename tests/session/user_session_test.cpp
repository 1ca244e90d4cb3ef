/*
 * Exercises the process-wide signed-in user: setting, replacing, clearing and reading it, the
 * lines this prints, and its behaviour with a poisoned lock or a busy writer. Since that state is
 * shared by the tests of a process, the fixture resets it before and after each one. Where output
 * matters, the calls run inside a capture and the lines are compared whole and in order, so an
 * extra, missing or swapped line fails the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"

namespace korvanta::session {
namespace {

using korvanta::testing::stdout_lines_of;
using Lines = std::vector<std::string>;

class UserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_user_session_for_testing(); }
  void TearDown() override { reset_user_session_for_testing(); }
};

TEST_F(UserSessionTest, SignedOutGettersAnswerNoneSilently) {
  const auto lines = stdout_lines_of([] {
    EXPECT_EQ(get_user_id(), std::nullopt);
    EXPECT_EQ(get_user_email(), std::nullopt);
    EXPECT_EQ(get_organization_id(), std::nullopt);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(UserSessionTest, SetReplacesAndPrintsWithoutTheEmail) {
  const auto lines = stdout_lines_of([] {
    set_user_session("u1", "org-1", "one@example.org");
    set_user_session("u2", "org-2", "two@example.org");
  });
  EXPECT_EQ(lines, (Lines{"👤 User session set - User: u1, Organization: org-1",
                          "👤 User session set - User: u2, Organization: org-2"}));
  EXPECT_EQ(get_user_id(), "u2");
  EXPECT_EQ(get_user_email(), "two@example.org");
  EXPECT_EQ(get_organization_id(), "org-2");
}

TEST_F(UserSessionTest, ClearAlwaysPrintsAndEmpties) {
  // Set outside the capture, so its line is not among those compared; the second clear below finds
  // nobody signed in and prints all the same.
  set_user_session("u", "o", "e");
  const auto lines = stdout_lines_of([] {
    clear_user_session();
    clear_user_session();
  });
  EXPECT_EQ(lines, (Lines{"👤 User session cleared", "👤 User session cleared"}));
  EXPECT_EQ(get_organization_id(), std::nullopt);
}

TEST_F(UserSessionTest, PoisonedLockOnlyReports) {
  set_user_session("u", "o", "e");
  // A user was set before the poisoning, so the empty answers below come from the lock and not
  // from an empty session.
  poison_user_session_for_testing();
  Lines lines = stdout_lines_of([] {
    set_user_session("x", "y", "z");
    clear_user_session();
    EXPECT_EQ(get_user_id(), std::nullopt);
    EXPECT_EQ(get_user_email(), std::nullopt);
    EXPECT_EQ(get_organization_id(), std::nullopt);
  });
  EXPECT_EQ(lines,
            (Lines{"❌ Failed to set user session - write lock poisoned",
                   "❌ Failed to clear user session - write lock poisoned",
                   "❌ Failed to get user ID - read lock poisoned", "❌ Failed to get user email - read lock poisoned",
                   "❌ Failed to get organization ID - read lock poisoned"}));
}

TEST_F(UserSessionTest, SnapshotNeverMixesTwoUsers) {
  std::atomic<bool> stop{false};
  ::testing::internal::CaptureStdout();
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2 == 0) {
        set_user_session("a", "org-a", "a@x");
      } else {
        set_user_session("b", "org-b", "b@x");
      }
    }
  });
  int mixed = 0;
  // Both fields derive from the user id, so "a" must come with "org-a" and "a@x"; "a" with "org-b"
  // would count as mixed. Reads before the writer's first set find nobody and are skipped.
  for (int i = 0; i < 20000; ++i) {
    if (auto s = get_user_session()) {
      if (s->organization_id != "org-" + s->user_id || s->email != s->user_id + "@x") ++mixed;
    }
  }
  stop = true;
  // The writer must have ended before the captured output is taken, or it would still be printing.
  writer.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace korvanta::session
