// The capture loop end to end on the test X server, with a real PostgreSQL
// database and the signature-checking S3 store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "korvanta/app/capture_ports.hpp"
#include "korvanta/app/clipboard_capture_task.hpp"
#include "korvanta/capture/classification.hpp"
#include "korvanta/capture/clip_queue.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/outage_relay.hpp"
#include "korvanta/testing/test_database.hpp"
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "../app/child_process.hpp"
#include "../capture/delaying_relay.hpp"
#include "../commands/temp_dir.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/util/json.hpp"
#include "watched_console.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using namespace korvanta::platform::testing;

// Collects the payloads in the order they are emitted and reports success for each one. Capture
// emits while the test body runs, so tests that look at `payloads` take the same mutex.
struct RecordingEmitter : capture::Emitter {
  std::mutex mutex;
  std::vector<std::string> payloads;
  Result<void> emit(std::string_view, std::string_view payload) override {
    std::lock_guard lock(mutex);
    payloads.emplace_back(payload);
    return {};
  }
};

// Joins two random numbers as decimal text. The results go into copied texts and organization
// names, so what one test looks for is not mistaken for what another left on the shared display or
// in the object store.
std::string unique_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// Runs the capture loop inside the test process, with the X clipboard at one end and the database
// and object store at the other. Tests set up their conditions first, call `start()`, copy
// something with xclip, then poll the rows or the console. Tests that need a process to kill leave
// `start()` out and use the fixture for its database, organization and folder.
class CaptureOnX11 : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not `TearDown`, which therefore has to cope
  // with a half-prepared fixture.
  void SetUp() override {
    display = test_display();
    ASSERT_FALSE(display.empty());
    ASSERT_TRUE(database.ok());
    // Checked up front because tests build a `std::string` straight from
    // `getenv("R2_ACCOUNT_ENDPOINT")`, which must not be null.
    for (const char* v : {"R2_ACCOUNT_ENDPOINT", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY"}) {
      ASSERT_NE(std::getenv(v), nullptr) << v << " is not set: run through scripts/with-services.sh";
    }
    auto opened = db::init_database_at(database.url());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    pool = *opened;
    // Whatever an earlier test copied is taken off the display before capture starts, since the X
    // server outlives the tests.
    clear_clipboard(display);
    // The organization is part of the image keys and of the row queries, so a new one for each
    // test keeps its objects and rows apart from those of other runs.
    organization = "org_capture_" + unique_suffix();
    session::set_user_session("uid_capture", organization, "capture@example.test");
    // The filter is a process-wide flag. It starts off here, and a test that wants it on must set
    // it after this point; `TearDown` puts it back.
    host::SECRET_FILTER_ENABLED.store(false);
  }

  void TearDown() override {
    // Capture ends first. The session and the clipboard are changed below, and a monitor still
    // running would react to both.
    monitor.reset();
    session::clear_user_session();
    host::SECRET_FILTER_ENABLED.store(false);
    // The display is empty when `SetUp` failed at its first check, and then there is no clipboard
    // to clear.
    if (!display.empty()) clear_clipboard(display);
  }

  // Starts capture; clips are stored through store_pool (default: the test's pool).
  void start(std::shared_ptr<db::DbPool> store_pool = nullptr) {
    X11ClipboardOptions options;
    options.display = display;
    clipboard = std::make_unique<X11Clipboard>(options);
    foreground = std::make_unique<X11ForegroundWindow>(display);
    clips = std::make_unique<app::DbClipStore>(store_pool ? store_pool : pool);
    // The queue is opened once and kept, so a second `start()` in the same test would go on with
    // the same queue instead of opening its folder again.
    if (!queue) {
      auto opened = capture::ClipQueue::open(queue_dir.path() / "queue", console);
      ASSERT_TRUE(opened.ok()) << opened.error();
      queue = std::move(*opened);
    }
    // Constructing the monitor is what begins capture; no further call follows. It works on the
    // fixture's own emitter and console, which hold a mutex and cannot be copied, so these must
    // outlive it.
    monitor = std::make_unique<capture::ClipboardMonitor>(capture::CapturePorts{
        *clipboard, *foreground, capture::system_clock(), *clips, images, emitter, settings, console, *queue});
  }

  // Rows of any organization whose content is this text.
  std::vector<std::pair<std::string, std::string>> rows_with_content(const std::string& content) {
    // The query does not filter by organization, so a row filed under the wrong one is found and
    // fails the comparison. A row without any organization comes back with an empty string.
    db::Query q("SELECT content_type, COALESCE(organization_id, '') AS org FROM clipboard_entries WHERE content = $1");
    q.bind(content);
    auto rows = pool->fetch(q);
    // A failed query marks the test as failed even when this is called from a polling loop, and
    // the caller then sees an empty list.
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    std::vector<std::pair<std::string, std::string>> out;
    if (!rows) return out;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      out.emplace_back((*rows)[i].text("content_type").value(), (*rows)[i].text("org").value());
    }
    return out;
  }

  // One stored clip as the order tests need it: its text or image key, and its copy time in
  // microseconds since the Unix epoch.
  struct Row {
    std::string content;
    std::int64_t copied_micros = 0;
    bool operator==(const Row&) const = default;
  };
  // The organization's rows, oldest id first.
  std::vector<Row> rows() {
    // The timestamp becomes a whole number of microseconds, 1.5 s after the epoch giving 1500000,
    // so it compares directly with `unix_micros()`. Ordering by id rather than by timestamp shows
    // the order of insertion, which lets a test check storing order and copy times separately.
    db::Query q(
        "SELECT content, (extract(epoch FROM timestamp) * 1000000)::bigint AS micros FROM clipboard_entries "
        "WHERE organization_id = $1 ORDER BY id");
    q.bind(organization);
    auto found = pool->fetch(q);
    EXPECT_TRUE(found.ok()) << found.error().text();
    std::vector<Row> out;
    if (!found) return out;
    for (std::size_t i = 0; i < found->size(); ++i) {
      out.push_back({(*found)[i].text("content").value(), (*found)[i].int64("micros").value()});
    }
    return out;
  }
  // The contents in insertion order. Comparing this list with the copied texts catches a lost
  // clip, a doubled one and a swapped pair in one check.
  std::vector<std::string> contents() {
    std::vector<std::string> out;
    for (auto& r : rows()) out.push_back(r.content);
    return out;
  }
  // Counts lines by their beginning, because the rest of a line varies with the entry number or
  // length. The console's lock is needed since capture may be adding lines meanwhile.
  std::size_t console_count(const std::string& prefix) {
    std::lock_guard lock(console.mutex);
    return static_cast<std::size_t>(std::count_if(console.lines.begin(), console.lines.end(),
                                                  [&](const auto& l) { return l.starts_with(prefix); }));
  }

  // Declaration order matters, because members are destroyed in reverse: the monitor goes first,
  // then the queue before the folder that holds its files, and the pool before the test database.
  std::string display;
  korvanta::testing::TestDatabase database;
  std::shared_ptr<db::DbPool> pool;
  std::string organization;
  std::unique_ptr<X11Clipboard> clipboard;
  std::unique_ptr<X11ForegroundWindow> foreground;
  std::unique_ptr<app::DbClipStore> clips;
  app::R2ImageStore images;
  RecordingEmitter emitter;
  app::SessionCaptureSettings settings;
  WatchedConsole console;
  korvanta::testing::TempDir queue_dir;
  std::unique_ptr<capture::ClipQueue> queue;
  std::unique_ptr<capture::ClipboardMonitor> monitor;
};

