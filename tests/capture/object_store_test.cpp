// Capture's image objects and the sweep that deletes the objects of deleted
// clips, against PostgreSQL and the S3-compatible store that checks signatures
// (R2_* from scripts/with-services.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fakes.hpp"
#include "korvanta/app/capture_ports.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/testing/fake_http_server.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::capture::testing {
namespace {

using namespace std::chrono_literals;

// The environment's store settings at an address where nothing listens.
r2::OperationContext store_down_context() {
  auto config = r2::load_r2_config();
  EXPECT_TRUE(config.ok());
  r2::R2Config c = config.ok() ? *config : r2::R2Config{};
  c.endpoint = "http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port());
  c.host = c.endpoint.substr(std::string("http://").size());
  return r2::OperationContext{
      .config = c, .now = UtcDateTime::now(), .limits = r2::default_transfer_limits(), .max_body_bytes = std::nullopt};
}

// The real store; a delete goes nowhere when the store is down, and a hook runs
// right after each upload.
struct HookedImageStore : ImageStore {
  app::R2ImageStore real;
  bool deletes_down = false;
  std::function<void(const std::string&)> after_upload;
  Result<void, StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                  const std::string& content_type) override {
    auto up = real.upload(key, std::move(body), content_type);
    if (up && after_upload) after_upload(key);
    return up;
  }
  Result<void, StoreError> remove(const std::string& key) override {
    if (!deletes_down) return real.remove(key);
    auto gone = r2::delete_object(store_down_context(), key);
    if (!gone) return fail(StoreError(gone.error()));
    return {};
  }
};

class CaptureObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(database.ok());
    ASSERT_NE(std::getenv("R2_ACCOUNT_ENDPOINT"), nullptr) << "run through scripts/with-services.sh";
    auto opened = db::init_database_at(database.url());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    pool = *opened;
    static std::atomic<int> counter{0};
    settings.organization = "org_objects_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    clips = std::make_unique<app::DbClipStore>(pool);
    storer = std::make_unique<ClipStorer>(*queue.queue,
                                          StorerPorts{*clips, images, emitter, settings, console, clock});
  }

  const std::string& org() const { return *settings.organization; }

  // An image of "Viewer" copied at the given second, queued and stored.
  std::string store_image(std::uint8_t seed, std::int64_t at_second) {
    auto prepared = prepare_clipboard_image(make_image(16, 8, seed), org(), "Viewer", "shot - Viewer",
                                            UtcDateTime::from_unix_micros(at_second * 1'000'000));
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    if (!prepared) return {};
    prepared->replaceable = true;
    queue.queue->push(*prepared);
    EXPECT_EQ(storer->run_due(), ClipStorer::Step::Idle);
    return prepared->entry.content;
  }

  // Whether a signed GET finds the object (false on 404 Not Found).
  static bool in_store(const std::string& key) {
    const auto got = r2::download_object(key);
    if (got.ok()) return true;
    EXPECT_TRUE(got.error().starts_with("R2 GET failed: 404 Not Found")) << key << ": " << got.error();
    return false;
  }

  std::string scalar(const std::string& sql) {
    auto rows = pool->fetch(db::Query(sql));
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    if (!rows || rows->empty()) return {};
    auto value = (*rows)[0].text("v");
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::string{};
  }
  std::string recorded() {
    return scalar("SELECT coalesce(string_agg(object_key, ', ' ORDER BY object_key), '') AS v"
                  " FROM stored_object_deletions WHERE organization_id = '" + org() + "'");
  }
  std::string rows_holding(const std::string& key) {
    return scalar("SELECT count(*)::text AS v FROM clipboard_entries WHERE content = '" + key + "'");
  }
  // A sweep of the store the environment names, as at the next start.
  static clips::ObjectSweeper live_sweeper(std::shared_ptr<db::DbPool> on) {
    return clips::ObjectSweeper(std::move(on), [](const std::vector<std::string>& keys) {
      return r2::delete_objects(keys);
    });
  }

  korvanta::testing::TestDatabase database;
  std::shared_ptr<db::DbPool> pool;
  FakeClock clock;
  FakeEmitter emitter;
  FakeSettings settings;
  RecordingConsole console;
  TempQueue queue{console};
  HookedImageStore images;
  std::unique_ptr<app::DbClipStore> clips;
  std::unique_ptr<ClipStorer> storer;
};

