#include <gtest/gtest.h>

#include "x11_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

extern char** environ;

namespace korvanta::platform::testing {
namespace {

Window current_owner(Display* d) { return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)); }

}  // namespace

std::string test_display() {
  const char* d = std::getenv("KORVANTA_TEST_DISPLAY");
  if (d == nullptr || *d == '\0') {
    ADD_FAILURE() << "KORVANTA_TEST_DISPLAY is not set: run the tests through scripts/test.sh "
                     "(or scripts/with-services.sh ctest ...), which starts Xvfb";
    return {};
  }
  return d;
}

bool xclip_put(const std::string& display, const std::string& data, const std::string& target) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window before = current_owner(d);

  std::vector<std::string> args = {"xclip", "-selection", "clipboard", "-i"};
  if (!target.empty()) {
    args.push_back("-t");
    args.push_back(target);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (spawned != 0) {
    close(fds[1]);
    XCloseDisplay(d);
    ADD_FAILURE() << "cannot run xclip";
    return false;
  }
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fds[1], data.data() + written, data.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);  // xclip forks its server and the first process ends

  // Wait until the new owner is in place.
  bool owned = false;
  for (int i = 0; i < 500 && !owned; ++i) {
    const Window now = current_owner(d);
    owned = now != None && now != before;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  if (!owned) ADD_FAILURE() << "xclip did not take the clipboard";
  return owned;
}

void clear_clipboard(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSetSelectionOwner(d, clipboard, None, CurrentTime);
  XDestroyWindow(d, w);
  XSync(d, False);
  XCloseDisplay(d);
}

std::string png_file(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> screenshot_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> p(std::size_t{width} * height * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p[(std::size_t{y} * width + x) * 4];
      std::uint8_t r, g, b;
      if (y < height / 12) {  // title bar gradient
        r = static_cast<std::uint8_t>(40 + x * 60 / width);
        g = 44;
        b = static_cast<std::uint8_t>(52 + seed % 7);
      } else if (x < width / 5) {  // side panel with text-like strokes
        const bool ink = ((x / 3 + y / 2) % 11 == 0) && (y % 24 < 14);
        r = g = b = ink ? 30 : 238;
      } else if (x > width * 3 / 5 && y > height / 2) {  // photo
        const auto noise = static_cast<int>(rng() % 24);
        r = static_cast<std::uint8_t>((x * 255 / width + noise) & 0xFF);
        g = static_cast<std::uint8_t>((y * 255 / height + noise) & 0xFF);
        b = static_cast<std::uint8_t>((128 + noise * 3) & 0xFF);
      } else {  // document with lines of text
        const bool ink = (y % 28 < 16) && ((x * 7 + y * 3 + seed) % 13 < 4) && (x % 90 < 80);
        r = g = b = ink ? 20 : 255;
      }
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 255;
    }
  }
  return p;
}

TestSelectionOwner::TestSelectionOwner(const std::string& display, std::map<std::string, Offer> offers, bool silent)
    : offers_(std::move(offers)), silent_(silent) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) {
    ADD_FAILURE() << "cannot open " << display;
    return;
  }
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  XSetSelectionOwner(display_, clipboard, window_, CurrentTime);
  owns_ = XGetSelectionOwner(display_, clipboard) == window_;
  thread_ = std::thread([this] { serve(); });
}

TestSelectionOwner::~TestSelectionOwner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
}

void TestSelectionOwner::serve() {
  const Atom targets = XInternAtom(display_, "TARGETS", False);
  while (!stop_) {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != SelectionRequest || silent_) continue;
      const XSelectionRequestEvent& req = e.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = req.requestor;
      reply.selection = req.selection;
      reply.target = req.target;
      reply.time = req.time;
      reply.property = None;
      if (req.target == targets) {
        std::vector<long> list = {static_cast<long>(targets)};
        for (const auto& [name, offer] : offers_) list.push_back(static_cast<long>(XInternAtom(display_, name.c_str(), False)));
        XChangeProperty(display_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = req.property;
      } else {
        char* name = XGetAtomName(display_, req.target);
        auto it = offers_.find(name ? name : "");
        if (name) XFree(name);
        if (it != offers_.end()) {
          XChangeProperty(display_, req.requestor, req.property, XInternAtom(display_, it->second.type.c_str(), False),
                          8, PropModeReplace, reinterpret_cast<const unsigned char*>(it->second.data.data()),
                          static_cast<int>(it->second.data.size()));
          reply.property = req.property;
        }
      }
      XSendEvent(display_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(display_);
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, 50);
  }
}

ActiveWindow::ActiveWindow(const std::string& display, std::optional<std::string> net_wm_name,
                           std::optional<std::string> wm_name_latin1) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) {
    ADD_FAILURE() << "cannot open " << display;
    return;
  }
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  if (net_wm_name) {
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(net_wm_name->data()), static_cast<int>(net_wm_name->size()));
  }
  if (wm_name_latin1) {
    XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(wm_name_latin1->data()),
                    static_cast<int>(wm_name_latin1->size()));
  }
  long id = static_cast<long>(window_);
  XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
  XSync(display_, False);
}

void ActiveWindow::destroy_window() {
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  destroyed_ = true;
}

ActiveWindow::~ActiveWindow() {
  if (!display_) return;
  XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
  if (!destroyed_) XDestroyWindow(display_, window_);
  XSync(display_, False);
  XCloseDisplay(display_);
}

}  // namespace korvanta::platform::testing
