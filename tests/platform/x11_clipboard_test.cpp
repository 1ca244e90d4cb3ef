// The X11 clipboard and active-window readers on the test X server.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <thread>

#include "korvanta/capture/png_codec.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace korvanta::platform::testing;
using capture::ClipboardError;

class X11ClipboardTest : public ClipboardDisplayTest {
 protected:
  // A fresh reader on the fixture's display. The step time-out is a parameter, so the silent-owner
  // test can use 300 ms instead of two seconds.
  X11Clipboard make(std::chrono::milliseconds step = std::chrono::milliseconds(2000)) {
    X11ClipboardOptions o;
    o.display = display;
    o.step_timeout = step;
    return X11Clipboard(o);
  }
};

struct TextCase {
  std::string name;
  std::string bytes;   // what the owner serves
  std::string target;  // xclip -t (empty: its default)
  std::string expected;
};

class TextTargets : public X11ClipboardTest, public ::testing::WithParamInterface<TextCase> {};

// xclip owns the clipboard with the row's text, so each row drives one path through read_text. The
// image read afterwards must say not available, even though the same reader has just read text
// from this owner.
TEST_P(TextTargets, ReadsTextWithFallbacksAndRepairs) {
  const auto& c = GetParam();
  ASSERT_TRUE(xclip_put(display, c.bytes, c.target));
  auto clipboard = make();
  auto text = clipboard.read_text();
  ASSERT_TRUE(text.ok()) << text.error().description;
  EXPECT_EQ(*text, c.expected);
  auto image = clipboard.read_image();
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(image.error().is_not_available());
}

// Adds whole lines until the size reaches 3,000,000 bytes, so it ends slightly over that. A piece
// of the transfer may end inside one of the two- or four-byte characters, and the reader must
// still join them.
std::string big_text() {
  std::string s;
  for (int i = 0; s.size() < 3'000'000; ++i) s += "line " + std::to_string(i) + " ünïcödé 😀\n";
  return s;
}

// The repair rules by example: Latin-1 byte E9 becomes é, FF and FE become one U+FFFD each, and so
// does every NUL, the last one too. The NUL row passes its length, 6 + 1 + 5 + 1 = 13, because a
// plain literal would end at the first NUL. Row names become test names, so keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TextTargets,
    ::testing::Values(TextCase{"utf8_default", "héllo 😀 world", "", "héllo 😀 world"},
                      TextCase{"utf8_string", "a\nb\tc ", "UTF8_STRING", "a\nb\tc "},
                      TextCase{"text_plain_utf8_only", "grüße", "text/plain;charset=utf-8", "grüße"},
                      TextCase{"latin1_string_only", "caf\xe9", "STRING", "café"},
                      TextCase{"invalid_utf8_repaired", "ok\xff\xfe!", "UTF8_STRING", "ok\uFFFD\uFFFD!"},
                      TextCase{"nul_replaced", std::string("before\0after\0", 13), "UTF8_STRING", "before\uFFFDafter\uFFFD"},
                      TextCase{"incremental_3_mb", big_text(), "UTF8_STRING", big_text()}),
    [](const auto& test_info) { return test_info.param.name; });

TEST_F(X11ClipboardTest, NoOwnerMeansNotAvailable) {
  auto clipboard = make();
  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().is_not_available());
  auto image = clipboard.read_image();
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(image.error().is_not_available());
}

// An owner is there but offers neither kind; to the caller this is the same as an empty clipboard,
// not a failure.
TEST_F(X11ClipboardTest, OwnerWithoutTextOrImageMeansNotAvailable) {
  TestSelectionOwner owner(display, {{"application/x-thing", {"application/x-thing", "abc"}}});
  ASSERT_TRUE(owner.owns());
  auto clipboard = make();
  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().is_not_available()) << text.error().description;
  auto image = clipboard.read_image();
  ASSERT_FALSE(image.ok());
  EXPECT_TRUE(image.error().is_not_available()) << image.error().description;
}

