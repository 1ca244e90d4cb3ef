// The dispatcher: lookup by exact name, sync bodies inline, async bodies on the
// spawner, one reply per call, no exception escapes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "korvanta/commands/dispatcher.hpp"

namespace korvanta::commands {
namespace {

// Needs no lock because every body here runs on the test's own thread. The callback points back to
// this object, so it has to outlive the tasks that hold it.
struct CollectedReplies {
  std::vector<Reply> replies;
  ReplyFn fn() {
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }
};

// Keeps spawned tasks until the test runs them, so "not inline" is visible.
struct QueueSpawner {
  std::vector<std::function<void()>> tasks;
  Spawner spawner() {
    return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
  }
  // Moves the list out before running it, so a task that spawns another adds to a fresh list and
  // not to the one being walked. The clear puts the moved-from vector into a known empty state.
  void run_all() {
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& t : pending) t();
  }
};

// The dispatcher's spawner keeps a pointer to q, so q has to outlive the returned dispatcher. The
// tests declare it first for that reason.
Dispatcher make(QueueSpawner& q) {
  Dispatcher d(q.spawner());
  d.add("echo_sync", Kind::sync, [](const CallContext& c) -> BodyResult {
    auto s = c.arguments().string("text");
    if (!s) return s.failure();
    // Adding the window label to the text shows that the body received the label of the calling
    // window.
    return ok_json(json::Value(*s + "@" + std::string(c.window_label)));
  });
  d.add("echo_async", Kind::async, [](const CallContext& c) -> BodyResult {
    auto n = c.arguments().optional_i64("limit");
    if (!n) return n.failure();
    // A missing limit is not an error: the reader succeeds without a value and 100 is used.
    return ok_json(json::Value(n->value_or(100)));
  });
  d.add("throws", Kind::sync, [](const CallContext&) -> BodyResult { throw std::runtime_error("boom"); });
  // Throws an int, which is not a std::exception and has no message, to reach the "unknown
  // exception" reply.
  d.add("throws_async", Kind::async, [](const CallContext&) -> BodyResult { throw 42; });
  d.add("fails", Kind::sync, [](const CallContext&) -> BodyResult { return fail("User not logged in"); });
  return d;
}

TEST(DispatcherTest, UnknownNamesAnswerNotFound) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  // Each name is near a registered one or empty: wrong case, a space on either side, or only a
  // prefix. The call gets its one error reply although dispatch returns false, so a caller must
  // not send another.
  for (const std::string name : {"nope", "Echo_sync", "echo_sync ", " echo_sync", "echo", ""}) {
    CollectedReplies c;
    EXPECT_FALSE(d.dispatch(Call{"main", name, json::Value::object(), c.fn()}));
    ASSERT_EQ(c.replies.size(), 1u) << name;
    EXPECT_FALSE(c.replies[0].ok);
    EXPECT_EQ(c.replies[0].text, "Command " + name + " not found");
  }
  EXPECT_TRUE(q.tasks.empty());
}

TEST(DispatcherTest, SyncBodyRepliesBeforeDispatchReturns) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  CollectedReplies c;
  // The extra key is ignored, not refused. The reply text is JSON, so the string comes back inside
  // quotes.
  EXPECT_TRUE(d.dispatch(Call{"tags_window", "echo_sync", json::Value::parse(R"({"text":"hi","extra":1})"), c.fn()}));
  ASSERT_EQ(c.replies.size(), 1u);
  EXPECT_TRUE(c.replies[0].ok);
  EXPECT_EQ(c.replies[0].text, R"("hi@tags_window")");
  EXPECT_TRUE(q.tasks.empty());
}

TEST(DispatcherTest, AsyncBodyRunsOnlyOnTheSpawner) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  CollectedReplies first, second;
  EXPECT_TRUE(d.dispatch(Call{"main", "echo_async", json::Value::object(), first.fn()}));
  EXPECT_TRUE(d.dispatch(Call{"main", "echo_async", json::Value::parse(R"({"limit":7})"), second.fn()}));
  // Still empty after both calls have returned, so the bodies cannot have run inline.
  EXPECT_TRUE(first.replies.empty());
  EXPECT_TRUE(second.replies.empty());
  ASSERT_EQ(q.tasks.size(), 2u);
  q.run_all();
  ASSERT_EQ(first.replies.size(), 1u);
  ASSERT_EQ(second.replies.size(), 1u);
  // The first call had no limit and shows the default; the second shows that each task kept its
  // own arguments and callback.
  EXPECT_EQ(first.replies[0].text, "100");
  EXPECT_EQ(second.replies[0].text, "7");
}