TEST_F(CaptureObjects, AReplacedImagesObjectGoesNowOrWithTheNextSweepWhenTheStoreWasDown) {
  struct Case {
    const char* name;
    bool deletes_down;
    const char* recorded_after_replacing;  // "previous": the replaced key
  };
  const Case cases[] = {
      {"store up", false, ""},
      {"store down for the delete", true, "previous"},
  };
  std::uint8_t seed = 1;
  std::int64_t second = 1'800'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    images.deletes_down = c.deletes_down;
    const std::string previous = store_image(seed++, second);
    const std::string current = store_image(seed++, second + 5);
    second += 100;
    ASSERT_NE(previous, current);
    const auto lines = console.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "out: 🧹 Replaced previous version of this image"), lines.end());
    const bool left_line = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with("err: ⚠️ Superseded image left in R2 (" + previous + "): ");
    });
    EXPECT_EQ(left_line, c.deletes_down);
    EXPECT_EQ(rows_holding(previous), "0");
    EXPECT_EQ(recorded(), std::string(c.recorded_after_replacing) == "previous" ? previous : "");
    EXPECT_EQ(in_store(previous), c.deletes_down);

    // The next start, with the store there.
    auto sweeper = live_sweeper(pool);
    (void)sweeper.sweep();
    EXPECT_FALSE(in_store(previous));
    EXPECT_TRUE(in_store(current));
    EXPECT_EQ(recorded(), "");
  }
}

TEST_F(CaptureObjects, ASweepBetweenTheUploadAndTheRowLeavesTheObjectOfAnImageCopiedAgain) {
  // Stored, deleted (its key recorded), then copied again.
  const std::string key = store_image(40, 1'800'000'000);
  ASSERT_EQ(scalar("SELECT count(*)::text AS v FROM clipboard_entries WHERE organization_id = '" + org() + "'"), "1");
  database.exec("DELETE FROM clipboard_entries WHERE content = '" + key + "'");
  database.exec("INSERT INTO stored_object_deletions (object_key, organization_id) VALUES ('" + key + "', '" + org() +
                "')");
  ASSERT_EQ(recorded(), key);

  std::optional<clips::SweepOutcome> between;
  images.after_upload = [&](const std::string&) {
    images.after_upload = nullptr;
    auto sweeper = live_sweeper(pool);
    between = sweeper.sweep();
  };
  EXPECT_EQ(store_image(40, 1'800'000'100), key);
  ASSERT_TRUE(between.has_value());
  EXPECT_EQ(between->deleted, 0u);
  EXPECT_EQ(rows_holding(key), "1");
  EXPECT_TRUE(in_store(key));

  // A later sweep finds the key in use and drops it without touching the object.
  auto sweeper = live_sweeper(pool);
  const auto later = sweeper.sweep();
  EXPECT_EQ(later.deleted, 0u);
  EXPECT_EQ(recorded(), "");
  EXPECT_TRUE(in_store(key));
}

TEST_F(CaptureObjects, AnImageCopiedAgainWhileASweepDeletesItsObjectIsUploadedAfterTheSweep) {
  const std::string key = store_image(50, 1'800'000'000);
  database.exec("DELETE FROM clipboard_entries WHERE content = '" + key + "'");
  database.exec("INSERT INTO stored_object_deletions (object_key, organization_id) VALUES ('" + key + "', '" + org() +
                "')");

  // The sweep has found the key unused; capture stores the same image again
  // before the sweep's delete reaches the store.
  std::future<void> capturing;
  bool capture_waited = false;
  clips::ObjectSweeper sweeper(pool, [&](const std::vector<std::string>& keys) {
    capturing = std::async(std::launch::async, [&] { (void)store_image(50, 1'800'000'100); });
    for (int i = 0; i < 200 && !capture_waited; ++i) {
      capture_waited = scalar("SELECT (count(*) > 0)::text AS v FROM pg_locks WHERE locktype = 'advisory'"
                              " AND NOT granted AND database = (SELECT oid FROM pg_database"
                              " WHERE datname = current_database())") == "true";
      if (!capture_waited) std::this_thread::sleep_for(50ms);
    }
    return r2::delete_objects(keys);
  });
  const auto outcome = sweeper.sweep();
  ASSERT_TRUE(capturing.valid());
  capturing.get();
  EXPECT_TRUE(capture_waited);
  EXPECT_EQ(outcome.deleted, 1u);
  EXPECT_EQ(rows_holding(key), "1");
  EXPECT_TRUE(in_store(key));
  EXPECT_EQ(recorded(), "");
}

}  // namespace
}  // namespace korvanta::capture::testing
