// Presses Super+Alt+V through XTEST and prints the milliseconds from the press
// until the window is mapped and until a rectangle of it (window coordinates)
// shows text: at least 40 dark pixels, the first clip card painted.
//   idle_hotkey_paint WINDOW X Y WIDTH HEIGHT
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int dark_pixels(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return 0;
  int dark = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      const unsigned long r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      if (r * 3 + g * 6 + b < 100 * 10) ++dark;
    }
  }
  XDestroyImage(image);
  return dark;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: idle_hotkey_paint WINDOW X Y WIDTH HEIGHT\n");
    return 2;
  }
  const Window w = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);  // XGetImage of a window not yet viewable
  const KeyCode keys[] = {XKeysymToKeycode(d, XK_Super_L), XKeysymToKeycode(d, XK_Alt_L), XKeysymToKeycode(d, XK_v)};
  const auto t0 = Clock::now();
  for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(d, keys[i], False, CurrentTime);
  XFlush(d);

  double mapped = -1;
  while (ms_since(t0) < 5000) {
    XWindowAttributes a;
    if (mapped < 0 && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable) mapped = ms_since(t0);
    if (mapped >= 0 && dark_pixels(d, w, x, y, width, height) >= 40) {
      std::printf("mapped %.1f ms, painted %.1f ms\n", mapped, ms_since(t0));
      XCloseDisplay(d);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::printf("mapped %.1f ms, not painted within 5000 ms\n", mapped);
  XCloseDisplay(d);
  return 1;
}
