// The store path against PostgreSQL and the S3-compatible store: a server that
// ends idle transactions with a slow store, a statement that times out or runs
// out of memory for one clip, an upload a gateway refuses for one key, clips the
// user kept, and two storers (two machines) replacing one image.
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

// Polls until the condition holds or 10 s pass.
template <class F>
bool eventually(F&& condition) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

QueuedClip text_clip(const std::string& organization, const std::string& text, std::int64_t second) {
  QueuedClip clip;
  clip.entry = new_clipboard_entry(text, "Editor", "notes - Editor",
                                   UtcDateTime::from_unix_micros((1'800'000'000 + second) * 1'000'000));
  clip.entry.organization_id = organization;
  return clip;
}

// Another machine of the organization on the same database and store: its
// own pool, queue, clock, console and store client.
struct OtherMachine {
  OtherMachine(const std::shared_ptr<db::DbPool>& pool, CaptureSettings& settings)
      : clips(pool), storer(*queue.queue, StorerPorts{clips, images, emitter, settings, console, clock}) {
    images.use(pool);
  }
  FakeClock clock;
  RecordingConsole console;
  FakeEmitter emitter;
  TempQueue queue{console};
  HookedImageStore images;
  app::DbClipStore clips;
  ClipStorer storer;
};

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
  void use_pool(std::shared_ptr<db::DbPool> other, SetAsideRetries retries = {}) {
    storer.reset();
    clips = std::make_unique<app::DbClipStore>(other);
    storer = std::make_unique<ClipStorer>(*queue.queue, StorerPorts{*clips, images, emitter, settings, console, clock},
                                          retries);
    store_pool = std::move(other);
  }
  // Attempts 0, 1, 3, 7 and 10 s after a clip's first failure (the clock is a fake).
  static constexpr SetAsideRetries kShortRetries{.first = 1s, .longest = 4s, .give_up_after = 10s};
  static constexpr int kShortAttempts = 5;
  std::vector<std::string> texts_in_id_order() {
    auto rows =
        pool->fetch(db::Query("SELECT content FROM clipboard_entries WHERE content_type = 'text' AND "
                              "organization_id = '" +
                              org() + "' ORDER BY id"));
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    if (!rows) return out;
    for (std::size_t i = 0; i < rows->size(); ++i) out.push_back(*(*rows)[i].text("content"));
    return out;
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
// stored, and it is tried for its time, then dropped with one line.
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
    use_pool(database.pool(options), kShortRetries);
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
    EXPECT_EQ(scalar("SELECT last_value::text AS v FROM slow_attempts"), std::to_string(kShortAttempts));
    const auto lines = console.take();
    const std::string dropped = "out: ❌ Failed to save clipboard entry: gave up after " +
                                std::to_string(kShortAttempts) + " attempts on the clip copied " +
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
    const char* kept_by;  // SQL SET clause applied to the first image's row, or "" for none
    bool copied_again;    // the first image is copied again (its row refreshed) before the second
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
    if (*c.kept_by)
      database.exec(std::string("UPDATE clipboard_entries SET ") + c.kept_by + " WHERE content = '" + first + "'");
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
      for (auto at = as_kept.find(", "); at != std::string::npos; at = as_kept.find(", "))
        as_kept.replace(at, 2, " AND ");
      EXPECT_EQ(count_of("content = '" + first + "' AND " + as_kept), "1");
    }
  }
}

// Another machine of the organization stores the image that this one replaces
// after this one deleted its row: just before the sweep this one wakes, or
// while that sweep runs: the object of a row never goes.
TEST_F(StorePath, ReplacementAcrossTwoStorersLeavesNoRowWithoutItsObject) {
  enum class When { BeforeTheSweep, DuringTheUpload };
  struct Case {
    const char* name;
    When when;
  };
  std::uint8_t seed = 100;
  std::int64_t second = 1'800'200'000;
  for (const Case& c : {Case{"stored just before the sweep", When::BeforeTheSweep},
                        Case{"being uploaded during the sweep", When::DuringTheUpload}}) {
    SCOPED_TRACE(c.name);
    // The other machine: its own pool, queue, clock and store client.
    OtherMachine other_machine(database.pool(), settings);
    auto& other_images = other_machine.images;
    auto& other_queue = other_machine.queue;
    auto& other = other_machine.storer;

    const std::uint8_t replaced_seed = seed++;
    const std::string replaced = store_image(replaced_seed, second);
    std::future<std::string> storing;
    std::promise<void> uploaded;
    std::promise<void> deleted;
    bool removing = false;
    images.before_sweep = [&](const std::string& key) {
      if (std::exchange(removing, true)) return;
      EXPECT_EQ(key, replaced);
      if (c.when == When::BeforeTheSweep) {
        EXPECT_EQ(store_image_with(other, *other_queue.queue, replaced_seed, second + 6), replaced);
        return;
      }
      other_images.after_upload = [&, once = false](const std::string&) mutable {
        if (std::exchange(once, true)) return;
        uploaded.set_value();
        deleted.get_future().wait();  // the row is written once this machine's sweep is over
      };
      storing = std::async(std::launch::async,
                           [&] { return store_image_with(other, *other_queue.queue, replaced_seed, second + 6); });
      uploaded.get_future().wait();
    };
    images.after_sweep = [&, once = false](const std::string&) mutable {
      if (!std::exchange(once, true) && c.when == When::DuringTheUpload) deleted.set_value();
    };
    const std::string newer = store_image(seed++, second + 5);
    if (storing.valid()) {
      EXPECT_EQ(storing.get(), replaced);
    }
    second += 1000;
    images.before_sweep = nullptr;
    images.after_sweep = nullptr;

    EXPECT_EQ(rows_holding(replaced), "1");
    EXPECT_EQ(rows_holding(newer), "1");
    auto keys =
        pool->fetch(db::Query("SELECT content FROM clipboard_entries WHERE content_type = 'image' AND "
                              "organization_id = '" +
                              org() + "'"));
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

// A text the server refuses with "out of memory" (SQLSTATE 53200) for itself
// alone while it answers everything else: the texts copied after it are stored
// in the same round, in copy order, and it is stored once the server takes it,
// or dropped with its line once its time is up.
TEST_F(StorePath, ATextTheServerHasNoMemoryForLetsTheLaterTextsGo) {
  database.exec("CREATE TABLE refuse_large (refusing boolean NOT NULL)");
  database.exec("INSERT INTO refuse_large VALUES (true)");
  database.exec(
      "CREATE FUNCTION refuse_large() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.content LIKE 'large%' AND (SELECT refusing FROM refuse_large) THEN"
      " RAISE EXCEPTION 'out of memory' USING ERRCODE = '53200', DETAIL = 'Failed on request of size 33554432.';"
      " END IF; RETURN NEW; END $$");
  database.exec(
      "CREATE TRIGGER refuse_large BEFORE INSERT ON clipboard_entries FOR EACH ROW EXECUTE FUNCTION refuse_large()");
  use_pool(database.pool(), kShortRetries);
  struct Case {
    const char* name;
    bool taken_later;
  };
  std::int64_t second = 0;
  for (const Case& c : {Case{"taken later", true}, Case{"never taken", false}}) {
    SCOPED_TRACE(c.name);
    database.exec("UPDATE refuse_large SET refusing = true");
    database.exec("DELETE FROM clipboard_entries WHERE organization_id = '" + org() + "'");
    const QueuedClip large = text_clip(org(), std::string("large ") + c.name, second++);
    const std::vector<std::string> later{std::string("later one ") + c.name, std::string("later two ") + c.name};
    queue.queue->push(large);
    for (const auto& text : later) queue.queue->push(text_clip(org(), text, second++));

    storer->run_due();
    EXPECT_EQ(texts_in_id_order(), later);
    EXPECT_EQ(queue.queue->size(), 1u);

    if (c.taken_later) database.exec("UPDATE refuse_large SET refusing = false");
    run(*storer, 20);
    EXPECT_EQ(queue.queue->size(), 0u);
    std::vector<std::string> stored = later;
    if (c.taken_later) stored.push_back(large.entry.content);
    EXPECT_EQ(texts_in_id_order(), stored);
    const auto lines = console.take();
    const std::string dropped = "out: ❌ Failed to save clipboard entry: gave up after " +
                                std::to_string(kShortAttempts) + " attempts on the clip copied " +
                                to_rfc3339(large.entry.timestamp) + ": error returned from database: out of memory";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(dropped); }),
              c.taken_later ? 0 : 1)
        << ::testing::PrintToString(lines);
  }
}

