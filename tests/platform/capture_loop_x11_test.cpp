// The capture loop end to end on the test X server, with a real PostgreSQL
// database and the signature-checking S3 store.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "korvanta/app/capture_ports.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/test_database.hpp"
#include "../commands/temp_dir.hpp"
#include "watched_console.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using namespace korvanta::platform::testing;

struct RecordingEmitter : capture::Emitter {
  std::mutex mutex;
  std::vector<std::string> payloads;
  Result<void> emit(std::string_view, std::string_view payload) override {
    std::lock_guard lock(mutex);
    payloads.emplace_back(payload);
    return {};
  }
};

std::string unique_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

class CaptureOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_display();
    ASSERT_FALSE(display.empty());
    ASSERT_TRUE(database.ok());
    for (const char* v : {"R2_ACCOUNT_ENDPOINT", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY"}) {
      ASSERT_NE(std::getenv(v), nullptr) << v << " is not set: run through scripts/with-services.sh";
    }
    auto opened = db::init_database_at(database.url());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    pool = *opened;
    clear_clipboard(display);
    organization = "org_capture_" + unique_suffix();
    session::set_user_session("uid_capture", organization, "capture@example.test");
    host::SECRET_FILTER_ENABLED.store(false);
  }

  void TearDown() override {
    monitor.reset();
    session::clear_user_session();
    host::SECRET_FILTER_ENABLED.store(false);
    if (!display.empty()) clear_clipboard(display);
  }

  void start() {
    X11ClipboardOptions options;
    options.display = display;
    clipboard = std::make_unique<X11Clipboard>(options);
    foreground = std::make_unique<X11ForegroundWindow>(display);
    clips = std::make_unique<app::DbClipStore>(pool);
    if (!queue) {
      auto opened = capture::ClipQueue::open(queue_dir.path() / "queue", console);
      ASSERT_TRUE(opened.ok()) << opened.error();
      queue = std::move(*opened);
    }
    monitor = std::make_unique<capture::ClipboardMonitor>(capture::CapturePorts{
        *clipboard, *foreground, capture::system_clock(), *clips, images, emitter, settings, console, *queue});
  }

  // Rows of any organization whose content is this text.
  std::vector<std::pair<std::string, std::string>> rows_with_content(const std::string& content) {
    db::Query q("SELECT content_type, COALESCE(organization_id, '') AS org FROM clipboard_entries WHERE content = $1");
    q.bind(content);
    auto rows = pool->fetch(q);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    std::vector<std::pair<std::string, std::string>> out;
    if (!rows) return out;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      out.emplace_back((*rows)[i].text("content_type").value(), (*rows)[i].text("org").value());
    }
    return out;
  }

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
  ActiveWindow active(display, std::string("notes.txt - Notepad"));
  start();
  const std::string text = "capture test " + unique_suffix() + " ✓";
  const auto copied = std::chrono::steady_clock::now();
  ASSERT_TRUE(xclip_put(display, text));
  ASSERT_TRUE(eventually([&] { return !rows_with_content(text).empty(); }));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - copied);
  std::printf("    copy -> row: %lld ms\n", static_cast<long long>(latency.count()));
  EXPECT_EQ(rows_with_content(text), (std::vector<std::pair<std::string, std::string>>{{"text", organization}}));

  db::Query q("SELECT source_app, source_window FROM clipboard_entries WHERE content = $1");
  q.bind(text);
  auto rows = pool->fetch(q);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].text("source_app").value(), "Notepad");
  EXPECT_EQ((*rows)[0].text("source_window").value(), "notes.txt - Notepad");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(emitter.mutex);
    return !emitter.payloads.empty();
  }));
  std::lock_guard lock(emitter.mutex);
  EXPECT_NE(emitter.payloads[0].find("\"content_type\":\"text\",\"source_app\":\"Notepad\""), std::string::npos);
}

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

TEST_F(CaptureOnX11, CopiedPngBecomesAnObjectWithTheSamePixelsAndARowHoldingItsKey) {
  start();
  const std::uint32_t w = 1280, h = 720;
  const auto pixels = screenshot_pixels(w, h, static_cast<std::uint32_t>(std::random_device{}()));
  ASSERT_TRUE(xclip_put(display, png_file(w, h, pixels), "image/png"));
  const std::string key =
      "images/" + organization + "/" + capture::md5_hex(std::span<const std::uint8_t>(pixels)) + ".png";
  ASSERT_TRUE(eventually([&] { return !rows_with_content(key).empty(); }));
  EXPECT_EQ(rows_with_content(key), (std::vector<std::pair<std::string, std::string>>{{"image", organization}}));
  auto object = r2::download_object(key);
  ASSERT_TRUE(object.ok()) << object.error();
  auto decoded = capture::decode_png(*object);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, w);
  EXPECT_EQ(decoded->height, h);
  EXPECT_TRUE(decoded->rgba == pixels);
  EXPECT_TRUE(r2::delete_object(key).ok());
}

TEST_F(CaptureOnX11, NothingIsStoredWhileNobodyIsSignedIn) {
  session::clear_user_session();
  start();
  const std::string text = "signed out " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, text));
  ASSERT_TRUE(eventually(
      [&] { return console.seen("⚠️ No organization ID found - user not logged in, skipping clipboard save"); }));
  const auto pixels = screenshot_pixels(64, 48, 5);
  ASSERT_TRUE(xclip_put(display, png_file(64, 48, pixels), "image/png"));
  ASSERT_TRUE(eventually([&] { return console.seen("⚠️ Image copied but user not logged in, skipping"); }));
  // Signing in later does not store what was skipped.
  session::set_user_session("uid_capture", organization, "capture@example.test");
  std::this_thread::sleep_for(2500ms);
  auto count = pool->fetch(db::Query("SELECT count(*) AS n FROM clipboard_entries"));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ((*count)[0].int64("n").value(), 0);
}

TEST_F(CaptureOnX11, SecretIsDroppedWhileTheFilterIsOn) {
  host::SECRET_FILTER_ENABLED.store(true);
  start();
  const std::string secret = "ghp_" + unique_suffix() + "abcdefABCDEF0123456789";
  ASSERT_TRUE(xclip_put(display, secret));
  ASSERT_TRUE(eventually([&] { return console.seen("🔒 Discarded a secret-looking clip (privacy filter on)"); }));
  EXPECT_TRUE(rows_with_content(secret).empty());
  // An ordinary text still goes through, and the secret is still not there.
  const std::string plain = "plain words " + unique_suffix();
  ASSERT_TRUE(xclip_put(display, plain));
  ASSERT_TRUE(eventually([&] { return !rows_with_content(plain).empty(); }));
  EXPECT_TRUE(rows_with_content(secret).empty());
}

}  // namespace
}  // namespace korvanta::platform
