// Runs a command and prints the milliseconds from its start until a rectangle
// of a window (window coordinates) is painted as asked: "changed", at least 40
// of its pixels differ from what it showed before the command; "dark", it holds
// at least 40 dark pixels (text drawn). Prints "timeout" and fails after
// TIMEOUT_MS.
//   idle_region_paint WINDOW X Y WIDTH HEIGHT changed|dark TIMEOUT_MS COMMAND [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEnoughPixels = 40;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The rectangle's pixels as 0xRRGGBB, empty when it cannot be read.
std::vector<unsigned long> pixels(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image =
      XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<unsigned long> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) out.push_back(XGetPixel(image, col, row) & 0xffffff);
  }
  XDestroyImage(image);
  return out;
}

bool dark(unsigned long p) {
  const unsigned long r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return r * 3 + g * 6 + b < 100 * 10;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9 || (std::strcmp(argv[6], "changed") != 0 && std::strcmp(argv[6], "dark") != 0)) {
    std::fprintf(stderr,
                 "usage: idle_region_paint WINDOW X Y WIDTH HEIGHT changed|dark TIMEOUT_MS COMMAND [ARGS...]\n");
    return 2;
  }
  const Window w = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  const bool changed = std::strcmp(argv[6], "changed") == 0;
  const double timeout_ms = std::atof(argv[7]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const auto before = pixels(d, w, x, y, width, height);
  if (before.empty()) {
    std::fprintf(stderr, "cannot read the window\n");
    return 1;
  }
  if (!changed) {
    int already = 0;
    for (const auto p : before) already += dark(p) ? 1 : 0;
    if (already >= kEnoughPixels) {
      std::fprintf(stderr, "the rectangle shows text before the command\n");
      return 1;
    }
  }
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    // The command's output (and a daemon it leaves, such as xclip's) never holds the caller's.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      close(null);
    }
    execvp(argv[8], argv + 8);
    _exit(127);
  }
  int result = 1;
  while (ms_since(t0) < timeout_ms) {
    const auto now = pixels(d, w, x, y, width, height);
    int count = 0;
    for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) {
      if (changed ? now[i] != before[i] : dark(now[i])) ++count;
    }
    if (count >= kEnoughPixels) {
      std::printf("%.0f\n", ms_since(t0));
      result = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result != 0) std::printf("timeout\n");
  int status = 0;
  waitpid(child, &status, 0);
  XCloseDisplay(d);
  return result;
}
