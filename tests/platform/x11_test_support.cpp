/*
 * Plays the other side of X selection and window-title exchanges for tests, on connections of its
 * own. The selection owner claims CLIPBOARD in its constructor, then hands the connection to a
 * thread that answers requests until the destructor sets the stop flag and joins it; the list of
 * asked targets is shared under a lock. The active window helper works on the caller's thread and
 * syncs after its changes, so that the server has handled them before the test goes on. When a
 * display cannot be opened, both record a test failure and their destructors skip the X calls.
 */
#include <gtest/gtest.h>

#include "x11_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

namespace korvanta::platform::testing {
std::string test_display() {
  const char* d = std::getenv("KORVANTA_TEST_DISPLAY");
  if (d == nullptr || *d == '\0') {
    // ADD_FAILURE lets the function go on, as a fatal assertion cannot be used where a value is
    // returned. The empty string is what SetUp() then stops on.
    ADD_FAILURE() << "KORVANTA_TEST_DISPLAY is not set: run the tests through scripts/test.sh "
                     "(or scripts/with-services.sh ctest ...), which starts Xvfb";
    return {};
  }
  return d;
}

TestSelectionOwner::TestSelectionOwner(const std::string& display, std::map<std::string, Offer> offers, bool silent,
                                       std::chrono::milliseconds answer_delay)
    : offers_(std::move(offers)), silent_(silent), answer_delay_(answer_delay) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) {
    ADD_FAILURE() << "cannot open " << display;
    return;
  }
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  XSetSelectionOwner(display_, clipboard, window_, CurrentTime);
  // XSetSelectionOwner reports nothing, so the server is asked who owns the selection now. The
  // round trip also means that the claim was handled before the constructor returns.
  owns_ = XGetSelectionOwner(display_, clipboard) == window_;
  // Started last, when the members it reads are set. From here until the join, only the thread
  // uses display_.
  thread_ = std::thread([this] { serve(); });
}

TestSelectionOwner::~TestSelectionOwner() {
  // The join must come before the connection is closed, as serve() still uses it. An idle thread
  // sees the flag within about 50 ms, one that is waiting out answer_delay_ later.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
}

bool TestSelectionOwner::asked_for(const std::string& target) const {
  std::lock_guard lock(asked_mutex_);
  return std::find(asked_.begin(), asked_.end(), target) != asked_.end();
}

void TestSelectionOwner::serve() {
  const Atom targets = XInternAtom(display_, "TARGETS", False);
  while (!stop_) {
    // Events that Xlib has already read into its queue no longer make the socket readable, so the
    // queue is emptied before poll() may sleep.
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& req = e.xselectionrequest;
      // Recorded ahead of the silent check and the delay, so asked_for() can turn true while the
      // answer is still outstanding.
      if (char* asked = XGetAtomName(display_, req.target)) {
        std::lock_guard lock(asked_mutex_);
        asked_.emplace_back(asked);
        XFree(asked);
      }
      if (silent_) continue;
      std::this_thread::sleep_for(answer_delay_);
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = req.requestor;
      reply.selection = req.selection;
      reply.target = req.target;
      reply.time = req.time;
      // None tells the requestor that it was refused; it stays so for a target that is not on
      // offer.
      reply.property = None;
      if (req.target == targets) {
        // Xlib takes format 32 data as an array of long, also where long has 64 bits. One
        // UTF8_STRING offer gives two entries: TARGETS and UTF8_STRING.
        std::vector<long> list = {static_cast<long>(targets)};
        for (const auto& [name, offer] : offers_)
          list.push_back(static_cast<long>(XInternAtom(display_, name.c_str(), False)));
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
      // Sent after the property is written, since the requestor may read it as soon as this event
      // arrives.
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
  // No title leaves the property unset, whereas an empty string writes one of zero length.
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
  // Keeps the destructor from destroying the same window again, which would be a BadWindow error.
  destroyed_ = true;
}

ActiveWindow::~ActiveWindow() {
  if (!display_) return;
  // The property sits on the root window, which does not go away with this connection, so it has
  // to be removed by hand.
  XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
  if (!destroyed_) XDestroyWindow(display_, window_);
  XSync(display_, False);
  XCloseDisplay(display_);
}

}  // namespace korvanta::platform::testing
