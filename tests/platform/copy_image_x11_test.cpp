// The image commands end to end: the S3 test store, PostgreSQL, the test X
// server and xclip as the program that pastes; with capture running, a
// copied-back picture refreshes its own row and deletes nothing.
#include <curl/curl.h>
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
#include "korvanta/images/image_commands.hpp"
#include "korvanta/images/image_decode.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_clipboard_owner.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"
#include "../commands/temp_dir.hpp"
#include "watched_console.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using namespace korvanta::platform::testing;

// Generated pictures are stored as PNG objects with database rows, then the image commands run on
// them and the result is read back from outside: by a plain HTTP GET or by xclip. The fixture
// gives each test a fresh organization, a session for it, and command ports built around one
// clipboard owner. A picture's object key, returned when it is stored, is what the commands take;
// the bytes that come out are decoded and compared with the original pixels. Capture is off until
// a test starts it, which needs the display and pool from the set-up.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl takes any other count than the bytes it handed over as a failed write and ends the
  // transfer.
  return size * count;
}

// A plain GET as the web view makes it.
std::pair<long, std::string> fetch(const std::string& url) {
  std::pair<long, std::string> out{0, {}};
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.second);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  // An HTTP error such as 404 still ends in CURLE_OK here, so its status and body are returned.
  // When the transfer itself fails, the status stays 0.
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.first);
  curl_easy_cleanup(h);
  return out;
}

// Pixels with every alpha value, so a lost or premultiplied alpha shows.
std::vector<std::uint8_t> pixels_with_alpha(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  auto pixels = screenshot_pixels(w, h, seed);
  // Byte 3 of each four is alpha. Because 31 is odd, the values run through all 256 before
  // repeating: with seed 1, pixel 0 gets 1, pixel 1 gets 32, and pixel 9 gets 280, which wraps to
  // 24.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>((i / 4) * 31 + seed);
  return pixels;
}

// Reports success for each event and drops it, so the monitor can run without a user interface.
struct NullEmitter : capture::Emitter {
  Result<void> emit(std::string_view, std::string_view) override { return {}; }
};

class ImagesOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_display();
    ASSERT_FALSE(display.empty());
    ASSERT_TRUE(database.ok());
    ASSERT_NE(std::getenv("R2_ACCOUNT_ENDPOINT"), nullptr) << "run through scripts/with-services.sh";
    auto opened = db::init_database_at(database.url());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    pool = *opened;
    clear_clipboard(display);
    // A random organization keeps rows and keys of earlier runs out of the way, so a test can
    // compare the complete list of its rows.
    std::random_device rd;
    organization = "org_images_" + std::to_string(rd()) + std::to_string(rd());
    session::set_user_session("uid_images", organization, "images@example.test");
    X11ClipboardOwnerOptions o;
    o.display = display;
    owner = std::make_shared<X11ClipboardOwner>(o);
    ports = images::real_image_ports(owner);
  }
  void TearDown() override {
    // The monitor goes first, while the session and the members it was built over still exist.
    monitor.reset();
    session::clear_user_session();
    // The name is empty when set-up stopped at its first check; GoogleTest runs this method even
    // then.
    if (!display.empty()) clear_clipboard(display);
  }

  // Stores the picture as capture does (object and row), as if long ago.
  std::pair<std::string, std::int64_t> stored(const std::vector<std::uint8_t>& pixels, std::uint32_t w,
                                              std::uint32_t h) {
    capture::ClipboardImage image{w, h, std::make_shared<const std::vector<std::uint8_t>>(pixels)};
    app::DbClipStore row_store(pool);
    auto prepared = capture::prepare_clipboard_image(image, organization, "Viewer", "shot - Viewer", UtcDateTime::now());
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    // ASSERT macros need a void function, so failures here are recorded with EXPECT and an empty
    // key with id 0 is returned.
    if (!prepared) return {};
    // The entry's content is the object key: the same string names the upload and goes into the
    // row.
    auto uploaded = store.upload(prepared->entry.content, prepared->png, "image/png");
    EXPECT_TRUE(uploaded.ok()) << uploaded.error().text;
    auto id = row_store.save(prepared->entry);
    EXPECT_TRUE(id.ok()) << id.error().text;
    return id.ok() ? std::pair<std::string, std::int64_t>{prepared->entry.content, id->id}
                   : std::pair<std::string, std::int64_t>{};
  }

  // Asks for the PNG through a separate process, so the data crosses the X server as in a real
  // paste. A failed read or decode gives an empty vector, which cannot equal a real picture.
  std::vector<std::uint8_t> pasted_pixels() {
    auto pasted = xclip_get(display, "image/png");
    EXPECT_TRUE(pasted.has_value());
    if (!pasted) return {};
    auto decoded = images::decode_image(std::vector<std::uint8_t>(pasted->begin(), pasted->end()));
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? decoded->rgba : std::vector<std::uint8_t>{};
  }

  // Sorted by id, so the result can be compared with ids listed in the order they were saved.
  std::vector<std::int64_t> image_row_ids() {
    db::Query q("SELECT id FROM clipboard_entries WHERE organization_id = $1 ORDER BY id");
    q.bind(organization);
    auto rows = pool->fetch(q);
    EXPECT_TRUE(rows.ok());
    std::vector<std::int64_t> ids;
    if (rows) {
      for (std::size_t i = 0; i < rows->size(); ++i) ids.push_back((*rows)[i].int64("id").value());
    }
    return ids;
  }

  void start_capture() {
    X11ClipboardOptions o;
    o.display = display;
    reader = std::make_unique<X11Clipboard>(o);
    foreground = std::make_unique<X11ForegroundWindow>(display);
    clips = std::make_unique<app::DbClipStore>(pool);
    auto opened = capture::ClipQueue::open(queue_dir.path() / "queue", console);
    ASSERT_TRUE(opened.ok()) << opened.error();
    queue = std::move(*opened);
    // The ports dereference these pointers, so the reader, window, store and queue must all be set
    // before this line.
    monitor = std::make_unique<capture::ClipboardMonitor>(capture::CapturePorts{
        *reader, *foreground, capture::system_clock(), *clips, store, emitter, settings, console, *queue});
  }

  std::string display;
  korvanta::testing::TestDatabase database;
  std::shared_ptr<db::DbPool> pool;
  std::string organization;
  std::shared_ptr<X11ClipboardOwner> owner;
  images::ImagePorts ports;
  app::R2ImageStore store;
  std::unique_ptr<X11Clipboard> reader;
  std::unique_ptr<X11ForegroundWindow> foreground;
  std::unique_ptr<app::DbClipStore> clips;
  NullEmitter emitter;
  app::SessionCaptureSettings settings;
  WatchedConsole console;
  korvanta::testing::TempDir queue_dir;
  std::unique_ptr<capture::ClipQueue> queue;
  // Declared last, so it is destroyed before the queue, the queue's folder and the other members
  // it uses.
  std::unique_ptr<capture::ClipboardMonitor> monitor;
};

