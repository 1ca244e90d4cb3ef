// Capture's image objects and the sweep that deletes the objects of deleted
// clips, against PostgreSQL and the S3-compatible store that checks signatures
// (R2_* from scripts/with-services.sh).
#include <future>

#include "object_store_fixture.hpp"

namespace korvanta::capture::testing {
namespace {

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
    // The store is the sweeper's business: it names what it left on its own.
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("err: ")) << line;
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
      capture_waited = scalar(
                           "SELECT (count(*) > 0)::text AS v FROM pg_locks WHERE locktype = 'advisory'"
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
