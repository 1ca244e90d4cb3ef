// The configured main window and the size commands, as the page sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

TEST(MainWindow, StartsAt460By580AndKeepsItsHeightWithinTheLimits) {
  wait_for_page("main");
  // Other cases may have hidden it (it hides when another window takes the focus).
  on_main([] {
    ASSERT_TRUE(shell().show_window("main").ok());
    ASSERT_TRUE(shell().focus_window("main").ok());
  });
  wait_until_true("main", "return window.innerWidth === 460 && window.innerHeight === 580;");

  struct Step {
    const char* asked;
    int height;
  };
  for (const Step& step : {Step{"1000", 640}, Step{"100", 360}, Step{"500", 500}, Step{"580", 580}}) {
    json::Value r = call_from_page("main", "resize_window", std::string("{height: ") + step.asked + "}");
    ASSERT_EQ(r["ok"], true) << r.dump();
    wait_until_true("main",
                    "return window.innerWidth === 460 && window.innerHeight === " + std::to_string(step.height) + ";");
  }
}

}  // namespace
}  // namespace korvanta::shell::testing

// The rounded corners, read back from the X server as the window's shape.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

namespace korvanta::shell::testing {
namespace {

struct Shape {
  std::vector<XRectangle> rects;
  bool covers(int x, int y) const {
    for (const auto& r : rects) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  }
};

// Whether the window belongs to this process (other test processes share the display).
bool is_ours(Display* dpy, Window w) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool ours = false;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    ours =
        items == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(getpid());
  }
  if (data != nullptr) XFree(data);
  return ours;
}

// This process's top-level X window titled "Korvanta", or 0.
Window find_main_window(Display* dpy) {
  Window found = 0, root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count) == 0) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == "Korvanta" && is_ours(dpy, children[i])) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Asks the window to close as a window manager does (Alt+F4, the close button).
bool send_close_request() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const Window w = find_main_window(dpy);
  if (w != 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return w != 0;
}

// The bounding shape of this process's top-level window titled "Korvanta".
std::optional<Shape> main_window_shape() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  std::optional<Shape> found;
  if (const Window w = find_main_window(dpy); w != 0) {
    int n = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &n, &ordering);
    found = Shape{std::vector<XRectangle>(rects, rects + n)};
    if (rects != nullptr) XFree(rects);
  }
  XCloseDisplay(dpy);
  return found;
}

TEST(MainWindow, CornersAreCutAsQuarterEllipses) {
  wait_for_page("main");
  on_main([] {
    ASSERT_TRUE(shell().show_window("main").ok());
    ASSERT_TRUE(shell().set_window_size("main", 460, 500).ok());
    shell().apply_rounded_corners("main");
  });
  // The X server takes the size and the shape when the loop flushes them.
  std::optional<Shape> shape;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  do {
    shape = main_window_shape();
    if (shape && !shape->covers(0, 0) && shape->covers(230, 499)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(shape.has_value()) << "no window titled Korvanta";
  // Corners are out; the edges between them and the inside are in.
  for (auto [x, y] : {std::pair{0, 0}, {2, 2}, {459, 0}, {0, 499}, {459, 499}, {456, 497}}) {
    EXPECT_FALSE(shape->covers(x, y)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{230, 0}, {0, 250}, {459, 250}, {230, 499}, {16, 16}, {5, 5}, {230, 250}}) {
    EXPECT_TRUE(shape->covers(x, y)) << x << "," << y;
  }
  EXPECT_FALSE(shape->covers(460, 250)) << "nothing beyond the window's width";
}

TEST(MainWindow, ACloseRequestOnlyHidesIt) {
  wait_for_page("main");
  on_main([] {
    ASSERT_TRUE(shell().show_window("main").ok());
    ASSERT_TRUE(shell().focus_window("main").ok());
  });
  wait_until_true("main", "return document.visibilityState === 'visible';");
  ASSERT_TRUE(send_close_request()) << "no window titled Korvanta";
  wait_until_true("main", "return document.visibilityState === 'hidden';");
  on_main([] {
    EXPECT_TRUE(shell().window_exists("main"));
    auto visible = shell().is_window_visible("main");
    ASSERT_TRUE(visible.ok()) << visible.error();
    EXPECT_FALSE(*visible);
    ASSERT_TRUE(shell().show_window("main").ok());
  });
  // The same page is still there, bridge and all.
  auto label = in_page("main", "return window.__SHELL_INTERNALS__.metadata.currentWindow.label;");
  ASSERT_TRUE(label.ok()) << label.error();
  EXPECT_EQ(*label, "main");
}

}  // namespace
}  // namespace korvanta::shell::testing
