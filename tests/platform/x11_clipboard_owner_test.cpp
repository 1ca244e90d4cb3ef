// The clipboard owner on the test X server: what other programs paste (xclip,
// a raw requestor, capture's own reader), large pictures by INCR, several
// requestors at once, a requestor that stops reading, giving the clipboard up.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "korvanta/images/image_decode.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_clipboard_owner.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using namespace korvanta::platform::testing;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class OwnerOnX11 : public ClipboardDisplayTest {
 protected:
  X11ClipboardOwnerOptions options() const {
    X11ClipboardOwnerOptions o;
    o.display = display;
    return o;
  }
  // Pastes image/png with xclip and decodes it.
  capture::DecodedImage paste_image() const {
    auto pasted = xclip_get(display, "image/png");
    EXPECT_TRUE(pasted.has_value());
    if (!pasted) return {};
    auto decoded = images::decode_image(bytes_of(*pasted));
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? std::move(*decoded) : capture::DecodedImage{};
  }
};

TEST_F(OwnerOnX11, OffersTargetsTimestampAndPng) {
  X11ClipboardOwner owner(options());
  const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 1};
  ASSERT_TRUE(owner.set_image(2, 2, pixels).ok());
  EXPECT_TRUE(owner.owns_clipboard());
  EXPECT_EQ(xclip_get(display, "TARGETS"), std::optional<std::string>("TARGETS\nTIMESTAMP\nimage/png\n"));
  const auto image = paste_image();
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.rgba, pixels);                                // alpha included
  EXPECT_FALSE(xclip_get(display, "UTF8_STRING").has_value());  // refused: xclip fails
}

TEST_F(OwnerOnX11, A4kScreenshotArrivesWholeByIncrToSeveralRequestorsAtOnce) {
  X11ClipboardOwner owner(options());
  const std::uint32_t w = 3840, h = 2160;
  const auto pixels = screenshot_pixels(w, h, 11);
  ASSERT_TRUE(owner.set_image(w, h, pixels).ok());
  std::vector<std::future<capture::DecodedImage>> pastes;
  pastes.reserve(3);
  for (int i = 0; i < 3; ++i) pastes.push_back(std::async(std::launch::async, [this] { return paste_image(); }));
  for (auto& paste : pastes) {
    const auto image = paste.get();
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_TRUE(image.rgba == pixels);
  }
}

// A requestor that receives INCR and never deletes the property: it is dropped
// after the time-out and the others are served meanwhile and after.
TEST_F(OwnerOnX11, ARequestorThatStopsReadingDoesNotBlockOthers) {
  auto o = options();
  o.requestor_timeout = 500ms;
  o.chunk_bytes = 4096;
  X11ClipboardOwner owner(o);
  const auto pixels = screenshot_pixels(256, 256, 3);
  ASSERT_TRUE(owner.set_image(256, 256, pixels).ok());

  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(d, "STALLED", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "image/png", False), property, w,
                    CurrentTime);
  XFlush(d);
  XEvent event;
  const auto end = std::chrono::steady_clock::now() + 5s;
  bool notified = false;
  while (!notified && std::chrono::steady_clock::now() < end) {
    if (XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
      notified = true;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(notified);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  EXPECT_EQ(type, XInternAtom(d, "INCR", False));
  // Never deleted: the owner waits for us in vain. Others are served meanwhile and after.
  EXPECT_TRUE(paste_image().rgba == pixels);
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(paste_image().rgba == pixels);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

TEST_F(OwnerOnX11, ASecondCopyTakesTheClipboardAnewSoCaptureSeesIt) {
  X11ClipboardOwner owner(options());
  X11ClipboardOptions reader_options;
  reader_options.display = display;
  X11Clipboard reader(reader_options);
  const auto first = screenshot_pixels(64, 32, 1);
  const auto second = screenshot_pixels(64, 32, 2);
  ASSERT_TRUE(owner.set_image(64, 32, first).ok());
  auto read = reader.read_image();
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_TRUE(*read->rgba == first);
  ASSERT_TRUE(owner.set_image(64, 32, second).ok());
  read = reader.read_image();
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_TRUE(*read->rgba == second);
}

TEST_F(OwnerOnX11, AnotherProgramTakingTheClipboardEndsTheOwnership) {
  X11ClipboardOwner owner(options());
  ASSERT_TRUE(owner.set_image(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}).ok());
  ASSERT_TRUE(xclip_put(display, "someone else's text"));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (owner.owns_clipboard() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(owner.owns_clipboard());
  EXPECT_EQ(xclip_get(display, "UTF8_STRING"), std::optional<std::string>("someone else's text"));
  // And it can be taken back.
  ASSERT_TRUE(owner.set_image(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}).ok());
  EXPECT_EQ(paste_image().rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// A copy whose caller gave up is never carried out later. Here the owner thread
// has sent the request for the server's time when another client grabs the
// server and asks for TARGETS: the thread waits inside that answer until the
// caller has timed out, and only then does the server's time arrive. The
// clipboard must still hold the earlier picture.
TEST_F(OwnerOnX11, ACopyWhoseCallerGaveUpNeverTakesTheClipboardLater) {
  auto o = options();
  o.ownership_timeout = 300ms;
  X11ClipboardOwner owner(o);
  const std::vector<std::uint8_t> earlier{1, 2, 3, 4};
  ASSERT_TRUE(owner.set_image(1, 1, earlier).ok());

  Display* grabber = XOpenDisplay(display.c_str());
  ASSERT_NE(grabber, nullptr);
  const Window requestor = XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 1, 1, 0, 0, 0);
  XSync(grabber, False);
  XGrabServer(grabber);
  XSync(grabber, False);
  auto late = std::async(std::launch::async, [&owner] {
    return owner.set_image(1, 1, std::vector<std::uint8_t>{9, 9, 9, 9});
  });
  // Let the owner thread take the request and send it (the grab holds it back).
  std::this_thread::sleep_for(100ms);
  XConvertSelection(grabber, XInternAtom(grabber, "CLIPBOARD", False), XInternAtom(grabber, "TARGETS", False),
                    XInternAtom(grabber, "KORVANTA_TEST_TARGETS", False), requestor, CurrentTime);
  XFlush(grabber);
  const auto answer = late.get();
  EXPECT_FALSE(answer.ok());
  XUngrabServer(grabber);
  XDestroyWindow(grabber, requestor);
  XCloseDisplay(grabber);

  // The owner thread handles the server's late time before this paste's request.
  EXPECT_EQ(paste_image().rgba, earlier);
  EXPECT_TRUE(owner.owns_clipboard());
}

TEST(OwnerWithoutDisplay, SetImageFailsWithTheReason) {
  X11ClipboardOwnerOptions o;
  o.display = ":31999";
  X11ClipboardOwner owner(o);
  auto r = owner.set_image(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot open X display :31999");
}

}  // namespace
}  // namespace korvanta::platform
