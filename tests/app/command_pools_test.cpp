// The command pools: the quick pool grows while its threads are busy (up to its
// cap), and sign-ins stuck on the network never hold the threads quick commands need.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cert_server.hpp"
#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/app/elastic_pool.hpp"
#include "korvanta/app/runtime.hpp"

namespace korvanta::app {
namespace {

using namespace std::chrono_literals;

// A gate the test opens once; tasks wait on it.
struct Gate {
  std::promise<void> open_promise;
  std::shared_future<void> opened = open_promise.get_future().share();
  void open() { open_promise.set_value(); }
};

TEST(ElasticPoolTest, GrowsWhileBusyUpToItsCap) {
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  ElasticPool pool(3, 10s);
  for (int i = 0; i < 5; ++i) {
    pool.post([&] {
      ++started;
      gate.opened.wait();
      ++done;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (started < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 3);  // one per thread; the rest wait for a free one
  EXPECT_EQ(pool.threads(), 3u);
  gate.open();
  while (done < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 5);
}

TEST(ElasticPoolTest, IdleThreadsLeaveAndNewOnesStartWhenNeeded) {
  ElasticPool pool(2, 50ms);
  std::promise<void> first;
  pool.post([&] { first.set_value(); });
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.threads() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u);
  std::promise<void> second;
  pool.post([&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ElasticPoolTest, AThrowingTaskKeepsThePoolAndAStoppedPoolRefuses) {
  ElasticPool pool(1, 10s);
  pool.post([] { throw std::runtime_error("task failed"); });
  std::promise<void> later;
  pool.post([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  pool.stop();
  EXPECT_THROW(pool.post([] {}), std::runtime_error);
}

// Replies of calls answered on pool threads.
struct Replies {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, commands::Reply>> got;
  commands::ReplyFn fn(std::string name) {
    return [this, name](commands::Reply r) {
      std::lock_guard lock(mutex);
      got.emplace_back(name, std::move(r));
      changed.notify_all();
    };
  }
  bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& [n, r] : got) {
        if (n == name) return true;
      }
      return false;
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

TEST(CommandPoolsTest, QuickCommandAnswersWhileEverySignInIsStuck) {
  Replies replies;  // outlives the runtime: late replies still land here
  Runtime runtime(1);
  // Destroyed before the runtime: closing the held connections lets the stuck
  // sign-ins fail at once instead of after the 10 s fetch time-out.
  auth::testing::CertServer silent;
  silent.set_reply({.status = 200, .content_type = "", .body = "", .silent = true});

  commands::Dispatcher dispatcher(runtime.command_spawner(), runtime.slow_command_spawner());
  accounts::AccountDeps deps;
  deps.verify.certs_url = silent.url();
  accounts::register_account_commands(dispatcher, deps);

  // More sign-ins than processors and than the slow pool has threads.
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  const unsigned sign_ins = 2 * std::max<unsigned>(processors, Runtime::default_slow_threads);
  for (unsigned i = 0; i < sign_ins; ++i) {
    const auto args = json::Value::parse(R"({"firebaseToken":"t","displayName":"n","organizationId":"o"})");
    dispatcher.dispatch(commands::Call{"main", i % 2 ? "login_user" : "signup_user", args, replies.fn("sign-in")});
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (silent.requests() < static_cast<int>(Runtime::default_slow_threads) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(silent.requests(), static_cast<int>(Runtime::default_slow_threads));

  dispatcher.dispatch(commands::Call{"main", "debug_get_specific_fields", json::Value::object(), replies.fn("quick")});
  // The sign-ins wait 10 s for the certificates; the quick command must not.
  ASSERT_TRUE(replies.wait_for("quick", 3s));
  EXPECT_EQ(replies.count(), 1u) << "the sign-ins are still waiting";
  std::lock_guard lock(replies.mutex);
  EXPECT_TRUE(replies.got[0].second.ok);
}

}  // namespace
}  // namespace korvanta::app
