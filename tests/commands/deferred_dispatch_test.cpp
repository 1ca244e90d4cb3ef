// Deferred bodies and lanes: a deferred call is answered later, from any thread,
// exactly once, whatever the body does; slow async bodies go to their own spawner.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "korvanta/commands/dispatcher.hpp"

namespace korvanta::commands {
namespace {

// Gathers replies under a mutex, because a deferred answer may come from another thread. The
// callback from fn holds a plain pointer to this object, so the object must outlive every
// responder that can still answer.
struct Collected {
  std::mutex mutex;
  std::vector<Reply> replies;
  ReplyFn fn() {
    return [this](Reply r) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(r));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
};

// The window label and the empty arguments are fixed, since no body in these tests reads them.
Call call(std::string name, ReplyFn reply) {
  return Call{"main", std::move(name), json::Value::object(), std::move(reply)};
}

TEST(DeferredDispatchTest, AnswersLaterFromAnotherThreadExactlyOnce) {
  std::optional<Responder> kept;
  // Fails the test if the dispatcher hands the deferred body to the spawner instead of calling it
  // directly.
  Dispatcher d([](std::function<void()>) { FAIL() << "a deferred body never uses the pool"; });
  d.add_deferred("wait", [&](const CallContext& c, Responder respond) {
    EXPECT_EQ(c.command, "wait");
    // Moving the responder out keeps the call open after the body returns. Letting it be destroyed
    // here would answer the call with an error.
    kept = std::move(respond);
  });
  EXPECT_EQ(d.kind_of("wait"), Kind::deferred);

  Collected c;
  EXPECT_TRUE(d.dispatch(call("wait", c.fn())));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(c.count(), 0u);  // dispatch returned; the answer is still to come

  // The thread gets a copy, and all copies share one answered state: the second call in the thread
  // returns false, and so does the original after the join.
  std::thread other([respond = *kept] {
    EXPECT_TRUE(respond(std::string(R"("done")")));
    EXPECT_FALSE(respond(std::string("2")));
  });
  other.join();
  EXPECT_FALSE((*kept)(fail("late")));
  // Destroying the last responder must not add the "ended without a reply" error, because the call
  // has been answered. The count is taken after this for that reason.
  kept.reset();
  ASSERT_EQ(c.count(), 1u);
  EXPECT_TRUE(c.replies[0].ok);
  EXPECT_EQ(c.replies[0].text, R"("done")");
}

TEST(DeferredDispatchTest, EveryWayABodyEndsGivesOneReply) {
  struct Row {
    const char* name;
    DeferredBody body;
    bool ok;
    const char* text;
  };
  // The three error texts with the prefix "Command ... failed:" come from the dispatcher; an error
  // given by the body itself is passed on unchanged.
  const std::vector<Row> rows{
      {.name = "answers_inline",
       .body = [](const CallContext&, Responder r) { r(fail("Editor not found")); },
       .ok = false,
       .text = "Editor not found"},
      {.name = "throws_before",
       .body = [](const CallContext&, Responder) { throw std::runtime_error("boom"); },
       .ok = false,
       .text = "Command throws_before failed: boom"},
      {.name = "throws_after",
       .body =
           [](const CallContext&, Responder r) {
             // The reply is sent before the exception, so it stands and the exception adds no
             // second one.
             r(std::string("null"));
             throw std::bad_alloc();
           },
       .ok = true,
       .text = "null"},
      {.name = "drops_it",
       .body = [](const CallContext&, Responder) {},
       .ok = false,
       .text = "Command drops_it failed: the command ended without a reply"},
      {.name = "throws_unknown",
       .body = [](const CallContext&, Responder) { throw 7; },
       .ok = false,
       .text = "Command throws_unknown failed: unknown exception"},
  };
  for (const auto& row : rows) {
    // This spawner discards its tasks, so a body wrongly sent to it would never run and the count
    // below would be 0.
    Dispatcher d([](std::function<void()>) {});
    d.add_deferred(row.name, row.body);
    Collected c;
    EXPECT_TRUE(d.dispatch(call(row.name, c.fn())));
    ASSERT_EQ(c.count(), 1u) << row.name;
    EXPECT_EQ(c.replies[0].ok, row.ok) << row.name;
    EXPECT_EQ(c.replies[0].text, row.text) << row.name;
  }
}

TEST(DeferredDispatchTest, AThrowingReplyCallbackDoesNotEscape) {
  Dispatcher d([](std::function<void()>) {});
  std::optional<Responder> kept;
  d.add_deferred("w", [&](const CallContext&, Responder r) { kept = r; });
  d.dispatch(call("w", [](Reply) { throw std::runtime_error("page gone"); }));
  // The responder still returns true when the callback throws: the single reply has been used up.
  // Dropping the responder afterwards must neither throw nor try again.
  EXPECT_NO_THROW(EXPECT_TRUE((*kept)(std::string("1"))));
  EXPECT_NO_THROW(kept.reset());
}

TEST(DeferredDispatchTest, SlowBodiesUseTheSlowSpawner) {
  std::vector<std::function<void()>> quick, slow;
  // Both spawners only store tasks, so the sizes show which lane each body took. These tasks are
  // never run, which leaves the collector empty for the second half.
  Dispatcher d([&](std::function<void()> t) { quick.push_back(std::move(t)); },
               [&](std::function<void()> t) { slow.push_back(std::move(t)); });
  d.add(
      "sign_in", Kind::async, [](const CallContext&) { return ok_null(); }, Lane::slow);
  d.add("list", Kind::async, [](const CallContext&) { return ok_null(); });
  Collected c;
  d.dispatch(call("sign_in", c.fn()));
  d.dispatch(call("list", c.fn()));
  EXPECT_EQ(slow.size(), 1u);
  EXPECT_EQ(quick.size(), 1u);
  EXPECT_EQ(d.lane_of("sign_in"), Lane::slow);
  // The lane was not given when "list" was added, so quick is the default.
  EXPECT_EQ(d.lane_of("list"), Lane::quick);

  // Without a slow spawner, slow bodies still run (on the quick one).
  std::vector<std::function<void()>> only;
  Dispatcher single([&](std::function<void()> t) { only.push_back(std::move(t)); });
  single.add(
      "sign_in", Kind::async, [](const CallContext&) { return ok_null(); }, Lane::slow);
  single.dispatch(call("sign_in", c.fn()));
  ASSERT_EQ(only.size(), 1u);
  // Running the stored task gives the only reply in the collector, which shows that the slow body
  // works on the shared spawner too.
  only[0]();
  EXPECT_EQ(c.count(), 1u);
}

}  // namespace
}  // namespace korvanta::commands
