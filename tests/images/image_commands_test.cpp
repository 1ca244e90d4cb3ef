// The image commands with stand-in ports: which keys are refused (nothing is
// signed or fetched then), and what copy_image hands the clipboard.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "korvanta/capture/copied_back.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/images/image_commands.hpp"
#include "korvanta/images/image_decode.hpp"
#include "korvanta/images/image_key.hpp"
#include "png_writer.hpp"

namespace korvanta::images {
namespace {

// Stands in for the system clipboard and keeps the last picture it accepted. When error is set,
// the call fails before anything is stored, so the size and pixels keep their earlier values.
struct FakeClipboard : ImageClipboard {
  int calls = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::optional<std::string> error;
  Result<void> set_image(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> pixels) override {
    // Counted before the error check, so a call that failed can be told from no call at all.
    ++calls;
    if (error) return fail(*error);
    width = w;
    height = h;
    // The span does not own its pixels, so they are copied for checks made after the call has
    // returned.
    rgba.assign(pixels.begin(), pixels.end());
    return {};
  }
};

struct Rig {
  std::optional<std::string> organization = "acme";
  std::vector<std::string> signed_keys, fetched_keys;
  // The default is a successful download of zero bytes. It gets a copy past the fetch, and
  // decoding then fails.
  Result<r2::Bytes> object = r2::Bytes{};
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();

