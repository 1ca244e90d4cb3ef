// The store path against PostgreSQL and the S3-compatible store: a server that
// ends idle transactions with a slow store, a statement that times out for one
// clip, clips the user kept, and two storers replacing one image.
#include <cstdlib>
#include <utility>
#include <optional>

#include "delaying_relay.hpp"
#include "korvanta/capture/classification.hpp"
#include "korvanta/testing/outage_relay.hpp"
#include "object_store_fixture.hpp"

namespace korvanta::capture::testing {
namespace {

using korvanta::testing::OutageRelay;

// R2_ACCOUNT_ENDPOINT pointed elsewhere for the life of the object.
class StoreEndpoint {
 public:
  explicit StoreEndpoint(const std::string& endpoint) : saved_(std::getenv("R2_ACCOUNT_ENDPOINT")) {
    ::setenv("R2_ACCOUNT_ENDPOINT", endpoint.c_str(), 1);
  }
  ~StoreEndpoint() { ::setenv("R2_ACCOUNT_ENDPOINT", saved_.c_str(), 1); }
  StoreEndpoint(const StoreEndpoint&) = delete;
  StoreEndpoint& operator=(const StoreEndpoint&) = delete;

 private:
  std::string saved_;
};

QueuedClip text_clip(const std::string& organization, const std::string& text, std::int64_t second) {
  QueuedClip clip;
  clip.entry = new_clipboard_entry(text, "Editor", "notes - Editor",
                                   UtcDateTime::from_unix_micros((1'800'000'000 + second) * 1'000'000));
  clip.entry.organization_id = organization;
  return clip;
}

class StorePath : public CaptureObjects {
 protected:
  // Runs what is due, then moves the storer's clock to its next retry; `rounds` times.
  void run(ClipStorer& by, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      by.run_due();
      const auto at = by.retry_at();
      if (!at) return;
      if (*at > clock.mono) clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(*at - clock.mono));
    }
  }
  std::string count_of(const std::string& where) {
    return scalar("SELECT count(*)::text AS v FROM clipboard_entries WHERE organization_id = '" + org() + "' AND " +
                  where);
  }
  // A storer on this database through another pool, as the program runs it.
  void use_pool(std::shared_ptr<db::DbPool> other) {
    storer.reset();
    clips = std::make_unique<app::DbClipStore>(other);
    storer = std::make_unique<ClipStorer>(*queue.queue, StorerPorts{*clips, images, emitter, settings, console, clock});
    store_pool = std::move(other);
  }
  std::shared_ptr<db::DbPool> store_pool;
};

// The upload no longer runs inside a transaction: a server that ends idle
// transactions does not fail a slow upload, the image is uploaded once and the
// text behind it is stored in the same round.
TEST_F(StorePath, ASlowUploadOnAServerThatEndsIdleTransactionsStoresTheImageOnceAndTheTextBehindIt) {
  database.exec("ALTER DATABASE \"" + database.name() + "\" SET idle_in_transaction_session_timeout = 500");
  use_pool(database.pool());
  const auto store_port = OutageRelay::port_of(std::getenv("R2_ACCOUNT_ENDPOINT"));
  ASSERT_NE(store_port, 0);
  DelayingRelay slow_store(store_port, 1500ms);
  const StoreEndpoint through(slow_store.endpoint());

  auto image = prepare_clipboard_image(make_image(16, 8, 70), org(), "Viewer", "shot - Viewer",
                                       UtcDateTime::from_unix_micros(1'800'000'000'000'000));
  ASSERT_TRUE(image.ok()) << image.error();
  queue.queue->push(*image);
  queue.queue->push(text_clip(org(), "copied after the image", 1));

  storer->run_due();
  EXPECT_EQ(count_of("content_type = 'image'"), "1");
  EXPECT_EQ(count_of("content = 'copied after the image'"), "1");
  EXPECT_EQ(queue.queue->size(), 0u);
  run(*storer, 5);  // nothing left to try again
  EXPECT_EQ(slow_store.puts(), 1);
  EXPECT_TRUE(in_store(image->entry.content));
  for (const auto& line : console.take()) EXPECT_FALSE(line.starts_with("out: ⏳")) << line;
}

// One text whose insert exceeds the statement time-out, on the server or at the
// client, while the database answers everything else: the texts behind it are
// stored, and it is tried CLIP_ATTEMPTS times, then dropped with one line.
TEST_F(StorePath, ATextRefusedByTheStatementTimeOutLetsTheOthersGoAndIsDroppedAfterItsAttempts) {
  struct Case {
    const char* name;
    bool on_the_server;  // the database's statement_timeout, else the pool's
  };
  database.exec("CREATE SEQUENCE slow_attempts");
  database.exec(
      "CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.content = 'slow' THEN PERFORM nextval('slow_attempts'); PERFORM pg_sleep(3);"
      " RAISE EXCEPTION 'too slow'; END IF; RETURN NEW; END $$");
  database.exec(
      "CREATE TRIGGER slow_insert BEFORE INSERT ON clipboard_entries FOR EACH ROW EXECUTE FUNCTION slow_insert()");
  std::int64_t second = 0;
  for (const Case& c : {Case{"server", true}, Case{"client", false}}) {
    SCOPED_TRACE(c.name);
    database.exec("ALTER SEQUENCE slow_attempts RESTART");
    db::PoolOptions options;
    if (c.on_the_server) {
      database.exec("ALTER DATABASE \"" + database.name() + "\" SET statement_timeout = '1s'");
    } else {
      database.exec("ALTER DATABASE \"" + database.name() + "\" RESET statement_timeout");
      options.statement_timeout = 1s;
    }
    use_pool(database.pool(options));
    const QueuedClip slow = text_clip(org(), "slow", second++);
    queue.queue->push(slow);
    queue.queue->push(text_clip(org(), std::string("after one ") + c.name, second++));
    queue.queue->push(text_clip(org(), std::string("after two ") + c.name, second++));

    storer->run_due();
    EXPECT_EQ(count_of(std::string("content LIKE 'after % ") + c.name + "'"), "2");
    EXPECT_EQ(queue.queue->size(), 1u);

    run(*storer, 20);
    EXPECT_EQ(queue.queue->size(), 0u);
    EXPECT_EQ(count_of("content = 'slow'"), "0");
    EXPECT_EQ(scalar("SELECT last_value::text AS v FROM slow_attempts"), std::to_string(CLIP_ATTEMPTS));
    const auto lines = console.take();
    const std::string dropped = "out: ❌ Failed to save clipboard entry: gave up after " +
                                std::to_string(CLIP_ATTEMPTS) + " attempts on the clip copied " +
                                to_rfc3339(slow.entry.timestamp) + ": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(dropped); }),
              1)
        << ::testing::PrintToString(lines);
  }
}

// Replacement deletes only a row capture inserted for the image just before,
// and only while the user has neither pinned nor tagged it.
TEST_F(StorePath, AnImageTheUserKeptIsNeverReplaced) {
  struct Case {
    const char* name;
    const char* kept_by;       // SQL SET clause applied to the first image's row, or "" for none
    bool copied_again;         // the first image is copied again (its row refreshed) before the second
    bool first_stays;
  };
  const Case cases[] = {
      {"an old pinned, tagged image copied again", "is_pinned = true, tags = '[\"work\"]'", true, true},
      {"pinned since it was stored", "is_pinned = true", false, true},
      {"tagged since it was stored", "tags = '[\"work\"]'", false, true},
      {"an old image copied again", "", true, true},
      {"kept by nobody", "", false, false},
  };
  std::uint8_t seed = 80;
  std::int64_t second = 1'800'100'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = store_image(seed++, second);
    if (*c.kept_by) database.exec(std::string("UPDATE clipboard_entries SET ") + c.kept_by + " WHERE content = '" + first + "'");
    if (c.copied_again) {
      second += 1000;
      EXPECT_EQ(store_image(static_cast<std::uint8_t>(seed - 1), second), first);
    }
    const std::string second_image = store_image(seed++, second + 5);
    second += 1000;
    EXPECT_EQ(rows_holding(second_image), "1");
    EXPECT_EQ(rows_holding(first), c.first_stays ? "1" : "0");
    EXPECT_EQ(in_store(first), c.first_stays);
    if (*c.kept_by) {
      // Still as the user left it.
      std::string as_kept = c.kept_by;
      for (auto at = as_kept.find(", "); at != std::string::npos; at = as_kept.find(", ")) as_kept.replace(at, 2, " AND ");
      EXPECT_EQ(count_of("content = '" + first + "' AND " + as_kept), "1");
    }
  }
}

// Another machine of the organization stores the image that this one replaces,
// just before this one deletes its object, or while it does: the object of a
// row never goes.
TEST_F(StorePath, ReplacementAcrossTwoStorersLeavesNoRowWithoutItsObject) {
  enum class When { BeforeTheDelete, DuringTheUpload };
  struct Case {
    const char* name;
    When when;
  };
  std::uint8_t seed = 100;
  std::int64_t second = 1'800'200'000;
  for (const Case& c : {Case{"stored just before the delete", When::BeforeTheDelete},
                        Case{"being uploaded during the delete", When::DuringTheUpload}}) {
    SCOPED_TRACE(c.name);
    // The other machine: its own pool, queue, clock and store client.
    FakeClock other_clock;
    RecordingConsole other_console;
    FakeEmitter other_emitter;
    TempQueue other_queue{other_console};
    HookedImageStore other_images;
    auto other_pool = database.pool();
    other_images.use(other_pool);
    app::DbClipStore other_clips(other_pool);
    ClipStorer other(*other_queue.queue,
                     StorerPorts{other_clips, other_images, other_emitter, settings, other_console, other_clock});

    const std::uint8_t replaced_seed = seed++;
    const std::string replaced = store_image(replaced_seed, second);
    std::future<std::string> storing;
    std::promise<void> uploaded;
    std::promise<void> deleted;
    bool removing = false;
    images.before_remove = [&](const std::string& key) {
      if (std::exchange(removing, true)) return;
      EXPECT_EQ(key, replaced);
      if (c.when == When::BeforeTheDelete) {
        EXPECT_EQ(store_image_with(other, *other_queue.queue, replaced_seed, second + 6), replaced);
        return;
      }
      other_images.after_upload = [&, once = false](const std::string&) mutable {
        if (std::exchange(once, true)) return;
        uploaded.set_value();
        deleted.get_future().wait();  // the row is written once this machine's delete is over
      };
      storing = std::async(std::launch::async,
                           [&] { return store_image_with(other, *other_queue.queue, replaced_seed, second + 6); });
      uploaded.get_future().wait();
    };
    images.after_remove = [&, once = false](const std::string&) mutable {
      if (!std::exchange(once, true) && c.when == When::DuringTheUpload) deleted.set_value();
    };
    const std::string newer = store_image(seed++, second + 5);
    if (storing.valid()) {
      EXPECT_EQ(storing.get(), replaced);
    }
    second += 1000;
    images.before_remove = nullptr;
    images.after_remove = nullptr;

    EXPECT_EQ(rows_holding(replaced), "1");
    EXPECT_EQ(rows_holding(newer), "1");
    auto keys = pool->fetch(db::Query("SELECT content FROM clipboard_entries WHERE content_type = 'image' AND "
                                      "organization_id = '" + org() + "'"));
    ASSERT_TRUE(keys.ok());
    for (std::size_t i = 0; i < keys->size(); ++i) {
      const std::string key = *(*keys)[i].text("content");
      EXPECT_TRUE(in_store(key)) << key << " has a row and no object";
    }
    // The key recorded by the row's deletion goes without its object.
    auto sweeper = live_sweeper(pool);
    (void)sweeper.sweep();
    EXPECT_EQ(recorded(), "");
    EXPECT_TRUE(in_store(replaced));
  }
}

}  // namespace
}  // namespace korvanta::capture::testing