TEST(DispatcherTest, ArgumentErrorsAreReplied) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  CollectedReplies s, a;
  d.dispatch(Call{"main", "echo_sync", json::Value::object(), s.fn()});
  d.dispatch(Call{"main", "echo_async", json::Value::parse(R"({"limit":"10"})"), a.fn()});
  // Needed for the second call only: an async body reads its arguments when it runs, so its
  // argument error arrives no earlier than that.
  q.run_all();
  ASSERT_EQ(s.replies.size(), 1u);
  EXPECT_EQ(s.replies[0].text,
            "invalid args `text` for command `echo_sync`: command echo_sync missing required key text");
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_FALSE(a.replies[0].ok);
  EXPECT_EQ(a.replies[0].text,
            "invalid args `limit` for command `echo_async`: invalid type: string \"10\", expected i64");
}

// A failure returned by the body is passed on as it is, while an exception gets the prefix with
// the command name. This holds both inline and on the spawner.
TEST(DispatcherTest, BodyErrorsAndExceptionsBecomeOneErrorReply) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  CollectedReplies f, t, ta;
  d.dispatch(Call{"main", "fails", json::Value::object(), f.fn()});
  d.dispatch(Call{"main", "throws", json::Value::object(), t.fn()});
  d.dispatch(Call{"main", "throws_async", json::Value::object(), ta.fn()});
  q.run_all();
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_EQ(f.replies[0].text, "User not logged in");
  ASSERT_EQ(t.replies.size(), 1u);
  EXPECT_FALSE(t.replies[0].ok);
  EXPECT_EQ(t.replies[0].text, "Command throws failed: boom");
  ASSERT_EQ(ta.replies.size(), 1u);
  EXPECT_EQ(ta.replies[0].text, "Command throws_async failed: unknown exception");
}

TEST(DispatcherTest, ASpawnerThatThrowsStillGivesOneReply) {
  // Throws while dispatch is handing over the task, so the body never starts and the dispatcher
  // has to answer itself.
  Dispatcher d([](std::function<void()>) { throw std::runtime_error("pool stopped"); });
  d.add("a", Kind::async, [](const CallContext&) -> BodyResult { return ok_null(); });
  CollectedReplies c;
  // True although the body never ran: the result says that the name was found, not that the
  // command succeeded.
  EXPECT_TRUE(d.dispatch(Call{"main", "a", json::Value::object(), c.fn()}));
  ASSERT_EQ(c.replies.size(), 1u);
  EXPECT_EQ(c.replies[0].text, "Command a failed: pool stopped");
}

TEST(DispatcherTest, NamesListWhatIsRegistered) {
  QueueSpawner q;
  const Dispatcher d = make(q);
  // Sorted by name, not in order of registration, since make adds echo_sync first.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"echo_async", "echo_sync", "fails", "throws", "throws_async"}));
  EXPECT_EQ(d.kind_of("echo_async"), Kind::async);
  EXPECT_EQ(d.kind_of("nope"), std::nullopt);
}

// json::Ordered keeps the order of insertion, so "id" stays before "content". json::Value sorts,
// so "zeta" moves behind "alpha" although it was set first. The type a body passes to ok_json
// therefore decides the key order of the reply.
TEST(DispatcherTest, ReplyKeepsRecordOrderAndSortsGenericObjects) {
  json::Ordered record = json::Ordered::object();
  record["id"] = 1;
  record["content"] = "x";
  json::Value generic = json::Value::object();
  generic["zeta"] = 1;
  generic["alpha"] = 2;
  EXPECT_EQ(*ok_json(record), R"({"id":1,"content":"x"})");
  EXPECT_EQ(*ok_json(generic), R"({"alpha":2,"zeta":1})");
}

}  // namespace
}  // namespace korvanta::commands