TEST_F(CaptureOnX11, CopiedTextBecomesARowOfTheSignedInOrganization) {
  // The window must be in front before the copy. The expected source shows how its title is read:
  // the part after " - " is the application, the whole title is the window.
  ActiveWindow active(display, std::string("notes.txt - Notepad"));
  start();
  // The check mark takes three bytes in UTF-8, so the text also shows that characters outside
  // ASCII arrive unchanged.
  const std::string text = "capture test " + unique_suffix() + " ✓";
  const auto copied = std::chrono::steady_clock::now();
  ASSERT_TRUE(xclip_put(display, text));
  ASSERT_TRUE(eventually([&] { return !rows_with_content(text).empty(); }));
  // The latency is printed for information and not checked. It includes the time xclip takes and
  // the polling interval.
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - copied);
  std::printf("    copy -> row: %lld ms\n", static_cast<long long>(latency.count()));
  EXPECT_EQ(rows_with_content(text), (std::vector<std::pair<std::string, std::string>>{{"text", organization}}));

  db::Query q("SELECT source_app, source_window FROM clipboard_entries WHERE content = $1");
  q.bind(text);
  auto rows = pool->fetch(q);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].text("source_app").value(), "Notepad");
  EXPECT_EQ((*rows)[0].text("source_window").value(), "notes.txt - Notepad");
  // A visible row does not yet mean that the page was told, so the payload gets a wait of its own.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(emitter.mutex);
    return !emitter.payloads.empty();
  }));
  std::lock_guard lock(emitter.mutex);
  // The fragment spans two neighbouring fields, so it also fixes their order in the payload.
  EXPECT_NE(emitter.payloads[0].find("\"content_type\":\"text\",\"source_app\":\"Notepad\""), std::string::npos);
}

// The title is made of two-byte characters: 300 of them are 600 bytes. The stored 255 are 510
// bytes, which shows that the limit counts characters and that no character is cut in half.
TEST_F(CaptureOnX11, ClipFromAWindowWithAVeryLongTitleIsStoredWithItsSourceShortened) {
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "ü";
  ActiveWindow active(display, "A - " + long_name);  // the application name alone is 300 characters
  start();
  const std::string text = "long title " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, text));
  ASSERT_TRUE(eventually([&] { return !rows_with_content(text).empty(); }));

  db::Query q("SELECT source_app, source_window FROM clipboard_entries WHERE content = $1");
  q.bind(text);
  auto rows = pool->fetch(q);
  ASSERT_TRUE(rows.ok());
  std::string app_255, window_255 = "A - ";
  for (int i = 0; i < 255; ++i) app_255 += "ü";
  // The prefix "A - " takes 4 of the 255 characters, which leaves 251 for the rest of the title.
  for (int i = 0; i < 251; ++i) window_255 += "ü";
  EXPECT_EQ((*rows)[0].text("source_app").value(), app_255);
  EXPECT_EQ((*rows)[0].text("source_window").value(), window_255);
  // The page is told of the clip as captured.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(emitter.mutex);
    return !emitter.payloads.empty();
  }));
  std::lock_guard lock(emitter.mutex);
  EXPECT_NE(emitter.payloads[0].find("\"source_app\":\"" + long_name + "\""), std::string::npos);
}

// Follows an image through its whole path: PNG on the clipboard, pixels, object in the store, key
// in the row. The pixels come from a random seed, so the object cannot be one left by an earlier
// run.
TEST_F(CaptureOnX11, CopiedPngBecomesAnObjectWithTheSamePixelsAndARowHoldingItsKey) {
  start();
  const std::uint32_t w = 1280, h = 720;
  const auto pixels = screenshot_pixels(w, h, static_cast<std::uint32_t>(std::random_device{}()));
  ASSERT_TRUE(xclip_put(display, png_file(w, h, pixels), "image/png"));
  // The key is built from the MD5 of the raw pixels, not of the PNG file. Encoding the same
  // picture differently therefore gives the same key.
  const std::string key =
      "images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  ASSERT_TRUE(eventually([&] { return !rows_with_content(key).empty(); }));
  EXPECT_EQ(rows_with_content(key), (std::vector<std::pair<std::string, std::string>>{{"image", organization}}));
  auto object = r2::download_object(key);
  ASSERT_TRUE(object.ok()) << object.error();
  // The stored file is decoded before comparing, because the PNG in the store need not be byte for
  // byte the one that was copied; only the pixels must match.
  auto decoded = capture::decode_png(*object);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, w);
  EXPECT_EQ(decoded->height, h);
  EXPECT_TRUE(decoded->rgba == pixels);
  // The object store is not tied to the test's database, so the object has to be removed
  // explicitly.
  EXPECT_TRUE(r2::delete_object(key).ok());
}

TEST_F(CaptureOnX11, NothingIsStoredWhileNobodyIsSignedIn) {
  session::clear_user_session();
  start();
  const std::string text = "signed out " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, text));
  // The console line proves that the copy was noticed and skipped. Without waiting for it, an
  // empty table could just mean that capture had not got to the text yet.
  ASSERT_TRUE(eventually(
      [&] { return console.seen("⚠️ No organization ID found - user not logged in, skipping clipboard save"); }));
  const auto pixels = screenshot_pixels(64, 48, 5);
  ASSERT_TRUE(xclip_put(display, png_file(64, 48, pixels), "image/png"));
  ASSERT_TRUE(eventually([&] { return console.seen("⚠️ Image copied but user not logged in, skipping"); }));
  // Signing in later does not store what was skipped.
  session::set_user_session("uid_capture", organization, "capture@example.test");
  // Long enough for the loop to go round again with the image still on the clipboard, so a late
  // save would show up in the count.
  std::this_thread::sleep_for(2500ms);
  // The whole table is counted, without regard to organization, so a clip stored under no
  // organization or an old one would be found too.
  auto count = pool->fetch(db::Query("SELECT count(*) AS n FROM clipboard_entries"));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ((*count)[0].int64("n").value(), 0);
}

