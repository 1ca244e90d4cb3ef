// The image phase of the capture loop: settling, storing, replacing, retrying.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"

namespace korvanta::capture::testing {
namespace {

using std::chrono::milliseconds;

// Settling: cycles at the given gaps after the image appeared; which cycle stores it.
struct SettleCase {
  std::string name;
  std::vector<int> gaps_ms;  // first entry: the cycle that first sees the image
  int stored_in_cycle;       // 1-based; 0: not stored
};

class Settling : public ::testing::TestWithParam<SettleCase> {};

TEST_P(Settling, StoresOnlyAfterMoreThan1499WholeMilliseconds) {
  Rig rig;
  rig.clipboard.image = make_image(4, 3, 1);
  int stored_in = 0;
  for (std::size_t i = 0; i < GetParam().gaps_ms.size(); ++i) {
    rig.cycle(milliseconds(GetParam().gaps_ms[i]));
    if (stored_in == 0 && !rig.images.uploads.empty()) stored_in = static_cast<int>(i) + 1;
  }
  EXPECT_EQ(stored_in, GetParam().stored_in_cycle);
}

INSTANTIATE_TEST_SUITE_P(Table, Settling,
                         ::testing::Values(SettleCase{"one_second_cycles_store_in_the_third", {1000, 1000, 1000}, 3},
                                           SettleCase{"1499_ms_is_not_enough", {1000, 1499}, 0},
                                           SettleCase{"1499_ms_then_one_more_cycle", {1000, 1499, 1}, 3},
                                           SettleCase{"1500_ms_is_enough", {1000, 1500}, 2},
                                           SettleCase{"slow_cycles_store_in_the_second", {1000, 2000}, 2}),
                         [](const auto& test_info) { return test_info.param.name; });

TEST(ImagePhase, FractionsOfAMillisecondDoNotCount) {
  Rig rig;
  rig.clipboard.image = make_image(4, 3, 1);
  rig.cycle();
  rig.clock.mono += std::chrono::microseconds(1'499'999);
  rig.cycle(milliseconds(0));
  EXPECT_TRUE(rig.images.uploads.empty());
  rig.clock.mono += std::chrono::microseconds(1);
  rig.cycle(milliseconds(0));
  EXPECT_EQ(rig.images.uploads.size(), 1u);
}

TEST(ImagePhase, StoresPngObjectThenRowAndAnnounces) {
  Rig rig;
  rig.foreground.current = "Screenshot - Shutter";
  const ClipboardImage image = make_image(5, 4, 9);
  rig.clipboard.image = image;
  rig.cycle();
  rig.cycle();
  EXPECT_TRUE(rig.console.take().empty());
  rig.cycle();
  const std::string hash = md5_of(image);
  const std::string key = "images/org_1/" + hash + ".png";
  EXPECT_EQ(rig.console.take(), (std::vector<std::string>{"out: 🖼️ New clipboard image detected (5x4)",
                                                          "out: ✅ Saved clipboard image to R2: " + key}));
  ASSERT_EQ(rig.images.uploads.size(), 1u);
  EXPECT_EQ(rig.images.uploads[0].key, key);
  EXPECT_EQ(rig.images.uploads[0].content_type, "image/png");
  auto decoded = decode_png(rig.images.uploads[0].body);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 4u);
  EXPECT_EQ(decoded->rgba, *image.rgba);
  ASSERT_EQ(rig.clips.saved.size(), 1u);
  const auto& row = rig.clips.saved[0];
  EXPECT_EQ(row.content, key);
  EXPECT_EQ(row.content_type, "image");
  EXPECT_EQ(row.content_hash, hash);
  EXPECT_EQ(row.source_app, "Shutter");
  EXPECT_EQ(row.source_window, "Screenshot - Shutter");
  EXPECT_EQ(row.organization_id, std::optional<std::string>("org_1"));
  ASSERT_EQ(rig.emitter.events.size(), 1u);
  const auto payload = nlohmann::ordered_json::parse(rig.emitter.events[0].second);
  EXPECT_EQ(payload.dump(), "{\"text\":\"[image]\",\"timestamp\":" + std::to_string(rig.clock.unix_seconds()) +
                                ",\"content_type\":\"image\",\"source_app\":\"Shutter\",\"source_window\":"
                                "\"Screenshot - Shutter\"}");
  // Still on the clipboard: nothing more happens.
  for (int i = 0; i < 5; ++i) rig.cycle();
  EXPECT_EQ(rig.images.upload_calls, 1);
  EXPECT_TRUE(rig.console.take().empty());
}

TEST(ImagePhase, TextAndImageInOneCycleTextFirst) {
  Rig rig;
  rig.clipboard.text = "caption";
  rig.clipboard.image = make_image(2, 2, 3);
  rig.cycle();
  rig.cycle();
  rig.cycle();
  ASSERT_EQ(rig.clips.saved.size(), 2u);
  EXPECT_EQ(rig.clips.saved[0].content, "caption");
  EXPECT_EQ(rig.clips.saved[1].content_type, "image");
}

TEST(ImagePhase, NobodySignedInSkipsOnceAndNotAfterSignIn) {
  Rig rig;
  rig.settings.organization.reset();
  rig.clipboard.image = make_image(2, 2, 3);
  rig.cycle();
  rig.cycle();
  rig.cycle();
  EXPECT_EQ(rig.console.take(), std::vector<std::string>{"out: ⚠️ Image copied but user not logged in, skipping"});
  rig.settings.organization = "org_1";
  for (int i = 0; i < 4; ++i) rig.cycle();
  EXPECT_EQ(rig.images.upload_calls, 0);
  EXPECT_TRUE(rig.console.take().empty());
}

TEST(ImagePhase, ImageReplacedBeforeSettlingIsNeverStored) {
  Rig rig;
  rig.clipboard.image = make_image(2, 2, 1);
  rig.cycle();
  rig.cycle();
  rig.clipboard.image = make_image(2, 2, 2);
  rig.cycle();
  rig.clipboard.image = ClipboardError::not_available();
  for (int i = 0; i < 4; ++i) rig.cycle();
  EXPECT_EQ(rig.images.upload_calls, 0);
}

TEST(ImagePhase, ReadErrorIsPrintedEveryCycle) {
  Rig rig;
  rig.clipboard.image = ClipboardError::other("bad PNG");
  rig.cycle();
  rig.cycle();
  EXPECT_EQ(rig.console.take(), (std::vector<std::string>{"err: ⚠️ Clipboard image read error: bad PNG",
                                                          "err: ⚠️ Clipboard image read error: bad PNG"}));
  EXPECT_EQ(rig.clipboard.reinitialized, 0);
}

// Failures that may pass keep the image queued, with one line, and it is stored
// once the store answers; it is not read or settled again.
struct PassingFailureCase {
  std::string name;
  int upload_failures;
  int save_failures;
  std::string message;
};

class PassingFailures : public ::testing::TestWithParam<PassingFailureCase> {};

TEST_P(PassingFailures, KeepTheImageQueuedUntilItIsStored) {
  const auto& c = GetParam();
  Rig rig;
  rig.clipboard.image = make_image(3, 3, 1);
  for (int i = 0; i < c.upload_failures; ++i) {
    rig.images.upload_failures.push_back(StoreError("R2 PUT failed: 503 Service Unavailable — busy"));
  }
  for (int i = 0; i < c.save_failures; ++i) rig.clips.save_failures.push_back(StoreError("pool timed out"));
  rig.cycle();
  rig.cycle();
  rig.cycle();
  EXPECT_EQ(rig.console.take(),
            (std::vector<std::string>{"out: 🖼️ New clipboard image detected (3x3)",
                                      "out: ⏳ Clipboard entry queued until it can be saved: " + c.message}));
  EXPECT_TRUE(rig.emitter.events.empty());
  rig.clipboard.image = ClipboardError::not_available();  // gone from the clipboard meanwhile
  rig.cycle();
  const auto again = rig.console.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].starts_with("out: ✅ Saved clipboard image to R2: images/org_1/"));
  EXPECT_EQ(rig.emitter.events.size(), 1u);
  EXPECT_EQ(rig.clips.saved.size(), 1u);
  EXPECT_EQ(rig.queue.queue->size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassingFailures,
    ::testing::Values(PassingFailureCase{"upload_fails_once", 1, 0, "R2 PUT failed: 503 Service Unavailable — busy"},
                      PassingFailureCase{"row_fails_once", 0, 1, "Failed to save image entry: pool timed out"}),
    [](const auto& test_info) { return test_info.param.name; });