  ImagePorts ports() {
    return ImagePorts{
        .organization_id = [this] { return organization; },
        .presign = [this](std::string_view key, std::uint32_t expires) -> Result<std::string> {
          signed_keys.emplace_back(key);
          return "http://store/" + std::string(key) + "?X-Amz-Expires=" + std::to_string(expires);
        },
        .download =
            [this](std::string_view key) {
              fetched_keys.emplace_back(key);
              return object;
            },
        .clipboard = clipboard,
    };
  }
};

// An allowed key is "images/", the organization, a slash and exactly one non-empty segment that is
// neither "." nor "..". The match is case-sensitive, and the slash after the organization counts:
// without it, "images/acmex/0123.png" would pass for acme.
TEST(ImageKeys, OnlyOneSegmentUnderTheOwnFolderIsAllowed) {
  struct Case {
    const char* key;
    bool allowed;
  };
  const std::vector<Case> cases{
      {.key = "images/acme/0123456789abcdef0123456789abcdef.png", .allowed = true},
      {.key = "images/acme/x", .allowed = true},
      {.key = "images/other/0123.png", .allowed = false},
      {.key = "", .allowed = false},
      {.key = "acme/0123.png", .allowed = false},
      {.key = "images/acmex/0123.png", .allowed = false},
      {.key = "images/acme/", .allowed = false},
      {.key = "images/acme/..", .allowed = false},
      {.key = "images/acme/.", .allowed = false},
      {.key = "images/acme/../other/0123.png", .allowed = false},
      {.key = "images/acme/./0123.png", .allowed = false},
      {.key = "images/acme/x/0123.png", .allowed = false},  // the images of organization "acme/x"
      {.key = "images/acme", .allowed = false},
      {.key = "Images/acme/0123.png", .allowed = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Rig rig;
    const auto ports = rig.ports();
    auto url = get_image_url(ports, c.key);
    auto copied = copy_image(ports, c.key);
    EXPECT_EQ(url.ok(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(url.error(), KEY_REFUSED);
      EXPECT_EQ(copied.error(), KEY_REFUSED);
      // A refusal must come before the ports are used: no address is signed and no object is
      // fetched for a key outside the folder.
      EXPECT_TRUE(rig.signed_keys.empty());
      EXPECT_TRUE(rig.fetched_keys.empty());
      EXPECT_EQ(rig.clipboard->calls, 0);
    } else {
      // Only the reach of the allowed copy is checked, not its success, because the empty default
      // object cannot be decoded. Each port must have seen the key exactly once and unchanged.
      EXPECT_EQ(rig.signed_keys, std::vector<std::string>{c.key});
      EXPECT_EQ(rig.fetched_keys, std::vector<std::string>{c.key});
    }
  }
}

TEST(ImageKeys, SignedOutRefusesBothCommandsBeforeAnything) {
  Rig rig;
  rig.organization.reset();
  const auto ports = rig.ports();
  // The key would be fine for acme, so only the missing organization can cause this refusal.
  EXPECT_EQ(get_image_url(ports, "images/acme/a.png").error(), "User not logged in");
  EXPECT_EQ(copy_image(ports, "images/acme/a.png").error(), "User not logged in");
  EXPECT_TRUE(rig.signed_keys.empty());
  EXPECT_TRUE(rig.fetched_keys.empty());
}

TEST(GetImageUrl, AnswersTheAddressValidFor3600SecondsAsJson) {
  Rig rig;
  auto url = get_image_url(rig.ports(), "images/acme/a.png");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, "\"http://store/images/acme/a.png?X-Amz-Expires=3600\"");
}

TEST(CopyImage, PutsTheDecodedPixelsOnTheClipboardAndMarksThemCopiedBack) {
  Rig rig;
  // Twelve bytes make three RGBA pixels in one row. The second, {5, 6, 7, 0}, is fully transparent
  // but must keep its colour, so premultiplying by alpha or clearing hidden pixels would show up
  // here.
  const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12};
  auto png = testing::write_png({.width = 3, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .rows = pixels});
  rig.object = r2::Bytes(png);
  auto r = copy_image(rig.ports(), "images/acme/a.png");
  ASSERT_TRUE(r.ok()) << r.error();
  // A command with nothing to return answers JSON null.
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(rig.clipboard->width, 3u);
  EXPECT_EQ(rig.clipboard->height, 1u);
  EXPECT_EQ(rig.clipboard->rgba, pixels);
  // The mark is the MD5 of the decoded RGBA bytes, not of the PNG file, so it depends on the
  // pixels and not on how they were compressed.
  EXPECT_TRUE(capture::is_copied_back_pixels(capture::md5_hex(std::span<const std::uint8_t>(pixels))));
}

TEST(CopyImage, FailuresBeforeTheClipboardLeaveItUntouched) {
  struct Case {
    const char* name;
    Result<r2::Bytes> object;
    std::string error;
  };
  const std::string text = "just some text";
  // Each object fails one stage later than the one before: the download, the format check, then
  // the size check on the header. A download error is passed on as it is, while decoding errors
  // gain a prefix. For the last case, 20000 x 20000 x 4 = 1600000000 bytes, above the limit of
  // 536870912.
  const std::vector<Case> cases{
      {.name = "missing object",
       .object = Result<r2::Bytes>(fail("R2 GET failed: 404 Not Found \u2014 NoSuchKey")),
       .error = "R2 GET failed: 404 Not Found \u2014 NoSuchKey"},
      {.name = "text data",
       .object = r2::Bytes(text.begin(), text.end()),
       .error = "Failed to decode image: The image format could not be determined"},
      {.name = "oversized header",
       .object = testing::header_only_png(20000, 20000),
       .error = "Failed to decode image: the image of 20000x20000 pixels needs more than 536870912 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.object = c.object;
    auto r = copy_image(rig.ports(), "images/acme/a.png");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(rig.clipboard->calls, 0);
  }
}

TEST(CopyImage, ClipboardFailureIsWrapped) {
  Rig rig;
  // One grey pixel is enough to decode, so the only thing left to fail is the clipboard.
  rig.object = r2::Bytes(testing::write_png({.color_type = PNG_COLOR_TYPE_GRAY, .rows = {5}}));
  rig.clipboard->error = "Cannot open X display :99";
  EXPECT_EQ(copy_image(rig.ports(), "images/acme/a.png").error(),
            "Failed to set clipboard image: Cannot open X display :99");
  auto none = rig.ports();
  // A missing clipboard must also come back as a wrapped error and not as a null dereference.
  none.clipboard = nullptr;
  EXPECT_TRUE(copy_image(none, "images/acme/a.png").error().starts_with("Failed to set clipboard image: "));
}

// Capture sees the mark while the clipboard changes; a copy that fails leaves
// the mark of the last copy that succeeded.
TEST(CopyImage, OnlyASuccessfulCopyKeepsItsCopiedBackMark) {
  // Gives the hash copy_image would mark for this picture. The mark covers RGBA, so the grey byte
  // goes through the encoder and decoder first: 17 becomes {17, 17, 17, 255}.
  auto hash_of = [](const std::vector<std::uint8_t>& rows) {
    auto decoded = decode_image(testing::write_png({.color_type = PNG_COLOR_TYPE_GRAY, .rows = rows}));
    return capture::md5_hex(std::span<const std::uint8_t>(decoded->rgba));
  };
  struct MarkWatchingClipboard : FakeClipboard {
    std::string expected;
    bool marked_while_set = false;
    Result<void> set_image(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> pixels) override {
      // Asked from inside the call, because a watcher may notice the new clipboard content before
      // copy_image returns. A mark set only afterwards would come too late.
      marked_while_set = capture::is_copied_back_pixels(expected);
      return FakeClipboard::set_image(w, h, pixels);
    }
  };
  struct Step {
    std::vector<std::uint8_t> rows;
    std::optional<std::string> clipboard_error;
  };
  // The first copy succeeds and the next two fail. Different grey values give different hashes, so
  // one step's mark cannot be mistaken for another's.
  const std::vector<Step> steps{{{17}, std::nullopt}, {{18}, "the X server did not answer in time"}, {{19}, "gone"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.rows[0]));
    Rig rig;
    auto watching = std::make_shared<MarkWatchingClipboard>();
    watching->error = step.clipboard_error;
    watching->expected = hash_of(step.rows);
    rig.object = r2::Bytes(testing::write_png({.color_type = PNG_COLOR_TYPE_GRAY, .rows = step.rows}));
    auto ports = rig.ports();
    ports.clipboard = watching;
    EXPECT_EQ(copy_image(ports, "images/acme/a.png").ok(), !step.clipboard_error);
    EXPECT_TRUE(watching->marked_while_set);
    // A failed copy must withdraw its own mark and leave the earlier one. In the step with 18, its
    // hash is marked during the call and gone here, while that of 17 is still known. The marks are
    // not part of the Rig, which is new in each step.
    EXPECT_EQ(capture::is_copied_back_pixels(hash_of(step.rows)), !step.clipboard_error);
    EXPECT_TRUE(capture::is_copied_back_pixels(hash_of(steps[0].rows))) << "the last good copy lost its mark";
  }
}

TEST(ImageCommands, RegisteredAsAsyncAndAMissingKeyIsNamed) {
  // Tasks run inline, so the reply is already filled in when dispatch returns and no waiting is
  // needed.
  commands::Dispatcher dispatcher([](std::function<void()> task) { task(); });
  Rig rig;
  register_image_commands(dispatcher, rig.ports());
  EXPECT_EQ(dispatcher.kind_of("get_image_url"), commands::Kind::async);
  EXPECT_EQ(dispatcher.kind_of("copy_image"), commands::Kind::async);
  commands::Reply reply;
  // The arguments are an empty object, so the command must fail on the missing key and name it
  // before anything is fetched.
  dispatcher.dispatch({"main", "copy_image", json::Value::object(), [&](commands::Reply r) { reply = r; }});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("key"), std::string::npos) << reply.text;
  EXPECT_TRUE(rig.fetched_keys.empty());
}

}  // namespace
}  // namespace korvanta::images