TEST_F(ImagesOnX11, ImageUrlLoadsTheStoredPngWithoutAnyHeaderOfOurs) {
  const auto pixels = pixels_with_alpha(64, 48, 1);
  const auto [key, id] = stored(pixels, 64, 48);
  auto url = images::get_image_url(ports, key);
  ASSERT_TRUE(url.ok()) << url.error();
  // The command answers with JSON text; parsing strips the quotes and escapes to give the bare
  // URL.
  const auto [status, body] = fetch(nlohmann::json::parse(*url).get<std::string>());
  EXPECT_EQ(status, 200);
  auto decoded = images::decode_image(std::vector<std::uint8_t>(body.begin(), body.end()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rgba, pixels);
}

TEST_F(ImagesOnX11, CopyImagePutsExactlyTheClipsPixelsOnTheClipboard) {
  // Decoded, these are 240,000 and 33,177,600 bytes, so both a small and a very large transfer are
  // covered.
  for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{300, 200}, {3840, 2160}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const auto pixels = pixels_with_alpha(w, h, w);
    const auto [key, id] = stored(pixels, w, h);
    auto copied = images::copy_image(ports, key);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_EQ(*copied, "null");
    // A plain boolean check keeps a mismatch from printing the pixel vectors.
    EXPECT_TRUE(pasted_pixels() == pixels);
  }
}

TEST_F(ImagesOnX11, FailuresLeaveTheClipboardUntouched) {
  ASSERT_TRUE(xclip_put(display, "what was there"));
  const std::string missing = "images/" + organization + "/00000000000000000000000000000000.png";
  auto r = images::copy_image(ports, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("R2 GET failed: 404")) << r.error();

  // The name and content type both say PNG, but the bytes are plain text, so the download succeeds
  // and the failure comes from decoding.
  const std::string text_key = "images/" + organization + "/text.png";
  ASSERT_TRUE(r2::upload_object(text_key, r2::Bytes{'h', 'e', 'l', 'l', 'o'}, "image/png").ok());
  r = images::copy_image(ports, text_key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to decode image: The image format could not be determined");
  EXPECT_EQ(xclip_get(display, "UTF8_STRING"), std::optional<std::string>("what was there"));
  EXPECT_FALSE(owner->owns_clipboard());
}

TEST_F(ImagesOnX11, WithCaptureRunningCopyBacksRefreshTheirRowsAndDeleteNothing) {
  const auto a = pixels_with_alpha(200, 100, 5);
  const auto b = pixels_with_alpha(200, 100, 6);
  const auto [key_a, id_a] = stored(a, 200, 100);
  const auto [key_b, id_b] = stored(b, 200, 100);
  // Started after both pictures are stored, so their rows already exist when the monitor first
  // sees them.
  start_capture();

  ASSERT_TRUE(images::copy_image(ports, key_a).ok());
  // The message carries the original key, so waiting for it also shows that the copied picture
  // maps back to the same object.
  ASSERT_TRUE(eventually([&, key = key_a] { return console.seen("\u2705 Saved clipboard image to R2: " + key); }));
  EXPECT_EQ(image_row_ids(), (std::vector<std::int64_t>{id_a, id_b}));  // no new row, the same id

  ASSERT_TRUE(images::copy_image(ports, key_b).ok());  // within 19 s of the first
  ASSERT_TRUE(eventually([&, key = key_b] { return console.seen("\u2705 Saved clipboard image to R2: " + key); }));
  // Nothing announces that a deletion did not happen, so this pause gives a late one time to show
  // before the checks.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(image_row_ids(), (std::vector<std::int64_t>{id_a, id_b}));
  EXPECT_TRUE(r2::download_object(key_a).ok());
  EXPECT_TRUE(r2::download_object(key_b).ok());
  EXPECT_FALSE(console.seen("\U0001F9F9 Replaced previous version of this image"));
}

}  // namespace
}  // namespace korvanta::platform