// A whole (non-incremental) property over the cap is refused from its length,
// before its content is fetched; one at the cap is read.
TEST_F(X11ClipboardTest, TextOverTheSizeCapIsRefusedAndAtTheCapIsRead) {
  constexpr std::size_t cap = 100 * 1024;
  X11ClipboardOptions o;
  o.display = display;
  o.max_transfer_bytes = cap;
  // 102401 bytes must be refused and 102400 read. Owner and reader are made anew for each size, so
  // the second pass does not depend on the refusal in the first.
  for (const std::size_t size : {cap + 1, cap}) {
    TestSelectionOwner owner(display, {{"UTF8_STRING", {"UTF8_STRING", std::string(size, 'x')}}});
    ASSERT_TRUE(owner.owns());
    X11Clipboard clipboard(o);
    auto text = clipboard.read_text();
    if (size > cap) {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().description, "Clipboard content too large");
    } else {
      ASSERT_TRUE(text.ok()) << text.error().description;
      EXPECT_EQ(text->size(), cap);
    }
  }
}

TEST_F(X11ClipboardTest, SilentOwnerTimesOutAsAnOtherErrorAndLaterOwnersAreReadAgain) {
  auto clipboard = make(std::chrono::milliseconds(300));
  {
    TestSelectionOwner owner(display, {}, /*silent=*/true);
    ASSERT_TRUE(owner.owns());
    auto text = clipboard.read_text();
    ASSERT_FALSE(text.ok());
    // A time-out must stay distinct from not available: the clipboard has an owner, only its
    // content is unknown.
    EXPECT_FALSE(text.error().is_not_available());
    EXPECT_NE(text.error().description.find("Timed out"), std::string::npos) << text.error().description;
    auto image = clipboard.read_image();
    ASSERT_FALSE(image.ok());
    EXPECT_FALSE(image.error().is_not_available());
  }
  ASSERT_TRUE(xclip_put(display, "after the silent owner"));
  // The same reader is used again: two timed-out reads must not leave it unable to read the next
  // owner.
  auto text = clipboard.read_text();
  ASSERT_TRUE(text.ok()) << text.error().description;
  EXPECT_EQ(*text, "after the silent owner");
}

TEST_F(X11ClipboardTest, UndecodablePngIsAnOtherError) {
  TestSelectionOwner owner(display, {{"image/png", {"image/png", "not a png"}}});
  auto clipboard = make();
  auto image = clipboard.read_image();
  ASSERT_FALSE(image.ok());
  EXPECT_FALSE(image.error().is_not_available());
  EXPECT_TRUE(image.error().description.starts_with("PNG decode failed: ")) << image.error().description;
}

TEST_F(X11ClipboardTest, ReinitializeReconnects) {
  auto clipboard = make();
  ASSERT_TRUE(xclip_put(display, "first"));
  EXPECT_EQ(clipboard.read_text().value(), "first");
  clipboard.reinitialize();
  ASSERT_TRUE(xclip_put(display, "second"));
  EXPECT_EQ(clipboard.read_text().value(), "second");
}

// Connected to a server with XFixes it tells of each change, so capture need
// not look on its own; without a display it cannot.
TEST_F(X11ClipboardTest, TellsOfChangesOnlyWhileConnectedWithXFixes) {
  auto clipboard = make();
  ASSERT_TRUE(xclip_put(display, "connects"));
  (void)clipboard.read_text();
  EXPECT_TRUE(clipboard.tells_changes());
  X11ClipboardOptions o;
  o.display = ":999";
  X11Clipboard nowhere(o);
  (void)nowhere.read_text();
  EXPECT_FALSE(nowhere.tells_changes());
}

TEST_F(X11ClipboardTest, BadDisplayIsAnOtherError) {
  X11ClipboardOptions o;
  o.display = ":999";
  X11Clipboard clipboard(o);
  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_FALSE(text.error().is_not_available());
}

struct ImageCase {
  std::string name;
  std::uint32_t width, height;
};

class Images : public X11ClipboardTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(Images, PngDecodesToTheOriginalRgba) {
  const auto& c = GetParam();
  const auto pixels = screenshot_pixels(c.width, c.height, 3);
  ASSERT_TRUE(xclip_put(display, png_file(c.width, c.height, pixels), "image/png"));
  auto clipboard = make();
  auto image = clipboard.read_image();
  ASSERT_TRUE(image.ok()) << image.error().description;
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  ASSERT_TRUE(image->rgba);
  EXPECT_TRUE(*image->rgba == pixels);
  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().is_not_available());
}

