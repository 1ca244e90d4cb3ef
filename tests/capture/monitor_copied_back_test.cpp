// A picture the program copied back itself is stored like any other (its row is
// refreshed) but is never a previous version of anything: two copy-backs in a
// row, or a copy-back right after a screenshot, delete nothing.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "korvanta/capture/copied_back.hpp"

namespace korvanta::capture::testing {
namespace {

// Puts the image on the clipboard and runs cycles until it is stored.
void store(Rig& rig, const ClipboardImage& image) {
  rig.clipboard.image = image;
  rig.cycle(std::chrono::milliseconds(1000));
  rig.cycle(std::chrono::milliseconds(1500));
}

TEST(CopiedBack, TwoCopyBacksWithin19SecondsDeleteNothing) {
  Rig rig;
  rig.foreground.current = "Clips - Korvanta";
  const ClipboardImage a = make_image(3, 3, 1);
  const ClipboardImage b = make_image(3, 3, 2);
  // Both were stored long ago, as rows 1 and 2.
  rig.clips.ids[{"org_1", md5_of(a)}] = 1;
  rig.clips.ids[{"org_1", md5_of(b)}] = 2;

  note_copied_back_pixels(md5_of(a));
  store(rig, a);
  note_copied_back_pixels(md5_of(b));
  store(rig, b);

  EXPECT_EQ(rig.clips.saved.size(), 2u);  // each row refreshed
  EXPECT_TRUE(rig.clips.removed.empty());
  EXPECT_TRUE(rig.images.removed.empty());
}

TEST(CopiedBack, ACopyBackNeitherReplacesTheScreenshotBeforeItNorIsReplacedByTheNext) {
  Rig rig;
  rig.foreground.current = "Shot - Viewer";
  const ClipboardImage shot = make_image(3, 3, 1);
  const ClipboardImage copied = make_image(3, 3, 2);
  const ClipboardImage next = make_image(3, 3, 3);
  rig.clips.ids[{"org_1", md5_of(copied)}] = 7;

  store(rig, shot);
  note_copied_back_pixels(md5_of(copied));
  store(rig, copied);
  EXPECT_TRUE(rig.clips.removed.empty());
  store(rig, next);
  EXPECT_TRUE(rig.clips.removed.empty());
  EXPECT_TRUE(rig.images.removed.empty());
  EXPECT_EQ(rig.images.uploads.size(), 3u);
}

TEST(CopiedBack, OnlyTheLastCopiedBackPicturesAreExempt) {
  Rig rig;
  rig.foreground.current = "Shot - Viewer";
  const ClipboardImage first = make_image(3, 3, 4);
  const ClipboardImage second = make_image(3, 3, 5);
  note_copied_back_pixels(md5_of(make_image(3, 3, 6)));
  store(rig, first);
  store(rig, second);
  ASSERT_EQ(rig.clips.removed.size(), 1u);  // the ordinary rule still holds
  EXPECT_EQ(rig.images.removed.size(), 1u);
}

}  // namespace
}  // namespace korvanta::capture::testing