TEST_F(CaptureOnX11, SecretIsDroppedWhileTheFilterIsOn) {
  // Set before capture starts, so no copy can be handled with the filter still off.
  host::SECRET_FILTER_ENABLED.store(true);
  start();
  const std::string secret = "ghp_" + unique_suffix() + "abcdefABCDEF0123456789";
  ASSERT_TRUE(xclip_put(display, secret));
  // Waiting for the line makes the following check meaningful: the clip has been handled by then,
  // not merely delayed.
  ASSERT_TRUE(eventually([&] { return console.seen("🔒 Discarded a secret-looking clip (privacy filter on)"); }));
  EXPECT_TRUE(rows_with_content(secret).empty());
  // An ordinary text still goes through, and the secret is still not there.
  const std::string plain = "plain words " + unique_suffix();
  // The second text acts as a marker. Once its row exists, the secret copied before it has had its
  // turn, and its absence is checked again.
  ASSERT_TRUE(xclip_put(display, plain));
  ASSERT_TRUE(eventually([&] { return !rows_with_content(plain).empty(); }));
  EXPECT_TRUE(rows_with_content(secret).empty());
}

TEST_F(CaptureOnX11, TenTextsCopiedATenthOfASecondApartAreTenRowsInCopyOrder) {
  start();
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back("quick copy " + std::to_string(i) + " " + unique_suffix());
  for (const auto& t : texts) {
    ASSERT_TRUE(xclip_put(display, t));  // ten xclip processes, each taking the clipboard from the last
    std::this_thread::sleep_for(100ms);
  }
  // The wait ends at ten rows or more, and the exact comparison below then rejects surplus rows as
  // well as missing ones.
  ASSERT_TRUE(eventually([&] { return rows().size() >= 10; })) << rows().size();
  EXPECT_EQ(contents(), texts);
  const auto stored = rows();
  // Strictly increasing times show that each clip carries its own copy time, not one shared by a
  // batch.
  for (std::size_t i = 1; i < stored.size(); ++i) EXPECT_LT(stored[i - 1].copied_micros, stored[i].copied_micros);
}

// A text the database refuses with "out of memory" (SQLSTATE 53200) for itself
// alone, and an image whose upload a gateway answers 503 for its key alone,
// while both services answer everything else: the texts copied after them are
// stored within seconds in copy order, and the two once the services take them.
TEST_F(CaptureOnX11, ATextAndAnImageRefusedForThemselvesAloneHoldNoClipCopiedAfterThem) {
  // The one-row table is a switch that the trigger reads at each insert, so a later UPDATE ends
  // the refusal without touching the trigger.
  database.exec("CREATE TABLE refuse_large (refusing boolean NOT NULL)");
  database.exec("INSERT INTO refuse_large VALUES (true)");
  // Only contents beginning with "large text" raise the error. Inserts of other texts pass through
  // the same trigger unchanged, so the database looks healthy apart from this one clip.
  database.exec(
      "CREATE FUNCTION refuse_large() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
      " IF NEW.content LIKE 'large text%' AND (SELECT refusing FROM refuse_large) THEN"
      " RAISE EXCEPTION 'out of memory' USING ERRCODE = '53200'; END IF; RETURN NEW; END $$");
  database.exec(
      "CREATE TRIGGER refuse_large BEFORE INSERT ON clipboard_entries FOR EACH ROW EXECUTE FUNCTION refuse_large()");
  const std::string endpoint = std::getenv("R2_ACCOUNT_ENDPOINT");
  // The relay stands in front of the real store with no added delay. The endpoint variable then
  // points at it, so both capture and the test's own store calls go through it.
  capture::testing::DelayingRelay gateway(korvanta::testing::OutageRelay::port_of(endpoint), 0ms);
  ::setenv("R2_ACCOUNT_ENDPOINT", gateway.endpoint().c_str(), 1);
  const auto pixels = screenshot_pixels(320, 200, static_cast<std::uint32_t>(std::random_device{}()));
  const std::string key =
      "images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  // The refusal is in place before capture starts, so even the first upload of this image fails.
  gateway.refuse_puts_to(key, 503);
  start();

  const std::string large = "large text " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, large));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(xclip_put(display, png_file(320, 200, pixels), "image/png"));
  // The later texts are copied only after an upload was attempted, so they are certain to arrive
  // behind an image that has already met its refusal.
  ASSERT_TRUE(eventually([&] { return gateway.puts() >= 1; })) << "the image was never uploaded";
  std::vector<std::string> later;
  for (int i = 0; i < 3; ++i) {
    later.push_back("copied later " + std::to_string(i) + " " + unique_suffix());
    ASSERT_TRUE(xclip_put(display, later.back()));
    std::this_thread::sleep_for(300ms);
  }
  const bool later_stored = eventually([&] { return rows().size() >= later.size(); }, 10s);
  EXPECT_TRUE(later_stored) << ::testing::PrintToString(contents());
  // Equality shows two things: the later texts kept their order, and neither refused clip slipped
  // in early.
  EXPECT_EQ(contents(), later);

  database.exec("UPDATE refuse_large SET refusing = false");
  gateway.refuse_puts_to("", 0);
  // The outcome is kept instead of asserted on the spot, so the endpoint is put back before the
  // assertion can leave the test.
  const bool all_stored = eventually([&] { return rows().size() >= later.size() + 2; }, 30s);
  ::setenv("R2_ACCOUNT_ENDPOINT", endpoint.c_str(), 1);
  ASSERT_TRUE(all_stored) << ::testing::PrintToString(contents());
  auto stored = contents();
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + 3), later);
  // The first three rows keep their place, having been inserted earlier with lower ids. The two
  // refused clips are retried independently and may land in either order, so that part is sorted
  // on both sides before comparing. The assertion above guarantees the five rows this indexing
  // needs.
  std::sort(stored.begin() + 3, stored.end());
  std::vector<std::string> refused{large, key};
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(std::vector<std::string>(stored.begin() + 3, stored.end()), refused);
  EXPECT_TRUE(r2::download_object(key).ok()) << key;
  (void)r2::delete_object(key);
}