// At 3 x 2 the integer divisions in screenshot_pixels leave no title bar, panel or photo (2 / 12 =
// 0, 3 / 5 = 0, y never passes 1), so all six pixels are document. The largest row is 3840 * 2160
// * 4 = 33,177,600 bytes once decoded.
INSTANTIATE_TEST_SUITE_P(Table, Images,
                         ::testing::Values(ImageCase{"tiny", 3, 2}, ImageCase{"window", 640, 480},
                                           ImageCase{"screen_4k_incremental", 3840, 2160}),
                         [](const auto& test_info) { return test_info.param.name; });

// The reader keeps no decoded copy: once the caller drops the pixels, the
// unchanged image comes by its id alone, still without a new fetch.
TEST_F(X11ClipboardTest, AnUnchangedImageNobodyHoldsComesByItsIdAlone) {
  const auto pixels = screenshot_pixels(800, 600, 2);
  const std::string png = png_file(800, 600, pixels);
  ASSERT_TRUE(xclip_put(display, png, "image/png"));
  auto clipboard = make();
  // A weak pointer watches the buffer without keeping it alive. The block below drops the only
  // strong pointer held here, so a buffer that outlives it is held by the reader.
  std::weak_ptr<const std::vector<std::uint8_t>> handed_out;
  std::uint64_t id = 0;
  {
    auto first = clipboard.read_image();
    ASSERT_TRUE(first.ok());
    handed_out = first->rgba;
    id = first->content_id;
  }
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(handed_out.expired()) << "the reader kept the decoded pixels";
  auto again = clipboard.read_image();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->content_id, id);
  // A successful read may carry no pixels: the caller must check rgba before following it, and
  // knows the picture by content_id. Width and height are still given.
  EXPECT_EQ(again->rgba, nullptr);
  EXPECT_EQ(again->width, 800u);
  EXPECT_EQ(again->height, 600u);
  EXPECT_EQ(clipboard.image_fetch_count(), 1u);

  // A new owner: a new id, with its pixels.
  ASSERT_TRUE(xclip_put(display, png, "image/png"));
  auto recopied = clipboard.read_image();
  ASSERT_TRUE(recopied.ok());
  // The PNG bytes are the same as before, so the id belongs to the copy and not to the picture.
  EXPECT_NE(recopied->content_id, id);
  ASSERT_NE(recopied->rgba, nullptr);
  EXPECT_TRUE(*recopied->rgba == pixels);
}

TEST_F(X11ClipboardTest, AnUnchangedTextIsNotFetchedAgainButANewCopyOfItIs) {
  ASSERT_TRUE(xclip_put(display, "same words"));
  auto clipboard = make();
  auto first = clipboard.read_text();
  ASSERT_TRUE(first.ok());
  for (int i = 0; i < 3; ++i) {
    auto again = clipboard.read_text();
    // Unchanged text comes as an error result, unlike an unchanged image, which is a success with
    // the earlier id. Callers must look at is_unchanged() before treating it as a failure.
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is_unchanged());
  }
  EXPECT_EQ(clipboard.text_fetch_count(), 1u);
  ASSERT_TRUE(xclip_put(display, "same words"));  // a new owner: read again
  auto recopied = clipboard.read_text();
  ASSERT_TRUE(recopied.ok());
  EXPECT_EQ(*recopied, "same words");
  EXPECT_EQ(clipboard.text_fetch_count(), 2u);
}

