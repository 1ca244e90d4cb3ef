// Whose failure a failed clip is: the database out of reach holds every clip in
// copy order; a failure of one clip while the database answers sets that clip
// aside, lets the clips behind it go ahead, and drops it once it has failed for
// as long as it may (counted from its first failure, across restarts).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "fakes.hpp"
#include "korvanta/capture/classification.hpp"

namespace korvanta::capture::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

QueuedClip text_clip(const std::string& text, std::int64_t second) {
  QueuedClip clip;
  clip.entry = new_clipboard_entry(text, "Editor", "notes - Editor",
                                   UtcDateTime::from_unix_micros((1'700'000'000 + second) * 1'000'000));
  clip.entry.organization_id = "org_1";
  return clip;
}

std::vector<std::string> stored_texts(const FakeClipStore& clips) {
  std::vector<std::string> out;
  for (const auto& e : clips.saved) out.push_back(e.content);
  return out;
}

struct Storing {
  FakeClipStore clips;
  FakeImageStore images;
  FakeEmitter emitter;
  FakeSettings settings;
  RecordingConsole console;
  FakeClock clock;
  TempQueue queue{console};
  // Short, so a table row reads: attempts 0, 1, 3, 7 and 10 s after the first failure.
  SetAsideRetries retries{.first = 1000ms, .longest = 4000ms, .give_up_after = 10s};
  std::unique_ptr<ClipStorer> storer = started();

  // A storer as at a start, on the queue's folder.
  std::unique_ptr<ClipStorer> started() {
    return std::make_unique<ClipStorer>(*queue.queue, StorerPorts{clips, images, emitter, settings, console, clock},
                                        retries);
  }

  // Runs what is due, then moves the clock to the next retry; `rounds` times.
  void run(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      storer->run_due();
      const auto at = storer->retry_at();
      if (!at) return;
      clock.advance(std::chrono::duration_cast<milliseconds>(*at - clock.mono));
    }
  }
};

struct FailureCase {
  std::string name;
  StoreError error;
  bool database_answers;
  int failures;                            // of "b" before it saves (-1: every time)
  std::vector<std::string> stored_first;   // after the first round
  std::vector<std::string> stored_at_end;  // after every retry
  int attempts_on_b;
  std::vector<std::string> lines_on_b;  // the lines that name b's failure
};

class WhoseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WhoseFailure, DecidesWhetherTheClipsBehindGoAhead) {
  const FailureCase& c = GetParam();
  Storing s;
  int left = c.failures;
  int attempts = 0;
  s.clips.database_answers = c.database_answers;
  s.clips.fails = [&](const db::NewClipboardEntry& e) -> std::optional<StoreError> {
    if (e.content != "b") return std::nullopt;
    ++attempts;
    if (left == 0) return std::nullopt;
    if (left > 0) --left;
    return c.error;
  };
  s.queue.queue->push(text_clip("a", 1));
  s.queue.queue->push(text_clip("b", 2));
  s.queue.queue->push(text_clip("c", 3));
  s.queue.queue->push(text_clip("d", 4));

  s.run(1);
  EXPECT_EQ(stored_texts(s.clips), c.stored_first);
  s.run(40);
  EXPECT_EQ(stored_texts(s.clips), c.stored_at_end);
  EXPECT_EQ(attempts, c.attempts_on_b);
  EXPECT_EQ(s.queue.queue->size(), 0u);
  std::vector<std::string> about_b;
  for (const auto& line : s.console.take()) {
    if (line.find("Saved clipboard entry") == std::string::npos) about_b.push_back(line);
  }
  EXPECT_EQ(about_b, c.lines_on_b);
}

const StoreError kTimedOut = StoreError::passing("error communicating with database: statement timed out");
const StoreError kOutage("pool timed out while waiting for an open connection");
const StoreError kOutOfMemory = StoreError::passing("error returned from database: out of memory");

INSTANTIATE_TEST_SUITE_P(
    Table, WhoseFailure,
    ::testing::Values(
        // The database answers: b's failure is its own.
        FailureCase{"own_failure_dropped_after_its_time",
                    kTimedOut,
                    true,
                    -1,
                    {"a", "c", "d"},
                    {"a", "c", "d"},
                    5,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kTimedOut.text,
                     "out: ❌ Failed to save clipboard entry: gave up after 5 attempts on the clip copied "
                     "2023-11-14T22:13:22Z: " +
                         kTimedOut.text}},
        // Out of memory for this statement alone (one very large text) while the
        // database answers others.
        FailureCase{"out_of_memory_for_one_clip",
                    kOutOfMemory,
                    true,
                    3,
                    {"a", "c", "d"},
                    {"a", "c", "d", "b"},
                    4,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kOutOfMemory.text}},
        FailureCase{"out_of_memory_while_the_database_does_not_answer",
                    kOutOfMemory,
                    false,
                    3,
                    {"a"},
                    {"a", "b", "c", "d"},
                    4,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kOutOfMemory.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kOutOfMemory.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kOutOfMemory.text}},
        FailureCase{"own_failure_that_passes",
                    kTimedOut,
                    true,
                    2,
                    {"a", "c", "d"},
                    {"a", "c", "d", "b"},
                    3,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kTimedOut.text}},
        // The database does not answer: every clip waits in copy order, however long.
        FailureCase{"passing_failure_while_the_database_does_not_answer",
                    kTimedOut,
                    false,
                    8,
                    {"a"},
                    {"a", "b", "c", "d"},
                    9,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kTimedOut.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kTimedOut.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kTimedOut.text}},
        FailureCase{"out_of_reach",
                    kOutage,
                    true,
                    8,
                    {"a"},
                    {"a", "b", "c", "d"},
                    9,
                    {"out: ⏳ Clipboard entry queued until it can be saved: " + kOutage.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kOutage.text,
                     "out: ⏳ Clipboard entry queued until it can be saved: " + kOutage.text}},
        FailureCase{"refusal",
                    StoreError::refusal("error returned from database: value too long"),
                    true,
                    -1,
                    {"a", "c", "d"},
                    {"a", "c", "d"},
                    1,
                    {"out: ❌ Failed to save clipboard entry: error returned from database: value too long"}}),
    [](const auto& test_info) { return test_info.param.name; });