// Failures that will not pass are printed once and the image is dropped.
struct RefusalCase {
  std::string name;
  ClipboardImage image;
  std::optional<StoreError> upload_failure;
  std::string message;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, ArePrintedOnceAndNotRetried) {
  const auto& c = GetParam();
  Rig rig;
  rig.clipboard.image = c.image;
  if (c.upload_failure) rig.images.upload_failures.push_back(*c.upload_failure);
  for (int i = 0; i < 8; ++i) rig.cycle();
  const auto lines = rig.console.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "err: ❌ Failed to store clipboard image: " + c.message);
  EXPECT_TRUE(rig.emitter.events.empty());
  EXPECT_LE(rig.images.upload_calls, 1);
  EXPECT_EQ(rig.queue.queue->size(), 0u);
}

ClipboardImage short_buffer() {
  ClipboardImage i = make_image(4, 4, 1);
  i.height = 5;
  return i;
}

ClipboardImage zero_width() {
  ClipboardImage i = make_image(4, 4, 1);
  i.width = 0;
  return i;
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals,
                         ::testing::Values(RefusalCase{"zero_width", zero_width(), std::nullopt, "Empty image"},
                                           RefusalCase{"too_few_bytes", short_buffer(), std::nullopt,
                                                       "Failed to build image buffer"},
                                           RefusalCase{"store_refuses", make_image(3, 3, 1),
                                                       StoreError::refusal("R2 PUT failed: 403 Forbidden — no"),
                                                       "R2 PUT failed: 403 Forbidden — no"}),
                         [](const auto& test_info) { return test_info.param.name; });

