#pragma once
// A storer on PostgreSQL and the S3-compatible store that checks signatures
// (R2_* from scripts/with-services.sh), with hooks around its store's steps.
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

using namespace std::chrono_literals;

// The environment's store settings at an address where nothing listens.
inline r2::OperationContext store_down_context() {
  auto config = r2::load_r2_config();
  EXPECT_TRUE(config.ok());
  r2::R2Config c = config.ok() ? *config : r2::R2Config{};
  c.endpoint = "http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port());
  c.host = c.endpoint.substr(std::string("http://").size());
  return r2::OperationContext{
      .config = c, .now = UtcDateTime::now(), .limits = r2::default_transfer_limits(), .max_body_bytes = std::nullopt};
}

// The real store, whose recorded objects a sweeper on the pool deletes; its
// deletes go nowhere while the store is down, and hooks run right after each
// upload and around each wake-up of the sweeper (after_sweep once the sweep it
// woke has ended).
struct HookedImageStore : ImageStore {
  std::atomic<bool> deletes_down{false};
  std::shared_ptr<clips::ObjectSweeper> sweeper;
  std::unique_ptr<app::R2ImageStore> real;
  std::function<void(const std::string&)> after_upload;
  std::function<void(const std::string&)> before_sweep;
  std::function<void(const std::string&)> after_sweep;

  void use(std::shared_ptr<db::DbPool> pool,
           std::chrono::milliseconds retry_every = clips::OBJECT_SWEEP_RETRY_INTERVAL) {
    std::stop_source cancel;  // as the program's: stop() ends a request in progress
    sweeper = std::make_shared<clips::ObjectSweeper>(
        std::move(pool),
        [this, stop = cancel.get_token()](const std::vector<std::string>& keys) {
          return deletes_down ? r2::delete_objects(store_down_context(), keys) : r2::delete_objects(keys, stop);
        },
        retry_every, cancel);
    real = std::make_unique<app::R2ImageStore>(sweeper);
  }
  Result<void, StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                  const std::string& content_type) override {
    auto up = real->upload(key, std::move(body), content_type);
    if (up && after_upload) after_upload(key);
    return up;
  }
  bool answers(const std::string& key) override { return real->answers(key); }
  void sweep_recorded(const std::string& key) override {
    if (before_sweep) before_sweep(key);
    real->sweep_recorded(key);
    if (after_sweep) {
      sweeper->wait_idle();
      after_sweep(key);
    }
  }
  // Until the sweeps woken so far have ended.
  void swept() { sweeper->wait_idle(); }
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
    images.use(pool);
    clips = std::make_unique<app::DbClipStore>(pool);
    storer = std::make_unique<ClipStorer>(*queue.queue, StorerPorts{*clips, images, emitter, settings, console, clock});
  }

  const std::string& org() const { return *settings.organization; }

  // An image of "Viewer" copied at the given second, queued and stored.
  std::string store_image(std::uint8_t seed, std::int64_t at_second) {
    return store_image_with(*storer, *queue.queue, seed, at_second);
  }
  std::string store_image_with(ClipStorer& by, ClipQueue& into, std::uint8_t seed, std::int64_t at_second) {
    auto prepared = prepare_clipboard_image(make_image(16, 8, seed), org(), "Viewer", "shot - Viewer",
                                            UtcDateTime::from_unix_micros(at_second * 1'000'000));
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    if (!prepared) return {};
    prepared->replaceable = true;
    into.push(*prepared);
    EXPECT_EQ(by.run_due(), ClipStorer::Step::Idle);
    images.swept();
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
    return scalar(
        "SELECT coalesce(string_agg(object_key, ', ' ORDER BY object_key), '') AS v"
        " FROM stored_object_deletions WHERE organization_id = '" +
        org() + "'");
  }
  std::string rows_holding(const std::string& key) {
    return scalar("SELECT count(*)::text AS v FROM clipboard_entries WHERE content = '" + key + "'");
  }
  // A sweep of the store the environment names, as at the next start.
  static clips::ObjectSweeper live_sweeper(std::shared_ptr<db::DbPool> on) {
    return clips::ObjectSweeper(std::move(on),
                                [](const std::vector<std::string>& keys) { return r2::delete_objects(keys); });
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

}  // namespace korvanta::capture::testing