TEST_F(X11ClipboardTest, AWaitEndsAtAChangeAndNotForOneAlreadyRead) {
  // The read below brings the reader up to date, so that an earlier change does not end the first
  // wait.
  auto clipboard = make();
  (void)clipboard.read_text();
  using SteadyClock = std::chrono::steady_clock;
  std::thread copier([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)xclip_put(display, "while waiting");
  });
  EXPECT_TRUE(clipboard.wait_for_change(SteadyClock::now() + std::chrono::seconds(20), {}));
  copier.join();
  EXPECT_EQ(clipboard.read_text().value(), "while waiting");
  // The earlier wait gave true for a change not yet read; now that it is read, the wait runs to
  // its deadline and gives false.
  EXPECT_FALSE(clipboard.wait_for_change(SteadyClock::now() + std::chrono::milliseconds(300), {}));
  // The owner goes away: one change, and once read, no more.
  clear_clipboard(display);
  // The clearing comes before this wait, yet the wait must give true: a change counts until it is
  // read, not only while someone is waiting.
  EXPECT_TRUE(clipboard.wait_for_change(SteadyClock::now() + std::chrono::seconds(20), {}));
  EXPECT_TRUE(clipboard.read_text().error().is_not_available());
  EXPECT_FALSE(clipboard.wait_for_change(SteadyClock::now() + std::chrono::milliseconds(300), {}));
  // A stop ends a wait at once.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // With an hour to the deadline only the stop can end this soon. It gives false, as a passed
  // deadline does, so a caller that needs to know which must ask the token.
  EXPECT_FALSE(clipboard.wait_for_change(SteadyClock::now() + std::chrono::hours(1), stop.get_token()));
  stopper.join();
}

// The order is forced: the first owner delays its answers by 400 ms, and the thread takes the
// clipboard over only once that owner has been asked for UTF8_STRING. The reader's 2000 ms step
// leaves room for the delay.
TEST_F(X11ClipboardTest, ACopyDuringATextTransferStaysUnreadForTextAfterTheImageRead) {
  auto clipboard = make();
  TestSelectionOwner slow(display, TestSelectionOwner::text_offer("first"), /*silent=*/false,
                          /*answer_delay=*/std::chrono::milliseconds(400));
  ASSERT_TRUE(slow.owns());
  // Lives outside the thread so the second owner keeps the clipboard for the reads after the join.
  // It stays empty if the request was not seen, which the assertion after the join catches.
  std::optional<TestSelectionOwner> during;
  std::thread copier([&] {
    if (eventually([&] { return slow.asked_for("UTF8_STRING"); }))
      during.emplace(display, TestSelectionOwner::text_offer("second"));
  });
  auto first = clipboard.read_text();
  copier.join();
  ASSERT_TRUE(during && during->owns());
  ASSERT_TRUE(first.ok()) << first.error().description;
  EXPECT_EQ(*first, "first");
  // The image read sees the new owner (no image), which leaves its text unread.
  EXPECT_TRUE(clipboard.read_image().error().is_not_available());
  // Text and image each need their own note of what was read; with a shared one the image read
  // would settle the change and "second" would be missed.
  EXPECT_TRUE(clipboard.wait_for_change(std::chrono::steady_clock::now() + std::chrono::seconds(5), {}));
  auto second = clipboard.read_text();
  ASSERT_TRUE(second.ok()) << second.error().description;
  EXPECT_EQ(*second, "second");
  // Now both kinds have been read for this owner, so nothing is left to report.
  EXPECT_FALSE(clipboard.wait_for_change(std::chrono::steady_clock::now() + std::chrono::milliseconds(300), {}));
}

TEST_F(X11ClipboardTest, UnchangedOwnerIsNotFetchedAgainButAnyNewOwnerIs) {
  const auto pixels = screenshot_pixels(800, 600, 1);
  const std::string png = png_file(800, 600, pixels);
  ASSERT_TRUE(xclip_put(display, png, "image/png"));
  auto clipboard = make();
  auto first = clipboard.read_image();
  ASSERT_TRUE(first.ok());
  for (int i = 0; i < 3; ++i) {
    auto again = clipboard.read_image();
    ASSERT_TRUE(again.ok());
    // Compares pointers, not pixels. Since first still holds the buffer, the reader can hand it
    // out again; if nobody held it, rgba would be null and only the id would tell.
    EXPECT_EQ(again->rgba, first->rgba);  // the same buffer, not fetched again
  }
  EXPECT_EQ(clipboard.image_fetch_count(), 1u);

  // The same picture copied anew comes from a new owner: fetched again, same pixels.
  ASSERT_TRUE(xclip_put(display, png, "image/png"));
  auto recopied = clipboard.read_image();
  ASSERT_TRUE(recopied.ok());
  EXPECT_EQ(clipboard.image_fetch_count(), 2u);
  EXPECT_TRUE(*recopied->rgba == pixels);

  // Text replaces the image: no image any more, and none fetched.
  ASSERT_TRUE(xclip_put(display, "words"));
  auto gone = clipboard.read_image();
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_not_available());

  // A different picture is seen.
  const auto other = screenshot_pixels(800, 600, 2);
  ASSERT_TRUE(xclip_put(display, png_file(800, 600, other), "image/png"));
  auto changed = clipboard.read_image();
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed->rgba == other);

  // Nobody owns the clipboard any more.
  clear_clipboard(display);
  auto empty = clipboard.read_image();
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().is_not_available());
}