TEST(ImagePhase, MoreBytesThanNeededAreAllowedAndHashed) {
  Rig rig;
  ClipboardImage image = make_image(4, 4, 1);
  image.height = 3;  // one row more in the buffer than the image needs
  rig.clipboard.image = image;
  for (int i = 0; i < 3; ++i) rig.cycle();
  ASSERT_EQ(rig.images.uploads.size(), 1u);
  EXPECT_EQ(rig.clips.saved[0].content_hash, md5_of(image));
  auto decoded = decode_png(rig.images.uploads[0].body);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->rgba, std::vector<std::uint8_t>(image.rgba->begin(), image.rgba->begin() + 4 * 3 * 4));
}

// Replacement of the previous image of the same application.
struct ReplaceCase {
  std::string name;
  std::string second_title;    // foreground when the second image is stored
  int gap_ms;                  // between the first store and the second image's first sighting
  bool same_pixels_other_row;  // the second store answers the first row's id
  std::deque<Result<bool, StoreError>> row_answers;
  bool row_delete_tried;
  bool object_sweep_woken;               // the sweeper, never this thread, deletes the object
  std::vector<std::string> extra_lines;  // after the second "✅ Saved ..." line
};

class Replacement : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacement, FollowsTheRule) {
  const auto& c = GetParam();
  Rig rig;
  rig.foreground.current = "one - Viewer";
  const ClipboardImage first = make_image(3, 3, 1);
  rig.clipboard.image = first;
  for (int i = 0; i < 3; ++i) rig.cycle();
  ASSERT_EQ(rig.images.uploads.size(), 1u);
  const std::string first_key = rig.images.uploads[0].key;
  rig.console.take();

  rig.foreground.current = c.second_title;
  ClipboardImage second = make_image(3, 3, 2);
  if (c.same_pixels_other_row) {
    // Same hash as a row stored earlier: the repository answers that row's id.
    rig.clips.ids[{"org_1", md5_of(second)}] = 1;
  }
  rig.clipboard.image = second;
  rig.clips.remove_answers = c.row_answers;
  rig.cycle(milliseconds(c.gap_ms));  // pending
  rig.cycle(milliseconds(1500));      // settled: stored
  ASSERT_EQ(rig.images.uploads.size(), 2u);
  auto lines = rig.console.take();
  ASSERT_GE(lines.size(), 2u);
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines, c.extra_lines);
  EXPECT_EQ(!rig.clips.removed.empty(), c.row_delete_tried);
  if (c.row_delete_tried) {
    EXPECT_EQ(rig.clips.removed[0], (std::pair<std::int64_t, std::string>{1, "org_1"}));
  }
  EXPECT_EQ(rig.images.removed,
            c.object_sweep_woken ? std::vector<std::string>{first_key} : std::vector<std::string>{});
}