// The database is asked only when a failure may be the clip's own.
TEST(WhoseFailure, TheDatabaseIsAskedOnlyAboutAFailureThatMayBeTheClips) {
  for (const bool passing : {true, false}) {
    Storing s;
    s.clips.save_failures.push_back(passing ? kTimedOut : kOutage);
    s.queue.queue->push(text_clip("a", 1));
    s.run(3);
    EXPECT_EQ(s.clips.answer_checks, passing ? 1 : 0);
    EXPECT_EQ(stored_texts(s.clips), std::vector<std::string>{"a"});
  }
}

// The pauses of a clip set aside double from half a second to four minutes.
TEST(SetAside, PausesDoubleFromHalfASecondToFourMinutes) {
  struct Case {
    int attempts;
    milliseconds pause;
  };
  const SetAsideRetries retries;
  for (const Case& c : {Case{1, 500ms}, Case{2, 1s}, Case{3, 2s}, Case{4, 4s}, Case{8, 64s}, Case{9, 128s},
                        Case{10, 240s}, Case{11, 240s}, Case{40, 240s}, Case{100'000, 240s}}) {
    EXPECT_EQ(retries.pause_after(c.attempts), c.pause) << c.attempts << " attempts";
  }
}

// A clip that keeps failing on its own while the database answers is tried at
// those pauses for an hour, the last attempt on the hour, then dropped.
TEST(SetAside, AClipIsTriedForAnHourFromItsFirstFailure) {
  Storing s;
  s.retries = SetAsideRetries{};
  s.storer = s.started();
  std::vector<std::int64_t> attempts_at;  // ms after the first
  const std::int64_t start = s.clock.unix_ms;
  s.clips.fails = [&](const db::NewClipboardEntry& e) -> std::optional<StoreError> {
    if (e.content != "b") return std::nullopt;
    attempts_at.push_back(s.clock.unix_ms - start);
    return kOutOfMemory;
  };
  s.queue.queue->push(text_clip("b", 1));
  s.run(100);
  std::vector<std::int64_t> expected{0, 500, 1'500, 3'500, 7'500, 15'500, 31'500, 63'500, 127'500, 255'500, 495'500};
  while (expected.back() + 240'000 < 3'600'000) expected.push_back(expected.back() + 240'000);
  expected.push_back(3'600'000);
  EXPECT_EQ(attempts_at, expected);
  EXPECT_EQ(s.queue.queue->size(), 0u);
  const auto lines = s.console.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "out: ❌ Failed to save clipboard entry: gave up after " + std::to_string(expected.size()) +
                              " attempts on the clip copied 2023-11-14T22:13:21Z: " + kOutOfMemory.text);
}

// The hour counts from the clip's first failure, kept with the queued clip: a
// restart neither gives it a new hour nor forgets its attempts; a clip stored
// meanwhile leaves no record behind.
TEST(SetAside, TheHourCountsFromTheFirstFailureAcrossARestart) {
  struct Case {
    const char* name;
    std::chrono::seconds down;  // between the end and the next start
    bool fails_after_restart;
    std::vector<std::string> stored;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"back within its time, still failing", 2s, true, {"c"}, {}},
      {"back after its time, still failing",
       20s,
       true,
       {"c"},
       {"out: ❌ Failed to save clipboard entry: gave up after 4 attempts on the clip copied 2023-11-14T22:13:22Z: " +
        kOutOfMemory.text}},
      {"back after its time, taken", 20s, false, {"c", "b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storing s;
    bool failing = true;
    s.clips.fails = [&](const db::NewClipboardEntry& e) -> std::optional<StoreError> {
      if (e.content == "b" && failing) return kOutOfMemory;
      return std::nullopt;
    };
    s.queue.queue->push(text_clip("b", 2));
    s.queue.queue->push(text_clip("c", 3));
    s.run(3);  // attempts at 0, 1 and 3 s
    ASSERT_EQ(s.queue.queue->size(), 1u);
    s.console.take();

    // The end, and a start later on the same folder.
    s.storer.reset();
    s.queue.queue.reset();
    auto reopened = ClipQueue::open(s.queue.dir.path() / "queue", s.console);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    s.queue.queue = std::move(*reopened);
    s.clock.advance(c.down);
    failing = c.fails_after_restart;
    s.storer = s.started();
    s.storer->run_due();
    if (c.down < s.retries.give_up_after) {
      EXPECT_EQ(s.queue.queue->size(), 1u);
      s.run(40);
      const auto lines = s.console.take();
      ASSERT_FALSE(lines.empty());
      // 3 s of the first run, 2 s down: the clip is dropped 10 s after its first failure.
      EXPECT_TRUE(lines.back().starts_with("out: ❌ Failed to save clipboard entry: gave up after ")) << lines.back();
      EXPECT_EQ(s.clock.unix_ms - 1'700'000'000'000, 10'000);
    } else {
      std::vector<std::string> lines;
      for (const auto& line : s.console.take()) {
        if (line.find("Saved clipboard entry") == std::string::npos) lines.push_back(line);
      }
      EXPECT_EQ(lines, c.lines);
    }
    EXPECT_EQ(stored_texts(s.clips), c.stored);
    EXPECT_EQ(s.queue.queue->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(first_failures_file(s.queue.dir.path() / "queue")));
  }
}

// The record of first failures takes only what it wrote: lines that do not read
// are skipped, and a file that is a link or not the user's is not read at all.
TEST(SetAside, TheRecordOfFirstFailuresReadsOnlyItsOwnLines) {
  korvanta::testing::TempDir dir;
  const auto file = dir.path() / "first-failures";
  const QueuedClip clip = text_clip("b", 2);
  const UtcDateTime at = UtcDateTime::from_unix_micros(1'700'000'000'000'000);
  {
    FirstFailures written(file);
    written.put(clip, FirstFailure{at, 3}, at);
  }
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string text;
    bool through_link;
    bool found;
  };
  const Case cases[] = {
      {"as written", text, false, true},
      {"among lines that do not read", "garbage\n\t\t\t\t\norg\thash\tx\t1\t2\n" + text + "a\tb\t1\t2\t-4\n", false,
       true},
      {"through a link", text, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir.path() / (std::string("target ") + c.name);
    const auto read_from = c.through_link ? dir.path() / (std::string("link ") + c.name) : target;
    {
      std::ofstream out(target);
      out << c.text;
    }
    if (c.through_link) std::filesystem::create_symlink(target, read_from);
    const FirstFailures read(read_from);
    const auto found = read.find(clip);
    ASSERT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(found->at, at);
      EXPECT_EQ(found->attempts, 3);
    }
    EXPECT_FALSE(read.find(text_clip("c", 3)).has_value());
  }
}

// A FIFO in the record's place is no record: reading it never waits for a writer.
TEST(SetAside, AFifoInPlaceOfTheRecordIsPassedOverWithoutWaiting) {
  korvanta::testing::TempDir dir;
  const auto file = dir.path() / "first-failures";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return FirstFailures(file).find(text_clip("b", 2)); });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets a reader blocked on the FIFO go, so the test ends with its failure.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading the record waited for a writer of the FIFO";
  }
  EXPECT_FALSE(reading.get().has_value());
}

// An upload cut short is the image's own failure only while the store answers
// other requests: otherwise the clips behind it wait.
TEST(WhoseFailure, AnUploadCutShortHoldsTheClipsBehindOnlyWhileTheStoreDoesNotAnswer) {
  for (const bool store_answers : {true, false}) {
    SCOPED_TRACE(store_answers ? "the store answers" : "the store does not answer");
    Storing s;
    s.images.store_answers = store_answers;
    s.images.upload_failures.push_back(StoreError::passing("R2 PUT request failed: Timeout was reached"));
    auto image = prepare_clipboard_image(make_image(3, 3, 1), "org_1", "Viewer", "shot - Viewer",
                                         UtcDateTime::from_unix_micros(1'700'000'001'000'000));
    ASSERT_TRUE(image.ok()) << image.error();
    s.queue.queue->push(*image);
    s.queue.queue->push(text_clip("after", 2));
    s.run(1);
    EXPECT_EQ(stored_texts(s.clips), store_answers ? std::vector<std::string>{"after"} : std::vector<std::string>{});
    s.run(10);
    const std::vector<std::string> in_order = store_answers ? std::vector<std::string>{"after", image->entry.content}
                                                            : std::vector<std::string>{image->entry.content, "after"};
    EXPECT_EQ(stored_texts(s.clips), in_order);
    EXPECT_EQ(s.images.uploads.size(), 1u);
  }
}

// A row that saving an image refreshed is a clip copied before, maybe kept by the
// user: a newer image never replaces it.
TEST(ImageReplacement, OnlyARowCaptureInsertedIsReplaced) {
  for (const bool first_known : {false, true}) {
    SCOPED_TRACE(first_known ? "first image refreshed an existing row" : "first image inserted");
    Rig rig;
    rig.foreground.current = "one - Viewer";
    const ClipboardImage first = make_image(3, 3, 1);
    if (first_known) rig.clips.ids[{"org_1", md5_of(first)}] = rig.clips.next_id++;
    rig.clipboard.image = first;
    for (int i = 0; i < 3; ++i) rig.cycle();
    rig.clipboard.image = make_image(3, 3, 2);
    rig.cycle();
    rig.cycle(milliseconds(1500));
    EXPECT_EQ(rig.images.uploads.size(), 2u);
    EXPECT_EQ(rig.clips.removed.size(), first_known ? 0u : 1u);
    EXPECT_EQ(rig.images.removed.size(), first_known ? 0u : 1u);
  }
}

}  // namespace
}  // namespace korvanta::capture::testing
