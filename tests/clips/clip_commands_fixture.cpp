/*
 * Drives the clip commands inside the test process, against the database that the fixture holds.
 * SetUp opens the pool and registers the commands on a dispatcher; invoke sends one call and
 * blocks until its reply, and ok and error wrap it with the expected outcome. sign_in, add_clip,
 * scalar and execute reach the database directly, past the commands. The session belongs to the
 * process and not to the fixture object, so it is reset before and after each test.
 */
#include "clip_commands_fixture.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/users_repository.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {

std::vector<std::string> key_order(const std::string& object_text) {
  const auto parsed = json::Ordered::parse(object_text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

void ClipCommandsTest::SetUp() {
  session::reset_user_session_for_testing();
  ASSERT_TRUE(db_.ok());
  (void)korvanta::testing::stdout_lines_of([&] {
    auto p = db::init_database_at(db_.url(), db::PoolOptions{.max_connections = 12});
    ASSERT_TRUE(p.ok()) << p.error().text();
    pool_ = *p;
  });
  // An ASSERT inside the lambda returns from the lambda alone, so the pool is checked again here,
  // where a failure ends SetUp itself.
  ASSERT_NE(pool_, nullptr);
  dispatcher_ =
      std::make_unique<commands::Dispatcher>([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  register_clip_commands(*dispatcher_, pool_);
}

void ClipCommandsTest::TearDown() { session::reset_user_session_for_testing(); }

commands::Reply ClipCommandsTest::invoke(const std::string& command, const std::string& args_json) {
  // Shared with the callback: after a timeout invoke has already returned, and a late reply must
  // still find a live promise.
  auto promise = std::make_shared<std::promise<commands::Reply>>();
  auto answer = promise->get_future();
  dispatcher_->dispatch(commands::Call{"main", command, json::Value::parse(args_json),
                                       [promise](commands::Reply r) { promise->set_value(std::move(r)); }});
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << command << " gave no reply within 60 s";
    return commands::Reply::error("no reply");
  }
  return answer.get();
}

std::string ClipCommandsTest::ok(const std::string& command, const std::string& args_json) {
  const auto r = invoke(command, args_json);
  // A failed expectation does not stop the test, so the caller then goes on with the error text.
  EXPECT_TRUE(r.ok) << command << " " << args_json << " failed: " << r.text;
  return r.text;
}

std::string ClipCommandsTest::error(const std::string& command, const std::string& args_json) {
  const auto r = invoke(command, args_json);
  EXPECT_FALSE(r.ok) << command << " " << args_json << " succeeded: " << r.text;
  return r.text;
}

// A failed insert ends only the lambda: the session is still set, and 0 is returned as the id.
std::int64_t ClipCommandsTest::sign_in(const std::string& uid, const std::string& organization_id) {
  std::int64_t id = 0;
  (void)korvanta::testing::stdout_lines_of([&] {
    auto user = db::create_user(*pool_, db::NewUser{uid, uid + "@example.org", "Name " + uid, organization_id});
    ASSERT_TRUE(user.ok()) << user.error().text();
    id = user->id;
  });
  session::set_user_session(uid, organization_id, uid + "@example.org");
  return id;
}

std::int64_t ClipCommandsTest::add_clip(const std::string& content, const std::string& organization_id,
                                        const std::string& content_type) {
  // Static, so the count runs on across tests and two clips with equal content still get different
  // hashes.
  static std::atomic<int> counter{0};
  db::NewClipboardEntry e;
  e.content = content;
  e.content_type = content_type;
  e.content_hash = "hash-" + std::to_string(counter++);
  e.source_app = "Editor";
  e.source_window = "notes.txt - Editor";
  e.timestamp = UtcDateTime::from_civil(2024, 5, 1, 12, 0, 0, 0);
  e.organization_id = organization_id;
  auto saved = db::save_clipboard_entry(*pool_, e);
  EXPECT_TRUE(saved.ok()) << saved.error().text();
  return saved.ok() ? saved->id : 0;
}

// The query becomes a scalar subquery, which yields NULL for zero rows. A missing row therefore
// reads "NULL", while "<no row>" comes back when the query fails.
std::string ClipCommandsTest::scalar(const std::string& sql) {
  auto rows = pool_->fetch(db::Query("SELECT (" + sql + ")::text AS v"));
  EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error().text());
  if (!rows.ok() || rows->empty()) return "<no row>";
  auto v = (*rows)[0].optional_text("v");
  EXPECT_TRUE(v.ok());
  return v.ok() && *v ? **v : "NULL";
}

std::string ClipCommandsTest::row_of(std::int64_t clip_id) {
  return scalar("SELECT row_to_json(c) FROM clipboard_entries c WHERE id = " + std::to_string(clip_id));
}

void ClipCommandsTest::execute(const std::string& sql) {
  auto done = pool_->execute(db::Query(sql));
  EXPECT_TRUE(done.ok()) << sql << ": " << (done.ok() ? "" : done.error().text());
}

}  // namespace korvanta::clips::testing