TEST_F(CaptureOnX11, ACopyMadeWhileASlowOwnerIsTransferringItsTextIsStoredBeforeTheNextCopy) {
  start();
  const std::string a = "slow owner's text " + unique_suffix();
  const std::string b = "copied during its transfer " + unique_suffix();
  const std::string c = "copied soon after " + unique_suffix();
  // This owner holds the clipboard but answers a request only after 400 ms, which opens a window
  // in which another program can copy.
  TestSelectionOwner slow(display, TestSelectionOwner::text_offer(a), /*silent=*/false, /*answer_delay=*/400ms);
  ASSERT_TRUE(slow.owns());
  // Waiting until the text itself has been requested puts the next copy in the middle of the
  // transfer. Taking over earlier would only replace the first text before anyone read it.
  ASSERT_TRUE(eventually([&] { return slow.asked_for("UTF8_STRING"); }));
  TestSelectionOwner during(display, TestSelectionOwner::text_offer(b));  // while A's answer is still 400 ms away
  ASSERT_TRUE(during.owns());
  // The third copy comes well within the loop's longest wait for a change.
  (void)eventually([&] { return rows().size() >= 2; }, 5s);
  TestSelectionOwner after(display, TestSelectionOwner::text_offer(c));
  ASSERT_TRUE(after.owns());
  (void)eventually([&] { return rows().size() >= 3; });
  // The two waits before this ignore their result on purpose: when a clip is missing, this
  // comparison prints which one, where a failed wait would only say that time ran out.
  EXPECT_EQ(contents(), (std::vector<std::string>{a, b, c}));
  const auto stored = rows();
  for (std::size_t i = 1; i < stored.size(); ++i) EXPECT_LT(stored[i - 1].copied_micros, stored[i].copied_micros);
}

TEST_F(CaptureOnX11, ATextWithNulCharactersIsStoredWhole) {
  start();
  // The length is passed because the text contains a NUL: built as a plain C string it would end
  // after "nul". The 11 counts the NUL and both spaces.
  const std::string copied = std::string("nul\0byte X ", 11) + unique_suffix();
  ASSERT_TRUE(xclip_put(display, copied));
  std::string stored = copied;
  // The single NUL byte at index 3 becomes the three bytes of U+FFFD, so the stored text is two
  // bytes longer than the copied one. PostgreSQL text cannot hold a NUL, which is why it is
  // replaced and not kept.
  stored.replace(3, 1, "\xEF\xBF\xBD");
  ASSERT_TRUE(eventually([&] { return !rows().empty(); }));
  EXPECT_EQ(contents(), std::vector<std::string>{stored});
  // The reported length is that of the text after the replacement, in bytes.
  EXPECT_TRUE(console.seen("📋 Saved clipboard text (len " + std::to_string(stored.size()) + ")"));
}

TEST_F(CaptureOnX11, AnUnchangedLargeTextIsFetchedOnce) {
  start();
  std::string big(60u * 1024 * 1024, 'x');
  const std::string tail = unique_suffix();
  // The unique part overwrites the last bytes instead of being appended, so the text stays exactly
  // 60 MiB.
  big.replace(big.size() - tail.size(), tail.size(), tail);
  ASSERT_TRUE(xclip_put(display, big));
  ASSERT_TRUE(eventually([&] { return console_count("✅ Saved clipboard entry #") == 1; }, 60s));
  std::this_thread::sleep_for(3500ms);  // three more cycles with the text still there
  // The counter covers the fetch that stored the text and any later one. Staying at 1 means the
  // following cycles recognized the unchanged clipboard without transferring 60 MiB again.
  EXPECT_EQ(clipboard->text_fetch_count(), 1u);
  EXPECT_EQ(console_count("📋 Saved clipboard text"), 1u);
}