class Foreground : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_display();
    ASSERT_FALSE(display.empty());
  }
  std::string display;
};

// std::nullopt in a name passes no value for it, which is a different case from an empty string;
// in expected it means no title.
struct TitleCase {
  std::string name;
  std::optional<std::string> net_wm_name;
  std::optional<std::string> wm_name;
  std::optional<std::string> expected;
};

class Titles : public Foreground, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(Titles, ReadsTheActiveWindowsTitle) {
  const auto& c = GetParam();
  ActiveWindow active(display, c.net_wm_name, c.wm_name);
  X11ForegroundWindow foreground(display);
  EXPECT_EQ(foreground.title(), c.expected);
}

// The first name wins when both are given, and the second is read as Latin-1. A title ends at its
// first NUL, unlike clipboard text, so a leading NUL leaves none; explicit lengths such as 3 + 1 +
// 8 = 12 keep the NUL in the string. After "bad" only C3 is replaced, since the bracket cannot
// continue its sequence. Huge titles are cut from 1,048,576 characters to 4096.
INSTANTIATE_TEST_SUITE_P(
    Table, Titles,
    ::testing::Values(
        TitleCase{"net_wm_name", "notes.txt - Notepad", std::nullopt, "notes.txt - Notepad"},
        TitleCase{"net_wm_name_wins", "Ünïcode — Title", "old", "Ünïcode — Title"},
        TitleCase{"wm_name_latin1", std::nullopt, "caf\xe9 - Editor", "café - Editor"},
        TitleCase{"invalid_utf8_repaired", "bad\xc3(", std::nullopt, "bad\uFFFD("},
        TitleCase{"no_title", std::nullopt, std::nullopt, std::nullopt},
        TitleCase{"empty_title", "", std::nullopt, std::nullopt},
        TitleCase{"stored_terminator_dropped", std::string("Doc - Editor\0", 13), std::nullopt, "Doc - Editor"},
        TitleCase{"ends_at_first_nul", std::string("Doc\0 - Other", 12), std::nullopt, "Doc"},
        TitleCase{"latin1_list_ends_at_first_nul", std::nullopt, std::string("caf\xe9\0more", 9), "café"},
        TitleCase{"nul_first_is_no_title", std::string("\0hidden", 7), std::nullopt, std::nullopt},
        // Only the start of a huge title is fetched.
        TitleCase{"huge_title_capped", std::string(1 << 20, 'a'), std::nullopt, std::string(4096, 'a')},
        TitleCase{"huge_latin1_title_capped", std::nullopt, std::string(1 << 20, 'b'), std::string(4096, 'b')}),
    [](const auto& test_info) { return test_info.param.name; });

TEST_F(Foreground, NoActiveWindowGivesNone) {
  X11ForegroundWindow foreground(display);
  EXPECT_EQ(foreground.title(), std::nullopt);
}

TEST_F(Foreground, ActiveWindowThatIsGoneGivesNoneAndLaterReadsWork) {
  X11ForegroundWindow foreground(display);
  {
    ActiveWindow gone(display, std::string("soon gone"));
    // The window goes while it is still the active one, so the reader is led to a window that no
    // longer exists and must give none.
    gone.destroy_window();
    EXPECT_EQ(foreground.title(), std::nullopt);
  }
  ActiveWindow active(display, std::string("Report - Viewer"));
  EXPECT_EQ(foreground.title(), std::optional<std::string>("Report - Viewer"));
}

TEST_F(Foreground, BadDisplayGivesNone) {
  // A display that cannot be opened looks the same as a window without a title; title() has no
  // error to tell them apart.
  X11ForegroundWindow foreground(":999");
  EXPECT_EQ(foreground.title(), std::nullopt);
}

}  // namespace
}  // namespace korvanta::platform