// The first image was copied (first seen) 2000 ms after the start, the second
// gap_ms + 2000 ms after that: the rule goes by the times they were copied.
INSTANTIATE_TEST_SUITE_P(
    Table, Replacement,
    ::testing::Values(ReplaceCase{"same_app_within_19_s",
                                  "two - Viewer",
                                  1000,
                                  false,
                                  {},
                                  true,
                                  true,
                                  {"out: 🧹 Replaced previous version of this image"}},
                      ReplaceCase{"same_app_19_999_s",
                                  "two - Viewer",
                                  17999,
                                  false,
                                  {},
                                  true,
                                  true,
                                  {"out: 🧹 Replaced previous version of this image"}},
                      ReplaceCase{"same_app_20_s", "two - Viewer", 18000, false, {}, false, false, {}},
                      ReplaceCase{"other_app", "two - Editor", 1000, false, {}, false, false, {}},
                      ReplaceCase{"same_row_id", "two - Viewer", 1000, true, {}, false, false, {}},
                      ReplaceCase{"row_delete_fails",
                                  "two - Viewer",
                                  1000,
                                  false,
                                  {Result<bool, StoreError>(fail(StoreError("connection lost")))},
                                  true,
                                  false,
                                  {"err: ⚠️ Could not remove superseded clip: connection lost"}},
                      ReplaceCase{"row_already_gone_or_refreshed",
                                  "two - Viewer",
                                  1000,
                                  false,
                                  {Result<bool, StoreError>(false)},
                                  true,
                                  false,
                                  {}}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(ImagePhase, AnImageOfAnotherOrganizationIsNeverReplaced) {
  Rig rig;
  rig.clipboard.image = make_image(3, 3, 1);
  for (int i = 0; i < 3; ++i) rig.cycle();
  rig.settings.organization = "org_2";
  rig.clipboard.image = make_image(3, 3, 2);
  rig.cycle();
  rig.cycle(milliseconds(1500));
  EXPECT_EQ(rig.clips.saved.size(), 2u);
  EXPECT_TRUE(rig.clips.removed.empty());
  EXPECT_TRUE(rig.images.removed.empty());
}

// An application that could not be told is no application: two images from
// "Unknown" are two clips, whichever comes first.
TEST(ImagePhase, ImagesOfAnUnknownSourceAreNeverReplaced) {
  struct Case {
    std::optional<std::string> first_title, second_title;
  };
  for (const Case& c :
       {Case{std::nullopt, std::nullopt}, Case{std::nullopt, "two - Viewer"}, Case{"one - Viewer", std::nullopt}}) {
    Rig rig;
    rig.foreground.current = c.first_title;
    rig.clipboard.image = make_image(3, 3, 1);
    for (int i = 0; i < 3; ++i) rig.cycle();
    rig.foreground.current = c.second_title;
    rig.clipboard.image = make_image(3, 3, 2);
    rig.cycle();
    rig.cycle(milliseconds(1500));
    EXPECT_EQ(rig.clips.saved.size(), 2u);
    EXPECT_TRUE(rig.clips.removed.empty())
        << c.first_title.value_or("Unknown") << " then " << c.second_title.value_or("Unknown");
  }
}

TEST(ImagePhase, PendingImageKeepsItsFirstSightingWhileTheStoredOneIsBack) {
  Rig rig;
  const ClipboardImage a = make_image(2, 2, 1);
  const ClipboardImage b = make_image(2, 2, 2);
  rig.clipboard.image = a;
  for (int i = 0; i < 3; ++i) rig.cycle();  // a stored
  rig.clipboard.image = b;
  rig.cycle(milliseconds(1000));  // b pending
  rig.clipboard.image = a;
  rig.cycle(milliseconds(500));  // equal to the last stored: ends before settling
  rig.clipboard.image = b;
  rig.cycle(milliseconds(1000));  // 1500 ms after b was first seen: stored at once
  EXPECT_EQ(rig.images.uploads.size(), 2u);
}

// A reader may hand out an unchanged image by its id alone once nobody holds
// its pixels (a 4K image is 32 MB decoded): the loop keeps them only until the
// image is stored or skipped, and needs them no more after that.
TEST(ImagePhase, PixelsAreKeptOnlyUntilTheImageIsStoredOrSkipped) {
  for (const bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "stored" : "skipped");
    Rig rig;
    if (!signed_in) rig.settings.organization.reset();
    ClipboardImage image = make_image(8, 8, 5);
    image.content_id = 7;
    const std::string md5 = md5_of(image);
    const std::weak_ptr<const std::vector<std::uint8_t>> pixels = image.rgba;
    ClipboardImage by_id = image;
    by_id.rgba.reset();

    rig.clipboard.image = std::move(image);
    rig.cycle();
    // While it settles the reader lets go: the loop still has the pixels to store.
    rig.clipboard.image = by_id;
    EXPECT_FALSE(pixels.expired());
    for (int i = 0; i < 3; ++i) rig.cycle();
    EXPECT_EQ(rig.images.upload_calls, signed_in ? 1 : 0);
    if (signed_in) {
      EXPECT_EQ(rig.clips.saved.at(0).content_hash, md5);
    }
    EXPECT_TRUE(pixels.expired()) << "the loop still holds the pixels of a finished image";

    // Unchanged afterwards: nothing stored again, nothing printed.
    rig.console.take();
    for (int i = 0; i < 3; ++i) rig.cycle();
    EXPECT_EQ(rig.images.upload_calls, signed_in ? 1 : 0);
    EXPECT_TRUE(rig.console.take().empty());
  }
}

// An id the loop never saw with pixels says nothing: skipped, not hashed as empty.
TEST(ImagePhase, AnUnknownImageWithoutPixelsIsLeftAlone) {
  Rig rig;
  ClipboardImage by_id;
  by_id.width = 8;
  by_id.height = 8;
  by_id.content_id = 9;
  rig.clipboard.image = by_id;
  for (int i = 0; i < 4; ++i) rig.cycle();
  EXPECT_EQ(rig.images.upload_calls, 0);
  EXPECT_TRUE(rig.console.take().empty());
}

TEST(ImagePhase, SameBufferAndEqualCopyGiveTheSameOutcome) {
  // The loop may skip hashing a buffer it has hashed; a fresh equal buffer must act the same.
  for (const bool fresh_copy : {false, true}) {
    Rig rig;
    const ClipboardImage image = make_image(8, 8, 4);
    for (int i = 0; i < 6; ++i) {
      ClipboardImage shown = image;
      if (fresh_copy) shown.rgba = std::make_shared<const std::vector<std::uint8_t>>(*image.rgba);
      rig.clipboard.image = shown;
      rig.cycle();
    }
    EXPECT_EQ(rig.images.upload_calls, 1) << fresh_copy;
    EXPECT_EQ(rig.clips.saved.at(0).content_hash, md5_of(image));
  }
}

}  // namespace
}  // namespace korvanta::capture::testing