TEST_F(CaptureOnX11, AnEditedClipLeavesOneRow) {
  start();
  const std::string before = "before the edit " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, before));
  ASSERT_TRUE(eventually([&] { return rows().size() == 1; }));
  // The edit command addresses the row by id, which the test can learn only from the database,
  // since the clip was stored by the capture loop.
  const std::int64_t id = [&] {
    db::Query q("SELECT id FROM clipboard_entries WHERE organization_id = $1");
    q.bind(organization);
    return (*pool->fetch(q))[0].int64("id").value();
  }();
  // The page's edit: the command changes the row, then the page copies the new text.
  commands::Dispatcher dispatcher([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  clips::register_clip_commands(dispatcher, pool);
  const std::string after = "after the edit " + unique_suffix();
  // The command runs on a thread of its own, so the reply is handed over through a promise, and
  // the test waits for it. The new text must not be copied before the row has changed.
  std::promise<commands::Reply> replied;
  dispatcher.dispatch(commands::Call{"main", "update_entry_content", json::Value{{"id", id}, {"newContent", after}},
                                     [&](commands::Reply r) { replied.set_value(std::move(r)); }});
  const auto reply = replied.get_future().get();
  ASSERT_TRUE(reply.ok) << reply.text;
  ASSERT_TRUE(xclip_put(display, after));
  // Gives the loop time to notice the copy and, if it took the text for a new clip, to store a
  // second row.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(contents(), std::vector<std::string>{after});
}

// The database goes away for 60 s while 20 texts are copied one a second:
// stopped (connections refused) or silent (connects hang).
class DatabaseOutage : public CaptureOnX11,
                       public ::testing::WithParamInterface<korvanta::testing::OutageRelay::Mode> {};

TEST_P(DatabaseOutage, EveryTextCopiedMeanwhileIsStoredInOrderWithItsCopyTime) {
  // Capture reaches the database through this relay, while the fixture's own pool connects
  // directly. The test can therefore still read the table while the outage lasts.
  korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(database.url()));
  ASSERT_NE(relay.port(), 0);
  // The pool is connected while the relay still passes traffic; the outage begins only after
  // capture has started.
  auto relayed = db::DbPool::connect(korvanta::testing::OutageRelay::with_port(database.url(), relay.port()));
  ASSERT_TRUE(relayed.ok()) << relayed.error().text();
  start(*relayed);
  const auto outage_start = std::chrono::steady_clock::now();
  relay.set(GetParam());
  std::vector<std::string> texts;
  std::vector<std::int64_t> copied_at;
  for (int i = 0; i < 20; ++i) {
    texts.push_back("outage copy " + std::to_string(i) + " " + unique_suffix());
    // Taken just before the copy, so it is a lower bound for the clip's own time.
    copied_at.push_back(UtcDateTime::now().unix_micros());
    ASSERT_TRUE(xclip_put(display, texts.back()));
    std::this_thread::sleep_for(1s);
  }
  // A clip that cannot be stored yet is announced with one line of this kind, so twenty lines mean
  // that all twenty texts were noticed during the outage.
  EXPECT_TRUE(eventually([&] { return console_count("⏳ ") == 20; }, 45s)) << console_count("⏳ ");
  // The minute counts from the start of the outage, so the roughly 20 s of copying and the wait
  // above are part of it.
  std::this_thread::sleep_until(outage_start + 60s);
  EXPECT_TRUE(rows().empty());
  relay.set(korvanta::testing::OutageRelay::Mode::Pass);
  // The upper bound for the last text, which has no following copy to be compared with.
  const std::int64_t back_at = UtcDateTime::now().unix_micros();
  ASSERT_TRUE(eventually([&] { return rows().size() >= 20; }, 90s)) << rows().size();
  // Leaves time for a clip stored twice to show itself before the rows are read.
  std::this_thread::sleep_for(1500ms);
  const auto stored = rows();
  EXPECT_EQ(contents(), texts);
  // Must stop the test on failure, because the loop below uses the row index on `copied_at`, which
  // has 20 entries.
  ASSERT_EQ(stored.size(), 20u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // The copy time, not the time it was stored.
    EXPECT_GE(stored[i].copied_micros, copied_at[i]) << i;
    // Text 3 must carry a time from `copied_at[3]` up to but not including `copied_at[4]`, about a
    // second later. A time taken when storing would lie after `back_at` and fail for each row.
    EXPECT_LT(stored[i].copied_micros, i + 1 < copied_at.size() ? copied_at[i + 1] : back_at) << i;
  }
  // Together with the payload count this shows that the retries neither stored nor announced a
  // clip more than once.
  EXPECT_EQ(console_count("✅ Saved clipboard entry #"), 20u);
  std::lock_guard lock(emitter.mutex);
  EXPECT_EQ(emitter.payloads.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Relay, DatabaseOutage,
                         ::testing::Values(korvanta::testing::OutageRelay::Mode::Down,
                                           korvanta::testing::OutageRelay::Mode::Silent),
                         [](const auto& test_info) {
                           // The returned word becomes the last part of the test's name.
                           return test_info.param == korvanta::testing::OutageRelay::Mode::Down ? "stopped" : "silent";
                         });

TEST_F(CaptureOnX11, ImagesCopiedWhileTheObjectStoreIsDownAreAllStoredOnceItIsBack) {
  const std::string endpoint = std::getenv("R2_ACCOUNT_ENDPOINT");
  korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(endpoint));
  ASSERT_NE(relay.port(), 0);
  ::setenv("R2_ACCOUNT_ENDPOINT", korvanta::testing::OutageRelay::with_port(endpoint, relay.port()).c_str(), 1);
  // The store is unreachable from the outset, so none of the three uploads can succeed before the
  // relay passes traffic again.
  relay.set(korvanta::testing::OutageRelay::Mode::Down);
  start();  // no window in front: every image comes from "Unknown"
  std::vector<std::string> keys;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The loop index and a fresh random number both enter the seed, so the three pictures differ
    // and get different keys.
    const auto pixels = screenshot_pixels(320, 200, 100 + i + static_cast<std::uint32_t>(std::random_device{}()));
    keys.push_back("images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png");
    ASSERT_TRUE(xclip_put(display, png_file(320, 200, pixels), "image/png"));
    std::this_thread::sleep_for(4s);
  }
  EXPECT_TRUE(eventually([&] { return console_count("⏳ ") == 3; }));
  EXPECT_TRUE(rows().empty());
  relay.set(korvanta::testing::OutageRelay::Mode::Pass);
  const bool all = eventually([&] { return rows().size() >= 3; }, 60s);
  // Capture is ended before the endpoint variable changes back, so no upload can read the
  // environment while it is being written or switch stores halfway.
  monitor.reset();
  ::setenv("R2_ACCOUNT_ENDPOINT", endpoint.c_str(), 1);
  ASSERT_TRUE(all) << rows().size();
  // The rows hold the keys in copy order, so the images, like texts, leave the queue in the order
  // they entered it.
  EXPECT_EQ(contents(), keys);
  for (const auto& key : keys) {
    EXPECT_TRUE(r2::download_object(key).ok()) << key;
    (void)r2::delete_object(key);
  }
}

// The capture task of the program, ended during an outage with five clips
// queued (SIGTERM: stopped as the program's orderly end stops it, within 2 s
// even while the database is silent and the storing worker's connect hangs;
// SIGKILL: no chance to do anything), then started again with the database back.
struct StopCase {
  // The name becomes part of the test's name, and `PrintTo` uses it in messages.
  const char* name;
  int signal;
  korvanta::testing::OutageRelay::Mode outage;
};