// A gateway in front of the store answers 503 for the upload of one image while
// the store answers everything else: the text copied after it is stored at
// once, and the image once the upload goes through.
TEST_F(StorePath, AnImageWhoseUploadIsAnswered503LetsTheLaterClipsGo) {
  const auto store_port = OutageRelay::port_of(std::getenv("R2_ACCOUNT_ENDPOINT"));
  ASSERT_NE(store_port, 0);
  DelayingRelay gateway(store_port, 0ms);
  const StoreEndpoint through(gateway.endpoint());
  use_pool(database.pool(), kShortRetries);

  auto image = prepare_clipboard_image(make_image(16, 8, 120), org(), "Viewer", "shot - Viewer",
                                       UtcDateTime::from_unix_micros(1'800'300'000'000'000));
  ASSERT_TRUE(image.ok()) << image.error();
  gateway.refuse_puts_to(image->entry.content, 503);
  queue.queue->push(*image);
  queue.queue->push(text_clip(org(), "copied after the refused image", 300'001));

  storer->run_due();
  EXPECT_EQ(count_of("content = 'copied after the refused image'"), "1");
  EXPECT_EQ(count_of("content_type = 'image'"), "0");
  EXPECT_EQ(queue.queue->size(), 1u);

  gateway.refuse_puts_to("", 0);
  run(*storer, 5);
  EXPECT_EQ(queue.queue->size(), 0u);
  EXPECT_EQ(rows_holding(image->entry.content), "1");
  EXPECT_TRUE(in_store(image->entry.content));
  const auto lines = console.take();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.starts_with("out: ⏳") && l.find("503") != std::string::npos; }),
      1)
      << ::testing::PrintToString(lines);
}

// Image A copied on this machine and then on another of the organization (which
// refreshes A's row: it is now that copy), then B here within 20 s: A is not
// taken for a version B replaces; its row and object stay.
TEST_F(StorePath, AnImageAnotherMachineCopiedAgainIsNotReplaced) {
  OtherMachine other_machine(database.pool(), settings);
  auto& other_queue = other_machine.queue;
  auto& other = other_machine.storer;

  const std::int64_t second = 1'800'400'000;
  const std::string a = store_image(130, second);
  EXPECT_EQ(store_image_with(other, *other_queue.queue, 130, second + 2), a);
  const std::string b = store_image(131, second + 5);

  EXPECT_EQ(rows_holding(a), "1");
  EXPECT_EQ(rows_holding(b), "1");
  EXPECT_TRUE(in_store(a));
  EXPECT_TRUE(in_store(b));
  EXPECT_EQ(recorded(), "");
  for (const auto& line : console.take()) EXPECT_EQ(line.find("Replaced previous version"), std::string::npos) << line;
}

// The store refuses the deletion of a superseded image's object: the periodic
// retry deletes it once the store is back, with no other deletion and no
// restart (a short retry period here).
TEST_F(StorePath, TheObjectOfASupersededImageTheStoreKeptIsDeletedByThePeriodicRetry) {
  images.use(pool, 300ms);
  images.deletes_down = true;
  const std::int64_t second = 1'800'600'000;
  const std::string first = store_image(150, second);
  const std::string newer = store_image(151, second + 5);
  EXPECT_EQ(rows_holding(first), "0");
  EXPECT_EQ(recorded(), first);
  EXPECT_TRUE(in_store(first));

  images.deletes_down = false;
  EXPECT_TRUE(eventually([&] { return recorded().empty(); }));
  images.swept();
  EXPECT_FALSE(in_store(first));
  EXPECT_TRUE(in_store(newer));
}

// The store goes silent for deletions just after an image that replaces
// another: the storer neither waits for the store nor holds the clips behind,
// the sweeper's end is prompt, and a sweep at the next start, with the store
// back, deletes the superseded object and leaves no row without its object.
TEST_F(StorePath, ReplacementWithTheStoreSilentForDeletionsHoldsNothingAndIsSweptAtTheNextStart) {
  const auto store_port = OutageRelay::port_of(std::getenv("R2_ACCOUNT_ENDPOINT"));
  ASSERT_NE(store_port, 0);
  DelayingRelay silent_for_deletes(store_port, 0ms);
  silent_for_deletes.hold("POST");
  silent_for_deletes.hold("DELETE");
  auto during = std::make_unique<StoreEndpoint>(silent_for_deletes.endpoint());

  const std::int64_t second = 1'800'500'000;
  const std::string first = store_image(140, second);
  auto image = prepare_clipboard_image(make_image(16, 8, 141), org(), "Viewer", "shot - Viewer",
                                       UtcDateTime::from_unix_micros((second + 5) * 1'000'000));
  ASSERT_TRUE(image.ok()) << image.error();
  image->replaceable = true;
  queue.queue->push(*image);
  queue.queue->push(text_clip(org(), "copied after the replacing image", 500'001));
  EXPECT_EQ(storer->run_due(), ClipStorer::Step::Idle);
  EXPECT_EQ(count_of("content = 'copied after the replacing image'"), "1");
  EXPECT_EQ(rows_holding(first), "0");
  EXPECT_EQ(recorded(), first);
  // The deletion waits on the store, the storer done long before it ends.
  EXPECT_TRUE(eventually([&] { return silent_for_deletes.holding() == 1; }));

  images.sweeper->stop();  // the program's end: cancels the request the store does not answer
  EXPECT_TRUE(eventually([&] { return silent_for_deletes.holding() == 0; }));
  during.reset();
  EXPECT_EQ(recorded(), first);
  EXPECT_TRUE(in_store(first));

  // The next start, with the store back.
  auto sweeper = live_sweeper(pool);
  (void)sweeper.sweep();
  EXPECT_EQ(recorded(), "");
  EXPECT_FALSE(in_store(first));
  EXPECT_TRUE(in_store(image->entry.content));
  EXPECT_EQ(rows_holding(image->entry.content), "1");
}

}  // namespace
}  // namespace korvanta::capture::testing