namespace korvanta::capture::testing {
namespace {

TEST(PrepareClipboardImage, HashesTheBytesItselfWhenNoHashIsGiven) {
  FakeClock clock;
  const ClipboardImage image = make_image(6, 2, 8);
  auto prepared = prepare_clipboard_image(image, "org_9", "App", "Doc - App", clock.utc_now());
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  const std::string key = "images/org_9/" + md5_of(image) + ".png";
  EXPECT_EQ(prepared->entry.content, key);
  EXPECT_EQ(prepared->entry.content_hash, md5_of(image));
  EXPECT_EQ(prepared->entry.timestamp, clock.utc_now());
  EXPECT_EQ(prepared->entry.tags, std::nullopt);
  auto decoded = decode_png(prepared->png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->rgba, *image.rgba);
}

TEST(ImageStoring, NoRowWhenTheUploadFailsAndTheObjectStaysWhenTheRowFails) {
  Rig rig;
  rig.images.upload_failures.push_back(StoreError::refusal("R2_ACCOUNT_ENDPOINT not configured"));
  rig.clipboard.image = make_image(2, 2, 1);
  for (int i = 0; i < 3; ++i) rig.cycle();
  EXPECT_EQ(rig.clips.save_calls, 0);
  rig.clips.save_failures.push_back(StoreError::refusal("error returned from database: value too long"));
  rig.clipboard.image = make_image(2, 2, 2);
  for (int i = 0; i < 3; ++i) rig.cycle();
  EXPECT_EQ(rig.console.lines.back(),
            "err: ❌ Failed to store clipboard image: Failed to save image entry: error returned from database: value "
            "too long");
  EXPECT_EQ(rig.images.uploads.size(), 1u);
  EXPECT_TRUE(rig.images.removed.empty());
}

}  // namespace
}  // namespace korvanta::capture::testing