// Found by GoogleTest through the argument's type. Without it a failing case would be printed as
// raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedDuringAnOutage : public CaptureOnX11, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedDuringAnOutage, TheNextStartStoresAllFiveQueuedClips) {
  korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(database.url()));
  ASSERT_NE(relay.port(), 0);
  korvanta::testing::ChildOptions o;
  // These variables are added to the environment the child inherits. The display must come from
  // there, because the child exits with 2 without `KORVANTA_TEST_DISPLAY`.
  o.env = korvanta::testing::environment_without(
      {}, {{"CAPTURE_DATABASE_URL", korvanta::testing::OutageRelay::with_port(database.url(), relay.port())},
           {"CAPTURE_ORGANIZATION", organization},
           {"CAPTURE_QUEUE", (queue_dir.path() / "child-queue").string()}});
  o.stderr_file = (queue_dir.path() / "child.err").string();
  std::vector<std::string> texts;
  {
    korvanta::testing::RunningChild child(KORVANTA_CAPTURE_CHILD, o);
    // The outage may begin only after this line: the child opens the database during its start and
    // exits with 1 if that fails.
    ASSERT_TRUE(child.wait_for_line("🔍 Clipboard monitoring started", 30s)) << child.out_so_far();
    relay.set(GetParam().outage);
    for (int i = 0; i < 5; ++i) {
      texts.push_back("queued before a stop " + std::to_string(i) + " " + unique_suffix());
      ASSERT_TRUE(xclip_put(display, texts.back()));
      std::this_thread::sleep_for(300ms);
    }
    // Counts files ending in ".clip" only, so anything else in the folder is not taken for a
    // queued clip.
    const auto queued = [&] {
      std::size_t n = 0;
      for (const auto& f : std::filesystem::directory_iterator(queue_dir.path() / "child-queue")) {
        n += f.path().extension() == ".clip" ? 1 : 0;
      }
      return n;
    };
    // All five must be on disk before the signal. With SIGKILL nothing that exists only in memory
    // would survive.
    ASSERT_TRUE(eventually([&] { return queued() == 5; })) << queued();
    ASSERT_EQ(::kill(child.pid(), GetParam().signal), 0);
    if (GetParam().signal == SIGTERM) {
      // The child waits for the signal in `sigwait` and then stops its task, so an exit code of 0
      // also shows that it reached the end of `main`. An empty result means it did not exit in
      // time.
      EXPECT_EQ(child.wait_for_exit(2s), std::optional<int>(0));  // an orderly stop of the task
    } else {
      // A killed process has no orderly exit code, so it is only required to have ended before the
      // next child opens the same queue folder.
      ASSERT_TRUE(child.wait_for_exit(60s).has_value());
    }
  }
  EXPECT_TRUE(rows().empty());
  // The fifth text is still on the clipboard, held by xclip and not by the child. Left there, the
  // next child would meet it as a clipboard text in addition to the queued one.
  clear_clipboard(display);
  relay.set(korvanta::testing::OutageRelay::Mode::Pass);
  korvanta::testing::RunningChild again(KORVANTA_CAPTURE_CHILD, o);
  ASSERT_TRUE(again.wait_for_line("🔍 Clipboard monitoring started", 30s))
      << again.out_so_far() << korvanta::testing::read_whole_file(queue_dir.path() / "child.err");
  const bool stored = eventually([&] { return rows().size() >= 5; }, 60s);
  (void)again.wait_for_line("(the rest of its output)", 1s);
  ASSERT_TRUE(stored) << again.out_so_far();
  // The wait above ends at five rows; this pause lets a sixth appear, should a clip be stored
  // twice.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(contents(), texts);
  // A clip's file must go once its row exists, otherwise a further start would store it again.
  EXPECT_TRUE(std::filesystem::is_empty(queue_dir.path() / "child-queue"));
}

// The silent database is paired with SIGTERM alone, the case where a hanging connect could hold up
// the stop. SIGKILL does not wait for the program, whatever the connection is doing.
INSTANTIATE_TEST_SUITE_P(Signal, StoppedDuringAnOutage,
                         ::testing::Values(StopCase{"sigterm", SIGTERM, korvanta::testing::OutageRelay::Mode::Down},
                                           StopCase{"sigterm_database_silent", SIGTERM,
                                                    korvanta::testing::OutageRelay::Mode::Silent},
                                           StopCase{"sigkill", SIGKILL, korvanta::testing::OutageRelay::Mode::Down}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// How often the line appears in the file.
std::size_t lines_in(const std::filesystem::path& file, const std::string& line) {
  // A file that cannot be opened yields no lines and so counts as 0.
  std::ifstream in(file);
  std::size_t n = 0;
  // The whole line must match. A message that merely contains the text is not counted.
  for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
  return n;
}

// A well-formed clip file of the organization, of exactly `size` bytes as if its
// text were that long; sparse, so the disk is not filled.
void write_clip_file_of_size(const std::filesystem::path& path, const std::string& organization, std::uint64_t size) {
  capture::QueuedClip clip;
  // The text is a single byte, so the encoded clip ends in exactly one byte of content and
  // declares a length of 1.
  clip.entry = capture::new_clipboard_entry("x", "Editor", "notes - Editor", UtcDateTime::now());
  clip.entry.organization_id = organization;
  std::string head = capture::encode_queued_clip(clip);
  head.pop_back();  // the text
  const std::string one = "\"content_bytes\":1,";
  const auto at = head.find(one);
  ASSERT_NE(at, std::string::npos) << head;
  // The header's own size depends on how many digits the length has. Nine zeros stand in first, so
  // `head.size()` is already final when the length is computed from it.
  const std::string placeholder = "\"content_bytes\":000000000,";  // as many digits as the length declared
  head.replace(at, one.size(), placeholder);
  // What remains after the header is the text. With a header of 300 bytes and a size of
  // 700,000,000 this gives 699999700, nine digits, which fits the placeholder exactly.
  const std::string content = std::to_string(size - head.size());
  ASSERT_EQ(content.size(), 9u);
  head.replace(at, placeholder.size(), "\"content_bytes\":" + content + ",");
  std::ofstream(path, std::ios::binary) << head;
  // Growing the file this way fills it with zero bytes that read as the text, without writing
  // them.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
}

// Three texts queued behind a stopped database in a queue folder that also
// holds a link named with a number near 2^64 and another user's file; before
// the next start a file of the user's larger than the whole queue is added.
// The next start, with the database back, stores the three once each in copy
// order; each other file costs its line, and another user's file stays.
TEST_F(CaptureOnX11, FilesBesideTheQueuedTextsNeitherReorderNorCostThem) {
  korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(database.url()));
  ASSERT_NE(relay.port(), 0);
  const auto folder = queue_dir.path() / "child-queue";
  // The folder is made before the first child starts, because the planted files have to be there
  // when it opens the queue.
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // The number is 2^64 - 2. A queue that carried on from it would name the next clip with 2^64 - 1
  // and then wrap to 0, which would put the second text ahead of the first.
  const auto link = folder / "18446744073709551614.clip";
  std::ofstream(queue_dir.path() / "elsewhere") << "planted";
  std::filesystem::create_symlink(queue_dir.path() / "elsewhere", link);
  const auto others = folder / "00000000000000000002.clip";
  // The name has the form of an ordinary queue file and the permissions are private, so the owner
  // is what sets this file apart.
  std::ofstream(others) << "another user's";
  ASSERT_EQ(::chmod(others.c_str(), 0600), 0);
  // Giving a file to another user needs root, hence the hint in the message.
  ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0) << "run as root";
  const std::string left_link =
      "⚠️ Left out a file of the clip queue this program did not write (a name it never gives): " + link.string();
  const std::string left_others =
      "⚠️ Left out a file of the clip queue this program did not write (owned by user 65534): " + others.string();

  korvanta::testing::ChildOptions o;
  o.env = korvanta::testing::environment_without(
      {}, {{"CAPTURE_DATABASE_URL", korvanta::testing::OutageRelay::with_port(database.url(), relay.port())},
           {"CAPTURE_ORGANIZATION", organization},
           {"CAPTURE_QUEUE", folder.string()}});
  o.stderr_file = (queue_dir.path() / "first.err").string();
  // Both planted files end in ".clip" and stay in the folder, so they are subtracted. With three
  // queued texts the loop counts 5 and the result is 3.
  const auto queued = [&] {
    std::size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder)) n += f.path().extension() == ".clip" ? 1 : 0;
    return n - 2;  // not the link and another user's file
  };
  std::vector<std::string> texts;
  {
    korvanta::testing::RunningChild child(KORVANTA_CAPTURE_CHILD, o);
    ASSERT_TRUE(child.wait_for_line("🔍 Clipboard monitoring started", 30s)) << child.out_so_far();
    relay.set(korvanta::testing::OutageRelay::Mode::Down);
    for (const char* which : {"first", "second", "third"}) {
      texts.push_back(std::string(which) + " queued beside planted files " + unique_suffix());
      ASSERT_TRUE(xclip_put(display, texts.back()));
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(eventually([&] { return queued() == 3; })) << queued();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait_for_exit(2s), std::optional<int>(0));
  }
  EXPECT_EQ(lines_in(o.stderr_file, left_link), 1u);
  EXPECT_EQ(lines_in(o.stderr_file, left_others), 1u);
  EXPECT_TRUE(rows().empty());
  // Added after the first child has ended, so only the second start meets it.
  const auto huge = folder / "00000000000000000009.clip";
  // The limit of 512 MiB is 536,870,912 bytes, so this one file exceeds what the whole queue may
  // hold.
  write_clip_file_of_size(huge, organization, 700'000'000);

  clear_clipboard(display);
  relay.set(korvanta::testing::OutageRelay::Mode::Pass);
  // A separate file for the second run. The counts of 1 below then belong to this start alone and
  // do not include the lines of the first.
  o.stderr_file = (queue_dir.path() / "again.err").string();
  korvanta::testing::RunningChild again(KORVANTA_CAPTURE_CHILD, o);
  ASSERT_TRUE(again.wait_for_line("🔍 Clipboard monitoring started", 30s))
      << again.out_so_far() << korvanta::testing::read_whole_file(o.stderr_file);
  const bool stored = eventually([&] { return rows().size() >= 3; }, 60s);
  (void)again.wait_for_line("(the rest of its output)", 1s);
  ASSERT_TRUE(stored) << again.out_so_far() << korvanta::testing::read_whole_file(o.stderr_file);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(contents(), texts);
  EXPECT_EQ(lines_in(o.stderr_file, left_link), 1u);
  EXPECT_EQ(lines_in(o.stderr_file, left_others), 1u);
  // The oversized file is reported as dropped, unlike the two planted ones, which are left out;
  // the listing below confirms that it is gone from the folder.
  EXPECT_EQ(lines_in(o.stderr_file,
                     "⚠️ Dropped a queued clip larger than the whole queue may hold (512 MiB): " + huge.string()),
            1u)
      << korvanta::testing::read_whole_file(o.stderr_file);
  std::vector<std::filesystem::path> remaining;
  for (const auto& f : std::filesystem::directory_iterator(folder)) remaining.push_back(f.path());
  // A directory is listed in no fixed order. After sorting, the name starting with 0 comes before
  // the one starting with 1, which is the order expected below.
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(remaining, (std::vector<std::filesystem::path>{others, link}));
}

// A SIGTERM while an image is being uploaded to an object store gone silent (it
// accepts and never answers) cancels the upload: the task ends and the child
// exits with 0 within 2 s, the image stays queued, and the next start, with the
// store back, stores it.
TEST_F(CaptureOnX11, SigtermDuringAnUploadToASilentStoreEndsWithinTwoSecondsAndTheNextStartStoresTheImage) {
  const std::string endpoint = std::getenv("R2_ACCOUNT_ENDPOINT");
  korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(endpoint));
  ASSERT_NE(relay.port(), 0);
  korvanta::testing::ChildOptions o;
  const auto folder = queue_dir.path() / "child-queue";
  // Only the child gets the relay as its store. The test's own download and delete go straight to
  // the real one.
  o.env = korvanta::testing::environment_without(
      {}, {{"CAPTURE_DATABASE_URL", database.url()},
           {"CAPTURE_ORGANIZATION", organization},
           {"CAPTURE_QUEUE", folder.string()},
           {"R2_ACCOUNT_ENDPOINT", korvanta::testing::OutageRelay::with_port(endpoint, relay.port())}});
  o.stderr_file = (queue_dir.path() / "child.err").string();
  const auto queued = [&] {
    std::size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder)) n += f.path().extension() == ".clip" ? 1 : 0;
    return n;
  };
  const auto pixels = screenshot_pixels(320, 200, static_cast<std::uint32_t>(std::random_device{}()));
  const std::string key =
      "images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  {
    korvanta::testing::RunningChild child(KORVANTA_CAPTURE_CHILD, o);
    ASSERT_TRUE(child.wait_for_line("🔍 Clipboard monitoring started", 30s)) << child.out_so_far();
    // Silenced after the child has started and before the copy, so the connection is accepted but
    // the upload never gets its answer.
    relay.set(korvanta::testing::OutageRelay::Mode::Silent);
    ASSERT_TRUE(xclip_put(display, png_file(320, 200, pixels), "image/png"));
    ASSERT_TRUE(eventually([&] { return queued() == 1; })) << queued();
    std::this_thread::sleep_for(1500ms);  // the upload waits on the silent store
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    // Two seconds is too short to sit out a long network timeout, so success depends on the upload
    // being cancelled.
    EXPECT_EQ(child.wait_for_exit(2s), std::optional<int>(0))
        << korvanta::testing::read_whole_file(queue_dir.path() / "child.err");
  }
  EXPECT_TRUE(rows().empty());
  // The interrupted image must still be on disk: its row does not exist, so this file is what the
  // next start has to work from.
  EXPECT_EQ(queued(), 1u);
  clear_clipboard(display);
  relay.set(korvanta::testing::OutageRelay::Mode::Pass);
  korvanta::testing::RunningChild again(KORVANTA_CAPTURE_CHILD, o);
  ASSERT_TRUE(again.wait_for_line("🔍 Clipboard monitoring started", 30s)) << again.out_so_far();
  const bool stored = eventually([&] { return !rows().empty(); }, 60s);
  ASSERT_TRUE(stored) << again.out_so_far() << korvanta::testing::read_whole_file(queue_dir.path() / "child.err");
  EXPECT_EQ(contents(), std::vector<std::string>{key});
  EXPECT_TRUE(r2::download_object(key).ok()) << key;
  (void)r2::delete_object(key);
}

// The store goes silent for deletions just after an image that replaces another
// (the sweep of the superseded object waits on it): a SIGTERM ends the program's
// capture and sweeper with 0 within 2 s, and the next start, with the store
// back, deletes the superseded object and leaves no row without its object.
TEST_F(CaptureOnX11, SigtermWithTheStoreSilentJustAfterAReplacementEndsWithinTwoSecondsAndTheNextStartSweeps) {
  const std::string endpoint = std::getenv("R2_ACCOUNT_ENDPOINT");
  capture::testing::DelayingRelay relay(korvanta::testing::OutageRelay::port_of(endpoint), 0ms);
  // Uploads use PUT and still pass, so both images can be stored. Requests with these two methods,
  // which deletions may use, are held without an answer.
  relay.hold("POST");
  relay.hold("DELETE");
  korvanta::testing::ChildOptions o;
  const auto folder = queue_dir.path() / "child-queue";
  o.env = korvanta::testing::environment_without({}, {{"CAPTURE_DATABASE_URL", database.url()},
                                                      {"CAPTURE_ORGANIZATION", organization},
                                                      {"CAPTURE_QUEUE", folder.string()},
                                                      {"CAPTURE_SWEEPER", "1"},
                                                      {"R2_ACCOUNT_ENDPOINT", relay.endpoint()}});
  o.stderr_file = (queue_dir.path() / "child.err").string();
  // Both images are copied with this window in front, so they share their source. The second is
  // then taken as a new version of the first.
  const ActiveWindow viewer(display, "shot - Viewer");
  // Neighbouring seeds give two different pictures, so the keys differ and the first object is no
  // longer referred to once it is replaced.
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  const auto first = screenshot_pixels(320, 200, seed);
  const auto second = screenshot_pixels(320, 200, seed + 1);
  const auto key_of = [&](const std::vector<std::uint8_t>& pixels) {
    return "images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  };
  {
    korvanta::testing::RunningChild child(KORVANTA_CAPTURE_CHILD, o);
    ASSERT_TRUE(child.wait_for_line("🔍 Clipboard monitoring started", 30s)) << child.out_so_far();
    ASSERT_TRUE(xclip_put(display, png_file(320, 200, first), "image/png"));
    ASSERT_TRUE(child.wait_for_line("✅ Saved clipboard image to R2: " + key_of(first), 30s)) << child.out_so_far();
    ASSERT_TRUE(xclip_put(display, png_file(320, 200, second), "image/png"));
    ASSERT_TRUE(child.wait_for_line("🧹 Replaced previous version of this image", 30s)) << child.out_so_far();
    // One held request means that the sweep is waiting on the store at this moment, which is the
    // state the signal has to interrupt.
    ASSERT_TRUE(eventually([&] { return relay.holding() == 1; })) << "the sweep never asked the store";
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait_for_exit(2s), std::optional<int>(0))
        << korvanta::testing::read_whole_file(queue_dir.path() / "child.err");
  }
  // The replacement itself was complete before the stop: the row of the first image is gone and
  // the second's remains.
  EXPECT_EQ(contents(), std::vector<std::string>{key_of(second)});
  // The test asks the real store directly, so it can see that the deletion never got through.
  EXPECT_TRUE(r2::download_object(key_of(first)).ok()) << "deleted while the store was silent?";
  clear_clipboard(display);

  // The second child talks to the store without the relay, so its deletions are answered.
  o.env = korvanta::testing::environment_without({}, {{"CAPTURE_DATABASE_URL", database.url()},
                                                      {"CAPTURE_ORGANIZATION", organization},
                                                      {"CAPTURE_QUEUE", folder.string()},
                                                      {"CAPTURE_SWEEPER", "1"},
                                                      {"R2_ACCOUNT_ENDPOINT", endpoint}});
  korvanta::testing::RunningChild again(KORVANTA_CAPTURE_CHILD, o);
  ASSERT_TRUE(again.wait_for_line("🔍 Clipboard monitoring started", 30s)) << again.out_so_far();
  // The first key has no row any more, so the next start must have kept a note of the deletion
  // beyond the process that was stopped. A failed download is taken as the sign that the object is
  // gone.
  EXPECT_TRUE(eventually([&] { return !r2::download_object(key_of(first)).ok(); }, 30s))
      << korvanta::testing::read_whole_file(queue_dir.path() / "child.err");
  EXPECT_EQ(contents(), std::vector<std::string>{key_of(second)});
  EXPECT_TRUE(r2::download_object(key_of(second)).ok());
  (void)r2::delete_object(key_of(second));
}

// When the state folder cannot be used, the queue goes to the fallback folder,
// the same one each run: what one run queued there, the next one finds.
TEST(ClipQueueFallback, TheFallbackFolderIsTheSameAcrossRunsAndKeepsWhatWasQueued) {
  korvanta::testing::TempDir dir;
  const char* had_runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because `setenv` below may invalidate the pointer from `getenv`. The
  // pointer itself still tells unset from empty.
  const std::string saved_runtime = had_runtime ? had_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", (dir.path() / "runtime").c_str(), 1);
  std::filesystem::create_directory(dir.path() / "runtime");
  // A path below a regular file cannot be created by anyone, root included, whereas a folder
  // closed by its permissions would still be usable for root.
  std::ofstream(dir.path() / "a-file") << "not a folder";
  const std::filesystem::path unusable = dir.path() / "a-file" / "queue";
  std::vector<std::filesystem::path> folders;
  std::vector<std::size_t> found;
  // Each pass stands for one run of the program. The queue is destroyed at the end of the pass, so
  // the second one has to read the folder afresh.
  for (int run = 0; run < 2; ++run) {
    auto queue = app::open_clip_queue(unusable);
    ASSERT_TRUE(queue) << run;
    folders.push_back(queue->folder());
    // Read before the push, so it counts what was found: 0 in the first run, and in the second the
    // one clip the first left behind.
    found.push_back(queue->size());
    capture::QueuedClip clip;
    clip.entry =
        capture::new_clipboard_entry("queued in run " + std::to_string(run), "Editor", "notes", UtcDateTime::now());
    clip.entry.organization_id = "org_fallback";
    queue->push(clip);
  }
  // A variable that was not set before is removed again, because an empty value is not the same as
  // none. This comes before the checks, so their outcome does not affect it.
  if (had_runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(folders[0], folders[1]);
  EXPECT_EQ(folders[0], dir.path() / "runtime" / "com.velun.korvanta" / "clip-queue");
  EXPECT_EQ(found, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace korvanta::platform
